#include "utils/app_binding.h"

#include "engine/engine.h"

#include <QPointer>

namespace {
QPointer<halvix::Engine> g_mainEngine;
}

void AppBinding::ensureInitialized(halvix::Engine *engine)
{
    if (!g_mainEngine)
        g_mainEngine = engine;
}

halvix::Engine *AppBinding::mainEngine()
{
    return g_mainEngine;
}

halvix::BinaryMessenger *AppBinding::messenger()
{
    if (g_mainEngine)
        return g_mainEngine->messenger();
    static auto *detached = new halvix::BinaryMessenger;
    return detached;
}
