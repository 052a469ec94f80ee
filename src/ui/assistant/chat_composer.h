#pragma once

#include <QPlainTextEdit>

class QAction;
class QMenu;

// The agent screen's message field, one to four lines high: Enter sends, Shift+Enter starts a
// new line in place of the selection, and nothing is sent while an input method is composing.
// Strg+V and the context menu's paste ask the screen first (pasteRequested); the screen then
// either attaches what the clipboard holds or calls pasteText.
class ChatComposer final : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatComposer)

public:
    explicit ChatComposer(QWidget *parent = nullptr);

    bool isComposing() const { return m_composing; }
    // The ordinary paste of the clipboard's text.
    void pasteText() { paste(); }
    // The standard menu without its paste item, with the screen's paste before "select all".
    QMenu *createComposerMenu();

Q_SIGNALS:
    void sendRequested();
    void pasteRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;

private:
    void fitHeight();

    bool m_composing = false;
};
