/*
 * Replaces one standard icon with a drawn one and leaves the others to the base style.
 * standardIcon() settles colour and direction when the icon is requested, and the engine keeps
 * them; pixmap() draws through paint(), so both give the same picture.
 */
#include "host/host_style.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QWidget>

namespace {

// Two chevrons pointing along the reading direction, as the platform's image shows them. Drawn
// only when shown, which the menu bar's extension button seldom is.
class ExtensionArrowEngine final : public QIconEngine {
public:
    ExtensionArrowEngine(const QColor &colour, Qt::LayoutDirection direction)
        : m_colour(colour)
        , m_direction(direction)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The width is in grid units and scales with the icon: 1.5 becomes 3 in a 32-pixel square.
        painter->setPen(QPen(m_colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Drawn on a 16-point grid, mirrored for right-to-left reading.
        QTransform grid = QTransform::fromTranslate(rect.x(), rect.y()).scale(rect.width() / 16.0, rect.height() / 16.0);
        // The left factor acts on the points first, so x becomes 16 - x before scaling: a tip at
        // 7.5 lands at 8.5.
        if (m_direction == Qt::RightToLeft)
            grid = QTransform(-1, 0, 0, 1, 16, 0) * grid;
        // Combining keeps the offset the painter already has; replacing it would draw in the wrong
        // place.
        painter->setTransform(grid, true);
        QPainterPath path;
        for (const qreal left : {4.0, 8.5}) {
            path.moveTo(left, 4);
            path.lineTo(left + 3.5, 8);
            path.lineTo(left, 12);
        }
        painter->drawPath(path);
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new pixmap starts with undefined content, which would show around the strokes.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, pixmap.rect(), mode, state);
        return pixmap;
    }

    QIconEngine *clone() const override { return new ExtensionArrowEngine(m_colour, m_direction); }

private:
    QColor m_colour;
    Qt::LayoutDirection m_direction;
};

} // namespace

QIcon HostStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option, const QWidget *widget) const
{
    if (standardIcon != SP_ToolBarHorizontalExtensionButton)
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    const QPalette palette = widget ? widget->palette() : QGuiApplication::palette();
    // The option describes the control being drawn, so it outranks the widget, and the widget
    // outranks the application.
    const Qt::LayoutDirection direction = option ? option->direction
        : widget                                 ? widget->layoutDirection()
                                                 : QGuiApplication::layoutDirection();
    // The icon takes ownership of the engine. A later palette change shows only in a newly
    // requested icon.
    return QIcon(new ExtensionArrowEngine(palette.color(QPalette::ButtonText), direction));
}
