#include "host/overlay/overlay_panel.h"

#include <QEvent>
#include <QRegion>
#include <QWindow>

namespace {

Qt::WindowFlags panelFlags(bool allowKey)
{
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;
    if (!allowKey)
        flags |= Qt::WindowDoesNotAcceptFocus;
    return flags;
}

} // namespace

OverlayPanel::OverlayPanel(bool allowKey, OverlayShape shape, bool translucent, QWidget *parent)
    : QWidget(parent, panelFlags(allowKey))
    , m_allowKey(allowKey)
    , m_shape(shape)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Decided once, before the native window exists: translucency needs a visual with alpha.
    if (translucent)
        setAttribute(Qt::WA_TranslucentBackground);
    winId();
    // The window sees every press before the widget under the mouse does.
    windowHandle()->installEventFilter(this);
    updateShape();
}

void OverlayPanel::setContent(QWidget *content)
{
    if (m_content == content)
        return;
    m_content = content;
    if (!content)
        return;
    content->setParent(this);
    content->setGeometry(rect());
    content->show();
}

void OverlayPanel::orderFrontRegardless()
{
    show();
    raise();
}

void OverlayPanel::orderOut()
{
    hide();
}

void OverlayPanel::resizeEvent(QResizeEvent *event)
{
    if (m_content)
        m_content->setGeometry(rect());
    updateShape();
    QWidget::resizeEvent(event);
}

// Unmanaged, the panel is given the focus by Qt itself, never by the window manager.
bool OverlayPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (m_allowKey && event->type() == QEvent::MouseButtonPress && !isActiveWindow())
        activateWindow();
    return QWidget::eventFilter(watched, event);
}

// Without a compositor only the visible part of the screen is kept: the icon's round image, the
// preview's card without its margin.
void OverlayPanel::updateShape()
{
    if (isTranslucent())
        return;
    if (m_shape == OverlayShape::icon) {
        QRect circle(0, 0, iconImageSize, iconImageSize);
        circle.moveCenter(rect().center());
        setMask(QRegion(circle, QRegion::Ellipse));
        return;
    }
    const QRect card = rect().adjusted(cardMargin, cardMargin, -cardMargin, -cardMargin);
    setMask(card.isEmpty() ? QRegion(rect()) : QRegion(card));
}
