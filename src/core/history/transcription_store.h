#pragma once

#include "core/platform/app_models.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <optional>

class AudioStorageService;
class DatabaseService;
struct NewTranscription;

// What the history needs of the stored audio: removing one row's WAV file and removing all of
// them (which also clears the rows' audio flags). Neither operation throws.
class TranscriptionAudioStorage {
public:
    virtual ~TranscriptionAudioStorage() = default;

    virtual QCoro::Task<bool> deleteTranscriptionAudio(qint64 transcriptionId) = 0;
    virtual QCoro::Task<> deleteAllAudio() = 0;
};

// The history's audio files, kept by the stored-audio service.
class StoredTranscriptionAudio final : public TranscriptionAudioStorage {
public:
    explicit StoredTranscriptionAudio(AudioStorageService &audio);
    QCoro::Task<bool> deleteTranscriptionAudio(qint64 transcriptionId) override;
    QCoro::Task<> deleteAllAudio() override;

private:
    AudioStorageService &m_audio;
};

// The observable dictation history, newest first, over the database's history table.
class TranscriptionStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptionStore)

public:
    // Without an audio storage, deleting rows touches no files.
    explicit TranscriptionStore(DatabaseService &database, TranscriptionAudioStorage *audio = nullptr);
    ~TranscriptionStore() override;

    QList<TranscriptionItem> items() const { return m_items; }
    bool isLoading() const { return m_loading; }

    // (Re)loads the newest rows; a failure keeps the previous list and is rethrown.
    QCoro::Task<> initialize();
    TranscriptionItem addTranscription(const NewTranscription &transcription);
    void updateTranscription(qint64 id, const QString &text, const std::optional<QString> &rawText);
    // Reads one row again after the database changed it (its audio was stored, say) and replaces
    // its item where it stands; the rest of the list is not read. A row that is gone or not
    // listed changes nothing and notifies no one.
    void refreshTranscription(qint64 id);
    QCoro::Task<> removeTranscription(qint64 id);
    QCoro::Task<> clearAll();

Q_SIGNALS:
    void changed();

private:
    void setLoading(bool loading);
    // Replaces every listed item of the stored row's id; false when none is listed.
    bool replaceListed(const TranscriptionItem &stored);

    DatabaseService &m_database;
    TranscriptionAudioStorage *m_audio = nullptr;
    QList<TranscriptionItem> m_items;
    bool m_loading = false;
};
