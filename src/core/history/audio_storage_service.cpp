#include "core/history/audio_storage_service.h"

#include "core/platform/database_service.h"
#include "foundation/async_tasks.h"
#include "foundation/atomic_file.h"
#include "foundation/log_categories.h"
#include "foundation/owner_only_folder.h"

#include <QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <exception>

using namespace Qt::StringLiterals;

const AudioStorageUsage AudioStorageUsage::empty {};

namespace {

constexpr QFileDevice::Permissions ownerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr int fileManagerTimeoutMs = 5000;

const auto storedFilePattern = u"transcription_*.wav"_s;

// Plain files only: links and sub-folders in the audio folder are never counted or deleted.
QFileInfoList plainFiles(const QString &dir)
{
    return QDir(dir).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden);
}

// The history row a stored file belongs to, or none for a file of another name.
std::optional<qint64> rowIdOf(const QFileInfo &file)
{
    static const QRegularExpression pattern(u"^transcription_(\\d+)\\.wav$"_s);
    const QRegularExpressionMatch match = pattern.match(file.fileName());
    bool ok = false;
    const qint64 id = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// The row files last written before the cutoff, or all of them without one.
QList<QFileInfo> expiredAudio(const QString &dir, const std::optional<QDateTime> &cutoff)
{
    QList<QFileInfo> expired;
    for (const QFileInfo &file : plainFiles(dir)) {
        if (rowIdOf(file) && !(cutoff && file.lastModified() >= *cutoff))
            expired << file;
    }
    return expired;
}

// Deletes the expired row files and returns those rows. Touches only files, so it may run on a
// worker thread.
QList<qint64> deleteExpiredAudio(const QString &dir, const std::optional<QDateTime> &cutoff)
{
    QList<qint64> deleted;
    for (const QFileInfo &file : expiredAudio(dir, cutoff)) {
        if (QFile::remove(file.filePath()))
            deleted << *rowIdOf(file);
        else
            qCDebug(lcHistory) << "Expired audio not deleted:" << file.filePath();
    }
    return deleted;
}

} // namespace

DatabaseAudioRowFlags::DatabaseAudioRowFlags(DatabaseService &database)
    : m_database(database)
{
}

void DatabaseAudioRowFlags::markHasAudio(qint64 id, std::optional<qint64> durationMs)
{
    m_database.markTranscriptionHasAudio(id, durationMs);
}

void DatabaseAudioRowFlags::clearHasAudio(const QList<qint64> &ids)
{
    m_database.clearTranscriptionAudioFlags(ids);
}

void DatabaseAudioRowFlags::clearAllHasAudio()
{
    m_database.clearAllTranscriptionAudioFlags();
}

AudioStorageService::AudioStorageService(QString appDataDir, std::shared_ptr<AudioRowFlags> rowFlags,
    FileRevealer revealer, FolderOpener opener, const Clock &clock, QThreadPool *writer)
    : m_appDataDir(std::move(appDataDir))
    , m_rowFlags(std::move(rowFlags))
    , m_revealer(std::move(revealer))
    , m_opener(std::move(opener))
    , m_clock(clock)
    , m_writer(writer)
{
}

QString AudioStorageService::audioDir() const
{
    const QString dir = QDir(m_appDataDir).filePath(u"audio"_s);
    // A folder left by an older build is tightened too.
    if (createOwnerOnlyFolder(dir))
        QFile::setPermissions(dir, ownerOnlyFolder);
    // Before the first write of this run, so no write of ours is in flight.
    std::call_once(m_staleFilesRemoved, [&dir] { removeStaleTemporaryFiles(dir, storedFilePattern); });
    return dir;
}

QString AudioStorageService::getAudioPath(qint64 id) const
{
    return QDir(audioDir()).filePath(u"transcription_%1.wav"_s.arg(id));
}

