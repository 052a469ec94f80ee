/*
 * Paints an icon from simple strokes into a new pixmap on each call; nothing is cached. lineIcon()
 * prepares the pixmap, the scale and the pen, and drawShape() adds the strokes of the chosen shape
 * in grid coordinates, so the shapes share one stroke style. A shape that changes the brush or the
 * transform puts the painter back itself.
 */
#include "ui/widgets/line_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Drawn on a 24 by 24 grid, at twice the resolution for sharp edges on any screen.
constexpr int gridSize = 24;
constexpr int scale = 2;

// Expects a painter scaled to the grid, with a round-capped pen and no brush. Coordinates keep at
// least 3 units from the grid's edges where something is drawn, which leaves room for the stroke's
// width.
void drawShape(QPainter &p, LineIcon icon)
{
    switch (icon) {
    case LineIcon::search:
        p.drawEllipse(QRectF(4, 4, 12, 12));
        // The circle has its centre at 10,10 and a radius of 6. The handle starts about 6.4 units
        // from that centre, so its stroke meets the rim.
        p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
        break;
    case LineIcon::history:
        p.drawEllipse(QRectF(3.5, 3.5, 17, 17));
        // The hands meet at 12,12, the centre of the circle (3.5 + 17 / 2).
        p.drawPolyline(QPolygonF({QPointF(12, 7), QPointF(12, 12), QPointF(15.5, 14)}));
        break;
    case LineIcon::notes:
        p.drawRoundedRect(QRectF(5, 3.5, 14, 17), 2, 2);
        for (const qreal y : {8.5, 12.0, 15.5})
            p.drawLine(QPointF(8.5, y), QPointF(15.5, y));
        break;
    case LineIcon::snippets:
        p.drawRoundedRect(QRectF(3.5, 5, 17, 14), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(8, 10), QPointF(10.5, 12), QPointF(8, 14)}));
        p.drawLine(QPointF(12.5, 14), QPointF(16, 14));
        break;
    case LineIcon::agent:
        p.drawRoundedRect(QRectF(4.5, 7.5, 15, 12), 3, 3);
        p.drawLine(QPointF(12, 4), QPointF(12, 7.5));
        // With a round cap, a point comes out as a dot as wide as the pen.
        p.drawPoint(QPointF(9.5, 13));
        p.drawPoint(QPointF(14.5, 13));
        break;
    case LineIcon::dictionary:
        p.drawRoundedRect(QRectF(5, 3.5, 14, 17), 1.5, 1.5);
        p.drawLine(QPointF(8.5, 3.5), QPointF(8.5, 20.5));
        p.drawLine(QPointF(11, 8.5), QPointF(16, 8.5));
        break;
    case LineIcon::settings: {
        p.drawEllipse(QRectF(9, 9, 6, 6));
        for (int i = 0; i < 8; ++i) {
            // Saving and restoring around each spoke keeps the rotations from adding up. Each one
            // starts upright and is turned about the centre: for i = 2 the angle is 90 degrees and
            // the spoke points right, from 17.5,12 to 20.5,12. The spokes begin on the ring of
            // radius 5.5 drawn after the loop.
            p.save();
            p.translate(12, 12);
            p.rotate(45.0 * i);
            p.drawLine(QPointF(0, -5.5), QPointF(0, -8.5));
            p.restore();
        }
        p.drawEllipse(QRectF(6.5, 6.5, 11, 11));
        break;
    }
    case LineIcon::person:
        p.drawEllipse(QRectF(8.5, 4, 7, 7));
        // Only the upper half of the ellipse: the arc runs from the right over the top to the
        // left. Its rectangle reaches down to 25.5, beyond the grid, but the ends of the arc lie
        // at 13.5 + 12 / 2 = 19.5.
        p.drawArc(QRectF(5, 13.5, 14, 12), 0, 180 * 16);
        break;
    case LineIcon::microphone:
        p.drawRoundedRect(QRectF(9, 3.5, 6, 11), 3, 3);
        // Starting at 180 degrees and running counter-clockwise gives the lower half. Its lowest
        // point is at y = 18, where the stem begins.
        p.drawArc(QRectF(6, 8, 12, 10), 180 * 16, 180 * 16);
        p.drawLine(QPointF(12, 18), QPointF(12, 21));
        break;
    case LineIcon::stop:
        // This shape is filled in the pen's colour; restoring brings back the empty brush.
        p.save();
        p.setBrush(p.pen().color());
        p.drawRoundedRect(QRectF(6.5, 6.5, 11, 11), 2, 2);
        p.restore();
        break;
    case LineIcon::cancel:
        p.drawEllipse(QRectF(3.5, 3.5, 17, 17));
        p.drawLine(QPointF(9, 9), QPointF(15, 15));
        p.drawLine(QPointF(15, 9), QPointF(9, 15));
        break;
    case LineIcon::copy:
        p.drawRoundedRect(QRectF(8.5, 8.5, 11, 12), 2, 2);
        // The rear sheet is an open line that ends on the top and left edges of the front one. The
        // front sheet has no fill, so a closed outline would show through it.
        p.drawPolyline(QPolygonF({QPointF(15.5, 8.5), QPointF(15.5, 4.5), QPointF(4.5, 4.5), QPointF(4.5, 16.5),
                                  QPointF(8.5, 16.5)}));
        break;
    case LineIcon::edit:
        p.drawPolygon(QPolygonF({QPointF(5, 19), QPointF(6, 15), QPointF(15.5, 5.5), QPointF(18.5, 8.5),
                                 QPointF(9, 18)}));
        break;
    case LineIcon::close:
        p.drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
        p.drawLine(QPointF(17.5, 6.5), QPointF(6.5, 17.5));
        break;
    case LineIcon::audioFile:
        // One line goes round the sheet back to its start at 14,3.5 and then on to draw the folded
        // corner.
        p.drawPolyline(QPolygonF({QPointF(14, 3.5), QPointF(6, 3.5), QPointF(6, 20.5), QPointF(18, 20.5),
                                  QPointF(18, 7.5), QPointF(14, 3.5), QPointF(14, 7.5), QPointF(18, 7.5)}));
        p.drawLine(QPointF(10, 12), QPointF(10, 16));
        p.drawLine(QPointF(12, 10.5), QPointF(12, 17.5));
        p.drawLine(QPointF(14, 12.5), QPointF(14, 15.5));
        break;
    case LineIcon::trash:
        p.drawLine(QPointF(4.5, 6.5), QPointF(19.5, 6.5));
        p.drawPolyline(QPolygonF({QPointF(9.5, 6.5), QPointF(9.5, 4), QPointF(14.5, 4), QPointF(14.5, 6.5)}));
        p.drawPolyline(QPolygonF({QPointF(6.5, 6.5), QPointF(7.5, 20), QPointF(16.5, 20), QPointF(17.5, 6.5)}));
        break;
    case LineIcon::plus:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case LineIcon::sparkle: {
        QPainterPath star;
        star.moveTo(12, 3);
        // The control points lie one unit from the centre in each direction, which pulls the four
        // sides inwards and leaves sharp tips at 3 and 21.
        star.quadTo(13, 11, 21, 12);
        star.quadTo(13, 13, 12, 21);
        star.quadTo(11, 13, 3, 12);
        star.quadTo(11, 11, 12, 3);
        p.save();
        p.setBrush(p.pen().color());
        p.drawPath(star);
        p.restore();
        break;
    }
    case LineIcon::info:
        p.drawEllipse(QRectF(3.5, 3.5, 17, 17));
        p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
        p.drawPoint(QPointF(12, 7.8));
        break;
    }
}

} // namespace

QIcon lineIcon(LineIcon icon, const QColor &color)
{
    QPixmap pixmap(gridSize * scale, gridSize * scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    // The width is in grid units and grows with the scale: 1.8 * 2 = 3.6 pixels in the pixmap.
    painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    drawShape(painter, icon);
    // The painter has to release the pixmap before it is changed and copied into the icon.
    painter.end();
    // At a ratio of 1 the icon counts as 48 by 48 pixels, and QIcon shrinks it to the size asked
    // for.
    pixmap.setDevicePixelRatio(1.0);
    return QIcon(pixmap);
}
