// The yardstick of the start-up benchmark: a Qt Widgets program that shows one empty window of
// the main window's size and tells its first frame on its error output. With --text the window
// shows one line of text.
#include <QApplication>
#include <QLabel>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class FirstFrame final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // After the paint has finished, as Halvix tells the first frame of its main window.
            QTimer::singleShot(0, this, [] { std::fputs("first frame of the window\n", stderr); });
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
    if (QCoreApplication::arguments().contains(QStringLiteral("--text")))
        new QLabel(QStringLiteral("Anmelden"), &window);
    window.show();
    return QApplication::exec();
}
