#pragma once

#include "channels/method_channel.h"

#include <QStringList>

namespace testsupport {

// The host's end of "halvix/overlay_host" as far as the paste goes: it notes the text of every
// "pasteToTargetApp" call and answers whether the paste was performed; other methods are not
// implemented.
class FakeHostPaste final {
public:
    explicit FakeHostPaste(halvix::BinaryMessenger *messenger);
    FakeHostPaste(const FakeHostPaste &) = delete;
    FakeHostPaste &operator=(const FakeHostPaste &) = delete;

    const QStringList &pastedTexts() const { return m_pastedTexts; }
    void setPasteSucceeds(bool succeeds) { m_succeeds = succeeds; }

private:
    halvix::MethodChannel m_channel;
    QStringList m_pastedTexts;
    bool m_succeeds = true;
};

} // namespace testsupport
