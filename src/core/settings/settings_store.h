#pragma once

#include "core/platform/constants.h"
#include "core/settings/fhir_config.h"
#include "core/settings/inference_scopes.h"
#include "core/settings/reasoning_models.h"
#include "foundation/dictation_text_snippets.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class PreferenceStore;

// How the windows are coloured: following the system, or always light or dark.
enum class ThemeMode { system, light, dark };

// The value of every preference key, each starting at its default. The snippets and the agent
// conversation are stored as the JSON text of their records.
struct SettingsValues {
    QString theme = QStringLiteral("auto");
    QString uiLanguage = QStringLiteral("de");
    QString preferredLanguage = QStringLiteral("de");
    bool onboardingCompleted = false;
    QString dictationKey = QStringLiteral("GLOBE");
    QString activationMode = QStringLiteral("tap");
    QString editableDictationPopupHotkey = QStringLiteral("Command+V");
    QString dictationTextSnippetNextPlaceholderHotkey = QStringLiteral("Control+Alt+N");
    bool editableDictationPopupEnabled = true;
    bool editableDictationPopupLlmPostProcessingEnabled = true;
    bool autoPasteEnabled = true;
    bool keepTranscriptionInClipboard = true;
    bool audioCuesEnabled = true;
    bool floatingIconAutoHide = false;
    QString lastLocalUserName;
    qint64 fhirLaunchBridgePort = 45224;
    bool fhirEnabled = true;
    bool eakteAgentToolsEnabled = true;
    QString fhirBaseUrl = FhirConfig::defaultBaseUrl();
    QString fhirLaunchBridgeHost = QStringLiteral("127.0.0.1");
    QString fhirDefaultPractitionerId;
    QString fhirDefaultOrganizationId;
    QString selectedMicDeviceId = QStringLiteral("0");
    QString whisperServerBaseUrl = AppConstants::defaultWhisperServerBaseUrl();
    QString whisperModel = AppConstants::defaultWhisperModel();
    bool showTranscriptionPreview = true;
    bool useCleanupModel = false;
    std::optional<qint64> chatContextTokens;
    QString ollamaBaseUrl = AppConstants::defaultOllamaBaseUrl();
    QString cleanupModel = AppConstants::defaultLanguageModel();
    bool useDictationAgent = true;
    QString agentName = AppConstants::defaultAgentName();
    QString dictationAgentModel = AppConstants::defaultLanguageModel();
    QList<DictationTextSnippet> dictationTextSnippets;
    QStringList customDictionary = {AppConstants::defaultAgentName()};
    bool autoLearnCorrections = true;
    bool dataRetentionEnabled = true;
    qint64 audioRetentionDays = 14;
    bool noteFilesEnabled = false;
    QString noteFilesPath;
    QList<ReasoningMessage> aiAgentConversation;
    std::optional<QString> aiAgentConversationId;
};

// What the settings store asks of other services: answers it reconciles its values with, and the
// steps its setters wait for before they notify. Services that only follow a change subscribe to
// the store's signals instead. Every hook is optional: an empty one is skipped, so a store still
// starts before those services exist or in a test.
struct SettingsStoreLinks {
    // Ids of the installed recogniser models, in listing order.
    std::function<QStringList()> installedWhisperModelIds;
    // The words of the dictionary table of the database.
    std::function<QStringList()> dictionaryTable;
    // The language of the interface texts ("de" or "en").
    std::function<QCoro::Task<>(const QString &code)> setUiLocale;
    // The Markdown mirror of the notes.
    std::function<QCoro::Task<>(const QString &folder, bool enabled, bool skipRebuild)> configureNoteMirror;
    // A new chat id, for a conversation stored without one.
    std::function<QString()> newChatId;
};

// An argument a setter refuses; nothing was changed.
class InvalidArgumentError final : public std::invalid_argument {
public:
    InvalidArgumentError(const QString &argumentName, const QString &message);

    const QString &argumentName() const { return m_argumentName; }
    const QString &message() const { return m_message; }

private:
    QString m_argumentName;
    QString m_message;
};

// A preference that could not be written; the value in memory has changed all the same.
class PreferenceWriteError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The groups the preference keys fall into; each has its own change signal on the store.
enum class SettingsGroup {
    appearance, // theme, the floating icon's hiding
    language, // interface and transcription language
    onboarding, // the first-run setup
    dictation, // hot keys, activation, popup, delivery, microphone, snippets, use of the models
    dictionary, // custom dictionary, agent name, learning of corrections
    servers, // speech and language-model servers and their models
    practiceSystem, // the practice system's address, launch bridge and defaults
    privacy, // audio retention and the note files
    conversation, // the current agent conversation
    account, // the last local user name; never notifies
};

// The application-wide configuration of the main engine: one typed value per preference key,
// kept in memory and persisted in the per-user preference store. Every setter writes its value and
// emits the signal of its key's group and then changed(), also when the value is the one already
// held; the few exceptions are named at their setters. The store calls no other service to follow
// a change: those services subscribe to the group they follow.
class SettingsStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsStore)

