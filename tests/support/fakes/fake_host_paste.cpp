/*
 * Answers paste calls with the result the test has set. The text is noted either way, so a refused
 * paste is recorded too, and a call without text adds an empty string.
 */
#include "support/fakes/fake_host_paste.h"

using namespace Qt::StringLiterals;

namespace testsupport {

FakeHostPaste::FakeHostPaste(halvix::BinaryMessenger *messenger)
    : m_channel(u"halvix/overlay_host"_s, messenger, halvix::ChannelSide::host)
{
    m_channel.setMethodCallHandler([this](halvix::MethodCall call) -> QCoro::Task<halvix::MethodReply> {
        if (call.method != u"pasteToTargetApp"_s)
            co_return halvix::MethodReply::notImplemented();
        m_pastedTexts << call.arguments.toMap().value(u"text"_s).toString();
        co_return halvix::MethodReply::success(m_succeeds);
    });
}

} // namespace testsupport
