#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>

class DatabaseService;
class MirrorRecord;

// The one-way copy of the personal notes as Markdown files: one folder per note folder, one
// file per note, rewritten from the database while switched on. A note change is written once
// typing pauses. The mirror keeps a record (beside the database) of the file it wrote for each
// note in the mirror folder: when a note's title changes, its old file goes, and when a note is
// deleted, so does its file. A file it did not write is never touched, and no link inside the
// mirror folder is followed: a link where a note's file or folder belongs is replaced.
class MarkdownMirrorService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MarkdownMirrorService)

public:
    // How many of the most recently updated notes a rebuild writes.
    static constexpr int mirroredNoteLimit = 1000;
    static constexpr std::chrono::milliseconds defaultWriteDelay {1000};

    // The default place is "Halvix Notes" in `documentsDir`; without one, "notes-mirror" in the
    // application data folder, which also holds the record of the mirror's files. A scheduled
    // rebuild waits `writeDelay` after the last change.
    MarkdownMirrorService(DatabaseService &database, QString documentsDir, QString appDataDir,
                          std::chrono::milliseconds writeDelay = defaultWriteDelay, QObject *parent = nullptr);
    // Writes a scheduled rebuild that has not run yet.
    ~MarkdownMirrorService() override;

    bool enabled() const { return m_enabled; }
    const QString &path() const { return m_path; }
    // The configured folder when it is not blank, else the default one.
    QString effectivePath() const;
    QString defaultPath() const;

    // Takes both values; switched on and not told to skip it, rewrites the mirror at once.
    QCoro::Task<> configure(QString path, bool enabled, bool skipRebuild = false);
    // Rewrites every mirrored note and removes the mirror's files of notes that are gone or
    // renamed; does nothing while switched off. Never throws: a note that cannot be written is
    // skipped and printed, the others are still written. Rebuilds write one after another; one
    // that a newer rebuild overtook before it began writes nothing.
    QCoro::Task<> rebuild();
    // A rebuild once no further change came for the write delay.
    void scheduleRebuild();
    // True while a scheduled rebuild waits for the write delay to pass.
    bool rebuildPending() const { return m_pendingRebuild.isActive(); }

    // The file name of a note: its cleaned title, "_", its id and ".md".
    static QString noteFileName(const QString &title, qint64 id);
    // The folder name of a note folder, cleaned.
    static QString folderName(const QString &name);

private:
    DatabaseService &m_database;
    QString m_documentsDir;
    QString m_appDataDir;
    bool m_enabled = false;
    QString m_path;
    QTimer m_pendingRebuild;
    // Used on the writer only.
    std::shared_ptr<MirrorRecord> m_record;
    // One writer, so that rebuilds write in the order they read the notes.
    QThreadPool m_writer;
    std::shared_ptr<std::atomic<quint64>> m_latestRebuild = std::make_shared<std::atomic<quint64>>(0);
};
