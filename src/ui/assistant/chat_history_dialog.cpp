/*
 * Fills a dialog with the saved conversations and keeps the list in step with the history service.
 * The constructor sets up the widgets, shows the loading page and starts load(), which stores its
 * result in m_entries; showEntries() then rebuilds the rows from it, as it also does whenever the
 * search text changes. Clicks reported by the row delegate and keys caught in eventFilter() end in
 * open() or requestDeletion(). A deletion runs as a coroutine through the question, the service
 * call, the callback and a fresh load(). While it holds m_busy, the list is disabled and open()
 * refuses.
 */
#include "ui/assistant/chat_history_dialog.h"

#include "ui/assistant/chat_history_row_delegate.h"

#include "core/platform/date_formatting.h"
#include "core/platform/desktop_integration_service.h"
#include "core/platform/i18n_service.h"
#include "foundation/async_tasks.h"
#include "ui/shell/text_styles.h"
#include "ui/shell/theme.h"
#include "ui/widgets/count_text.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>

#include <algorithm>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int dialogWidth = 560;
constexpr int dialogHeight = 600;
constexpr int iconSize = 18;
using Role = ChatHistoryRowDelegate::Role;

// The pixmap is rendered once in the given colour, so the label keeps that colour if the palette
// changes later.
QLabel *iconLabel(LineIcon icon, const QColor &color, QWidget *parent)
{
    auto *label = new PlainLabel(parent);
    label->setPixmap(lineIcon(icon, color).pixmap(iconSize, iconSize));
    return label;
}

// The rows draw their own labels in the theme's text colours, so the selected row is tinted with
// the accent colour rather than filled with it.
void tintSelection(QListWidget *list)
{
    constexpr float accentShare = 0.18F;
    QPalette palette = list->palette();
    const QColor base = palette.color(QPalette::Base);
    const QColor accent = palette.color(QPalette::Highlight);
    // Moves each channel 18 % of the way from the base to the accent: a base of 1.0 and an accent
    // of 0.5 give 1.0 - 0.5 * 0.18 = 0.91.
    const auto mix = [&](float from, float to) { return from + (to - from) * accentShare; };
    palette.setColor(QPalette::Highlight, QColor::fromRgbF(mix(base.redF(), accent.redF()),
                                                           mix(base.greenF(), accent.greenF()),
                                                           mix(base.blueF(), accent.blueF())));
    palette.setColor(QPalette::HighlightedText, palette.color(QPalette::Text));
    list->setPalette(palette);
}

// The page of the list area that is shown.
enum class ListPage { loading, message, rows };

} // namespace

