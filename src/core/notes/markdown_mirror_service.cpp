/*
 * Turns the notes in the database into Markdown files in two stages. The calling thread reads
 * everything into a MirrorPlan; a single worker thread then compares that plan with the disk and
 * writes what differs. The MirrorRecord remembers which path belongs to which note, so that old
 * files can be removed later. Record and rebuild counter are shared with the queued work, and the
 * destructor waits for that work before it may use the record itself.
 */
#include "core/notes/markdown_mirror_service.h"

#include "core/platform/database_service.h"
#include "foundation/async_tasks.h"
#include "foundation/atomic_file.h"
#include "foundation/json_object_file.h"
#include "foundation/log_categories.h"
#include "foundation/safe_file_name.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QSet>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

const auto fallbackName = u"Note"_s;
const auto noteFileSuffix = u".md"_s;
const auto recordFileName = u"notes-mirror-files.json"_s;

// One note's file with its finished content, copied out of the database so that the writer needs
// no access to it.
struct MirrorFile {
    qint64 noteId = 0;
    QString folder;
    QString fileName;
    QByteArray content;

    // Recorded and compared as text, hence a fixed separator: folder "Personal" and file
    // "Plan_7.md" give "Personal/Plan_7.md".
    QString relativePath() const { return folder + u'/' + fileName; }
};

// What one rebuild writes, and the ids of all notes that still exist.
struct MirrorPlan {
    QString root;
    QList<MirrorFile> files;
    // Can hold more ids than there are files in the plan. With 1200 notes and a limit of 1000, the
    // 200 left out are still live and keep the files written for them earlier.
    QSet<qint64> liveIds;
};

} // namespace

// The files the mirror wrote in its folder, by note id, as paths relative to that folder; kept
// in the application data folder so that a later run still knows them.
class MirrorRecord final {
public:
    explicit MirrorRecord(QString path)
        : m_path(std::move(path))
    {
        const QFileInfo file(m_path);
        removeStaleTemporaryFiles(file.path(), file.fileName());
        // Without a readable record the mirror starts with no root and no files. Files of earlier
        // runs are then unknown to it and are not removed, though a note with the same path is
        // still written over its file.
        const QJsonObject stored = JsonObjectFile::read(m_path).value_or(QJsonObject());
        m_root = stored.value(u"root"_s).toString();
        const QJsonObject files = stored.value(u"files"_s).toObject();
        // JSON object keys are strings, so the ids are stored as decimal text and parsed back
        // here.
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            m_files.insert(it.key().toLongLong(), it.value().toString());
    }

    // Files written in another folder are no longer the mirror's to remove.
    void moveTo(const QString &root)
    {
        if (root == m_root)
            return;
        m_root = root;
        m_files.clear();
        m_changed = true;
    }

    std::optional<QString> find(qint64 id) const
    {
        const auto found = m_files.constFind(id);
        return found == m_files.cend() ? std::nullopt : std::optional(*found);
    }

    std::optional<QString> take(qint64 id)
    {
        const auto found = m_files.constFind(id);
        if (found == m_files.cend())
            return std::nullopt;
        // Copied before the erase, which invalidates the iterator.
        const QString path = *found;
        m_files.erase(found);
        m_changed = true;
        return path;
    }

    void put(qint64 id, const QString &relativePath)
    {
        // An unknown id yields an empty string here, which never equals a relative path, since
        // that contains at least the slash. An unchanged path leaves the record unmarked and
        // spares a write.
        if (m_files.value(id) == relativePath)
            return;
        m_files.insert(id, relativePath);
        m_changed = true;
    }

    QList<qint64> idsOutside(const QSet<qint64> &liveIds) const
    {
        QList<qint64> gone;
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
            if (!liveIds.contains(it.key()))
                gone.append(it.key());
        return gone;
    }

    void saveIfChanged()
    {
        if (!m_changed)
            return;
        QJsonObject files;
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
            files.insert(QString::number(it.key()), it.value());
        // After a failed save the mark stays set, so the next rebuild tries again even if it
        // changes nothing itself.
        if (JsonObjectFile::write(m_path, {{u"root"_s, m_root}, {u"files"_s, files}}))
            m_changed = false;
        else
            qCWarning(lcNotes).noquote() << "The record of the note mirror's files could not be saved:" << m_path;
    }

private:
    QString m_path;
    QString m_root;
    QHash<qint64, QString> m_files;
    bool m_changed = false;
};

