/*
 * Loads a library and looks up one function in it.
 */
#include "foundation/module_entry.h"

#include <QLibrary>

ModuleEntry ModuleEntry::resolve(const QString &path, const char *name)
{
    QLibrary library(path);
    // Loads the library when needed; destroying the QLibrary object does not unload it.
    const QFunctionPointer function = library.resolve(name);
    return {function, function ? QString() : library.errorString()};
}
