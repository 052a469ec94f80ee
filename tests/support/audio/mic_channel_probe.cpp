/*
 * Answers the host's calls on the microphone channel and sends calls of its own, writing both
 * directions into one log so that tests can check their order. Interruptions and data sizes are
 * read back from the log lines, while the bytes themselves are gathered in a separate buffer. The
 * waiting methods serve Qt events until their condition holds, which lets replies and events
 * arrive meanwhile.
 */
#include "support/audio/mic_channel_probe.h"

#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;
using halvix::MethodCall;
using halvix::MethodReply;

namespace testsupport {

namespace {

// The prefixes serve both to write the log lines and to find them again, so the two uses must stay
// the same.
const QString dataPrefix = u"data "_s;
const QString interruptedPrefix = u"interrupted "_s;

// The parameters are taken by value, so the coroutine keeps them alive while it waits, even when
// the caller has dropped its Pending.
QCoro::Task<> collect(QCoro::Task<MethodReply> call, QString method, std::shared_ptr<MicChannelProbe::Pending> pending,
    std::shared_ptr<QStringList> log)
{
    pending->reply = co_await std::move(call);
    // Set after the reply is stored, since reply() reads it as soon as done is true.
    pending->done = true;
    log->append(u"reply "_s + method);
}

} // namespace

MicChannelProbe::MicChannelProbe(halvix::BinaryMessenger *messenger)
    : m_channel(u"halvix/mic_capture"_s, messenger, halvix::ChannelSide::app)
{
    // The handler holds its own references to log and data and does not need the probe itself.
    m_channel.setMethodCallHandler([log = m_log, data = m_data](MethodCall call) -> QCoro::Task<MethodReply> {
        if (call.method == u"data"_s && call.arguments.typeId() != QMetaType::QByteArray) {
            log->append(u"data that is not bytes"_s);
        } else if (call.method == u"data"_s) {
            const QByteArray bytes = call.arguments.toByteArray();
            log->append(dataPrefix + QString::number(bytes.size()));
            data->append(bytes);
        } else if (call.method == u"interrupted"_s) {
            log->append(interruptedPrefix + call.arguments.toString());
        } else {
            log->append(u"unknown "_s + call.method);
        }
        // Unknown methods and wrong arguments are answered with success too; a test finds them in
        // the log.
        co_return MethodReply::success();
    });
}

std::shared_ptr<MicChannelProbe::Pending> MicChannelProbe::send(const QString &method, const QVariant &arguments)
{
    auto pending = std::make_shared<Pending>();
    // The task is dropped on purpose: it has already started, and it goes on without its handle
    // until the reply arrives.
    static_cast<void>(collect(m_channel.call(method, arguments), method, pending, m_log));
    return pending;
}

MethodReply MicChannelProbe::reply(const std::shared_ptr<Pending> &pending, int timeoutMs)
{
    if (!QTest::qWaitFor([&] { return pending->done; }, timeoutMs))
        throw std::runtime_error("no reply in time");
    return pending->reply;
}

MethodReply MicChannelProbe::call(const QString &method, const QVariant &arguments, int timeoutMs)
{
    return reply(send(method, arguments), timeoutMs);
}

QStringList MicChannelProbe::interruptions() const
{
    QStringList texts;
    for (const QString &entry : *m_log) {
        if (entry.startsWith(interruptedPrefix))
            texts.append(entry.mid(interruptedPrefix.size()));
    }
    return texts;
}

QList<qsizetype> MicChannelProbe::dataSizes() const
{
    QList<qsizetype> sizes;
    for (const QString &entry : *m_log) {
        // The log line "data 3200" yields 3200.
        if (entry.startsWith(dataPrefix))
            sizes.append(entry.mid(dataPrefix.size()).toLongLong());
    }
    return sizes;
}

bool MicChannelProbe::waitForData(qsizetype bytes, int timeoutMs) const
{
    // Counts the bytes of all events together: two events of 1600 bytes satisfy a wait for 3200.
    return QTest::qWaitFor([&] { return m_data->size() >= bytes; }, timeoutMs);
}

bool MicChannelProbe::waitForInterruption(int timeoutMs) const
{
    return QTest::qWaitFor([&] { return !interruptions().isEmpty(); }, timeoutMs);
}

} // namespace testsupport
