/*
 * Connects the host and app ends of one method channel through a single in-process messenger and
 * checks what a caller gets back. A handler set on one end answers calls made from the other; call
 * and reply travel as encoded bytes, and the caller receives a MethodReply from call or a plain
 * value or exception from invokeMethod. Replies arrive through the event loop, so each test awaits
 * the task or waits for a flag.
 */
#include "channels/method_channel.h"

#include "support/await_task.h"

#include <QCoroTask>
#include <QTest>

#include <gtest/gtest.h>

using namespace halvix;
using namespace Qt::StringLiterals;

namespace {

class MethodChannelTest : public ::testing::Test {
protected:
    // Declared first because both channels take its address; it is also destroyed after them.
    BinaryMessenger messenger;
    MethodChannel hostChannel {u"halvix/test"_s, &messenger, ChannelSide::host};
    MethodChannel appChannel {u"halvix/test"_s, &messenger, ChannelSide::app};

    // The handler picks its outcome by method name. It captures nothing and takes the call by
    // value, so the coroutine depends on nothing outside its own frame.
    void handleOn(const MethodChannel &channel)
    {
        channel.setMethodCallHandler([](MethodCall call) -> QCoro::Task<MethodReply> {
            if (call.method == u"echo"_s)
                co_return MethodReply::success(call.arguments);
            if (call.method == u"fail"_s)
                co_return MethodReply::error(u"start_failed"_s, u"Mikrofon konnte nicht gestartet werden"_s, 7);
            // The exception leaves through the coroutine's task. The caller sees an error reply
            // with "boom" as its message, not an exception.
            if (call.method == u"throw"_s)
                throw std::runtime_error("boom");
            co_return MethodReply::notImplemented();
        });
    }
};

TEST_F(MethodChannelTest, HostAnswersValueErrorAndNotImplemented)
{
    handleOn(hostChannel);
    const QVariantMap args {{u"deviceId"_s, u"0"_s}, {u"pcm"_s, QByteArray("\x01\x02")}};

    const MethodReply value = testsupport::awaitTask(appChannel.call(u"echo"_s, args));
    ASSERT_TRUE(value.isSuccess());
    EXPECT_EQ(value.value, args);

    const MethodReply error = testsupport::awaitTask(appChannel.call(u"fail"_s));
    ASSERT_TRUE(error.isError());
    EXPECT_EQ(error.errorCode, u"start_failed"_s);
    EXPECT_EQ(error.errorMessage, u"Mikrofon konnte nicht gestartet werden"_s);
    // Compared as a 64-bit integer, so the test does not depend on which integer type the 7 has
    // after the round trip.
    EXPECT_EQ(error.errorDetails.toLongLong(), 7);

    EXPECT_TRUE(testsupport::awaitTask(appChannel.call(u"unknown"_s)).isNotImplemented());

    const MethodReply thrown = testsupport::awaitTask(appChannel.call(u"throw"_s));
    ASSERT_TRUE(thrown.isError());
    EXPECT_EQ(thrown.errorMessage, u"boom"_s);
}

// The two directions differ: the same notImplemented answer reaches a calling app as not
// implemented, but a calling host as success with an invalid QVariant.
TEST_F(MethodChannelTest, LibraryAnswersUnknownMethodsWithAnEmptyResult)
{
    handleOn(appChannel);
    const MethodReply reply = testsupport::awaitTask(hostChannel.call(u"unknown"_s, 1));
    ASSERT_TRUE(reply.isSuccess());
    EXPECT_FALSE(reply.value.isValid());
    EXPECT_EQ(testsupport::awaitTask(hostChannel.call(u"echo"_s, u"x"_s)).value, u"x"_s);
}

// With no handler at all, both directions report not implemented. Channels are told apart by name,
// so a handler on halvix/test does not answer for halvix/other on the same messenger.
TEST_F(MethodChannelTest, ChannelWithoutHandlerAnswersNotImplemented)
{
    EXPECT_TRUE(testsupport::awaitTask(appChannel.call(u"show"_s)).isNotImplemented());
    EXPECT_TRUE(testsupport::awaitTask(hostChannel.call(u"data"_s)).isNotImplemented());
    MethodChannel other(u"halvix/other"_s, &messenger, ChannelSide::app);
    handleOn(hostChannel);
    EXPECT_TRUE(testsupport::awaitTask(other.call(u"echo"_s)).isNotImplemented());
}

TEST_F(MethodChannelTest, InvokeMethodThrowsForErrorsAndMissingHandlers)
{
    handleOn(hostChannel);
    EXPECT_EQ(testsupport::awaitTask(appChannel.invokeMethod(u"echo"_s, 5)).toLongLong(), 5);
    try {
        testsupport::awaitTask(appChannel.invokeMethod(u"fail"_s));
        // Reached only if the call returned normally; without it a missing exception would let the
        // test pass.
        FAIL() << "no error thrown";
    } catch (const ChannelError &error) {
        EXPECT_EQ(error.code(), u"start_failed"_s);
    }
    EXPECT_THROW(testsupport::awaitTask(appChannel.invokeMethod(u"nothing"_s)), ChannelNotImplemented);
}

TEST_F(MethodChannelTest, RepliesNeverArriveInsideTheCall)
{
    handleOn(hostChannel);
    bool answered = false;
    // Sent through the messenger directly, so that the check below runs before any event loop has
    // had a turn.
    messenger.send(ChannelSide::app, u"halvix/test"_s, MethodChannel::encodeCall({u"echo"_s, 1}),
                   [&answered](std::optional<QByteArray>) { answered = true; });
    EXPECT_FALSE(answered);
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 1000));
}

TEST_F(MethodChannelTest, MalformedCallsAndRepliesBecomeDecodeErrors)
{
    handleOn(hostChannel);
    std::optional<QByteArray> raw;
    bool answered = false;
    // The hex escape ends at the g, so the message starts with byte 0x63 followed by text. It is
    // no valid call, yet it still gets a reply, so the caller is not left waiting.
    messenger.send(ChannelSide::app, u"halvix/test"_s, QByteArray("\x63garbage"), [&](std::optional<QByteArray> bytes) {
        raw = std::move(bytes);
        answered = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 1000));
    const MethodReply reply = MethodChannel::decodeReply(raw);
    ASSERT_TRUE(reply.isError());
    EXPECT_EQ(reply.errorCode, u"decode_error"_s);

    // The same error code arises on the caller's side when the reply itself cannot be decoded.
    const MethodReply broken = MethodChannel::decodeReply(QByteArray("\x05", 1));
    EXPECT_EQ(broken.errorCode, u"decode_error"_s);
}

TEST_F(MethodChannelTest, ArgumentsAreCopiedNotShared)
{
    QByteArray pcm(16, '\x01');
    hostChannel.setMethodCallHandler([](MethodCall call) -> QCoro::Task<MethodReply> {
        QByteArray bytes = call.arguments.toByteArray();
        // Writing through the non-const index detaches the array if its buffer is shared, so only
        // the handler's copy changes.
        bytes[0] = '\x09';
        co_return MethodReply::success(bytes);
    });
    const QByteArray answer = testsupport::awaitTask(appChannel.invokeMethod(u"touch"_s, pcm)).toByteArray();
    EXPECT_EQ(pcm.at(0), '\x01');
    EXPECT_EQ(answer.at(0), '\x09');
    // constData() never detaches, so the comparison sees the buffers as they are.
    EXPECT_NE(answer.constData(), pcm.constData());
}

} // namespace
