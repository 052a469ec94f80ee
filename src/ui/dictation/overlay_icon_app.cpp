/*
 * Draws the microphone button and turns mouse input on it into events for the host. Each state
 * from the client sets the recording, failure and theme flags and asks for a repaint, and painting
 * reads nothing but these flags. A press is remembered by its position until it ends as a tap,
 * becomes a drag or is forgotten; the host is the one told to move the panel.
 */
#include "ui/dictation/overlay_icon_app.h"

#include "ui/dictation/overlay_client.h"
#include "ui/shell/theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QColor recordingRed(0xDC2626);

} // namespace

// The shape is laid out on a grid of 24 units, and the helper maps grid points into the given
// square. A square 24 wide has a unit of 1; one 16 wide has a unit of two thirds, so strokes and
// corners shrink with it.
void paintMicrophone(QPainter &painter, const QRectF &square, const QColor &color)
{
    const qreal unit = square.width() / 24.0;
    const auto at = [&](qreal x, qreal y) { return square.topLeft() + QPointF(x * unit, y * unit); };
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(at(9, 3), at(15, 14)), 3 * unit, 3 * unit);
    QPen stroke(color, 1.8 * unit, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(stroke);
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
    // Starting at 180 degrees and sweeping another 180 draws the lower half, the bow under the
    // capsule.
    painter.drawArc(QRectF(at(6, 5), at(18, 17)), 180 * 16, 180 * 16);
    painter.drawLine(at(12, 17), at(12, 20.5));
    painter.drawLine(at(8.5, 20.5), at(15.5, 20.5));
}

OverlayIconApp::OverlayIconApp(OverlayClient &client, QWidget *parent)
    : QWidget(parent)
    , m_client(client)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(panelSize, panelSize);
    setCursor(Qt::PointingHandCursor);
    setAccessibleDescription(u"button"_s);
    // Connected before start, so that the first state already reaches applyState.
    connect(&m_client, &OverlayClient::stateChanged, this, &OverlayIconApp::applyState);
    m_client.start();
}

void OverlayIconApp::applyState()
{
    // Without a state the empty map yields false for each flag and an empty tooltip.
    const QVariantMap state = m_client.state().value_or(QVariantMap());
    m_recording = state.value(u"recording"_s).toBool();
    m_failed = state.value(u"failed"_s).toBool();
    m_dark = state.value(u"dark"_s).toBool();
    const QString tooltip = state.value(u"tooltip"_s).toString();
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    update();
}

void OverlayIconApp::paintEvent(QPaintEvent *)
{
    const AppTheme theme = m_dark ? AppTheme::darkTheme() : AppTheme::lightTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset is (64 - 44) / 2 = 10, so the disc runs from 10 to 54. The margin leaves room for
    // the halo, which reaches from 6 to 58, and for the failure badge, which extends to 58 on the
    // right.
    const qreal inset = (panelSize - iconSize) / 2.0;
    const QRectF disc(inset, inset, iconSize, iconSize);
    if (m_recording) {
        QColor halo = recordingRed;
        halo.setAlphaF(0.25F);
        painter.setPen(Qt::NoPen);
        painter.setBrush(halo);
        painter.drawEllipse(disc.adjusted(-4, -4, 4, 4));
        painter.setBrush(recordingRed);
        painter.drawEllipse(disc);
        paintMicrophone(painter, disc.adjusted(10, 10, -10, -10), Qt::white);
        // Recording takes precedence: a failure flag set at the same time is not drawn.
        return;
    }
    painter.setPen(m_failed ? QPen(recordingRed, 2) : QPen(theme.outline, 1));
    painter.setBrush(theme.surface);
    // A pen is centred on its path, so half a pixel inward keeps the one-pixel outline within the
    // disc.
    painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
    paintMicrophone(painter, disc.adjusted(10, 10, -10, -10), m_failed ? recordingRed : theme.primary);
    if (m_failed)
        paintFailureBadge(painter, QRectF(disc.right() - 12, disc.top() - 2, 16, 16));
}

// A red disc with an exclamation mark: the last dictation failed.
void OverlayIconApp::paintFailureBadge(QPainter &painter, const QRectF &badge)
{
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(recordingRed);
    painter.drawEllipse(badge);
    const QPointF centre = badge.center();
    const qreal unit = badge.width() / 16.0;
    painter.setPen(QPen(Qt::white, 2 * unit, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(centre + QPointF(0, -4 * unit), centre + QPointF(0, 1 * unit));
    // With a round cap a point is painted as a dot as wide as the pen.
    painter.drawPoint(centre + QPointF(0, 4.5 * unit));
}

void OverlayIconApp::mousePressEvent(QMouseEvent *event)
{
    // Compares all held buttons, so this branch needs the right button alone. Forgetting the press
    // keeps the following release from counting as a tap.
    if (event->buttons() == Qt::RightButton) {
        forgetPress();
        m_client.event(u"openMain"_s);
        return;
    }
    m_pointerDownPosition = event->position().toPoint();
    m_dragging = false;
}

void OverlayIconApp::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pointerDownPosition)
        return;
    const QPointF moved = event->position() - QPointF(*m_pointerDownPosition);
    // The distance is a straight line and must exceed the threshold: a move by (3, 4) is exactly 5
    // and still a tap, one by (4, 4) is about 5.7 and starts the drag. Once set, the drag flag
    // holds even if the pointer comes back.
    if (!m_dragging && std::hypot(moved.x(), moved.y()) > dragThreshold) {
        m_dragging = true;
        m_client.dragStart();
    }
    if (m_dragging)
        m_client.dragUpdate();
}

void OverlayIconApp::mouseReleaseEvent(QMouseEvent *)
{
    // A tap needs a press that is still remembered and never became a drag.
    if (m_pointerDownPosition && !m_dragging)
        m_client.event(u"tap"_s);
    forgetPress();
}

void OverlayIconApp::hideEvent(QHideEvent *event)
{
    // A press the panel lost with its hiding is cancelled.
    forgetPress();
    QWidget::hideEvent(event);
}

void OverlayIconApp::forgetPress()
{
    m_pointerDownPosition.reset();
    m_dragging = false;
}
