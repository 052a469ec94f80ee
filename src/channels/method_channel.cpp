/*
 * Turns method calls into bytes for a BinaryMessenger and back. call() encodes the method and its
 * arguments, awaits the messenger and decodes the answer; invokeMethod() builds on it and turns
 * failures into exceptions. On the receiving end, setMethodCallHandler() registers a byte handler
 * that decodes the call and starts answer(), a coroutine that runs the typed handler and encodes
 * its result. Not-implemented travels as absent bytes, while success and error start with a marker
 * byte.
 */
#include "channels/method_channel.h"

#include "channels/standard_codec.h"

#include <QDebug>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace halvix {
namespace {

Q_LOGGING_CATEGORY(lcChannels, "halvix.channels")

constexpr char envelopeSuccess = 0;
constexpr char envelopeError = 1;

QString requireText(const QVariant &value, const char *what)
{
    if (value.typeId() != QMetaType::QString)
        throw CodecError(std::string(what) + " is not text");
    return value.toString();
}

// Takes its parameters by value because it may still be suspended after the byte handler has
// returned. The copy of the handler also keeps a lambda's captures alive while its own coroutine
// runs.
QCoro::Task<> answer(MethodChannel::Handler handler, MethodCall call, ChannelSide side, BinaryReply reply)
{
    MethodReply result;
    // ChannelError is a std::exception too, so it has to be caught first to keep its code and
    // details. Other exceptions get the general code "error" and their what() text.
    try {
        result = co_await handler(std::move(call));
    } catch (const ChannelError &error) {
        result = MethodReply::error(error.code(), error.message(), error.details());
    } catch (const std::exception &error) {
        result = MethodReply::error(u"error"_s, QString::fromUtf8(error.what()));
    }
    if (result.isNotImplemented() && side == ChannelSide::app)
        result = MethodReply::success();
    // Only a host-side answer can still be not-implemented here. encodeReply() has no form for it,
    // so it goes out as no bytes.
    if (result.isNotImplemented())
        reply(std::nullopt);
    else
        reply(MethodChannel::encodeReply(result));
}

} // namespace

MethodReply MethodReply::success(QVariant value)
{
    MethodReply reply;
    reply.value = std::move(value);
    return reply;
}

MethodReply MethodReply::error(QString code, QString message, QVariant details)
{
    MethodReply reply;
    reply.kind = Kind::error;
    reply.errorCode = std::move(code);
    reply.errorMessage = std::move(message);
    reply.errorDetails = std::move(details);
    return reply;
}

MethodReply MethodReply::notImplemented()
{
    MethodReply reply;
    reply.kind = Kind::notImplemented;
    return reply;
}

// The base class is built before the members, so what() is composed from code and message before
// they are moved away.
ChannelError::ChannelError(QString code, QString message, QVariant details)
    : std::runtime_error(QString(code + u": "_s + message).toStdString())
    , m_code(std::move(code))
    , m_message(std::move(message))
    , m_details(std::move(details))
{
}

ChannelNotImplemented::ChannelNotImplemented(const QString &channel, const QString &method)
    : std::runtime_error(QString(u"no handler for "_s + method + u" on "_s + channel).toStdString())
{
}

MethodChannel::MethodChannel(QString name, BinaryMessenger *messenger, ChannelSide side)
    : m_name(std::move(name))
    , m_messenger(messenger)
    , m_side(side)
{
}

