/*
 * Creates folders and narrows existing files so that only the owner has access.
 */
#include "foundation/owner_only_folder.h"

#include "foundation/log_categories.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

bool createOwnerOnlyFolder(const QString &path)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).path();
    // Missing parents are created first with the same mode; the recursion ends at an existing
    // folder or at the root, which is its own parent.
    if (parent != absolute && !createOwnerOnlyFolder(parent))
        return false;
    constexpr auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // mkdir also fails when someone else created the folder in the meantime, which counts as
    // success.
    return QDir().mkdir(absolute, ownerOnly) || QFileInfo(absolute).isDir();
}

// By its path, not through a descriptor: closing a descriptor of a database file would drop
// the locks SQLite holds on it in this process.
bool restrictToOwner(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    // A file that does not exist has nothing to restrict.
    if (::lstat(name.constData(), &status) != 0)
        return errno == ENOENT;
    constexpr mode_t groupAndOthers = S_IRWXG | S_IRWXO;
    // lstat looks at a link itself, whereas chmod would follow it, so links are left alone.
    if (S_ISLNK(status.st_mode) || (status.st_mode & groupAndOthers) == 0)
        return true;
    // Clears only the group and other bits: 0644 becomes 0600, 0750 becomes 0700.
    if (::chmod(name.constData(), status.st_mode & 07777 & ~groupAndOthers) != 0) {
        qCWarning(lcFoundation).noquote() << "The mode of" << path << "cannot be restricted:" << std::strerror(errno);
        return false;
    }
    qCDebug(lcFoundation).noquote() << "Made owner-only:" << path;
    return true;
}
