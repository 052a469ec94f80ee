/*
 * Keeps the application running without open windows and shows the main windows again on reopen.
 */
#include "app_delegate.h"

#include "main_window.h"

#include <QApplication>

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void AppDelegate::applicationShouldHandleReopen()
{
    MainWindow::showMainWindows();
}
