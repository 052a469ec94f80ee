#pragma once

#include "channels/binary_messenger.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>
#include <stdexcept>

namespace halvix {

struct MethodCall {
    QString method;
    QVariant arguments;
};

// The answer to a method call: a value, an error (code, message, details) or not-implemented.
struct MethodReply {
    enum class Kind { value, error, notImplemented };

    Kind kind = Kind::value;
    QVariant value;
    QString errorCode;
    QString errorMessage;
    QVariant errorDetails;

    static MethodReply success(QVariant value = {});
    static MethodReply error(QString code, QString message, QVariant details = {});
    static MethodReply notImplemented();

    bool isSuccess() const { return kind == Kind::value; }
    bool isError() const { return kind == Kind::error; }
    bool isNotImplemented() const { return kind == Kind::notImplemented; }
};

// Thrown by invokeMethod() when the other side answers with an error.
class ChannelError : public std::runtime_error {
public:
    ChannelError(QString code, QString message, QVariant details = {});

    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    const QVariant &details() const { return m_details; }

private:
    QString m_code;
    QString m_message;
    QVariant m_details;
};

// Thrown by invokeMethod() when nobody on the other side handles the method.
class ChannelNotImplemented : public std::runtime_error {
public:
    ChannelNotImplemented(const QString &channel, const QString &method);
};

// A named channel of method calls between the host and the application library of one engine.
// Calls, replies and events are encoded with StandardCodec in both directions.
//
// A host-side handler's not-implemented answer reaches the caller as such; on the library side
// methods a handler does not know are answered with an empty result instead, so the host can
// send events that an older or narrower handler simply ignores.
class MethodChannel final {
public:
    using Handler = std::function<QCoro::Task<MethodReply>(MethodCall call)>;

    MethodChannel(QString name, BinaryMessenger *messenger, ChannelSide side);

    const QString &name() const { return m_name; }

    // Never throws for the peer's answer: errors and not-implemented come back as the reply.
    QCoro::Task<MethodReply> call(QString method, QVariant arguments = {}) const;
    // Returns the value, or throws ChannelError / ChannelNotImplemented.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;

    void setMethodCallHandler(Handler handler) const;

    static QByteArray encodeCall(const MethodCall &call);
    static MethodCall decodeCall(const QByteArray &bytes);
    static QByteArray encodeReply(const MethodReply &reply); // not-implemented has no bytes
    static MethodReply decodeReply(const std::optional<QByteArray> &bytes);

private:
    QString m_name;
    BinaryMessenger *m_messenger;
    ChannelSide m_side;
};

} // namespace halvix
