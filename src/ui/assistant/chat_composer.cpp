/*
 * Turns a plain text field into a chat input that grows with its text up to a line limit. It only
 * emits sendRequested and pasteRequested, leaving the work to whoever is connected. The paste
 * shortcut and the context menu raise the same signal, so both take one route. Input method events
 * maintain m_composing, which the key handler checks before sending.
 */
#include "ui/assistant/chat_composer.h"

#include "ui/widgets/text_field_height.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

namespace {

constexpr int kMaxLines = 4;

bool isEnter(const QKeyEvent &event)
{
    return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
}

} // namespace

ChatComposer::ChatComposer(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    connect(this, &QPlainTextEdit::textChanged, this, &ChatComposer::fitHeight);
    // No textChanged has fired yet, so the empty field needs its first height set here.
    fitHeight();
}

void ChatComposer::fitHeight()
{
    setFixedHeight(fittedTextFieldHeight(this, 1, kMaxLines));
}

void ChatComposer::keyPressEvent(QKeyEvent *event)
{
    // Keypad Enter carries KeypadModifier; masking it lets that key send like Return.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (isEnter(*event) && modifiers == Qt::NoModifier) {
        // A held key or an Enter during composition sends nothing, but is still consumed, so no
        // line break appears.
        if (!event->isAutoRepeat() && !m_composing)
            Q_EMIT sendRequested();
        event->accept();
        return;
    }
    if (isEnter(*event) && modifiers == Qt::ShiftModifier) {
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        Q_EMIT pasteRequested();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ChatComposer::inputMethodEvent(QInputMethodEvent *event)
{
    m_composing = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

bool ChatComposer::canInsertFromMimeData(const QMimeData *source) const
{
    // Dropped files are attached by the screen, never typed in as their addresses.
    return !source->hasUrls() && QPlainTextEdit::canInsertFromMimeData(source);
}

QMenu *ChatComposer::createComposerMenu()
{
    QMenu *menu = createStandardContextMenu();
    QAction *selectAll = nullptr;
    QString pasteLabel = QStringLiteral("Einfügen");
    for (QAction *action : menu->actions()) {
        if (action->objectName() == QStringLiteral("edit-paste")) {
            pasteLabel = action->text();
            menu->removeAction(action);
        }
        else if (action->objectName() == QStringLiteral("select-all"))
            selectAll = action;
    }
    // Unlike the standard entry, this one stays enabled when the clipboard holds nothing
    // insertable as text.
    auto *pasteAction = new QAction(pasteLabel, menu);
    pasteAction->setObjectName(QStringLiteral("agent-paste"));
    connect(pasteAction, &QAction::triggered, this, &ChatComposer::pasteRequested);
    // If selectAll is still null, insertAction appends the entry at the end.
    menu->insertAction(selectAll, pasteAction);
    return menu;
}

void ChatComposer::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createComposerMenu();
    // popup() returns at once, so the menu must delete itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
