/*
 * Asks the dynamic linker once which file contains this very function, and falls back to the
 * current directory if it cannot tell.
 */
#include "channels/library_folder.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace halvix {

QString libraryFolder()
{
    static const QString folder = [] {
        Dl_info info {};
        if (dladdr(reinterpret_cast<void *>(&libraryFolder), &info) && info.dli_fname)
            return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
        return QDir::currentPath();
    }();
    return folder;
}

} // namespace halvix
