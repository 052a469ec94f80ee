/*
 * Exports a factory under an unmangled name, returning a new object per call.
 */
#include "mic_audio_module.h"

#include "qt_mic_audio_system.h"

extern "C" Q_DECL_EXPORT MicAudioSystem *halvixCreateMicAudioSystem()
{
    return new QtMicAudioSystem;
}
