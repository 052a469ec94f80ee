/*
 * Works out where an overlay sits and runs it as an engine, a panel showing the engine's root
 * widget and a method channel to the overlay's screen. The constructor connects the three and
 * starts the engine. From then on the screen steers its own panel through handle, which moves or
 * resizes it, or forwards an "event" call to the host channel. A drag needs dragStart first,
 * because each dragUpdate is measured from the positions stored there.
 */
#include "host/overlay/overlay_window.h"

#include "host/channel_calls.h"
#include "host/overlay/overlay_desktop.h"
#include "host/system_log.h"

#include <QCursor>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>

using namespace halvix;
using namespace Qt::StringLiterals;

namespace {

// Larger than the 44-pixel image, which leaves 10 pixels around it on each side.
constexpr QSize iconSize {64, 64};
// Includes the transparent margin of 20 on each side, so the card itself measures 420 by 180.
constexpr QSize previewSize {460, 220};
constexpr int previewGapAboveIcon = 12;

// Tells numbers by their stored type instead of converting, so a text such as "12" gives none.
std::optional<double> numberOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<OverlayPlacement> overlayPlacement(const QString &name, const std::optional<QRect> &area)
{
    const QRect visible = area.value_or(fallbackOverlayArea);
    // Position plus size gives the edge itself; QRect::right() and bottom() would be one pixel
    // less.
    const int right = visible.x() + visible.width() - overlayMargin;
    const int bottom = visible.y() + visible.height() - overlayMargin;
    if (name == u"icon"_s)
        return OverlayPlacement {name, QRect(QPoint(right - iconSize.width(), bottom - iconSize.height()), iconSize), false,
                            u"overlayIconMain"_s, OverlayShape::icon};
    if (name == u"preview"_s) {
        // The preview stands above the icon, with the same right edge. With right 1900 and bottom
        // 1060 the icon starts at (1836, 996); the preview ends at 1060 - 64 - 12 = 984 and starts
        // at (1440, 764).
        const int previewBottom = bottom - iconSize.height() - previewGapAboveIcon;
        return OverlayPlacement {name, QRect(QPoint(right - previewSize.width(), previewBottom - previewSize.height()), previewSize),
                            true, u"overlayPreviewMain"_s, OverlayShape::card};
    }
    // This decides which names are overlays: for any other, the manager creates no window.
    return std::nullopt;
}

QString OverlayWindow::channelName(const QString &name)
{
    return u"halvix/overlay/"_s + name;
}

OverlayWindow::OverlayWindow(const OverlayPlacement &placement, const QString &libraryPath, OverlayDesktop &desktop,
                             OverlayHostLink host, QObject *parent)
    : QObject(parent)
    , m_name(placement.name)
    , m_engine(u"overlay-"_s + placement.name)
    , m_panel(placement.allowKey, placement.shape, desktop.hasCompositor())
    , m_channel(channelName(placement.name), m_engine.messenger(), ChannelSide::host)
{
    // Connected before the engine runs, so a root widget announced during the start reaches the
    // panel.
    connect(&m_engine, &Engine::rootWidgetChanged, &m_panel, &OverlayPanel::setContent);
    m_panel.setGeometry(placement.frame);
    // The panel exists whether or not the screen came up.
    if (!m_engine.run(placement.entryPoint, libraryPath))
        qCDebug(lcHost).noquote() << u"Overlay "_s + m_name + u" not started: "_s + m_engine.errorString();
    // The handler may be called after the window is gone, so it holds a guarded pointer and its
    // own host link and name instead of this.
    m_channel.setMethodCallHandler([self = QPointer(this), host = std::move(host), name = m_name](MethodCall call) {
        return handle(self, host, name, std::move(call));
    });
}

// The panel goes first, and with it the screen, before the engine whose messenger it may still use.
OverlayWindow::~OverlayWindow() = default;

// Takes its parameters by value, since a coroutine may outlive the caller's variables.
QCoro::Task<MethodReply> OverlayWindow::handle(QPointer<OverlayWindow> self, OverlayHostLink host, QString name, MethodCall call)
{
    if (!self)
        co_return MethodReply::success();
    const QVariantMap arguments = channelArguments(call.arguments);
    if (call.method == u"dragStart"_s) {
        self->dragStart();
    } else if (call.method == u"dragUpdate"_s) {
        self->dragUpdate();
    } else if (call.method == u"setSize"_s) {
        self->setSize(arguments);
    } else if (call.method == u"event"_s) {
        // Forwarded as received: the event names and their arguments are the library's business.
        if (host.isAlive())
            sendChannelEvent(*host.channel, u"event"_s,
                             QVariantMap {{u"overlay"_s, name},
                                          {u"name"_s, arguments.contains(u"name"_s) ? arguments.value(u"name"_s) : QString()},
                                          {u"args"_s, arguments.contains(u"args"_s) ? arguments.value(u"args"_s) : QVariantMap()}});
    } else {
        co_return MethodReply::notImplemented();
    }
    co_return MethodReply::success(true);
}

void OverlayWindow::setSize(const QVariantMap &arguments)
{
    const QSize current = m_panel.size();
    // A missing or non-numeric side keeps its current length: at 460 by 220, a height of 300.6
    // alone gives 460 by 301.
    const double width = numberOf(arguments.value(u"width"_s)).value_or(current.width());
    const double height = numberOf(arguments.value(u"height"_s)).value_or(current.height());
    resize(qRound(width), qRound(height));
}

void OverlayWindow::resize(int width, int height)
{
    const QRect frame = m_panel.geometry();
    int top = frame.y();
    QScreen *screen = m_panel.screen() ? m_panel.screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect visible = screen->availableGeometry();
        // Moves the panel up when its new height would reach below the usable area. With that area
        // ending at 1080, a top of 860 and a height of 300 give min(860, 780) = 780. A panel that
        // fits keeps its top, and the left edge never changes here.
        top = std::min(top, visible.y() + visible.height() - height);
    }
    m_panel.setGeometry(frame.x(), top, width, height);
}

void OverlayWindow::dragStart()
{
    m_dragStartMouse = QCursor::pos();
    m_dragStartOrigin = m_panel.pos();
}

void OverlayWindow::dragUpdate()
{
    // Measured from the start of the drag, not from the last update, so skipped updates add no
    // error. A panel at (480, 380) whose drag began at (500, 400) moves to (510, 370) once the
    // mouse is at (530, 390).
    m_panel.move(m_dragStartOrigin + (QCursor::pos() - m_dragStartMouse));
}
