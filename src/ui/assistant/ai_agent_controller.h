#pragma once

#include "core/settings/reasoning_models.h"
#include "foundation/json_text.h"
#include "ui/assistant/ai_agent_ports.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AgentAttachmentRegistry;
class AgentRecordScope;
class Clock;
class I18nService;
class SettingsStore;
struct FhirPatientContext;

// The logic of the AI agent screen without its widgets: the request to the language model, the
// attaching of files and the busy flags. The screen owns it, shows its state and forwards the
// user's actions; every coroutine checks after each wait that the controller still exists and
// the request is still current.
class AiAgentController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AiAgentController)

public:
    // The patient selected as the transfer target, and its clearing.
    struct PatientContext {
        std::function<std::shared_ptr<const FhirPatientContext>()> selected;
        std::function<void()> clear;
    };

    struct Services {
        SettingsStore &settings;
        I18nService &i18n;
        AgentDocumentPort &documents;
        AgentChatPort &chat;
        AgentFormFiller &forms;
        AgentClipboard &clipboard;
        AgentAttachmentRegistry &attachments;
        PatientContext patient;
        QString appDataDir;
        const Clock &clock;
        // Reads a stored conversation; none when there is no chat history.
        std::function<QCoro::Task<QList<ReasoningMessage>>(QString id)> loadChat = {};
        // The transfer to the practice system; without them the page offers none.
        AgentFhirWriter *fhirWriter = nullptr;
        AgentPdfFiles *pdfFiles = nullptr;
    };

    explicit AiAgentController(Services services, QObject *parent = nullptr);
    ~AiAgentController() override;

    // The extensions files may have to be dropped or pasted, lower-case, in filter order.
    static const QStringList &supportedExtensions();

    bool isGenerating() const { return m_isGenerating; }
    bool isSendingToFhir() const { return m_isSendingToFhir; }
    bool cancelRequested() const { return m_cancelRequested; }
    quint64 requestGeneration() const { return m_requestGeneration; }
    const std::optional<QString> &errorText() const { return m_errorText; }
    const std::optional<QString> &activityText() const { return m_activityText; }
    void setErrorText(std::optional<QString> text);
    // A transfer to the practice system starts or ends.
    void setSendingToFhir(bool sending);
    // The error's text as the user sees it.
    static QString describeFailure(const std::exception_ptr &failure);

    // The composer's text as the user typed it; the screen reports every change.
    const QString &composerText() const { return m_composerText; }
    void setComposerText(const QString &text);

    // Whether a request may start now: text or pending documents, and nothing running.
    bool canSend() const;
    // Whether attaching is possible now (the attach button's state); no error is set.
    bool attachingAllowed() const;

    // The translation of "aiAgentView." + key, with the default of the interface language.
    QString agentText(const QString &key, const QString &german, const QString &english,
        const QVariantMap &params = {}) const;

    // Sends the composer text and the pending documents; all outcomes show in the state.
    QCoro::Task<> generateText();
    // The running request stops at its next check.
    void requestCancel();
    // Forgets the documents, the selected patient and the running request's result.
    void leaveCurrentChat();
    // A new, empty conversation; the previous chat file stays.
    void startNewChat();

    // Makes the stored conversation the current one, unless it already is; a failure keeps the
    // current chat and shows why.
    QCoro::Task<> openStoredChat(QString id);

    // False, with the busy text as the error, while an import or a transfer runs.
    bool canAttach();
    // Imports the paths as pending documents; `rejected` lines lead the error line. Errors of an
    // import that a newer request overtook only go to the debug output.
    QCoro::Task<> importAttachments(QStringList paths, QStringList rejected = {},
        std::optional<quint64> generation = std::nullopt);
    // Imports the files of a supported type and names the others in the error line.
    QCoro::Task<> attachExternalFiles(QStringList paths);
    // Attaches the clipboard's files or its image. False when the clipboard holds neither (or
    // text beside an image): the caller then pastes its text as usual.
    QCoro::Task<bool> pasteFromClipboard();
    // Writes the image as PNG into a new folder under "agent-clipboard"; throws UserError.
    QString saveClipboardImage(const QByteArray &bytes) const;

    // What the progress line says while the model calls a record tool.
    QString describeToolCall(const QString &tool, const JsonText::Json &arguments) const;
    QString describeFilters(const JsonText::Json &arguments) const;
    void showIndexingProgress(const QString &title, int document, int documents, int page, int pages);

    // Whether the settings and the patient still match those the request started with; the
    // screen calls it when the patient context changes. A change empties the record tools'
    // document cache.
    void updateContextKey();

    // The time span of the record research; its range() is what a request's record tools get.
    AgentRecordScope &recordScope() const { return *m_recordScope; }
    // The custom dates' validation message while the record tools are active; it blocks sending.
    std::optional<QString> recordScopeError() const;
    // The transfer target, none when no patient is selected.
    std::shared_ptr<const FhirPatientContext> selectedPatient() const;
    bool recordToolsActive() const;

Q_SIGNALS:
    void changed();
    // The composer's text was set by the controller (cleared, or given back after a failure).
    void composerTextReplaced(const QString &text);
    // The conversation was left: its documents, the patient and the running request are gone.
    void chatLeft();

private:
    // What a running request depends on: when any of it changes, its answer is dropped.
    struct ContextKey {
        std::shared_ptr<const FhirPatientContext> context;
        QString fhirBaseUrl;
        QString cleanupModel;
        QString ollamaBaseUrl;
        bool fhirEnabled = false;
        bool recordToolsEnabled = false;

        bool operator==(const ContextKey &other) const = default;
    };

    struct Request;

    ContextKey currentContextKey() const;
    bool isCurrent(const Request &request) const;
    ReasoningMessage buildUserMessage(const QList<AgentDocumentEntry> &pending) const;
    QString nowTimestamp() const;
    QCoro::Task<> runRequest(std::shared_ptr<Request> request);
    QCoro::Task<QStringList> reloadEarlierAttachments(std::shared_ptr<Request> request);
    QList<std::shared_ptr<PdfFormDocument>> choosePdfs(const Request &request) const;
    QString answerText(const AgentReply &reply, const QList<ReasoningAttachment> &copies,
        const QStringList &warnings) const;
    void storeAnswer(const Request &request, const ReasoningMessage &answer);
    void handleFailure(const Request &request, std::exception_ptr failure);
    void setActivity(quint64 generation, const QString &text);
    void emitComposer(const QString &text);

    SettingsStore &m_settings;
    I18nService &m_i18n;
    AgentDocumentPort &m_documents;
    AgentChatPort &m_chat;
    AgentFormFiller &m_forms;
    AgentClipboard &m_clipboard;
    AgentAttachmentRegistry &m_attachments;
    PatientContext m_patient;
    QString m_appDataDir;
    const Clock &m_clock;
    std::function<QCoro::Task<QList<ReasoningMessage>>(QString id)> m_loadChat;

    QString m_composerText;
    bool m_isGenerating = false;
    bool m_isSendingToFhir = false;
    bool m_cancelRequested = false;
    quint64 m_requestGeneration = 0;
    std::optional<QString> m_errorText;
    std::optional<QString> m_activityText;
    ContextKey m_contextKey;
    AgentRecordScope *m_recordScope = nullptr;
    // Document texts and practitioner labels of the record tools, kept while the screen lives.
    std::shared_ptr<EAkteDocumentCache> m_recordCache;
};