// The initialiser of m_rows already calls text(), which reads m_services, so m_services has to
// stay declared before m_rows in the class.
ChatHistoryDialog::ChatHistoryDialog(Services services, std::optional<QString> currentConversationId, Deleted onDeleted,
                                     ConfirmDelete confirmDelete, QWidget *parent)
    : QDialog(parent)
    , m_services(services)
    , m_currentId(std::move(currentConversationId))
    , m_onDeleted(std::move(onDeleted))
    , m_confirmDelete(std::move(confirmDelete))
    , m_search(new QLineEdit(this))
    , m_listArea(new QStackedWidget(this))
    , m_list(new QListWidget(m_listArea))
    , m_emptyText(createStyledLabel(m_listArea, TextStyle::body, true))
    , m_errorLine(createErrorLine(this))
    , m_rows(new ChatHistoryRowDelegate(text(u"current"_s, u"Aktuell"_s, u"Current"_s),
                                        text(u"delete"_s, u"Löschen"_s, u"Delete"_s),
                                        lineIcon(LineIcon::agent, palette().color(QPalette::WindowText)).pixmap(iconSize, iconSize),
                                        lineIcon(LineIcon::trash, palette().color(QPalette::WindowText)), this))
{
    const QString title = text(u"title"_s, u"Chatverlauf"_s, u"Chat history"_s);
    setWindowTitle(title);
    resize(dialogWidth, dialogHeight);
    const QColor iconColor = palette().color(QPalette::WindowText);

    auto *header = new QHBoxLayout;
    header->addWidget(iconLabel(LineIcon::history, iconColor, this));
    QLabel *heading = createStyledLabel(this, TextStyle::heading);
    heading->setText(title);
    header->addWidget(heading, 1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    column->addLayout(header);

    // Without a directory path, both the location line and the button that opens the folder are
    // left out.
    const std::optional<QString> &folder = m_services.history.directoryPath();
    if (folder) {
        QLabel *location = createStyledLabel(this, TextStyle::small, true);
        location->setObjectName(u"chatHistoryLocation"_s);
        location->setText(text(u"location"_s, u"Gespeichert in: {{path}}"_s, u"Stored in: {{path}}"_s,
                               {{u"path"_s, *folder}}));
        location->setWordWrap(true);
        location->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(location);
    }

    m_search->setObjectName(u"chatHistorySearch"_s);
    m_search->setPlaceholderText(text(u"search"_s, u"Chats durchsuchen"_s, u"Search chats"_s));
    m_search->addAction(lineIcon(LineIcon::search, iconColor), QLineEdit::LeadingPosition);
    m_search->setClearButtonEnabled(true);
    connect(m_search, &QLineEdit::textChanged, this, &ChatHistoryDialog::showEntries);
    column->addWidget(m_search);

    auto *progress = new QProgressBar(m_listArea);
    // An empty range turns the bar into a busy indicator without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumHeight(6);
    auto *progressPage = new QWidget(m_listArea);
    auto *progressColumn = new QVBoxLayout(progressPage);
    progressColumn->addStretch();
    progressColumn->addWidget(progress);
    progressColumn->addStretch();
    m_emptyText->setObjectName(u"chatHistoryEmpty"_s);
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setWordWrap(true);
    m_list->setObjectName(u"chatHistoryList"_s);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    tintSelection(m_list);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Lets the list measure one row for all. This holds because the delegate's sizeHint() does not
    // look at the row's data.
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    // The view does not take ownership of its delegate; m_rows belongs to the dialog as its
    // parent.
    m_list->setItemDelegate(m_rows);
    // The filter sees a key press before the list does, so Return and Delete can act on the
    // current row.
    m_list->installEventFilter(this);
    // The model is a flat list, so the index's row number is enough to find the item again.
    connect(m_rows, &ChatHistoryRowDelegate::openClicked, this,
            [this](const QModelIndex &index) { open(m_list->item(index.row())); });
    connect(m_rows, &ChatHistoryRowDelegate::deleteClicked, this,
            [this](const QModelIndex &index) { requestDeletion(m_list->item(index.row())); });
    // The pages must be inserted in the order of the ListPage values 0, 1, 2, because
    // insertWidget() appends when the index is past the end. Inserting the rows first would put
    // them at 0, and showEntries() would then select the wrong page.
    m_listArea->insertWidget(static_cast<int>(ListPage::loading), progressPage);
    m_listArea->insertWidget(static_cast<int>(ListPage::message), m_emptyText);
    m_listArea->insertWidget(static_cast<int>(ListPage::rows), m_list);
    column->addWidget(m_listArea, 1);

    m_errorLine->setObjectName(u"chatHistoryError"_s);
    column->addWidget(m_errorLine);

    auto *footer = new QHBoxLayout;
    if (folder) {
        auto *openFolder = new QPushButton(style()->standardIcon(QStyle::SP_DirOpenIcon),
                                           text(u"openFolder"_s, u"Ordner öffnen"_s, u"Open folder"_s), this);
        openFolder->setObjectName(u"chatHistoryOpenFolder"_s);
        AppTheme::setRole(openFolder, ThemeRole::outlinedButton);
        // Push buttons in a dialog are auto-default, so Return in the search field would click one
        // of them. That is turned off here and for the close button.
        openFolder->setAutoDefault(false);
        // The path is captured as a copy, because folder is only a reference local to the
        // constructor.
        connect(openFolder, &QPushButton::clicked, this, [this, path = *folder] {
            runDetached(m_services.desktop.openLocalPath(path), "Opening the chat folder");
        });
        footer->addWidget(openFolder);
    }
    footer->addStretch();
    auto *close = new QPushButton(m_services.i18n.t(u"pdfForms.close"_s, u"Schließen"_s), this);
    close->setObjectName(u"chatHistoryClose"_s);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(close);
    column->addLayout(footer);

    // m_entries has no value yet, so this shows the loading page. load() comes last because a
    // QCoro task starts running at once, and it may touch any of the widgets set up above.
    showEntries();
    runDetached(load(), "Chat history list");
}

ChatHistoryDialog::~ChatHistoryDialog() = default;

// exec() runs its own event loop, in which the list loads and deletions take place. The picked id
// is copied into the return value before the local dialog is destroyed; it stays empty unless
// open() has set it.
std::optional<QString> ChatHistoryDialog::pick(Services services, std::optional<QString> currentConversationId,
                                               Deleted onDeleted, QWidget *parent)
{
    ChatHistoryDialog dialog(services, std::move(currentConversationId), std::move(onDeleted), &askToConfirm, parent);
    dialog.exec();
    return dialog.pickedConversationId();
}

// Puts the dialog's key prefix in front, so "title" becomes "aiAgentView.history.title". Only a
// locale of exactly "en" passes the English text along; every other locale passes the German one.
QString ChatHistoryDialog::text(const QString &shortKey, const QString &german, const QString &english,
                                const QVariantMap &params) const
{
    const bool englishUi = m_services.i18n.locale() == u"en"_s;
    return m_services.i18n.t(u"aiAgentView.history."_s + shortKey, englishUi ? english : german, params);
}

// A blank query passes every entry. Otherwise any part of the text counts: " Knee " becomes "knee"
// and finds "Left knee pain". An entry without a patient can match by its title only.
bool ChatHistoryDialog::matches(const ChatHistoryEntry &entry, const QString &query)
{
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty() || entry.title.toLower().contains(needle))
        return true;
    return entry.patient && entry.patient->toLower().contains(needle);
}

