#pragma once

#include <QApplication>
#include <QScrollArea>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

namespace uitest {

// One notch of the mouse wheel over the widget's centre (down for a negative count), delivered
// as the window system delivers it: to the widget under the pointer, then on to its parents
// while none takes it.
inline void wheelNotch(QWidget *widget, int notches = -1)
{
    const QPointF centre = QRectF(widget->rect()).center();
    QWheelEvent wheel(centre, QPointF(widget->mapToGlobal(centre.toPoint())), QPoint(), QPoint(0, 120 * notches),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Sent as the window system sends it: sendEvent() would clear the spontaneous mark, and only
    // spontaneous wheel events travel on to the parents.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::instance()->notify(widget, &wheel);
}

// The scroll area the widget sits in; none when it sits in none.
inline QScrollArea *scrollAreaAround(QWidget *widget)
{
    for (QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(w))
            return area;
    }
    return nullptr;
}

} // namespace uitest