namespace {

// Lets writeMirror() leave unchanged notes alone. A link never counts as holding the content, so
// it gets replaced; the size comparison avoids reading most files that differ, and a missing file
// fails to open.
bool holds(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return !QFileInfo(path).isSymLink() && file.size() == content.size() && file.open(QIODevice::ReadOnly)
        && file.readAll() == content;
}

// The note folder inside the mirror as a real folder: a link there is replaced, never followed.
QString realFolder(const QString &root, const QString &name)
{
    const QString folder = QDir(root).filePath(name);
    if (QFileInfo(folder).isSymLink() && !QFile::remove(folder))
        throw FileWriteError(QString(u"cannot remove the link "_s + folder).toStdString());
    // mkdir() also returns false when the folder exists already, so only a path that is no folder
    // afterwards is an error.
    if (!QDir(root).mkdir(name) && !QFileInfo(folder).isDir())
        throw FileWriteError(QString(u"cannot create the folder "_s + folder).toStdString());
    // isDir() follows links, so a link to a folder that appeared since the first check would have
    // passed the line above.
    if (QFileInfo(folder).isSymLink())
        throw FileWriteError(QString(u"a link appeared at "_s + folder).toStdString());
    return folder;
}

// Removes a file the mirror wrote, unless a link now stands where it or its folder was.
void removeOwnFile(const QString &root, const QString &relativePath)
{
    const QString path = QDir(root).filePath(relativePath);
    const QFileInfo file(path);
    const QFileInfo folder(file.path());
    // Both levels are tested because isFile() follows links: below a linked folder, the path would
    // lead to a file somewhere else.
    if (folder.isSymLink() || file.isSymLink() || !file.isFile())
        return;
    if (!QFile::remove(path))
        qCWarning(lcNotes).noquote() << "A note file of the mirror could not be removed:" << path;
}

// Writes each file in turn; one that fails is printed and skipped. Then the mirror's files of
// renamed and deleted notes go.
void writeMirror(MirrorRecord &record, const MirrorPlan &plan)
{
    // Leaves before moveTo(), so an unreachable folder does not cost the record its knowledge of
    // the former one.
    if (!QDir().mkpath(plan.root)) {
        qCWarning(lcNotes).noquote() << "The note mirror folder" << plan.root << "could not be created";
        return;
    }
    record.moveTo(plan.root);
    QSet<QString> swept;
    int skipped = 0;
    for (const MirrorFile &file : plan.files) {
        try {
            const QString folder = realFolder(plan.root, file.folder);
            // Leftover temporary files are cleared once per folder and run, before the first note
            // is written there, however many notes share the folder.
            if (!swept.contains(folder)) {
                removeStaleTemporaryFiles(folder, u'*' + noteFileSuffix);
                swept.insert(folder);
            }
            const QString path = QDir(folder).filePath(file.fileName);
            if (!holds(path, file.content))
                replaceFileAtomically(path, file.content);
            // The old file goes only after the new one is in place. If the write throws, the note
            // keeps its former file and its record entry, and the next rebuild starts from there.
            const std::optional<QString> previous = record.find(file.noteId);
            if (previous && *previous != file.relativePath())
                removeOwnFile(plan.root, *previous);
            record.put(file.noteId, file.relativePath());
        } catch (const FileWriteError &error) {
            ++skipped;
            qCWarning(lcNotes).noquote() << "A note of the mirror was not written:" << error.what();
        }
    }
    // idsOutside() returns a list of its own, so take() may erase entries during the loop, and
    // each id in it is sure to have a path to take.
    for (const qint64 id : record.idsOutside(plan.liveIds))
        removeOwnFile(plan.root, *record.take(id));
    record.saveIfChanged();
    if (skipped > 0)
        qCWarning(lcNotes).noquote() << "The note mirror in" << plan.root << "misses" << skipped << "of" << plan.files.size()
                             << "notes";
}

// Runs on the thread that owns the database call, not on the writer. A failed read gives no plan
// at all: an empty one would have no live ids, and writeMirror() would remove each recorded file.
std::optional<MirrorPlan> readPlan(DatabaseService &database, const QString &root)
{
    MirrorPlan plan {root, {}, {}};
    try {
        QHash<qint64, QString> folderNames;
        for (const FolderItem &folder : database.getFolders())
            folderNames.insert(folder.id, folder.name);
        for (const NoteItem &note : database.getNotes(MarkdownMirrorService::mirroredNoteLimit)) {
            // A note without a folder and a note whose folder is not in the list both land in
            // "Personal".
            const QString folder = note.folderId ? folderNames.value(*note.folderId, u"Personal"_s) : u"Personal"_s;
            plan.files << MirrorFile {note.id, MarkdownMirrorService::folderName(folder),
                                      MarkdownMirrorService::noteFileName(note.title, note.id),
                                      QString(u"# "_s + note.title + u"\n\n"_s + note.content + u'\n').toUtf8()};
        }
        plan.liveIds = database.getNoteIds();
    } catch (const std::exception &error) {
        qCWarning(lcNotes) << "The note mirror could not read the notes:" << error.what();
        return std::nullopt;
    }
    return plan;
}

// Writes on the mirror's writer unless a newer rebuild came before this one began.
QCoro::Task<> writeOnWorker(QThreadPool &writer, std::shared_ptr<MirrorRecord> record, MirrorPlan plan,
                            std::shared_ptr<std::atomic<quint64>> latest, quint64 generation)
{
    // The number is compared when the writer gets to the job, not when it is queued. If rebuilds 4
    // and 5 both wait, 4 finds 5 as the latest and writes nothing. A rebuild that has begun is not
    // interrupted.
    auto write = [record = std::move(record), plan = std::move(plan), latest = std::move(latest), generation] {
        if (latest->load() == generation)
            writeMirror(*record, plan);
    };
    return runOnWorker(std::move(write), &writer);
}

} // namespace

