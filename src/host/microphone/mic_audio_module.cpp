/*
 * Exports the factory under an unmangled name, so LazyMicAudioSystem can resolve it.
 */
#include "host/microphone/mic_audio_module.h"

#include "host/microphone/qt_mic_audio_system.h"

extern "C" Q_DECL_EXPORT MicAudioSystem *halvixCreateMicAudioSystem()
{
    return new QtMicAudioSystem;
}
