#pragma once

#include "host/front_app_tracker.h"
#include "host/keys/global_hotkeys.h"
#include "host/paste/target_paste.h"

#include "channels/method_channel.h"

#include <QObject>
#include <QVariantMap>

class OverlayManager;
class SystemLog;

// The overlay manager's keyboard side: the global hot keys, the window a paste goes to and the
// paste itself. It adds the host channel's "updateHotkeys", "describeKey" and "pasteToTargetApp" to the manager
// and reports hot keys and their registrations to the library on the manager's host channel.
class OverlayInput final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayInput)

public:
    // Lives as a child of the manager.
    OverlayInput(OverlayManager &manager, SystemLog &log);

    const GlobalHotkeys &hotkeys() const { return m_hotkeys; }

private:
    QCoro::Task<halvix::MethodReply> updateHotkeys(QVariantMap arguments);
    QCoro::Task<halvix::MethodReply> describeKey(QVariantMap arguments);
    QCoro::Task<halvix::MethodReply> pasteToTargetApp(QVariantMap arguments);
    bool hidePreview();
    void callLibrary(const QString &method, const QVariantMap &arguments) const;

    OverlayManager &m_manager;
    FrontAppTracker m_frontApp;
    GlobalHotkeys m_hotkeys;
    TargetPaste m_paste;
};