MarkdownMirrorService::MarkdownMirrorService(DatabaseService &database, QString documentsDir, QString appDataDir,
                                             std::chrono::milliseconds writeDelay, QObject *parent)
    : QObject(parent)
    , m_database(database)
    , m_documentsDir(std::move(documentsDir))
    , m_appDataDir(std::move(appDataDir))
    , m_record(std::make_shared<MirrorRecord>(QDir(m_appDataDir).filePath(recordFileName)))
{
    // The single thread also protects the record, which has no lock of its own.
    m_writer.setMaxThreadCount(1);
    m_pendingRebuild.setSingleShot(true);
    m_pendingRebuild.setInterval(writeDelay);
    connect(&m_pendingRebuild, &QTimer::timeout, this, [this] { runDetached(rebuild(), "Note mirror"); });
}

MarkdownMirrorService::~MarkdownMirrorService()
{
    // Once the writer is idle, the record may be used on this thread. A timer still active means a
    // change that no rebuild has read, since rebuild() stops it before reading.
    m_writer.waitForDone();
    if (!m_pendingRebuild.isActive() || !m_enabled)
        return;
    if (const std::optional<MirrorPlan> plan = readPlan(m_database, effectivePath()))
        writeMirror(*m_record, *plan);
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
    // The title is shortened, never the ending, so the id survives and keeps notes of the same
    // title apart. For id 42 the ending "_42.md" takes 6 bytes and the title gets the maximum less
    // 6, counted in UTF-8.
    const QString ending = u'_' + QString::number(id) + noteFileSuffix;
    return safeFileName(title, fallbackName, safeFileNameMaxBytes - ending.toUtf8().size()) + ending;
}

QString MarkdownMirrorService::folderName(const QString &name)
{
    return safeFileName(name, fallbackName);
}

QCoro::Task<> MarkdownMirrorService::configure(QString path, bool enabled, bool skipRebuild)
{
    m_path = std::move(path);
    m_enabled = enabled;
    if (!enabled)
        m_pendingRebuild.stop();
    if (enabled && !skipRebuild)
        co_await rebuild();
}

void MarkdownMirrorService::scheduleRebuild()
{
    // Starting a running timer begins its wait anew. With a delay of 1000 ms, changes at 0, 400
    // and 900 ms lead to one rebuild at 1900 ms.
    if (m_enabled)
        m_pendingRebuild.start();
}

QCoro::Task<> MarkdownMirrorService::rebuild()
{
    if (!m_enabled)
        co_return;
    m_pendingRebuild.stop();
    std::optional<MirrorPlan> plan = readPlan(m_database, effectivePath());
    if (!plan)
        co_return;
    // Numbered only after a successful read, so a rebuild that could not read the notes does not
    // cancel one already waiting.
    const quint64 generation = ++*m_latestRebuild;
    co_await writeOnWorker(m_writer, m_record, std::move(*plan), m_latestRebuild, generation);
}
