#pragma once

// Whether a hot-key recorder is listening for a combination right now. While it is, the global
// hot keys start no action, so that pressing an existing one while recording only records it.
// Main engine, GUI thread only.
bool hotkeyCaptureActive();
void setHotkeyCaptureActive(bool active);
