#include "utils/asset_paths.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

QString AssetPaths::assetsDir()
{
    static const QString dir = [] {
        Dl_info info {};
        if (dladdr(reinterpret_cast<void *>(&AssetPaths::assetsDir), &info) && info.dli_fname)
            return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteDir().filePath(u"assets"_s);
        return QDir::current().filePath(u"assets"_s);
    }();
    return dir;
}

QString AssetPaths::path(const QString &relativePath)
{
    return QDir(assetsDir()).filePath(relativePath);
}
