/*
 * Works out where the program keeps its data, preferences, shipped assets and note copies. Asset
 * paths all build on libraryDir(); the user's folders come from the platform's standard locations
 * or a setting.
 */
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

QString AppPaths::libraryDir()
{
    static const QString dir = [] {
        // dladdr() names the binary that contains this very function, which may be a shared
        // library rather than the executable. Without a result the working folder is used. The
        // static keeps the first answer for the whole run.
        Dl_info info {};
        if (dladdr(reinterpret_cast<void *>(&AppPaths::libraryDir), &info) && info.dli_fname)
            return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
        return QDir::currentPath();
    }();
    return dir;
}

QString AppPaths::assetsDir()
{
    return QDir(libraryDir()).filePath(u"assets"_s);
}

QString AppPaths::assetPath(const QString &relativePath)
{
    return QDir(assetsDir()).filePath(relativePath);
}

QString AppPaths::noteMirrorDir(const QString &configured)
{
    // A blank setting counts as unset; any other is returned as given.
    if (!configured.trimmed().isEmpty())
        return configured;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(QStringLiteral("Halvix Notes"));
}
