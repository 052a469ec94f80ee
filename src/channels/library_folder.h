#pragma once

#include <QString>

namespace halvix {

// The folder of the program's own libraries and modules: where the dynamic linker found this
// library, which the program, the engine and the application all load. In the build tree that is
// the program's own folder; in an installation it is lib/halvix beside bin/, wherever the
// installed tree was put.
QString libraryFolder();

} // namespace halvix
