/*
 * Composes the paths the application uses from the user's standard locations and from the folder
 * that holds the program's libraries. Asset paths build on the library folder, and a look at the
 * disk picks between two layouts. The functions return paths only and create nothing.
 */
#include "foundation/app_paths.h"

#include "shared/app_data_folder.h"

#include "channels/library_folder.h"

#include <QDir>
#include <QStandardPaths>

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
    return halvix::libraryFolder();
}

QString AppPaths::assetsDir()
{
    const QDir libraries(libraryDir());
    // An assets folder beside the libraries wins; without one the compiled-in relative path is
    // returned unchecked, so callers may get a folder that does not exist.
    if (libraries.exists(u"assets"_s))
        return libraries.filePath(u"assets"_s);
    return QDir::cleanPath(libraries.filePath(QStringLiteral(HALVIX_INSTALLED_ASSETS_FROM_LIBRARIES)));
}

QString AppPaths::libraryPath(const QString &fileName)
{
    return QDir(libraryDir()).filePath(fileName);
}

QString AppPaths::assetPath(const QString &relativePath)
{
    return QDir(assetsDir()).filePath(relativePath);
}

QString AppPaths::noteMirrorDir(const QString &configured)
{
    // Trimming only decides whether the setting is blank; a configured path is returned with its
    // spaces.
    if (!configured.trimmed().isEmpty())
        return configured;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(QStringLiteral("Halvix Notes"));
}