QCoro::Task<MethodReply> MethodChannel::call(QString method, QVariant arguments) const
{
    QByteArray message;
    // Arguments the codec refuses come back as an "encode_error" reply, and nothing is sent.
    try {
        message = encodeCall({method, std::move(arguments)});
    } catch (const CodecError &error) {
        co_return MethodReply::error(u"encode_error"_s, QString::fromUtf8(error.what()));
    }
    const std::optional<QByteArray> bytes = co_await m_messenger->send(m_side, m_name, message);
    co_return decodeReply(bytes);
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const
{
    // The method name is copied, not moved, because the exception below still needs it.
    const MethodReply reply = co_await call(method, std::move(arguments));
    if (reply.isError())
        throw ChannelError(reply.errorCode, reply.errorMessage, reply.errorDetails);
    if (reply.isNotImplemented())
        throw ChannelNotImplemented(m_name, method);
    co_return reply.value;
}

void MethodChannel::setMethodCallHandler(Handler handler) const
{
    // An empty handler must be passed on as nullptr: wrapped in the lambda below it would count as
    // a handler and stay registered.
    if (!handler) {
        m_messenger->setHandler(m_side, m_name, nullptr);
        return;
    }
    // Captures the side and name by value and not "this", so the registration keeps working after
    // this MethodChannel object is gone. The messenger keeps it until it is replaced or removed.
    m_messenger->setHandler(m_side, m_name, [handler, side = m_side, name = m_name](const QByteArray &message, BinaryReply reply) {
        MethodCall call;
        try {
            call = decodeCall(message);
        } catch (const CodecError &error) {
            qCDebug(lcChannels) << "Malformed call on" << name << ":" << error.what();
            // A malformed call is answered as well, so that the caller does not wait forever.
            reply(encodeReply(MethodReply::error(u"decode_error"_s, QString::fromUtf8(error.what()))));
            return;
        }
        // The answer runs on by itself: every failure of the handler becomes its reply.
        static_cast<void>(answer(handler, std::move(call), side, std::move(reply)));
    });
}

QByteArray MethodChannel::encodeCall(const MethodCall &call)
{
    QByteArray out;
    StandardCodec::write(out, call.method);
    StandardCodec::write(out, call.arguments);
    return out;
}

MethodCall MethodChannel::decodeCall(const QByteArray &bytes)
{
    qsizetype position = 0;
    MethodCall call;
    call.method = requireText(StandardCodec::read(bytes, position), "method name");
    call.arguments = StandardCodec::read(bytes, position);
    // Each read moves the position past its value, so after two reads it must stand exactly at the
    // end.
    if (position != bytes.size())
        throw CodecError("trailing bytes after call");
    return call;
}

// Writes marker 0 and one value, or marker 1 and three values. Whatever is not a success is
// written as an error, so not-implemented has to be sorted out before the call, as answer() does.
QByteArray MethodChannel::encodeReply(const MethodReply &reply)
{
    QByteArray out;
    if (reply.isSuccess()) {
        out.append(envelopeSuccess);
        StandardCodec::write(out, reply.value);
    } else {
        out.append(envelopeError);
        StandardCodec::write(out, reply.errorCode);
        StandardCodec::write(out, reply.errorMessage);
        StandardCodec::write(out, reply.errorDetails);
    }
    return out;
}

MethodReply MethodChannel::decodeReply(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return MethodReply::notImplemented();
    try {
        const QByteArray &data = *bytes;
        if (data.isEmpty())
            throw CodecError("empty reply");
        // Values start after the marker byte. An empty success is the two bytes 0, 0: the read
        // moves the position from 1 to 2, which matches the size.
        qsizetype position = 1;
        MethodReply reply;
        if (data.at(0) == envelopeSuccess) {
            reply = MethodReply::success(StandardCodec::read(data, position));
        } else if (data.at(0) == envelopeError) {
            // The code must be text, but the message may be of another type: a null one becomes an
            // empty string.
            const QString code = requireText(StandardCodec::read(data, position), "error code");
            const QVariant message = StandardCodec::read(data, position);
            const QVariant details = StandardCodec::read(data, position);
            reply = MethodReply::error(code, message.toString(), details);
        } else {
            throw CodecError("unknown reply envelope");
        }
        if (position != data.size())
            throw CodecError("trailing bytes after reply");
        return reply;
    } catch (const CodecError &error) {
        return MethodReply::error(u"decode_error"_s, QString::fromUtf8(error.what()));
    }
}

} // namespace halvix
