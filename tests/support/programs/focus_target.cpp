// Another application for the desktop tests: a window with a line edit that has the keyboard
// focus. It prints "focused <window id>" once its window is active, and "typed <text>" for every
// change of the text. With --fullscreen the window covers the whole screen.
#include <QApplication>
#include <QLineEdit>
#include <QTextStream>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QLineEdit edit;
    edit.setWindowTitle(u"Focus target"_s);
    QObject::connect(&edit, &QLineEdit::textChanged, &edit, [&out](const QString &text) { out << "typed " << text << Qt::endl; });
    bool announced = false;
    QObject::connect(&app, &QApplication::focusChanged, &edit, [&](QWidget *, QWidget *now) {
        if (now != &edit || announced)
            return;
        announced = true;
        out << "focused " << edit.winId() << Qt::endl;
    });
    if (app.arguments().contains(u"--fullscreen"_s))
        edit.showFullScreen();
    else
        edit.show();
    edit.activateWindow();
    return QApplication::exec();
}
