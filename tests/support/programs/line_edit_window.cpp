// A window of another program for the desktop tests: one focused line edit. It writes
// "window <id>" once its window is active and "text <text>" after every change of the text,
// each on a line of its own on standard output.
//   halvix_test_line_edit [<title>] [--activate] [--fullscreen]
// With --activate the program gives itself the focus, for a desktop without a window manager;
// a window manager focuses the new window by itself. With --fullscreen the window covers the
// whole screen.
#include <QApplication>
#include <QLineEdit>
#include <QTextStream>
#include <QWindow>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool activate = arguments.removeAll(u"--activate"_s) > 0;
    const bool fullScreen = arguments.removeAll(u"--fullscreen"_s) > 0;
    QTextStream out(stdout);
    QLineEdit edit;
    edit.setWindowTitle(arguments.value(0, u"line edit"_s));
    edit.resize(400, 40);
    QObject::connect(&edit, &QLineEdit::textChanged, &edit, [&out](const QString &text) {
        out << "text " << text << Qt::endl;
    });
    QObject::connect(&app, &QGuiApplication::focusWindowChanged, &edit, [&out, &edit](QWindow *window) {
        if (window && window == edit.windowHandle())
            out << "window " << edit.winId() << Qt::endl;
    });
    if (fullScreen)
        edit.showFullScreen();
    else
        edit.show();
    if (activate)
        edit.activateWindow();
    return QApplication::exec();
}
