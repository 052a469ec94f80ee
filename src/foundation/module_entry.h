#pragma once

#include <QString>
#include <QtGlobal>

// An entry function of one of the program's modules, the libraries it loads on first use. A
// module stays loaded for the life of the process: what it made may outlive every owner.
struct ModuleEntry {
    QFunctionPointer function = nullptr;
    QString failure; // the loader's reason when there is no function

    // The function `name` of the module at `path`.
    static ModuleEntry resolve(const QString &path, const char *name);
};
