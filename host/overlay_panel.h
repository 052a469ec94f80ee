#pragma once

#include <QPointer>
#include <QWidget>

class OverlayDesktop;

// How an overlay's screen fills its panel, which decides the panel's shape where the desktop
// cannot blend transparent pixels: the icon is a round image in the middle of the panel, the
// preview a card inside a transparent margin.
enum class OverlayShape { icon, card };

// The window of one overlay: frameless, above other windows (full-screen ones included), on every
// desktop, never in the task bar, and shown without taking the keyboard focus. The icon never
// takes the focus; the preview takes it only when the user clicks into it, to edit its text.
// Hiding only unmaps it; the content and its engine stay.
class OverlayPanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayPanel)

public:
    // The icon's image and the preview's margin around its card, in logical pixels.
    static constexpr int iconImageSize = 44;
    static constexpr int cardMargin = 20;

    OverlayPanel(bool allowKey, OverlayShape shape, OverlayDesktop &desktop, QWidget *parent = nullptr);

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
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateShape();

    bool m_allowKey;
    OverlayShape m_shape;
    OverlayDesktop &m_desktop;
    QPointer<QWidget> m_content;
};
