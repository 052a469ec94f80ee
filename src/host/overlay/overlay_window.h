#pragma once

#include "channels/method_channel.h"
#include "engine/engine.h"
#include "host/overlay/overlay_panel.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QVariantMap>

#include <optional>

class OverlayDesktop;

// What an overlay is made of, from its name: where its panel first appears, whether it may take
// the keyboard focus and which entry point of the library draws it.
struct OverlayPlacement {
    QString name;
    QRect frame;
    bool allowKey = false;
    QString entryPoint;
    OverlayShape shape = OverlayShape::icon;
};

// The screen area overlays are placed in when the system has no screen at all.
inline constexpr QRect fallbackOverlayArea {0, 0, 1440, 900};
// Distance between an overlay and the right and bottom edges of the screen's visible area.
inline constexpr int overlayMargin = 16;

// The placement of "icon" or "preview" in the visible area of a screen (the fallback area without
// one): both rest on the bottom right corner, the preview 12 pixels above the icon. None for any
// other name.
std::optional<OverlayPlacement> overlayPlacement(const QString &name, const std::optional<QRect> &area);

// The host channel of the main engine as an overlay saw it when it was created. Events are
// dropped once that engine's messenger is gone.
struct OverlayHostLink {
    std::optional<halvix::MethodChannel> channel;
    QPointer<halvix::BinaryMessenger> messenger;

    bool isAlive() const { return channel && messenger; }
};

// One overlay: its own engine running the library's overlay entry point, the panel that shows
// that engine's root view, and the channel "halvix/overlay/<name>" through which the overlay's
// screen moves and sizes its panel and reports events to the main engine.
class OverlayWindow final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayWindow)

public:
    static QString channelName(const QString &name);

    OverlayWindow(const OverlayPlacement &placement, const QString &libraryPath, OverlayDesktop &desktop, OverlayHostLink host,
                  QObject *parent = nullptr);
    ~OverlayWindow() override;

    const QString &name() const { return m_name; }
    halvix::Engine &engine() { return m_engine; }
    OverlayPanel &panel() { return m_panel; }
    const OverlayPanel &panel() const { return m_panel; }
    const halvix::MethodChannel &channel() const { return m_channel; }

    // Keeps the left and top edges and grows or shrinks downwards; a panel that would reach below
    // the bottom of the visible area rests on it and grows upwards instead.
    void resize(int width, int height);
    void dragStart();
    void dragUpdate();

private:
    static QCoro::Task<halvix::MethodReply> handle(QPointer<OverlayWindow> self, OverlayHostLink host, QString name,
                                                   halvix::MethodCall call);
    void setSize(const QVariantMap &arguments);

    const QString m_name;
    halvix::Engine m_engine;
    OverlayPanel m_panel;
    const halvix::MethodChannel m_channel;
    QPoint m_dragStartMouse;
    QPoint m_dragStartOrigin;
};
