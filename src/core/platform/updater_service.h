#pragma once

#include <QObject>

// The change notifier the settings page listens to for application updates. Halvix has no
// updater of its own, so it holds no state, offers no operation and never notifies.
class UpdaterService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdaterService)

public:
    UpdaterService() = default;

Q_SIGNALS:
    void changed();
};
