#pragma once

#include <QString>

// The folders the application of this user uses: each is worked out here, once, and handed to
// the services that keep files there.
struct AppFolders {
    // The application data folder: database, secrets, audio, practice-system files.
    QString dataDir;
    // The preference file.
    QString preferencesPath;
    // The files shipped with the application library ("assets/...").
    QString assetsDir;
};

class AppPaths final {
public:
    AppPaths() = delete;

    // The folders of the running user and installation.
    static AppFolders standard();

    // $HALVIX_USER_DATA_DIR (trimmed) when set and not blank, else the per-user data folder
    // "Halvix". Never creates the folder.
    static QString dataDir();
    // "Halvix/Halvix.json" in the per-user configuration folder.
    static QString preferencesPath();
    // The folder of the program's libraries, found from their own location, never from the
    // working folder.
    static QString libraryDir();
    static QString libraryPath(const QString &fileName);
    // "assets" next to the libraries in the build tree; in an installation, where the assets are
    // installed relative to the libraries (share/halvix beside lib/halvix).
    static QString assetsDir();
    static QString assetPath(const QString &relativePath);
    // The folder the Markdown mirror of the notes writes to: the configured one, else
    // "Halvix Notes" in the documents folder.
    static QString noteMirrorDir(const QString &configured);
};
