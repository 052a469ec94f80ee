#pragma once

#include "core/assistant/language_model/reasoning_service.h"
#include "core/dictation/audio_recording_service.h"
#include "core/dictation/transcription_service.h"

class SettingsStore;

// The settings structs of the services, built from the stored values at the moment of each use.
// This is the one place that says which stored value each service reads; the structs' own
// initialisers only mirror the store's defaults.
TranscriptionSettings transcriptionSettingsOf(const SettingsStore &store);
ReasoningSettings reasoningSettingsOf(const SettingsStore &store);
DictationPreferences dictationPreferencesOf(const SettingsStore &store);
