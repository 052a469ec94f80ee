#pragma once

#include "engine/binary_messenger.h"

namespace halvix {
class Engine;
}

// The application library's link to the engine of the main window. Only the main engine
// creates services, so the services reach their channels through this binding.
class AppBinding final {
public:
    static void ensureInitialized(halvix::Engine *engine);
    static halvix::Engine *mainEngine();
    // The main engine's messenger; a private one when no engine runs (tests, benchmarks).
    static halvix::BinaryMessenger *messenger();
};
