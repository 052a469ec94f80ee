#pragma once

#include "core/settings/reasoning_models.h"
#include "ui/assistant/agent_import_dialog.h"
#include "ui/assistant/agent_record_scope_controls.h"
#include "ui/assistant/agent_transfer_controller.h"
#include "ui/assistant/ai_agent_controller.h"

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AgentPatientLine;
class AgentRecordOutputs;
class AgentTransferControls;
class AgentTransferSelection;
class ChatComposer;
class ElidedLabel;
class FlowLayout;
class FileTransferService;
struct FileDropHandler;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// The AI agent page of the control panel: the conversation with the language model, the
// attachments of the next message and the composer. The conversation belongs to the settings
// store and the documents to the document store; the page keeps only view state, and updates
// its widgets in place when they notify, so typed text, focus and cursor survive.
class AiAgentView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AiAgentView)

public:
    // Asks for the paths to attach, starting from the text the paths field had last time (which
    // the question updates); none when the user cancelled.
    using ImportQuestion =
        std::function<std::optional<QStringList>(QWidget *parent, const I18nService &i18n, QString &pathsText)>;

    struct Hooks {
        // Puts a message's text on the clipboard.
        std::function<void(const QString &text)> copyText;
        ImportQuestion askImportPaths = &AiAgentView::showImportDialog;
        // Shows the chat history with the current conversation marked; the picked conversation's
        // id. onDeleted hears of every conversation deleted there. None: no chat history.
        std::function<std::optional<QString>(QWidget *parent, std::optional<QString> currentId,
            std::function<void(const QString &id)> onDeleted)>
            pickChat;
        // Opens the practice-system context dialog; none: the screen has no context button.
        std::function<QCoro::Task<>(QWidget *parent)> openPatientContext;
        // Files dropped onto the window arrive through it; none: no drops.
        FileTransferService *fileTransfer = nullptr;
        // The record excerpt and the PDF outputs; none: the screen does not offer them.
        AgentRecordExcerpt *recordExcerpt = nullptr;
        AgentPdfOutputs *pdfOutputs = nullptr;
        DatePicker pickDate = &pickCalendarDate;
        // Asks the user to confirm a transfer to the practice system.
        std::function<bool(QWidget *parent, const FhirTransferConfirmation &confirmation)> confirmTransfer
            = &AiAgentView::confirmTransfer;
    };

    AiAgentView(AiAgentController::Services services, Hooks hooks, QWidget *parent = nullptr);
    ~AiAgentView() override;

    AiAgentController &controller() { return *m_controller; }
    AgentRecordOutputs &outputs() { return *m_outputs; }
    // None when the page offers no transfer to the practice system.
    AgentTransferController *transfer() { return m_transfer; }

    // The default import question: the import dialog with the system's file dialog.
    static std::optional<QStringList> showImportDialog(QWidget *parent, const I18nService &i18n, QString &pathsText);
    // The default transfer confirmation: the confirmation dialog.
    static bool confirmTransfer(QWidget *parent, const FhirTransferConfirmation &confirmation);

    // The page's actions, as its buttons and keys run them.
    void send();
    QCoro::Task<> promptFileImport();
    QCoro::Task<> paste();
    // The drop handler's two ends: drags over the window and files dropped on it.
    void handleDragChanged(bool dragging);
    void handleDroppedFiles(const QStringList &paths);
    void openChatHistory();
    // The selected patient changed.
    void patientContextChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildEmptyState();
    QWidget *buildActivityRow();
    QWidget *buildComposerRow();
    QWidget *buildDropOverlay();
    QWidget *buildBubble(const ReasoningMessage &message);
    QWidget *buildPendingChip(const AgentDocumentEntry &document);
    QWidget *buildAttachmentChip(const ReasoningAttachment &attachment, QWidget *bubble);
    QWidget *buildPendingFormButton(const AgentDocumentEntry &document, QWidget *chip);
    void refreshRecordOutputs();
    void placeDropOverlay();
    void refresh();
    void refreshTexts();
    void refreshMessages();
    void refreshPending();
    QString agentName() const;
    // No dialog covers the page.
    bool isTopRoute() const;

    SettingsStore &m_settings;
    I18nService &m_i18n;
    AgentDocumentPort &m_documents;
    Hooks m_hooks;
    AiAgentController *m_controller = nullptr;
    QString m_importPathsText;
    bool m_isDropTargetActive = false;
    bool m_followNewestMessage = false;
    std::shared_ptr<const FileDropHandler> m_dropHandler;

    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QPushButton *m_history = nullptr;
    QPushButton *m_newChat = nullptr;
    QStackedWidget *m_body = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyTip = nullptr;
    QScrollArea *m_messageScroll = nullptr;
    QVBoxLayout *m_messages = nullptr;
    QList<ReasoningMessage> m_shownMessages;
    QString m_shownLocale; // the messages' button texts are in this language
    QWidget *m_activityRow = nullptr;
    ElidedLabel *m_activity = nullptr;
    QPushButton *m_cancel = nullptr;
    QLabel *m_error = nullptr;
    QScrollArea *m_pendingArea = nullptr;
    FlowLayout *m_pending = nullptr;
    QStringList m_shownPendingIds;
    // The pending images' chip pictures by document id, decoded once per document.
    QHash<QString, QPixmap> m_thumbnails;
    QToolButton *m_attach = nullptr;
    ChatComposer *m_composer = nullptr;
    QPushButton *m_send = nullptr;
    QWidget *m_dropOverlay = nullptr;
    QLabel *m_dropHint = nullptr;
    AgentRecordOutputs *m_outputs = nullptr;
    AgentPatientLine *m_patientLine = nullptr;
    QPushButton *m_eakte = nullptr;
    QPushButton *m_pdfForms = nullptr;
    QPushButton *m_patientContext = nullptr;
    QLabel *m_outputMessage = nullptr;
    AgentTransferController *m_transfer = nullptr;
    AgentTransferControls *m_transferControls = nullptr;
    AgentTransferSelection *m_transferSelection = nullptr;
};
