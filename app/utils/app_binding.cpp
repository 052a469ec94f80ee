/*
 * Keeps the main messenger in a QPointer, which turns null when that object is destroyed, so a
 * later one can be bound.
 */
#include "utils/app_binding.h"

#include <QPointer>

namespace {
QPointer<halvix::BinaryMessenger> g_mainMessenger;
}

void AppBinding::ensureInitialized(halvix::BinaryMessenger *mainMessenger)
{
    if (!g_mainMessenger)
        g_mainMessenger = mainMessenger;
}

halvix::BinaryMessenger *AppBinding::mainMessenger()
{
    return g_mainMessenger;
}

halvix::BinaryMessenger *AppBinding::messenger()
{
    if (g_mainMessenger)
        return g_mainMessenger;
    // Created once and never deleted.
    static auto *detached = new halvix::BinaryMessenger;
    return detached;
}
