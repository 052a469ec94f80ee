/*
 * Copies values out of the settings store into plain structs, one function per consumer, using
 * only the store's const getters. Nothing here keeps state or listens to the store's signals, so a
 * struct already handed out does not follow later setter calls.
 */
#include "core/settings_snapshots.h"

#include "core/settings/inference_scopes.h"
#include "core/settings/settings_store.h"

#include <algorithm>
#include <limits>

TranscriptionSettings transcriptionSettingsOf(const SettingsStore &store)
{
    // Designated initialisers must stay in the order in which the struct declares its fields.
    return TranscriptionSettings {
        .whisperServerBaseUrl = store.whisperServerBaseUrl(),
        .preferredLanguage = store.preferredLanguage(),
        .customDictionary = store.customDictionary(),
        .whisperModel = store.whisperModel(),
    };
}

ReasoningSettings reasoningSettingsOf(const SettingsStore &store)
{
    ReasoningSettings settings;
    settings.ollamaBaseUrl = store.ollamaBaseUrl();
    // Without a stored limit the struct's own initial value stays. Clamping comes before the
    // narrowing cast: 8192 passes unchanged, while 3000000000 becomes 2147483647 where int has 32
    // bits.
    if (const auto tokens = store.chatContextTokens())
        settings.chatContextTokens = static_cast<int>(std::clamp<qint64>(*tokens, 0, std::numeric_limits<int>::max()));
    // Both models are resolved by scope, not read from the raw model preferences.
    settings.dictationAgentModel = store.getResolvedLLMConfig(InferenceScope::dictationAgent).model;
    settings.chatIntelligenceModel = store.getResolvedLLMConfig(InferenceScope::chatIntelligence).model;
    settings.agentName = store.agentName();
    settings.customDictionary = store.customDictionary();
    settings.uiLanguage = store.uiLanguage();
    settings.preferredLanguage = store.preferredLanguage();
    return settings;
}

DictationPreferences dictationPreferencesOf(const SettingsStore &store)
{
    // A field not assigned below keeps its struct initialiser, whatever the user has stored.
    DictationPreferences values;
    values.selectedMicDeviceId = store.selectedMicDeviceId();
    values.audioCuesEnabled = store.audioCuesEnabled();
    values.showTranscriptionPreview = store.showTranscriptionPreview();
    values.editableDictationPopupEnabled = store.editableDictationPopupEnabled();
    values.dictationTextSnippets = store.dictationTextSnippets();
    values.useDictationAgent = store.useDictationAgent();
    values.agentName = store.agentName();
    values.useCleanupModel = store.useCleanupModel();
    // Copied independently: the days are passed on even when retention is off.
    values.dataRetentionEnabled = store.dataRetentionEnabled();
    values.audioRetentionDays = store.audioRetentionDays();
    values.whisperModel = store.whisperModel();
    values.autoPasteEnabled = store.autoPasteEnabled();
    values.keepTranscriptionInClipboard = store.keepTranscriptionInClipboard();
    values.uiLanguage = store.uiLanguage();
    values.preferredLanguage = store.preferredLanguage();
    values.customDictionary = store.customDictionary();
    values.autoLearnCorrections = store.autoLearnCorrections();
    return values;
}
