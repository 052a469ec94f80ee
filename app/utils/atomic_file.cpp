#include "utils/atomic_file.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const auto temporaryInfix = u".tmp-"_s;

[[noreturn]] void fail(const QString &what, const QString &path, int error)
{
    throw FileWriteError(QString(what + u' ' + path + u": "_s + QString::fromLocal8Bit(std::strerror(error)))
                             .toStdString());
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
        qWarning().noquote() << "The folder" << folder << "could not be synced:" << std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

void replaceFileAtomically(const QString &path, QByteArrayView bytes)
{
    const QString temporary = path + temporaryInfix + QUuid::createUuid().toString(QUuid::Id128);
    const QByteArray temporaryName = QFile::encodeName(temporary);
    // A fresh name, created here and never through a link, readable by the owner only.
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    const QDir dir(folder);
    int removed = 0;
    for (const QFileInfo &file :
         dir.entryInfoList({fileNamePattern + temporaryInfix + u'*'}, QDir::Files | QDir::Hidden | QDir::System)) {
        if (QFile::remove(file.filePath()))
            ++removed;
        else
            qWarning().noquote() << "A stale temporary file could not be removed:" << file.filePath();
    }
    return removed;
}
