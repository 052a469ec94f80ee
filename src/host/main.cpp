#include "host/app_delegate.h"
#include "host/main_window.h"
#include "host/single_instance.h"
#include "host/system_log.h"

#include <QApplication>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(u"Halvix"_s);
    QApplication::setApplicationName(u"Halvix"_s);
    // The desktop entry of the installed program: the desktop groups the windows under its
    // name and icon. WM_CLASS (the entry's StartupWMClass) comes from the application name.
    QApplication::setDesktopFileName(QStringLiteral(HALVIX_APP_ID));

    SystemLog &log = Syslog::instance();
    SingleInstance instance(log);
    if (!instance.claim())
        return instance.askRunningToShow() ? 0 : 1;

    AppDelegate delegate;
    QObject::connect(&instance, &SingleInstance::showRequested, &delegate, &AppDelegate::applicationShouldHandleReopen);

    MainWindow window;
    if (!window.start()) {
        log.write(u"die Anwendungsbibliothek kann nicht gestartet werden: "_s + window.errorString());
        return 1;
    }
    window.show();
    return QApplication::exec();
}
