#pragma once

#include "channels/method_channel.h"
#include "engine/engine.h"
#include "host/main_window.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class OverlayDesktop;
class OverlayWindow;

// Where the overlays' engines find the library, where their panels go and the desktop they live on.
struct OverlayManagerSetup {
    QString libraryPath = halvix::Engine::defaultLibraryPath();
    ScreenAreaLookup screenArea = mainScreenArea;
    OverlayDesktop *desktop = nullptr; // the X11 desktop unless given
};

// The host's side of the channel "halvix/overlay_host" on the main engine. It owns the two
// overlays, the floating microphone icon ("icon") and the dictation preview ("preview"), each
// created on first use and then only shown and hidden, and forwards the main engine's payloads to
// them and their events back, without reading either.
//
// Each method of the host channel is one row of a table; the hot keys and the paste add their
// rows with setMethod(), and their one-time set-up with addInstallStep(). A method without a row
// gets the not-implemented reply.
class OverlayManager final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayManager)

public:
    static inline const QString hostChannelName = QStringLiteral("halvix/overlay_host");

    // Handles one call of the host channel, given its arguments read as a map.
    using MethodHandler = std::function<QCoro::Task<halvix::MethodReply>(QVariantMap arguments)>;

    explicit OverlayManager(OverlayManagerSetup setup = {}, QObject *parent = nullptr);
    ~OverlayManager() override;

    // Creates the host channel on the main engine's messenger, replacing an earlier one, runs
    // install() and handles the channel's calls.
    void attach(halvix::BinaryMessenger *messenger);
    // Notes the application in front, then runs each install step that has not run yet.
    void install();

    void setMethod(const QString &method, MethodHandler handler);
    void addInstallStep(std::function<void()> step);
    // Notes the application in front, for the paste; run on install and on every "show".
    void setFrontmostAppTracker(std::function<void()> remember);

    // The host channel, for calls from the host to the library ("hotkey"); none before attach().
    const std::optional<halvix::MethodChannel> &hostChannel() const { return m_hostChannel; }

    // The overlay of that name, created hidden on first use; none for a name that is no overlay.
    OverlayWindow *ensureOverlay(const QString &name);
    // The overlay of that name if it was created.
    OverlayWindow *overlay(const QString &name) const;
    // Shows or hides an overlay that exists; neither creates one.
    void showOverlay(const QString &name);
    void hideOverlay(const QString &name);
    bool isOverlayVisible(const QString &name) const;

    // Brings the main window back: restored when minimised, in front and active.
    static void showMainWindow();

private:
    static QCoro::Task<halvix::MethodReply> dispatch(QPointer<OverlayManager> self, halvix::MethodCall call);
    QCoro::Task<halvix::MethodReply> show(QVariantMap arguments);
    QCoro::Task<halvix::MethodReply> hide(QVariantMap arguments);
    QCoro::Task<halvix::MethodReply> preload(QVariantMap arguments);
    QCoro::Task<halvix::MethodReply> send(QVariantMap arguments);
    QCoro::Task<halvix::MethodReply> showMain(QVariantMap arguments);

    struct InstallStep {
        std::function<void()> run;
        bool installed = false;
    };

    OverlayManagerSetup m_setup;
    std::unique_ptr<OverlayDesktop> m_ownDesktop;
    OverlayDesktop *m_desktop;
    std::optional<halvix::MethodChannel> m_hostChannel;
    QPointer<halvix::BinaryMessenger> m_hostMessenger;
    QHash<QString, MethodHandler> m_methods;
    std::vector<InstallStep> m_installSteps;
    std::function<void()> m_rememberFrontmostApp;
    std::map<QString, std::unique_ptr<OverlayWindow>> m_overlays;
};
