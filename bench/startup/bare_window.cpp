// The yardstick of the start-up benchmark: a Qt Widgets program that shows one empty window of
// the main window's size. It prints the monotonic clock at its first frame and quits.
#include "first_frame.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

class FirstFrame final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // After the paint has finished, as the engine reports the main window's first frame.
            QTimer::singleShot(0, this, &reportFirstFrameAndQuit);
        }
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    FirstFrame firstFrame;
    window.installEventFilter(&firstFrame);
    window.resize(1200, 800);
    window.show();
    return QApplication::exec();
}
