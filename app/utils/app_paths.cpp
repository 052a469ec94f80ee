#include "utils/app_paths.h"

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
    const QString override = qEnvironmentVariable("HALVIX_USER_DATA_DIR").trimmed();
    if (!override.isEmpty())
        return override;
    // The generic location, not AppDataLocation: that one appends the organisation and the
    // application name and would give ".../Halvix/Halvix".
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base.isEmpty() ? u"."_s : base).filePath(u"Halvix"_s);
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