// A recording of minutes is megabytes: it is written and synced on a worker thread, so the
// window does not wait for the disk. The row claims its audio only once the whole file is there.
QCoro::Task<std::optional<QString>> AudioStorageService::saveTranscriptionAudio(qint64 id, QByteArray wavBytes,
    std::optional<qint64> audioDurationMs)
{
    const QString path = getAudioPath(id);
    // Named before the try block: GCC 12 mishandles a task awaited from a temporary inside one.
    QCoro::Task<> writing = runOnWorker([path, wavBytes] { replaceFileAtomically(path, wavBytes); }, m_writer);
    try {
        co_await writing;
    } catch (const std::exception &error) {
        qCDebug(lcHistory) << "Stored audio not written:" << error.what();
        co_return std::nullopt;
    }
    try {
        m_rowFlags->markHasAudio(id, audioDurationMs);
    } catch (const std::exception &error) {
        // No row points to the file, so nothing would ever show or delete it.
        qCDebug(lcHistory) << "Audio flag not set for row" << id << error.what();
        QFile::remove(path);
        co_return std::nullopt;
    }
    co_return path;
}

QCoro::Task<bool> AudioStorageService::deleteTranscriptionAudio(qint64 id)
{
    const QString path = getAudioPath(id);
    co_return !QFileInfo::exists(path) || QFile::remove(path);
}

QCoro::Task<> AudioStorageService::deleteAllAudio()
{
    for (const QFileInfo &file : plainFiles(audioDir())) {
        if (!QFile::remove(file.filePath())) {
            qCDebug(lcHistory) << "Stored audio not deleted:" << file.filePath();
            co_return;
        }
    }
    try {
        m_rowFlags->clearAllHasAudio();
    } catch (const std::exception &error) {
        qCDebug(lcHistory) << "Audio flags not cleared:" << error.what();
    }
}

QCoro::Task<AudioStorageUsage> AudioStorageService::getAudioStorageUsage()
{
    AudioStorageUsage usage;
    for (const QFileInfo &file : plainFiles(audioDir())) {
        ++usage.fileCount;
        usage.totalBytes += file.size();
    }
    co_return usage;
}

QCoro::Task<> AudioStorageService::showAudioInFolder(qint64 id)
{
    const QString path = getAudioPath(id);
    if (QFileInfo::exists(path) && co_await m_revealer(path))
        co_return;
    if (!m_opener(QUrl::fromLocalFile(audioDir())))
        qCDebug(lcHistory) << "Audio folder not opened";
}

std::optional<QDateTime> AudioStorageService::retentionCutoff(int retentionDays) const
{
    return retentionDays > 0 ? std::optional<QDateTime>(m_clock.now().addDays(-retentionDays)) : std::nullopt;
}

QCoro::Task<int> AudioStorageService::countExpiredAudio(int retentionDays)
{
    auto countExpired = [dir = audioDir(), cutoff = retentionCutoff(retentionDays)] {
        return int(expiredAudio(dir, cutoff).size());
    };
    co_return co_await runOnWorker(std::move(countExpired));
}

QCoro::Task<> AudioStorageService::applyAudioRetention(int retentionDays)
{
    const QString dir = audioDir();
    const std::optional<QDateTime> cutoff = retentionCutoff(retentionDays);
    // The flags belong to the database, which may be gone with the service once the worker ends.
    const QPointer<AudioStorageService> alive(this);
    auto deleteExpired = [dir, cutoff] { return deleteExpiredAudio(dir, cutoff); };
    const QList<qint64> cleared = co_await runOnWorker(std::move(deleteExpired));
    if (!alive || cleared.isEmpty())
        co_return;
    try {
        m_rowFlags->clearHasAudio(cleared);
    } catch (const std::exception &error) {
        qCDebug(lcHistory) << "Audio flags of expired audio not cleared:" << error.what();
    }
    Q_EMIT expiredAudioDeleted();
}

QCoro::Task<bool> AudioStorageService::revealWithFileManager(QString filePath)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s,
        u"/org/freedesktop/FileManager1"_s, u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    call << QStringList {QUrl::fromLocalFile(filePath).toString()} << QString();
    const QDBusMessage reply = co_await qCoro(bus.asyncCall(call, fileManagerTimeoutMs)).waitForFinished();
    co_return reply.type() == QDBusMessage::ReplyMessage;
}
