/*
 * Keeps the application running without open windows and passes a reopen request to
 * OverlayManager.
 */
#include "host/app_delegate.h"

#include "host/overlay/overlay_manager.h"

#include <QApplication>

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void AppDelegate::applicationShouldHandleReopen()
{
    OverlayManager::showMainWindow();
}
