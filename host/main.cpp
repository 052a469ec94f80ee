/*
 * Shows the main window before starting the application library in it, and exits with code 1 when
 * that start fails.
 */
#include "main_window.h"

#include <QApplication>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(u"Halvix"_s);
    QApplication::setApplicationName(u"Halvix"_s);
    QApplication::setQuitOnLastWindowClosed(false);

    MainWindow window;
    window.resize(1200, 800);
    window.show();
    if (!window.start())
        return 1;
    return QApplication::exec();
}
