#pragma once

#include "foundation/clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class DatabaseService;

// The stored audio in the application data folder: the number of WAV files and their size.
struct AudioStorageUsage {
    int fileCount = 0;
    qint64 totalBytes = 0;

    static const AudioStorageUsage empty;

    friend bool operator==(const AudioStorageUsage &, const AudioStorageUsage &) = default;
};

// The audio flag of the history rows, as stored audio changes it. Backed by the history's
// database; tests record the calls.
class AudioRowFlags {
public:
    virtual ~AudioRowFlags() = default;

    // The row has audio now; an unknown duration keeps the one stored before.
    virtual void markHasAudio(qint64 id, std::optional<qint64> durationMs) = 0;
    // The audio of these rows is gone.
    virtual void clearHasAudio(const QList<qint64> &ids) = 0;
    // No row has audio any more.
    virtual void clearAllHasAudio() = 0;
};

// The audio flags of the history rows in the local database.
class DatabaseAudioRowFlags final : public AudioRowFlags {
public:
    explicit DatabaseAudioRowFlags(DatabaseService &database);
    void markHasAudio(qint64 id, std::optional<qint64> durationMs) override;
    void clearHasAudio(const QList<qint64> &ids) override;
    void clearAllHasAudio() override;

private:
    DatabaseService &m_database;
};

// One WAV file per history row, "audio/transcription_<id>.wav" in the application data folder,
// in a folder that only the user can read. Nothing here reports a failure to its caller: the
// history row keeps whatever audio flag it had.
class AudioStorageService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AudioStorageService)

public:
    // Shows the file selected in a file manager; false when none could.
    using FileRevealer = std::function<QCoro::Task<bool>(QString filePath)>;
    using FolderOpener = std::function<bool(const QUrl &folder)>;

    // The files are written on the writer's threads.
    AudioStorageService(QString appDataDir, std::shared_ptr<AudioRowFlags> rowFlags, FileRevealer revealer,
        FolderOpener opener, const Clock &clock = Clock::system(), QThreadPool *writer = QThreadPool::globalInstance());

    // The audio folder, created (owner-only) when it is missing. At the first call, temporary
    // files that a killed write left are removed.
    QString audioDir() const;
    QString getAudioPath(qint64 id) const;

    // The written path, or none when writing or marking the row failed. The file is replaced as a
    // whole (a link in its place is replaced, never followed), or not at all.
    QCoro::Task<std::optional<QString>> saveTranscriptionAudio(qint64 id, QByteArray wavBytes,
        std::optional<qint64> audioDurationMs);
    // True when the row has no file afterwards.
    QCoro::Task<bool> deleteTranscriptionAudio(qint64 id);
    QCoro::Task<> deleteAllAudio();
    QCoro::Task<AudioStorageUsage> getAudioStorageUsage();
    // Reveals the row's file, or opens the audio folder when the file is gone or no file
    // manager answers.
    QCoro::Task<> showAudioInFolder(qint64 id);

    // Deletes the stored audio older than the retention period and clears those rows' audio
    // flag; a period of 0 days keeps none. The folder is scanned and the files deleted on a
    // worker thread; the flags are cleared on the caller's thread afterwards.
    QCoro::Task<> applyAudioRetention(int retentionDays);
    // How many stored files that retention period would delete now.
    QCoro::Task<int> countExpiredAudio(int retentionDays);

    // The desktop's file manager over the session bus (org.freedesktop.FileManager1).
    static QCoro::Task<bool> revealWithFileManager(QString filePath);

Q_SIGNALS:
    // The retention period deleted stored audio.
    void expiredAudioDeleted();

private:
    std::optional<QDateTime> retentionCutoff(int retentionDays) const;

    QString m_appDataDir;
    std::shared_ptr<AudioRowFlags> m_rowFlags;
    FileRevealer m_revealer;
    FolderOpener m_opener;
    const Clock &m_clock;
    QThreadPool *m_writer = nullptr;
    mutable std::once_flag m_staleFilesRemoved;
};
