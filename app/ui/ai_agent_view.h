#pragma once

#include "models/reasoning_models.h"
#include "ui/agent_import_dialog.h"
#include "ui/ai_agent_controller.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class ChatComposer;
class QFrame;
class QHBoxLayout;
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
    };

    AiAgentView(AiAgentController::Services services, Hooks hooks, QWidget *parent = nullptr);
    ~AiAgentView() override;

    AiAgentController &controller() { return *m_controller; }

    // The default import question: the import dialog with the system's file dialog.
    static std::optional<QStringList> showImportDialog(QWidget *parent, const I18nService &i18n, QString &pathsText);

    // The page's actions, as its buttons and keys run them.
    void send();
    QCoro::Task<> promptFileImport();
    QCoro::Task<> paste();
    void handleDragChanged(bool dragging);
    void handleDroppedFiles(const QStringList &paths);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildEmptyState();
    QWidget *buildActivityRow();
    QWidget *buildComposerRow();
    QWidget *buildDropOverlay();
    QWidget *buildBubble(const ReasoningMessage &message);
    QWidget *buildPendingChip(const AgentDocumentEntry &document);
    void placeDropOverlay();
    void elideActivity();
    void refresh();
    void refreshTexts();
    void refreshMessages();
    void refreshPending();
    QString agentName() const;

    SettingsStore &m_settings;
    I18nService &m_i18n;
    AgentDocumentPort &m_documents;
    Hooks m_hooks;
    AiAgentController *m_controller = nullptr;
    QString m_importPathsText;
    bool m_isDropTargetActive = false;

    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QPushButton *m_newChat = nullptr;
    QStackedWidget *m_body = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyTip = nullptr;
    QScrollArea *m_messageScroll = nullptr;
    QVBoxLayout *m_messages = nullptr;
    QList<ReasoningMessage> m_shownMessages;
    QWidget *m_activityRow = nullptr;
    QLabel *m_activity = nullptr;
    QPushButton *m_cancel = nullptr;
    QLabel *m_error = nullptr;
    QScrollArea *m_pendingArea = nullptr;
    QHBoxLayout *m_pending = nullptr;
    QStringList m_shownPendingIds;
    QToolButton *m_attach = nullptr;
    ChatComposer *m_composer = nullptr;
    QPushButton *m_send = nullptr;
    QWidget *m_dropOverlay = nullptr;
    QLabel *m_dropHint = nullptr;
};
