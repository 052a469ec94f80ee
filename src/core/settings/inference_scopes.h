#pragma once

#include <QString>

// The purposes for which a language model is chosen.
enum class InferenceScope {
    chatIntelligence, // agent chat, form filling and image text recognition
    dictationAgent,   // processing of dictated text
};

// The language model chosen for one purpose.
struct ResolvedLLMConfig {
    QString model;

    // The configured model name unchanged, or the built-in model when it is blank.
    static ResolvedLLMConfig forConfiguredModel(const QString &configured);

    friend bool operator==(const ResolvedLLMConfig &, const ResolvedLLMConfig &) = default;
};
