/*
 * Holds one process-wide flag, false at start, with no locking.
 */
#include "core/dictation/hotkey_capture.h"

namespace {
bool g_hotkeyCaptureActive = false;
}

bool hotkeyCaptureActive()
{
    return g_hotkeyCaptureActive;
}

void setHotkeyCaptureActive(bool active)
{
    g_hotkeyCaptureActive = active;
}
