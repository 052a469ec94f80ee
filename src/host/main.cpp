#include "host/app_delegate.h"
#include "host/file_transfer_channel.h"
#include "host/host_style.h"
#include "host/main_window.h"
#include "host/microphone/lazy_mic_audio_system.h"
#include "host/microphone/mic_capture_channel.h"
#include "host/microphone/mic_permission.h"
#include "host/overlay/overlay_input.h"
#include "host/overlay/overlay_manager.h"
#include "host/paste/clipboard_files.h"
#include "host/single_instance.h"
#include "host/system_log.h"

#include <QApplication>
#include <QClipboard>

using namespace Qt::StringLiterals;

// The host's composition root: everything the program holds for its whole run is made here, once,
// and handed to whoever uses it.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(u"Halvix"_s);
    QApplication::setApplicationName(u"Halvix"_s);
    // The desktop entry of the installed program: the desktop groups the windows under its
    // name and icon. WM_CLASS (the entry's StartupWMClass) comes from the application name.
    QApplication::setDesktopFileName(QStringLiteral(HALVIX_APP_ID));
    QApplication::setStyle(new HostStyle);

    Syslog log;
    SingleInstance instance(log);
    if (!instance.claim())
        return instance.askRunningToShow() ? 0 : 1;

    AppDelegate delegate;
    QObject::connect(&instance, &SingleInstance::showRequested, &delegate, &AppDelegate::applicationShouldHandleReopen);

    OverlayManager overlays;
    OverlayInput overlayInput(overlays, log);
    LazyMicAudioSystem audio;
    SystemMicPermission permission;
    MicCaptureChannel micCapture(audio, permission, log);
    // The audio system must let go of the microphone while the application still exists.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &micCapture, &MicCaptureChannel::shutDown);
    FileTransferChannel fileTransfer(QGuiApplication::clipboard(), defaultMountFolder());

    MainWindow window({.overlays = overlays, .micCapture = micCapture, .fileTransfer = fileTransfer});
    if (!window.start()) {
        log.write(u"die Anwendungsbibliothek kann nicht gestartet werden: "_s + window.errorString());
        return 1;
    }
    window.show();
    return QApplication::exec();
}