// Before the first load has finished this is empty as well; isLoading() tells that state from a
// history without matches.
QList<ChatHistoryEntry> ChatHistoryDialog::visibleEntries() const
{
    QList<ChatHistoryEntry> visible;
    for (const ChatHistoryEntry &entry : m_entries.value_or(QList<ChatHistoryEntry>())) {
        if (matches(entry, m_search->text()))
            visible << entry;
    }
    return visible;
}

// Runs from the constructor and again after each successful deletion. A failure of the service
// ends up in the error line and is not passed on to the caller.
QCoro::Task<> ChatHistoryDialog::load()
{
    const QPointer<ChatHistoryDialog> alive(this);
    QList<ChatHistoryEntry> entries;
    std::optional<QString> error;
    try {
        entries = co_await m_services.history.list();
    } catch (const std::exception &failure) {
        error = text(u"loadFailed"_s, u"Chatverlauf konnte nicht geladen werden: {{details}}"_s,
                     u"Could not load the chat history: {{details}}"_s, {{u"details"_s, QString::fromUtf8(failure.what())}});
    }
    if (!alive)
        co_return;
    // After a failure entries is still empty. Storing it gives m_entries a value all the same,
    // which is what takes the dialog off the loading page.
    m_entries = std::move(entries);
    if (error)
        setError(error);
    showEntries();
}

// Rebuilds the list from scratch. clear() deletes the old items, so a QListWidgetItem pointer must
// not be kept across this call.
void ChatHistoryDialog::showEntries()
{
    if (!m_entries) {
        m_listArea->setCurrentIndex(static_cast<int>(ListPage::loading));
        return;
    }
    const QList<ChatHistoryEntry> visible = visibleEntries();
    m_list->clear();
    if (visible.isEmpty()) {
        // A search of nothing but spaces counts as blank, just as in matches(). An empty result
        // then means that there are no entries at all, not that the search excluded them.
        m_emptyText->setText(m_search->text().trimmed().isEmpty()
                                 ? text(u"empty"_s, u"Noch keine gespeicherten Chats."_s, u"No saved chats yet."_s)
                                 : text(u"noMatches"_s, u"Keine passenden Chats gefunden."_s, u"No matching chats found."_s));
        m_listArea->setCurrentIndex(static_cast<int>(ListPage::message));
        return;
    }
    for (const ChatHistoryEntry &entry : visible) {
        // Constructing the item with the list appends it and hands it over to the list.
        auto *item = new QListWidgetItem(m_list);
        item->setData(Role::idRole, entry.id);
        item->setData(Role::titleRole, entry.title);
        item->setData(Role::subtitleRole, subtitleOf(entry));
        // Comparing an id with an empty optional gives false, so no row is marked when no
        // conversation is open.
        item->setData(Role::currentRole, entry.id == m_currentId);
        item->setToolTip(plainToolTip(entry.title));
        if (entry.id == m_currentId)
            m_list->setCurrentItem(item);
    }
    m_listArea->setCurrentIndex(static_cast<int>(ListPage::rows));
}

QString ChatHistoryDialog::subtitleOf(const ChatHistoryEntry &entry) const
{
    // The conversion to local time has to come first: the ISO text of a local time carries no
    // offset, so the formatting functions receive plain wall-clock time.
    const QString timestamp = entry.updatedAt.toLocalTime().toString(Qt::ISODateWithMs);
    QStringList parts {
        DateFormatting::formatDateGroup(timestamp, m_services.i18n) + u' ' + DateFormatting::formatTimeShort(timestamp),
        countText(m_services.i18n, u"aiAgentView.history.messages"_s, entry.messageCount, u"1 Nachricht"_s,
                               u"{{count}} Nachrichten"_s),
    };
    // A missing or blank patient adds no part, so the line does not end in a separator: it has two
    // parts without a patient and three with one.
    if (entry.patient && !entry.patient->trimmed().isEmpty())
        parts << *entry.patient;
    return parts.join(u" · "_s);
}

