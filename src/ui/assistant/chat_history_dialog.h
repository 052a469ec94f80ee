#pragma once

#include "core/assistant/agent/chat_history_service.h"
#include "ui/widgets/widgets.h"

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QRect>

#include <functional>
#include <optional>

class DesktopIntegrationService;
class I18nService;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QStackedWidget;
class ChatHistoryRowDelegate;

// The saved agent conversations, newest first: searched by title and patient, deleted after a
// confirmation, and opened by a click, which closes the dialog with that conversation's id. The
// list is loaded when the dialog opens and after every deletion.
class ChatHistoryDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatHistoryDialog)

public:
    struct Services {
        ChatHistoryService &history;
        I18nService &i18n;
        DesktopIntegrationService &desktop;
    };
    // Asks whether to delete. Tests give the answer; the default shows a modal question.
    using ConfirmDelete = ConfirmAction;
    using Deleted = std::function<void(const QString &id)>;

    // currentConversationId: the conversation open in the agent screen, marked "Aktuell";
    // onDeleted: told the id of every deleted conversation. Starts loading the list.
    ChatHistoryDialog(Services services, std::optional<QString> currentConversationId, Deleted onDeleted,
                      ConfirmDelete confirmDelete = &askToConfirm, QWidget *parent = nullptr);
    ~ChatHistoryDialog() override;

    // Shows the dialog modally; the id of the picked conversation, or none.
    static std::optional<QString> pick(Services services, std::optional<QString> currentConversationId,
                                       Deleted onDeleted, QWidget *parent);

    // The id the dialog closed with; none when it was closed otherwise.
    const std::optional<QString> &pickedConversationId() const { return m_picked; }
    bool isBusy() const { return m_busy; }
    bool isLoading() const { return !m_entries.has_value(); }
    // The entries that pass the search text, in list order.
    QList<ChatHistoryEntry> visibleEntries() const;
    // The list row of a conversation, or null.
    QListWidgetItem *rowOf(const QString &id) const;
    // Where the delete button of a conversation's row is drawn, in the list's viewport; empty
    // without the row.
    QRect deleteButtonOf(const QString &id) const;
    QString errorText() const { return m_error.value_or(QString()); }

    // Whether the entry passes the search text (trimmed, compared in lower case) by its title or
    // its patient.
    static bool matches(const ChatHistoryEntry &entry, const QString &query);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString text(const QString &shortKey, const QString &german, const QString &english,
                 const QVariantMap &params = {}) const;
    QCoro::Task<> load();
    QCoro::Task<> deleteEntry(ChatHistoryEntry entry);
    void showEntries();
    QString subtitleOf(const ChatHistoryEntry &entry) const;
    void open(QListWidgetItem *item);
    void requestDeletion(QListWidgetItem *item);
    void setBusy(bool busy);
    void setError(std::optional<QString> error);

    Services m_services;
    std::optional<QString> m_currentId;
    Deleted m_onDeleted;
    ConfirmDelete m_confirmDelete;
    std::optional<QList<ChatHistoryEntry>> m_entries;
    std::optional<QString> m_error;
    bool m_busy = false;
    std::optional<QString> m_picked;

    QLineEdit *m_search = nullptr;
    QStackedWidget *m_listArea = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_emptyText = nullptr;
    QLabel *m_errorLine = nullptr;
    ChatHistoryRowDelegate *m_rows = nullptr;
};
