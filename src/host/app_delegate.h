#pragma once

#include <QObject>

// The application's delegate: the program keeps running when its last window closes, since the
// overlays, hot keys and the microphone keep working without it, and re-opening the
// application (a second start of the program on Linux) shows the main window again.
class AppDelegate final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppDelegate)

public:
    explicit AppDelegate(QObject *parent = nullptr);

    void applicationShouldHandleReopen();
};
