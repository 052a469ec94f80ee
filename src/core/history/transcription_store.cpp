/*
 * Keeps the history list in step with the database. A change goes to the database first, then to
 * the list, then out through changed(), so a database call that throws leaves the list as it was.
 * Deletions begin with the audio, reached through the storage interface, and wait for it before
 * they touch the row.
 */
#include "core/history/transcription_store.h"

#include "core/history/audio_storage_service.h"
#include "core/platform/database_service.h"
#include "foundation/log_categories.h"

#include <QDebug>

namespace {

// Stands in until a stored-audio service is wired: there are no files to delete.
class NoTranscriptionAudio final : public TranscriptionAudioStorage {
public:
    QCoro::Task<bool> deleteTranscriptionAudio(qint64) override { co_return true; }
    QCoro::Task<> deleteAllAudio() override { co_return; }
};

} // namespace

StoredTranscriptionAudio::StoredTranscriptionAudio(AudioStorageService &audio)
    : m_audio(audio)
{
}

QCoro::Task<bool> StoredTranscriptionAudio::deleteTranscriptionAudio(qint64 transcriptionId)
{
    co_return co_await m_audio.deleteTranscriptionAudio(transcriptionId);
}

QCoro::Task<> StoredTranscriptionAudio::deleteAllAudio()
{
    co_await m_audio.deleteAllAudio();
}

TranscriptionStore::TranscriptionStore(DatabaseService &database, TranscriptionAudioStorage *audio)
    : m_database(database)
    , m_audio(audio)
{
    if (m_audio == nullptr) {
        static NoTranscriptionAudio noAudio;
        m_audio = &noAudio;
    }
}

TranscriptionStore::~TranscriptionStore() = default;

QCoro::Task<> TranscriptionStore::initialize()
{
    setLoading(true);
    try {
        // The list is assigned only once the read has returned. Views get the new rows with the
        // signal of the closing setLoading(false).
        m_items = m_database.getTranscriptions();
    } catch (...) {
        // Lowered before the rethrow, or views would go on showing a load that has ended.
        setLoading(false);
        throw;
    }
    setLoading(false);
    co_return;
}

TranscriptionItem TranscriptionStore::addTranscription(const NewTranscription &transcription)
{
    const TranscriptionItem saved = m_database.saveTranscription(transcription);
    // Keeps an id listed once, even if the saved row carries the id of one already listed.
    m_items.removeIf([&](const TranscriptionItem &item) { return item.id == saved.id; });
    m_items.prepend(saved);
    Q_EMIT changed();
    return saved;
}

void TranscriptionStore::updateTranscription(qint64 id, const QString &text, const std::optional<QString> &rawText)
{
    const std::optional<TranscriptionItem> updated = m_database.updateTranscriptionText(id, text, rawText);
    if (!updated)
        return;
    // The result is not used: a row that was stored but is not listed still sends changed(),
    // unlike in refreshTranscription().
    replaceListed(*updated);
    Q_EMIT changed();
}

void TranscriptionStore::refreshTranscription(qint64 id)
{
    const std::optional<TranscriptionItem> stored = m_database.getTranscriptionById(id);
    if (stored && replaceListed(*stored))
        Q_EMIT changed();
}

bool TranscriptionStore::replaceListed(const TranscriptionItem &stored)
{
    bool listed = false;
    for (TranscriptionItem &item : m_items) {
        if (item.id == stored.id) {
            item = stored;
            listed = true;
        }
    }
    return listed;
}

QCoro::Task<> TranscriptionStore::removeTranscription(qint64 id)
{
    // The row goes even when its file could not be deleted.
    try {
        if (!co_await m_audio->deleteTranscriptionAudio(id))
            qCDebug(lcHistory) << "The audio of history row" << id << "could not be deleted";
    } catch (const std::exception &error) {
        qCDebug(lcHistory) << "The audio of history row" << id << "could not be deleted:" << error.what();
    }
    m_database.deleteTranscription(id);
    // The list may have changed while the audio was awaited, so the item is looked up by id here
    // and no position is kept across the wait.
    m_items.removeIf([id](const TranscriptionItem &item) { return item.id == id; });
    Q_EMIT changed();
}

QCoro::Task<> TranscriptionStore::clearAll()
{
    try {
        co_await m_audio->deleteAllAudio();
    } catch (const std::exception &error) {
        qCDebug(lcHistory) << "Stored audio could not be deleted:" << error.what();
    }
    m_database.clearTranscriptions();
    m_items.clear();
    Q_EMIT changed();
}

void TranscriptionStore::setLoading(bool loading)
{
    m_loading = loading;
    Q_EMIT changed();
}
