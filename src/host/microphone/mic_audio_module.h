#pragma once

#include "host/microphone/mic_audio_system.h"

// The entry of the audio system module (libhalvix_mic_audio.so): a new audio system through Qt
// Multimedia, owned by the caller.
using MicAudioSystemFactory = MicAudioSystem *(*)();
inline constexpr char micAudioSystemFactoryName[] = "halvixCreateMicAudioSystem";
