#include "foundation/atomic_file.h"

#include "foundation/log_categories.h"
#include "foundation/safe_file_name.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const auto temporaryInfix = u".tmp-"_s;
// How much of the target's name a temporary name keeps: enough to tell whose it is.
constexpr qsizetype temporaryStemMaxBytes = 64;
// A kept start is this long at least: a cut at a character boundary gives up at most 3 bytes.
constexpr qsizetype cutStemMinBytes = temporaryStemMaxBytes - 3;

// The temporary files of writes in progress in this process, which no clean-up may remove.
class WritesInProgress final {
public:
    void add(const QString &path)
    {
        const QMutexLocker lock(&m_mutex);
        m_paths.insert(path);
    }

    void remove(const QString &path)
    {
        const QMutexLocker lock(&m_mutex);
        m_paths.remove(path);
    }

    bool contains(const QString &path)
    {
        const QMutexLocker lock(&m_mutex);
        return m_paths.contains(path);
    }

private:
    QMutex m_mutex;
    QSet<QString> m_paths;
};

WritesInProgress &writesInProgress()
{
    static WritesInProgress writes;
    return writes;
}

[[noreturn]] void fail(const QString &what, const QString &path, int error)
{
    throw FileWriteError(
        QString(what + u' ' + path + u": "_s + QString::fromLocal8Bit(std::strerror(error))).toStdString(), error);
}

QString temporaryPathFor(const QString &path)
{
    const QFileInfo target(path);
    const QString stem = leftUtf8Bytes(target.fileName(), temporaryStemMaxBytes);
    return QDir(target.absolutePath())
        .filePath(stem + temporaryInfix + QUuid::createUuid().toString(QUuid::Id128));
}

// Whether the name is that of a temporary file of a file whose name matches the pattern: the
// target's whole name or, for a long one, its start.
bool isTemporaryOf(const QString &name, const QRegularExpression &pattern)
{
    const qsizetype infix = name.lastIndexOf(temporaryInfix);
    if (infix <= 0)
        return false;
    const QString stem = name.left(infix);
    if (pattern.match(stem).hasMatch())
        return true;
    return stem.toUtf8().size() >= cutStemMinBytes
        && pattern.match(stem, 0, QRegularExpression::PartialPreferCompleteMatch).hasPartialMatch();
}

bool removeStale(const QString &path)
{
    if (writesInProgress().contains(path))
        return false;
    if (QFile::remove(path))
        return true;
    qCWarning(lcFoundation).noquote() << "A stale temporary file could not be removed:" << path;
    return false;
}

// Every byte or an error: a short write (a full disk, a size limit) is retried until it fails.
void writeAll(int fd, QByteArrayView bytes, const QString &path)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            fail(u"cannot write"_s, path, written < 0 ? errno : ENOSPC);
        data += written;
        left -= written;
    }
}

// Makes a finished rename survive a power cut. The new content is in place already, so a
// failure here is only printed.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0)
        qCWarning(lcFoundation).noquote() << "The folder" << folder << "could not be synced:" << std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

FileWriteError::FileWriteError(const std::string &detail, int error)
    : std::runtime_error(detail)
    , m_error(error)
{
}

QString FileWriteError::userReason() const
{
    switch (m_error) {
    case ENAMETOOLONG:
        return u"Der Dateiname ist zu lang."_s;
    case ENOSPC:
    case EDQUOT:
        return u"Auf dem Datenträger ist nicht genug Platz."_s;
    case EFBIG:
        return u"Die Datei ist zu groß für diesen Speicherort."_s;
    case EACCES:
    case EPERM:
        return u"Keine Berechtigung, hier zu speichern."_s;
    case EROFS:
        return u"Der Speicherort ist schreibgeschützt."_s;
    case ENOENT:
    case ENOTDIR:
        return u"Der Ordner ist nicht vorhanden."_s;
    case EIO:
        return u"Der Datenträger meldet einen Schreibfehler."_s;
    default:
        return u"Die Datei konnte nicht geschrieben werden."_s;
    }
}

UserError fileWriteFailure(const QString &action, const FileWriteError &error)
{
    qCWarning(lcFoundation).noquote() << action << "-" << error.what();
    return UserError(action + u": "_s + error.userReason());
}

void replaceFileAtomically(const QString &path, QByteArrayView bytes, FileAccess access)
{
    const QString temporary = temporaryPathFor(path);
    const QByteArray temporaryName = QFile::encodeName(temporary);
    writesInProgress().add(temporary);
    // A fresh name, created here and never through a link; the umask trims the user's mode.
    const mode_t mode = access == FileAccess::ownerOnly ? 0600 : 0666;
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    const auto forget = qScopeGuard([&] { writesInProgress().remove(temporary); });
    if (fd < 0)
        fail(u"cannot create"_s, temporary, errno);
    bool open = true;
    auto removeTemporary = qScopeGuard([&] {
        if (open)
            ::close(fd);
        ::unlink(temporaryName.constData());
    });
    writeAll(fd, bytes, temporary);
    if (::fsync(fd) != 0)
        fail(u"cannot flush"_s, temporary, errno);
    open = false;
    if (::close(fd) != 0)
        fail(u"cannot close"_s, temporary, errno);
    // rename() replaces a link at the path itself, not the file it points to.
    if (std::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0)
        fail(u"cannot replace"_s, path, errno);
    removeTemporary.dismiss();
    syncFolder(QFileInfo(path).absolutePath());
}

int removeStaleTemporaryFiles(const QString &folder, const QString &fileNamePattern)
{
    // Every start looks here and seldom finds anything, so the pattern is compiled only for a
    // temporary name, and the folder is read without name filters (which QDir matches through
    // regular expressions as well).
    QList<QFileInfo> temporaries;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QFileInfo file = it.nextFileInfo();
        if (file.fileName().contains(temporaryInfix))
            temporaries.append(file);
    }
    if (temporaries.isEmpty())
        return 0;
    const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(fileNamePattern));
    int removed = 0;
    for (const QFileInfo &file : std::as_const(temporaries)) {
        if (isTemporaryOf(file.fileName(), pattern) && removeStale(file.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

int removeStaleWritesBelow(const QString &root)
{
    if (!QFileInfo(root).isDir())
        return 0;
    int removed = removeStaleTemporaryFiles(root, u"*"_s);
    QStringList folders;
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        folders.append(it.next());
    // Deepest first, so that a folder whose only content was an empty folder goes as well.
    std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &folder : std::as_const(folders)) {
        removed += removeStaleTemporaryFiles(folder, u"*"_s);
        QDir().rmdir(folder);
    }
    return removed;
}
