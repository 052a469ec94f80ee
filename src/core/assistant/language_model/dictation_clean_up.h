#pragma once

#include "core/assistant/language_model/language_model_chat.h"
#include "core/assistant/language_model/reasoning_settings.h"
#include "core/settings/reasoning_models.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class I18nService;

// Dictated text through the language model: cleaned up, or carried out as an instruction when
// it addresses the assistant by name. A clean-up the model cannot give falls back to rules that
// need no server.
class DictationCleanUp final {
    Q_DISABLE_COPY_MOVE(DictationCleanUp)

public:
    // The cleaned-up text, telling whether the model made it or, since it could not be reached,
    // the offline clean-up did.
    struct CleanUpResult {
        QString text;
        bool offline = false;
    };

    // The system prompts come from the prompt tables of `texts`; `settings` is read at each use;
    // `timeout` bounds each request.
    DictationCleanUp(const I18nService &texts, LanguageModelChat &model, std::function<ReasoningSettings()> settings,
                     std::chrono::milliseconds timeout);

    // A clean-up, or a dictated instruction when `agentName` is given and the text addresses the
    // assistant by it. A failed clean-up falls back to the offline clean-up; a failed
    // instruction throws, since a cleaned-up instruction is no answer.
    QCoro::Task<QString> processText(QString text, std::optional<QString> agentName, ReasoningConfig config);
    QCoro::Task<CleanUpResult> cleanUpText(QString text, ReasoningConfig config);

    // The rule-based clean-up used when the server cannot be reached: filler words out,
    // spacing collapsed, dictionary words re-cased, first letter capitalised, a full stop added.
    static QString processLocallyOffline(const QString &text, const QStringList &dictionary);

private:
    QCoro::Task<CleanUpResult> processDictation(QString text, std::optional<QString> agentName, ReasoningConfig config);

    const I18nService &m_texts;
    LanguageModelChat &m_model;
    std::function<ReasoningSettings()> m_settings;
    std::chrono::milliseconds m_timeout;
};
