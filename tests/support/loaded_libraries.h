#pragma once

#include <QByteArray>

namespace testsupport {

// Whether a shared library whose file name contains `name` is mapped into this process.
bool libraryLoaded(const QByteArray &name);

} // namespace testsupport
