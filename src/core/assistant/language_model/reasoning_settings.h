#pragma once

#include "core/platform/constants.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// The settings the client reads at the moment of each use.
struct ReasoningSettings {
    QString ollamaBaseUrl = AppConstants::defaultOllamaBaseUrl(); // as stored
    std::optional<int> chatContextTokens;
    // The models the settings store resolves for the two uses: processing dictated text, and
    // the agent (chat, forms, image recognition).
    QString dictationAgentModel = AppConstants::defaultLanguageModel();
    QString chatIntelligenceModel = AppConstants::defaultLanguageModel();
    QString agentName = AppConstants::defaultAgentName();
    QStringList customDictionary {AppConstants::defaultAgentName()};
    QString uiLanguage = QStringLiteral("de");
    QString preferredLanguage = QStringLiteral("de");
};

// How long each whole exchange with the server may take, from sending to the last byte.
struct ReasoningTimeouts {
    std::chrono::milliseconds modelList {3000};
    std::chrono::milliseconds modelCheck {30000};
    std::chrono::milliseconds dictation {45000};
    std::chrono::milliseconds agent {300000};
};
