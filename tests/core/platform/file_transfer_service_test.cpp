/*
 * Tests the file transfer service from both ends of its channel. Calls from the service reach a
 * fake host that notes them and answers with a reply chosen by the test; events sent by that host
 * travel the other way to the attached drop handler, which writes them into a log. A test that
 * creates no fake host stands for a platform without the channel. Where failures matter, a warning
 * capture is opened before the call, so that the tests fix what is printed as well as what is
 * returned.
 */
#include "core/platform/file_transfer_service.h"

#include "support/await_task.h"
#include "support/warning_capture.h"

#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using halvix::MethodCall;
using halvix::MethodChannel;
using halvix::MethodReply;
using testsupport::awaitTask;
using testsupport::WarningCapture;

namespace {

// The host's end of "halvix/file_transfer": answers each call with the reply the test set and
// notes the calls.
class FakeFileTransferHost final {
public:
    // The handler captures this, so the object has to stay where it was built; the tests keep it
    // as a local variable. Setting the handler in the constructor body means reply and calls
    // already exist when a call arrives.
    explicit FakeFileTransferHost(halvix::BinaryMessenger *messenger)
        : m_channel(FileTransferService::channelName, messenger, halvix::ChannelSide::host)
    {
        m_channel.setMethodCallHandler([this](MethodCall call) -> QCoro::Task<MethodReply> {
            calls << call;
            const MethodReply answer = reply; // a copy: the next call gets the same reply
            co_return answer;
        });
    }

    // An event to the library; its answer's value.
    QVariant send(const QString &method, const QVariant &argument = {})
    {
        // Waits for the answer, so the service has dealt with the event when send returns and the
        // log can be checked at once.
        return awaitTask(m_channel.invokeMethod(method, argument));
    }

    // Stays in force until a test assigns another one. The default is a success without a value.
    MethodReply reply = MethodReply::success();
    QList<MethodCall> calls;

private:
    MethodChannel m_channel;
};

// What a screen's drop handler was told, in order.
struct DropLog {
    QStringList events;

