#include "utils/app_paths.h"

#include "utils/app_data_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

AppFolders AppPaths::standard()
{
    return {dataDir(), preferencesPath(), assetsDir()};
}

QString AppPaths::dataDir()
{
    return appDataFolder();
}

QString AppPaths::preferencesPath()
{
    const QString configRoot = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(configRoot).filePath(u"Halvix/Halvix.json"_s);
}

QString AppPaths::assetsDir()
{
    static const QString dir = [] {
        Dl_info info {};
        if (dladdr(reinterpret_cast<void *>(&AppPaths::assetsDir), &info) && info.dli_fname)
            return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteDir().filePath(u"assets"_s);
        return QDir::current().filePath(u"assets"_s);
    }();
    return dir;
}

QString AppPaths::assetPath(const QString &relativePath)
{
    return QDir(assetsDir()).filePath(relativePath);
}
