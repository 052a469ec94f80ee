/*
 * Writes the notes of the database as Markdown files, in one subfolder per note folder. rebuild()
 * first collects all names and contents in a list and then hands that list to a pool with a single
 * thread, so the database is not touched from the writer. A shared counter numbers the rebuilds,
 * and a waiting one that is no longer the newest writes nothing.
 */
#include "services/markdown_mirror_service.h"

#include "services/database_service.h"
#include "utils/async_tasks.h"
#include "utils/atomic_file.h"
#include "utils/safe_file_name.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHash>

using namespace Qt::StringLiterals;

namespace {

const auto fallbackName = u"Note"_s;
const auto noteFileSuffix = u".md"_s;

struct MirrorFile {
    QString folder;
    QString fileName;
    QByteArray content;
};

bool holds(const QString &path, const QByteArray &content)
{
    // Comparing sizes first settles most changes without reading the file. A missing file has size
    // 0 and so matches empty content, but then open() fails and the answer is still false.
    QFile file(path);
    return file.size() == content.size() && file.open(QIODevice::ReadOnly) && file.readAll() == content;
}

// Writes each file in turn; one that fails is printed and skipped.
void writeMirror(const QString &root, const QList<MirrorFile> &files)
{
    if (!QDir().mkpath(root)) {
        qWarning().noquote() << "The note mirror folder" << root << "could not be created";
        return;
    }
    int skipped = 0;
    for (const MirrorFile &file : files) {
        const QString folder = QDir(root).filePath(file.folder);
        const QString path = QDir(folder).filePath(file.fileName);
        try {
            if (!QDir().mkpath(folder))
                throw FileWriteError(QString(u"cannot create the folder "_s + folder).toStdString());
            // A file that already has this content is left alone, which keeps its modification
            // time.
            if (!holds(path, file.content))
                replaceFileAtomically(path, file.content);
        } catch (const FileWriteError &error) {
            ++skipped;
            qWarning().noquote() << "A note of the mirror was not written:" << error.what();
        }
    }
    if (skipped > 0)
        qWarning().noquote() << "The note mirror in" << root << "misses" << skipped << "of" << files.size() << "notes";
}

// Writes on the mirror's writer unless a newer rebuild came before this one began.
QCoro::Task<> writeOnWorker(QThreadPool &writer, QString root, QList<MirrorFile> files,
                            std::shared_ptr<std::atomic<quint64>> latest, quint64 generation)
{
    // The job owns its data and a share of the counter, so it needs nothing from the service while
    // it runs.
    auto write = [root = std::move(root), files = std::move(files), latest = std::move(latest), generation] {
        // The number is compared when the job starts, not when it is queued. If rebuilds 4 and 5
        // both wait, 4 reads 5 from the counter and returns; had 4 already begun, it would finish
        // and 5 would write after it.
        if (latest->load() == generation)
            writeMirror(root, files);
    };
    return runOnWorker(std::move(write), &writer);
}

} // namespace

MarkdownMirrorService::MarkdownMirrorService(DatabaseService &database, QString documentsDir, QString appDataDir,
                                             QObject *parent)
    : QObject(parent)
    , m_database(database)
    , m_documentsDir(std::move(documentsDir))
    , m_appDataDir(std::move(appDataDir))
{
    // With one thread, two rebuilds cannot write the same files at the same time.
    m_writer.setMaxThreadCount(1);
}

MarkdownMirrorService::~MarkdownMirrorService()
{
    // Queued and running writes end before the members are destroyed.
    m_writer.waitForDone();
}

QString MarkdownMirrorService::effectivePath() const
{
    const QString configured = m_path.trimmed();
    return configured.isEmpty() ? defaultPath() : configured;
}

QString MarkdownMirrorService::defaultPath() const
{
    if (m_documentsDir.trimmed().isEmpty())
        return QDir(m_appDataDir).filePath(u"notes-mirror"_s);
    return QDir(m_documentsDir).filePath(u"Halvix Notes"_s);
}

QString MarkdownMirrorService::noteFileName(const QString &title, qint64 id)
{
    // The id keeps notes with equal titles apart. Its bytes are taken off the limit so that a long
    // title is shortened and not the ending: for id 42 the ending "_42.md" takes 6 bytes, and the
    // title gets the limit less 6.
    const QString ending = u'_' + QString::number(id) + noteFileSuffix;
    return safeFileName(title, fallbackName, safeFileNameMaxBytes - ending.toUtf8().size()) + ending;
}

QString MarkdownMirrorService::folderName(const QString &name)
{
    return safeFileName(name, fallbackName);
}

QCoro::Task<> MarkdownMirrorService::configure(QString path, bool enabled, bool skipRebuild)
{
    // The path is stored even when no rebuild follows, and the next rebuild uses it.
    m_path = std::move(path);
    m_enabled = enabled;
    if (enabled && !skipRebuild)
        co_await rebuild();
}

QCoro::Task<> MarkdownMirrorService::rebuild()
{
    if (!m_enabled)
        co_return;
    QList<MirrorFile> files;
    try {
        QHash<qint64, QString> folderNames;
        for (const FolderItem &folder : m_database.getFolders())
            folderNames.insert(folder.id, folder.name);
        for (const NoteItem &note : m_database.getNotes(mirroredNoteLimit)) {
            const QString folder = note.folderId ? folderNames.value(*note.folderId, u"Personal"_s) : u"Personal"_s;
            files << MirrorFile {folderName(folder), noteFileName(note.title, note.id),
                                 QString(u"# "_s + note.title + u"\n\n"_s + note.content + u'\n').toUtf8()};
        }
    } catch (const std::exception &error) {
        qWarning() << "The note mirror could not read the notes:" << error.what();
        co_return;
    }
    // The counter rises only after the notes were read, so a failed read does not cancel an
    // earlier rebuild that is still waiting.
    const quint64 generation = ++*m_latestRebuild;
    co_await writeOnWorker(m_writer, effectivePath(), std::move(files), m_latestRebuild, generation);
}
