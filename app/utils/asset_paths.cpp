/*
 * Builds asset paths in a chain: path() extends assetsDir(), which extends libraryDir().
 */
#include "utils/asset_paths.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

QString AssetPaths::libraryDir()
{
    // Runs once, on the first call; dladdr() finds the binary file that holds this function's
    // address.
    static const QString dir = [] {
        Dl_info info {};
        if (dladdr(reinterpret_cast<void *>(&AssetPaths::libraryDir), &info) && info.dli_fname)
            return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
        return QDir::currentPath();
    }();
    return dir;
}

QString AssetPaths::assetsDir()
{
    return QDir(libraryDir()).filePath(u"assets"_s);
}

QString AssetPaths::path(const QString &relativePath)
{
    return QDir(assetsDir()).filePath(relativePath);
}
