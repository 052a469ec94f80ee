/*
 * Creates a folder from the top down: the recursion makes the parent first and ends at the root,
 * whose parent is itself.
 */
#include "utils/owner_only_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool createOwnerOnlyFolder(const QString &path)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute && !createOwnerOnlyFolder(parent))
        return false;
    constexpr auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // mkdir also fails when another process was faster, hence the second look.
    return QDir().mkdir(absolute, ownerOnly) || QFileInfo(absolute).isDir();
}
