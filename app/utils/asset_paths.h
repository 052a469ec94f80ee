#pragma once

#include <QString>

// Files shipped with the application library ("assets/..."), found from the library's own
// location, never from the working folder.
class AssetPaths final {
public:
    // The folder of the application library itself.
    static QString libraryDir();
    static QString assetsDir();
    static QString path(const QString &relativePath);
};