// Searches only the rows now in the list, so a conversation hidden by the search text gives null.
QListWidgetItem *ChatHistoryDialog::rowOf(const QString &id) const
{
    for (int row = 0; row < m_list->count(); ++row) {
        if (m_list->item(row)->data(Role::idRole).toString() == id)
            return m_list->item(row);
    }
    return nullptr;
}

// Uses the same rectangle function as the delegate's painting and click handling, so the three
// agree.
QRect ChatHistoryDialog::deleteButtonOf(const QString &id) const
{
    QListWidgetItem *item = rowOf(id);
    return item ? ChatHistoryRowDelegate::deleteButtonRect(m_list->visualItemRect(item)) : QRect();
}

// Return or Enter opens the selected conversation, Delete asks to delete it.
bool ChatHistoryDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_list || event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Without a current row this passes null, which open() and requestDeletion() ignore. The
        // key counts as handled even then.
        open(m_list->currentItem());
        return true;
    }
    if (key == Qt::Key_Delete) {
        requestDeletion(m_list->currentItem());
        return true;
    }
    // All other keys go on to the list, which needs them for moving through the rows.
    return false;
}

void ChatHistoryDialog::open(QListWidgetItem *item)
{
    if (m_busy || !item)
        return;
    // The id is stored before accept(), so it is there as soon as exec() returns.
    m_picked = item->data(Role::idRole).toString();
    accept();
}

void ChatHistoryDialog::requestDeletion(QListWidgetItem *item)
{
    if (!item || !m_entries)
        return;
    const QString id = item->data(Role::idRole).toString();
    // The row holds only the id and the texts to draw, so the full entry is looked up in
    // m_entries.
    const auto entry = std::find_if(m_entries->cbegin(), m_entries->cend(),
                                    [&](const ChatHistoryEntry &listed) { return listed.id == id; });
    if (entry != m_entries->cend())
        runDetached(deleteEntry(*entry), "Chat deletion");
}

// Takes the entry by value: the coroutine outlives the caller's reference into m_entries, and
// load() replaces that list before the end.
QCoro::Task<> ChatHistoryDialog::deleteEntry(ChatHistoryEntry entry)
{
    if (m_busy)
        co_return;
    const ConfirmQuestion question {
        text(u"deleteTitle"_s, u"Chat löschen?"_s, u"Delete chat?"_s),
        text(u"deleteMessage"_s, u"„{{title}}“ wird endgültig aus dem Chatverlauf gelöscht."_s,
             u"\"{{title}}\" will be permanently deleted from the chat history."_s, {{u"title"_s, entry.title}}),
        m_services.i18n.t(u"common.cancel"_s, u"Abbrechen"_s), text(u"delete"_s, u"Löschen"_s, u"Delete"_s)};
    const bool confirmed = m_confirmDelete(this, question);
    // The dialog may have been closed while the question was open; a confirmation is then dropped.
    if (!confirmed || !isVisible())
        co_return;
    // Becomes null when the dialog is destroyed during one of the waits below, so it is checked
    // after each of them before a member is used.
    const QPointer<ChatHistoryDialog> alive(this);
    setBusy(true);
    // Removes the message of an earlier attempt. It has to happen before load(), which sets an
    // error but does not clear one.
    setError(std::nullopt);
    try {
        co_await m_services.history.deleteChat(entry.id);
        if (!alive)
            co_return;
        if (m_onDeleted)
            m_onDeleted(entry.id);
        // Checked again because the callback runs outside code that may have destroyed the dialog.
        if (alive)
            co_await load();
    } catch (const std::exception &failure) {
        if (alive)
            setError(text(u"deleteFailed"_s, u"Chat konnte nicht gelöscht werden: {{details}}"_s,
                          u"Could not delete the chat: {{details}}"_s, {{u"details"_s, QString::fromUtf8(failure.what())}}));
    }
    // Reached after success and failure alike, and only once the reload is done, so the list stays
    // disabled until its rows are current.
    if (alive)
        setBusy(false);
}

// Disabling the list stops clicks and keys on the rows; the search field and the buttons below
// stay usable.
void ChatHistoryDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_list->setEnabled(!busy);
}

// Keeps the text for errorText() and shows it; no error is passed to the line as an empty string.
void ChatHistoryDialog::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    setErrorLine(m_errorLine, m_error.value_or(QString()));
}
