#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace testsupport {

// The permission bits of a file, folder or link itself (a link is not followed); 0 when there is
// nothing at the path.
inline unsigned fileModeOf(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

} // namespace testsupport
