/*
 * Answers the calls on the main engine's host channel and keeps the overlay windows by name. A
 * call passes through dispatch, which looks up its handler in a table that the constructor starts
 * and setMethod extends. Showing, preloading and sending go through ensureOverlay, which creates a
 * window on first use; hiding touches only windows that exist. A window's link to the host is
 * built from the channel and messenger held when it is created, so attach belongs before the first
 * overlay.
 */
#include "host/overlay/overlay_manager.h"

#include "host/channel_calls.h"
#include "host/overlay/overlay_window.h"
#include "host/overlay/x11_overlay_desktop.h"

using namespace halvix;
using namespace Qt::StringLiterals;

namespace {

// A missing name or one that is not a string becomes empty. No overlay has an empty name, so the
// handlers then create and change no window, but still reply true.
QString overlayName(const QVariantMap &arguments)
{
    const QVariant name = arguments.value(u"name"_s);
    return name.typeId() == QMetaType::QString ? name.toString() : QString();
}

} // namespace

// An X11 desktop is made only when the setup brings none. A desktop from the setup is not owned
// and must stay alive as long as overlays can be created. m_ownDesktop is declared before
// m_desktop because the latter is initialised from it.
OverlayManager::OverlayManager(OverlayManagerSetup setup, QObject *parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_ownDesktop(m_setup.desktop ? nullptr : std::make_unique<X11OverlayDesktop>())
    , m_desktop(m_setup.desktop ? m_setup.desktop : m_ownDesktop.get())
{
    setMethod(u"show"_s, [this](QVariantMap arguments) { return show(std::move(arguments)); });
    setMethod(u"hide"_s, [this](QVariantMap arguments) { return hide(std::move(arguments)); });
    setMethod(u"preload"_s, [this](QVariantMap arguments) { return preload(std::move(arguments)); });
    setMethod(u"send"_s, [this](QVariantMap arguments) { return send(std::move(arguments)); });
    setMethod(u"showMainWindow"_s, [this](QVariantMap arguments) { return showMain(std::move(arguments)); });
}

// The host channel's handler stays with the messenger and answers null from now on.
OverlayManager::~OverlayManager() = default;

void OverlayManager::attach(BinaryMessenger *messenger)
{
    m_hostChannel.emplace(hostChannelName, messenger, ChannelSide::host);
    m_hostMessenger = messenger;
    // Runs after the channel exists, so a step can already send to the library, and before the
    // handler is set, so no call is handled until the steps have run.
    install();
    m_hostChannel->setMethodCallHandler([self = QPointer(this)](MethodCall call) { return dispatch(self, std::move(call)); });
}

void OverlayManager::install()
{
    if (m_rememberFrontmostApp)
        m_rememberFrontmostApp();
    // A second attach notes the application in front again but skips the steps already done. A
    // step must not add another one, as growing the vector would invalidate this loop.
    for (InstallStep &step : m_installSteps) {
        if (step.installed)
            continue;
        // Marked before it runs, so a step that leads back into install() is not started twice.
        step.installed = true;
        step.run();
    }
}

void OverlayManager::setMethod(const QString &method, MethodHandler handler)
{
    // Inserting under a name that is already in the table replaces its handler.
    m_methods.insert(method, std::move(handler));
}

void OverlayManager::addInstallStep(std::function<void()> step)
{
    // A step added after install() has run waits for the next install().
    m_installSteps.push_back({std::move(step)});
}

void OverlayManager::setFrontmostAppTracker(std::function<void()> remember)
{
    m_rememberFrontmostApp = std::move(remember);
}

QCoro::Task<MethodReply> OverlayManager::dispatch(QPointer<OverlayManager> self, MethodCall call)
{
    // The handler can outlive the manager, so this check comes before any member is touched; the
    // reply is then null.
    if (!self)
        co_return MethodReply::success();
    // A copy, kept in the coroutine's frame: replacing the row while the call is suspended does
    // not destroy the handler in use.
    const MethodHandler handler = self->m_methods.value(call.method);
    if (!handler)
        co_return MethodReply::notImplemented();
    co_return co_await handler(channelArguments(call.arguments));
}

// The application in front is noted once the panel is mapped: its round trips to the X server
// need not delay the panel, which never takes the focus and never counts as the application in
// front itself.
QCoro::Task<MethodReply> OverlayManager::show(QVariantMap arguments)
{
    const QString name = overlayName(arguments);
    if (ensureOverlay(name))
        showOverlay(name);
    if (m_rememberFrontmostApp)
        m_rememberFrontmostApp();
    co_return MethodReply::success(true);
}

QCoro::Task<MethodReply> OverlayManager::hide(QVariantMap arguments)
{
    hideOverlay(overlayName(arguments));
    co_return MethodReply::success(true);
}

QCoro::Task<MethodReply> OverlayManager::preload(QVariantMap arguments)
{
    // Creates the window and starts its engine without showing it, so that a later "show" only has
    // to map the panel.
    ensureOverlay(overlayName(arguments));
    co_return MethodReply::success(true);
}

// A state sent before the overlay's screen listens is lost; the screen asks for it again with
// its "ready" event.
QCoro::Task<MethodReply> OverlayManager::send(QVariantMap arguments)
{
    // Sending to an overlay that does not exist yet creates it hidden.
    if (OverlayWindow *window = ensureOverlay(overlayName(arguments)))
        sendChannelEvent(window->channel(), u"state"_s, arguments.value(u"payload"_s));
    co_return MethodReply::success(true);
}

QCoro::Task<MethodReply> OverlayManager::showMain(QVariantMap)
{
    showMainWindow();
    co_return MethodReply::success(true);
}

OverlayWindow *OverlayManager::ensureOverlay(const QString &name)
{
    if (OverlayWindow *existing = overlay(name))
        return existing;
    // The place is worked out only at creation, from the screen area of that moment. Later calls
    // return the existing window wherever it has been moved since.
    const std::optional<OverlayPlacement> placement = overlayPlacement(name, m_setup.screenArea());
    if (!placement)
        return nullptr;
    auto created = std::make_unique<OverlayWindow>(*placement, m_setup.libraryPath, *m_desktop, OverlayHostLink {m_hostChannel, m_hostMessenger});
    // The map owns the window and no method removes an entry, so the returned pointer stays valid
    // until the manager is destroyed.
    return m_overlays.emplace(name, std::move(created)).first->second.get();
}

OverlayWindow *OverlayManager::overlay(const QString &name) const
{
    const auto found = m_overlays.find(name);
    return found == m_overlays.end() ? nullptr : found->second.get();
}

void OverlayManager::showOverlay(const QString &name)
{
    if (OverlayWindow *window = overlay(name))
        window->panel().orderFrontRegardless();
}

void OverlayManager::hideOverlay(const QString &name)
{
    if (OverlayWindow *window = overlay(name))
        window->panel().orderOut();
}

bool OverlayManager::isOverlayVisible(const QString &name) const
{
    const OverlayWindow *window = overlay(name);
    return window && window->panel().isVisible();
}

void OverlayManager::showMainWindow()
{
    MainWindow::showMainWindows();
}