public:
    explicit SettingsStore(QString preferencesPath, SettingsStoreLinks links = {});
    ~SettingsStore() override;

    // Opens the preference store, loads every key and reconciles the values with the other
    // services; a step that fails is logged and the start goes on with what is loaded.
    QCoro::Task<> init();
    // Whether the opened preference store holds a practice-system base address.
    bool hasStoredFhirBaseUrl() const;

    QString theme() const { return m_values.theme; }
    QString uiLanguage() const { return m_values.uiLanguage; }
    QString preferredLanguage() const { return m_values.preferredLanguage; }
    bool onboardingCompleted() const { return m_values.onboardingCompleted; }
    QString dictationKey() const { return m_values.dictationKey; }
    QString activationMode() const { return m_values.activationMode; }
    QString editableDictationPopupHotkey() const { return m_values.editableDictationPopupHotkey; }
    QString dictationTextSnippetNextPlaceholderHotkey() const
    {
        return m_values.dictationTextSnippetNextPlaceholderHotkey;
    }
    bool editableDictationPopupEnabled() const { return m_values.editableDictationPopupEnabled; }
    bool editableDictationPopupLlmPostProcessingEnabled() const
    {
        return m_values.editableDictationPopupLlmPostProcessingEnabled;
    }
    bool autoPasteEnabled() const { return m_values.autoPasteEnabled; }
    bool keepTranscriptionInClipboard() const { return m_values.keepTranscriptionInClipboard; }
    bool audioCuesEnabled() const { return m_values.audioCuesEnabled; }
    bool floatingIconAutoHide() const { return m_values.floatingIconAutoHide; }
    QString lastLocalUserName() const { return m_values.lastLocalUserName; }
    qint64 fhirLaunchBridgePort() const { return m_values.fhirLaunchBridgePort; }
    bool fhirEnabled() const { return m_values.fhirEnabled; }
    bool eakteAgentToolsEnabled() const { return m_values.eakteAgentToolsEnabled; }
    QString fhirBaseUrl() const { return m_values.fhirBaseUrl; }
    QString fhirLaunchBridgeHost() const { return m_values.fhirLaunchBridgeHost; }
    QString fhirDefaultPractitionerId() const { return m_values.fhirDefaultPractitionerId; }
    QString fhirDefaultOrganizationId() const { return m_values.fhirDefaultOrganizationId; }
    QString selectedMicDeviceId() const { return m_values.selectedMicDeviceId; }
    QString whisperServerBaseUrl() const { return m_values.whisperServerBaseUrl; }
    QString whisperModel() const { return m_values.whisperModel; }
    bool showTranscriptionPreview() const { return m_values.showTranscriptionPreview; }
    bool useCleanupModel() const { return m_values.useCleanupModel; }
    std::optional<qint64> chatContextTokens() const { return m_values.chatContextTokens; }
    QString ollamaBaseUrl() const { return m_values.ollamaBaseUrl; }
    QString cleanupModel() const { return m_values.cleanupModel; }
    bool useDictationAgent() const { return m_values.useDictationAgent; }
    QString agentName() const { return m_values.agentName; }
    QString dictationAgentModel() const { return m_values.dictationAgentModel; }
    QList<DictationTextSnippet> dictationTextSnippets() const { return m_values.dictationTextSnippets; }
    QStringList customDictionary() const { return m_values.customDictionary; }
    bool autoLearnCorrections() const { return m_values.autoLearnCorrections; }
    bool dataRetentionEnabled() const { return m_values.dataRetentionEnabled; }
    qint64 audioRetentionDays() const { return m_values.audioRetentionDays; }
    bool noteFilesEnabled() const { return m_values.noteFilesEnabled; }
    QString noteFilesPath() const { return m_values.noteFilesPath; }
    // The current agent conversation.
    QList<ReasoningMessage> aiAgentConversation() const { return m_values.aiAgentConversation; }
    std::optional<QString> aiAgentConversationId() const { return m_values.aiAgentConversationId; }

    ThemeMode themeMode() const;
    ResolvedLLMConfig getResolvedLLMConfig(InferenceScope scope) const;

    void setTheme(const QString &theme);
    void setPreferredLanguage(const QString &language);
    void setDictationKey(const QString &hotkey);
    void setActivationMode(const QString &mode);
    void setEditableDictationPopupHotkey(const QString &hotkey);
    void setDictationTextSnippetNextPlaceholderHotkey(const QString &hotkey);
    void setEditableDictationPopupEnabled(bool enabled);
    void setEditableDictationPopupLlmPostProcessingEnabled(bool enabled);
    void setAutoPasteEnabled(bool enabled);
    void setKeepTranscriptionInClipboard(bool keep);
    void setAudioCuesEnabled(bool enabled);
    void setFloatingIconAutoHide(bool autoHide);
    void setSelectedMicDeviceId(const QString &deviceId);
    void setWhisperServerBaseUrl(const QString &url);
    void setWhisperModel(const QString &model);
    void setUseCleanupModel(bool use);
    void setOllamaBaseUrl(const QString &url);
    void setCleanupModel(const QString &model);
    void setUseDictationAgent(bool use);
    void setDictationAgentModel(const QString &model);
    void setAutoLearnCorrections(bool enabled);
    void setDataRetentionEnabled(bool enabled);
    void setAudioRetentionDays(qint64 days);

    void setOnboardingCompleted();
    // Remembered for the sign-in form; changes nothing that is shown, so it does not notify.
    void setLastLocalUserName(const QString &name);
    // Notify after the interface language or the note mirror has followed.
    QCoro::Task<> setUiLanguage(QString code);
    QCoro::Task<> setNoteFilesEnabled(bool enabled);
    // None removes the limit; below 1024 throws InvalidArgumentError and changes nothing.
    void setChatContextTokens(std::optional<qint64> tokens);

    // Practice-system settings: notify once written; a failed write throws PreferenceWriteError
    // after the value has changed in memory, without notifying.
    QCoro::Task<> setFhirEnabled(bool enabled);
    QCoro::Task<> setEAkteAgentToolsEnabled(bool enabled);
    QCoro::Task<> setFhirBaseUrl(QString url);
    QCoro::Task<> setFhirLaunchBridgeHost(QString host);
    QCoro::Task<> setFhirDefaultPractitionerId(QString practitionerId);
    QCoro::Task<> setFhirDefaultOrganizationId(QString organizationId);

    // The agent name always leads the custom dictionary; renaming replaces the old name there.
    void setAgentName(const QString &name);
    // Trims, drops empty and repeated words, puts the agent name first when missing, writes the
    // list to the preference and hands it to the dictionary table through
    // customDictionaryStored(). False, with writeFailed(), when either copy could not be written;
    // the list holds in memory all the same.
    bool setCustomDictionary(const QStringList &words);
    // Called by the subscriber of customDictionaryStored(), while that signal runs, when its copy
    // of the words could not be written.
    void reportDictionaryCopyFailed();
    void setDictationTextSnippets(const QList<DictationTextSnippet> &snippets);

    // The current agent conversation. Storing a conversation with messages gives it a chat id and
    // emits conversationStored() for its chat-history file; storing an empty one forgets the id
    // and emits conversationEmptied() with it.
    void setAiAgentConversation(const QList<ReasoningMessage> &messages);
    // Starts a new chat; the previous chat-history file stays.
    void clearAiAgentConversation();
    // Makes a saved chat current without writing its chat-history file.
    void openAiAgentConversation(const QString &id, const QList<ReasoningMessage> &messages);
    // Appends a dictated instruction and its answer to the conversation, unless the conversation
    // already ends with that answer.
    void setLatestAiAgentTrace(const AiAgentTraceEntry &trace);