    // Makes a new handler object each time, so a test that wants to detach must keep the pointer
    // it attached. The callbacks write into this log, and the name put before their entries tells
    // two handlers apart.
    std::shared_ptr<const FileDropHandler> handler(const QString &name = {})
    {
        return std::make_shared<FileDropHandler>(FileDropHandler {
            [this, name](bool dragging) { events << name + (dragging ? u"drag on"_s : u"drag off"_s); },
            [this, name](const QStringList &paths) { events << name + u"files "_s + paths.join(u'|'); },
        });
    }
};

class FileTransferTest : public ::testing::Test {
protected:
    // The binding takes the messenger and the service takes the binding, so the three must stay in
    // this order.
    halvix::BinaryMessenger messenger;
    HostMessengerBinding binding {&messenger};
    FileTransferService service {binding};
    DropLog log;
};

TEST_F(FileTransferTest, AHostWithoutTheChannelOffersNothingAndNothingIsPrinted)
{
    // Has to exist before the calls whose output it collects.
    WarningCapture output(WarningCapture::Lines::warningsAndDebug);

    EXPECT_FALSE(awaitTask(service.readClipboard()));
    EXPECT_FALSE(awaitTask(service.attachDropHandler(log.handler())));

    EXPECT_TRUE(output.lines().isEmpty()) << output.text().toStdString();
}

TEST_F(FileTransferTest, ClipboardRepliesBecomeContents)
{
    FakeFileTransferHost host(&messenger);
    struct Case {
        const char *name;
        QVariant reply;
        QStringList files;
        bool hasText;
        std::optional<QByteArray> image;
    };
    // These eight bytes are just the start of a PNG, yet they come back unchanged, so the image is
    // passed on without being decoded.
    const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // Fields of the wrong type are dropped without failing the whole reply: the number 5 leaves
    // the file list, a text given as image counts as no image, and a single string given as files
    // yields an empty list. A missing hasText reads as false.
    const QList<Case> cases {
        {"a path and a number", QVariantMap {{u"files"_s, QVariantList {u"/home/a/Befund.pdf"_s, 5}}, {u"hasText"_s, true}},
         {u"/home/a/Befund.pdf"_s}, true, std::nullopt},
        {"an empty image", QVariantMap {{u"image"_s, QByteArray()}, {u"hasText"_s, false}}, {}, false, std::nullopt},
        {"an image", QVariantMap {{u"files"_s, QVariantList {}}, {u"image"_s, png}}, {}, false, png},
        {"an image that is no byte array", QVariantMap {{u"image"_s, u"abc"_s}}, {}, false, std::nullopt},
        {"hasText only when exactly true", QVariantMap {{u"hasText"_s, u"true"_s}, {u"files"_s, u"/a"_s}}, {}, false,
         std::nullopt},
    };
    for (const Case &c : cases) {
        host.reply = MethodReply::success(c.reply);
        const std::optional<ClipboardFileContents> contents = awaitTask(service.readClipboard());
        // ASSERT stops here on an empty result, as the lines below dereference it.
        ASSERT_TRUE(contents) << c.name;
        EXPECT_EQ(contents->files, c.files) << c.name;
        EXPECT_EQ(contents->hasText, c.hasText) << c.name;
        EXPECT_EQ(contents->image, c.image) << c.name;
    }
    EXPECT_EQ(host.calls.last().method, u"readClipboard"_s);
}

TEST_F(FileTransferTest, NoClipboardContentsForNullNotImplementedAndErrors)
{
    FakeFileTransferHost host(&messenger);
    struct Case {
        MethodReply reply;
        QStringList printed;
    };
    // A null reply and a missing method give no contents and print nothing. An error prints one
    // line with its message but not its code.
    const QList<Case> cases {
        {MethodReply::success(), {}},
        {MethodReply::notImplemented(), {}},
        {MethodReply::error(u"CLIPBOARD"_s, u"no selection owner"_s), {u"Clipboard read failed: no selection owner"_s}},
    };
    for (const Case &c : cases) {
        host.reply = c.reply;
        // Opened anew for each reply, so a line printed in one round cannot show up in the next.
        WarningCapture output(WarningCapture::Lines::warningsAndDebug);
        EXPECT_FALSE(awaitTask(service.readClipboard()));
        EXPECT_EQ(output.lines(), c.printed);
    }
}

TEST_F(FileTransferTest, AttachAndDetachSwitchTheHostsDrops)
{
    FakeFileTransferHost host(&messenger);
    struct Case {
        MethodReply reply;
        bool accepted;
        QStringList printed;
    };
    // Just a success carrying true counts as accepted; a success without a value does not.
    const QList<Case> cases {
        {MethodReply::success(true), true, {}},
        {MethodReply::success(), false, {}},
        {MethodReply::notImplemented(), false, {}},
        {MethodReply::error(u"DROP"_s, u"no window"_s), false, {u"File drop setup failed: no window"_s}},
    };
    for (const Case &c : cases) {
        host.reply = c.reply;
        host.calls.clear();
        WarningCapture output(WarningCapture::Lines::warningsAndDebug);
        // Kept in a variable because detaching needs the same pointer that was attached.
        const auto handler = log.handler();
        EXPECT_EQ(awaitTask(service.attachDropHandler(handler)), c.accepted);
        // Sent whatever the attach returned: even a refused handler is detached with a call to the
        // host, which makes two calls per round.
        awaitTask(service.detachDropHandler(handler));
        ASSERT_EQ(host.calls.size(), 2);
        EXPECT_EQ(host.calls[0].method, u"setDropEnabled"_s);
        EXPECT_EQ(host.calls[0].arguments, QVariant(true));
        EXPECT_EQ(host.calls[1].arguments, QVariant(false));
        // Attach and detach get the same reply, so a failing host prints its line twice.
        EXPECT_EQ(output.lines(), c.printed + c.printed);
    }
}

TEST_F(FileTransferTest, DragEventsReachTheCurrentHandler)
{
    FakeFileTransferHost host(&messenger);
    host.reply = MethodReply::success(true);
    ASSERT_TRUE(awaitTask(service.attachDropHandler(log.handler())));

    host.send(u"dragEntered"_s);
    host.send(u"dragExited"_s);
    host.send(u"dragEntered"_s);
    // The number in the list is skipped and the two paths are kept. The answer to the host carries
    // no value.
    EXPECT_FALSE(host.send(u"dropped"_s, QVariantList {u"/tmp/a.pdf"_s, 3, u"/tmp/b c.txt"_s}).isValid());
    host.send(u"dropped"_s, QVariantList {});
    // A drop whose argument is no list still ends the drag but reports no files.
    host.send(u"dropped"_s, u"/tmp/not-a-list.pdf"_s);
    host.send(u"somethingElse"_s);

    // A drop gives "drag off" before its files. So the third event's "drag on" is followed by
    // "drag off" and one files entry; the empty list and the non-list add one "drag off" apiece,
    // and the unknown method adds nothing.
    EXPECT_EQ(log.events, (QStringList {u"drag on"_s, u"drag off"_s, u"drag on"_s, u"drag off"_s,
                                        u"files /tmp/a.pdf|/tmp/b c.txt"_s, u"drag off"_s, u"drag off"_s}));
}

TEST_F(FileTransferTest, EventsWithoutAHandlerAreIgnored)
{
    FakeFileTransferHost host(&messenger);
    host.reply = MethodReply::success(true);
    const auto handler = log.handler();
    awaitTask(service.attachDropHandler(handler));
    awaitTask(service.detachDropHandler(handler));

    // The host may still send events after the detach; they have to end without reaching the old
    // handler.
    host.send(u"dragEntered"_s);
    host.send(u"dropped"_s, QVariantList {u"/tmp/a.pdf"_s});

    EXPECT_TRUE(log.events.isEmpty());
}

TEST_F(FileTransferTest, ALaterHandlerReplacesTheFirstAndCannotBeDetachedByIt)
{
    FakeFileTransferHost host(&messenger);
    host.reply = MethodReply::success(true);
    const auto first = log.handler(u"first "_s);
    const auto second = log.handler(u"second "_s);
    awaitTask(service.attachDropHandler(first));
    awaitTask(service.attachDropHandler(second));
    // Clears the calls made by the two attaches, so the check below sees the detach alone.
    host.calls.clear();

    awaitTask(service.detachDropHandler(first));
    EXPECT_TRUE(host.calls.isEmpty()) << "the replaced screen must not switch off its successor's drops";

    // The second handler is still attached after the first one's detach.
    host.send(u"dragEntered"_s);
    EXPECT_EQ(log.events, QStringList {u"second drag on"_s});
}

TEST(FileTransferAddresses, OnlyAddressesWithoutALocalPathAreNotLocal)
{
    // An empty result means the path is local. A leading slash settles that even with smb: further
    // on, and a bare file name counts as local too. For an address the last part is returned with
    // its percent codes decoded, so %20 becomes a space and %C3%BC an ü; without a last part the
    // whole address is returned.
    const QList<std::pair<QString, std::optional<QString>>> cases {
        {u"/home/a/Befund.pdf"_s, std::nullopt},
        {u"/home/a/smb:/x.pdf"_s, std::nullopt},
        {u"Befund.pdf"_s, std::nullopt},
        {u"smb://praxis-nas/befunde/Arztbrief%20M%C3%BCller.pdf"_s, u"Arztbrief Müller.pdf"_s},
        {u"sftp://server/home/a/Labor.pdf"_s, u"Labor.pdf"_s},
        {u"smb://praxis-nas/"_s, u"smb://praxis-nas/"_s},
    };
    for (const auto &[path, name] : cases)
        EXPECT_EQ(FileTransferService::nonLocalFileName(path), name) << path.toStdString();
}

} // namespace
