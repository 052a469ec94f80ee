#pragma once

#include "engine/binary_messenger.h"

// The application library's link to the messenger of the main window's engine. Only the main
// engine creates services, so the services reach their channels through this binding.
class AppBinding final {
public:
    // Binds the first main engine's messenger; a later one once that engine is gone.
    static void ensureInitialized(halvix::BinaryMessenger *mainMessenger);
    // The bound messenger, or none while no main engine runs.
    static halvix::BinaryMessenger *mainMessenger();
    // The main engine's messenger; a private one when no engine runs (tests, benchmarks).
    static halvix::BinaryMessenger *messenger();
};