Q_SIGNALS:
    void appearanceChanged();
    void languageChanged();
    void onboardingChanged();
    void dictationChanged();
    void dictionaryChanged();
    void serversChanged();
    void practiceSystemChanged();
    void privacyChanged();
    void conversationChanged();
    // After every group's signal, and once when init has loaded every key: for screens that show
    // values of all groups.
    void changed();
    // Before the conversation group's signal: a conversation with messages was stored under its
    // chat id, or the conversation stored under that id was emptied. The chat history follows.
    void conversationStored(const QString &chatId, const QList<ReasoningMessage> &messages);
    void conversationEmptied(const QString &chatId);
    // Before the dictionary group's signal, and at start-up when the dictionary table is empty:
    // the words the dictionary table takes.
    void customDictionaryStored(const QStringList &words);
    // A preference could not be written: its new value holds in memory for this run only.
    void writeFailed(const QString &key);

private:
    void loadAll();
    void reconcileWhisperModel();
    void alignDictionaryWithTable();
    bool storeDictionaryCopy(const QStringList &words);
    QCoro::Task<> applyUiLanguage();
    QCoro::Task<> configureNoteMirror(bool skipRebuild);
    void storeConversation();
    // Emits the group's signal, then changed().
    void notify(SettingsGroup group);
    void notifyAll();

    bool removeKey(const QString &key);
    template <typename T>
    bool persistField(T SettingsValues::*field);
    template <typename T>
    bool update(T SettingsValues::*field, T value);
    template <typename T>
    void assign(T SettingsValues::*field, T value);
    template <typename T>
    void assignAwaitingWrite(T SettingsValues::*field, T value);

    QString m_preferencesPath;
    SettingsStoreLinks m_links;
    std::unique_ptr<PreferenceStore> m_store; // set once init has opened it
    SettingsValues m_values;
    bool m_dictionaryCopyFailed = false;
};
