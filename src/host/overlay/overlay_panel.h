#pragma once

#include <QPointer>
#include <QWidget>

// How an overlay's screen fills its panel, which decides the panel's shape where the desktop
// cannot blend transparent pixels: the icon is a round image in the middle of the panel, the
// preview a card inside a transparent margin.
enum class OverlayShape { icon, card };

// The window of one overlay: frameless, above other windows (full-screen ones included), on every
// desktop, never in the task bar, and shown without taking the keyboard focus. The icon never
// takes the focus; the preview takes it only when the user clicks into it, to edit its text.
// Hiding only unmaps it; the content and its engine stay.
//
// The window manager is bypassed: it would stack even a window marked "above" below a full-screen
// window that has the focus (a remote desktop to the practice system, say), and would minimise a
// tool window together with the main window. Unmanaged, the panel stays where the host puts it,
// on every desktop, out of the task bar and the pager.
class OverlayPanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayPanel)

public:
    // The icon's image and the preview's margin around its card, in logical pixels.
    static constexpr int iconImageSize = 44;
    static constexpr int cardMargin = 20;

    // Translucent where a compositor blends it, else cut to the part its screen shows.
    OverlayPanel(bool allowKey, OverlayShape shape, bool translucent, QWidget *parent = nullptr);

    bool canBecomeKeyWindow() const { return m_allowKey; }
    bool canBecomeMainWindow() const { return false; }

    // The engine's root view, kept filling the panel.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

    // Shows the panel above all other windows without activating it; raises it again when it is
    // already shown, so it comes back above a window that went full screen since.
    void orderFrontRegardless();
    void orderOut();

    bool isTranslucent() const { return testAttribute(Qt::WA_TranslucentBackground); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateShape();

    bool m_allowKey;
    OverlayShape m_shape;
    QPointer<QWidget> m_content;
};
