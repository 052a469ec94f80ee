#pragma once

#include "channels/method_channel.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>

// The messenger of the main engine that the services talk to the host over. Every service that
// calls the host asks it at each call, so a new main engine (bound with bind) is reached at once
// and a messenger that went away counts as a missing host, never as freed memory.
class HostMessengerBinding final {
    Q_DISABLE_COPY_MOVE(HostMessengerBinding)

public:
    explicit HostMessengerBinding(halvix::BinaryMessenger *messenger = nullptr);

    void bind(halvix::BinaryMessenger *messenger);
    // The bound messenger; null when none is bound or it is gone.
    halvix::BinaryMessenger *messenger() const { return m_messenger.data(); }
    // The library's end of the named channel on the bound messenger; none without one.
    std::optional<halvix::MethodChannel> channel(const QString &name) const;

private:
    QPointer<halvix::BinaryMessenger> m_messenger;
};

// The library's call handler on one host channel. install puts it on the messenger bound at that
// moment (once per messenger); it leaves that messenger again when this object goes.
class HostChannelHandler final {
    Q_DISABLE_COPY_MOVE(HostChannelHandler)

public:
    HostChannelHandler(const HostMessengerBinding &host, QString channelName);
    ~HostChannelHandler();

    void install(halvix::MethodChannel::Handler handler);

private:
    const HostMessengerBinding &m_host;
    QString m_channelName;
    QPointer<halvix::BinaryMessenger> m_installedOn;
};

// What became of a paste request to the host.
enum class HostPaste {
    pasted, // the host sent the keystroke to the application that was in front
    declined, // the host answered otherwise: the window the text was meant for is gone or changed
    noHost, // no host side answers the request
};

// Asks the host to paste the text into the application that was in front ("pasteToTargetApp" on
// "halvix/overlay_host").
QCoro::Task<HostPaste> requestPasteToTargetApp(const HostMessengerBinding &host, QString text, bool closePreview);

// What the host made of a key pressed in the hot-key recorder.
struct HostKeyDescription {
    enum class Outcome {
        combination, // the key text of the key with its modifiers, which the host can grab
        unknownKey, // a key the host has no name for
        levelThree, // a key pressed with AltGr, which types characters
        taken, // a combination another program holds
        noHost, // no host side answers: the key is read from the event alone
    };
    Outcome outcome = Outcome::noHost;
    QString combination;
};

// The description in the host's answer to "describeKey"; noHost for an answer that is not a map.
HostKeyDescription hostKeyDescription(const QVariant &answer);

// Asks the host to name a key by its X key code and the modifier state of its event
// ("describeKey" on "halvix/overlay_host").
QCoro::Task<HostKeyDescription> requestKeyDescription(const HostMessengerBinding &host, quint32 keycode, quint32 state);
