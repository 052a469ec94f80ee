#pragma once

#include "channels/method_channel.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

// One overlay screen's end of its host channel "halvix/overlay/<name>": receives the state map
// the main engine's bridge sends and reports the user's actions as events. No call waits for the
// host, and every failure is ignored: the screen goes on showing the last state.
class OverlayClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayClient)

public:
    OverlayClient(const QString &overlayName, halvix::BinaryMessenger *messenger, QObject *parent = nullptr);
    ~OverlayClient() override;

    // Listens for "state" and tells the host the screen is ready.
    void start();
    // None until the first state map.
    const std::optional<QVariantMap> &state() const { return m_state; }

    void event(const QString &name, const QVariantMap &arguments = {});
    void setSize(double width, double height);
    void dragStart();
    void dragUpdate();

Q_SIGNALS:
    void stateChanged();

private:
    void send(const QString &method, const QVariant &arguments = {});

    halvix::MethodChannel m_channel;
    std::optional<QVariantMap> m_state;
};
