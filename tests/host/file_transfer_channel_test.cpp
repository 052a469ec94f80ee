#include "host/file_transfer_channel.h"
#include "host/paste/clipboard_files.h"

#include "support/await_task.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using halvix::ChannelSide;
using halvix::MethodCall;
using halvix::MethodChannel;
using halvix::MethodReply;
using testsupport::awaitTask;

namespace {

constexpr int programStartMs = 20000;

// Another program that owns the clipboard with the given formats, as a file manager does after
// "Copy"; it ends with the object.
class ClipboardOwner final {
public:
    ClipboardOwner(const QTemporaryDir &folder, const QList<std::pair<QString, QByteArray>> &formats)
    {
        QStringList arguments;
        for (qsizetype i = 0; i < formats.size(); ++i) {
            const QString path = folder.filePath(u"format-%1"_s.arg(i));
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(formats[i].second);
            arguments << formats[i].first + u'=' + path;
        }
        m_process.start(QDir(QCoreApplication::applicationDirPath()).filePath(u"halvix_test_clipboard_owner"_s), arguments);
        // Ready once this process's clipboard offers every format of the new owner: until then it
        // may still answer with what the owner before offered, or with nothing while it hears of
        // the change (the news of the owner before ending can come in between).
        const auto offersAll = [&formats] {
            const QMimeData *data = QGuiApplication::clipboard()->mimeData();
            return data && std::all_of(formats.begin(), formats.end(), [data](const auto &format) { return data->hasFormat(format.first); });
        };
        m_ready = QTest::qWaitFor([&] { return m_process.readAllStandardOutput().contains("ready"); }, programStartMs)
            && QTest::qWaitFor(offersAll, programStartMs);
    }
    ~ClipboardOwner()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    Q_DISABLE_COPY_MOVE(ClipboardOwner)

    bool isReady() const { return m_ready; }

private:
    QProcess m_process;
    bool m_ready = false;
};

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QString fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// The channel on a window with a text field that fills it, and the library's end of the channel,
// which notes the events it is sent.
class FileTransferChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto *column = new QVBoxLayout(&window);
        column->addWidget(field);
        window.resize(400, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        channel.attach(&messenger, &window);
        library.setMethodCallHandler([this](MethodCall call) -> QCoro::Task<MethodReply> {
            events << call;
            co_return MethodReply::success();
        });
    }

    QVariantMap readClipboard() { return awaitTask(library.invokeMethod(u"readClipboard"_s)).toMap(); }
    bool setDropEnabled(bool enabled) { return awaitTask(library.invokeMethod(u"setDropEnabled"_s, enabled)).toBool(); }

    // Hands a drag event to the window as the platform does.
    template <typename Event>
    bool deliver(const QMimeData &data)
    {
        Event event(QPoint(window.width() / 2, window.height() / 2), Qt::CopyAction | Qt::MoveAction, &data,
                    Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.windowHandle(), &event);
        return event.isAccepted() && event.dropAction() == Qt::CopyAction;
    }
    bool leave()
    {
        QDragLeaveEvent event;
        return QCoreApplication::sendEvent(window.windowHandle(), &event);
    }
    // Enters, moves and drops: whether the drop was taken.
    bool dragAndDrop(const QMimeData &data)
    {
        deliver<QDragEnterEvent>(data);
        deliver<QDragMoveEvent>(data);
        return deliver<QDropEvent>(data);
    }
    // A last call from the host side: once its answer is back, every event sent before it has
    // arrived and been answered.
    void settle()
    {
        const MethodChannel host(FileTransferChannel::channelName, &messenger, ChannelSide::host);
        awaitTask(host.invokeMethod(u"marker"_s));
    }
    bool waitForEvents(qsizetype count)
    {
        return QTest::qWaitFor([&] { return events.size() >= count; }, 5000);
    }

    QTemporaryDir folder;
    QString mounts = folder.filePath(u"gvfs"_s);
    halvix::BinaryMessenger messenger;
    MethodChannel library {FileTransferChannel::channelName, &messenger, ChannelSide::app};
    FileTransferChannel channel {QGuiApplication::clipboard(), mounts};
    QWidget window;
    QLineEdit *field = new QLineEdit(&window);
    QList<MethodCall> events;
};

TEST_F(FileTransferChannelTest, FilesCopiedInAFileManagerArriveAsPaths)
{
    const QString befund = folder.filePath(u"Befund A.pdf"_s);
    const QString labor = folder.filePath(u"Labor.png"_s);
    // A mounted network share is read where it is mounted.
    const QString mounted = mounts + u"/smb-share:server=praxis-nas,share=befunde/2024/Brief.pdf"_s;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(mounted).path()));
    ASSERT_TRUE(QFile(mounted).open(QIODevice::WriteOnly));
    struct Case {
        const char *name;
        QList<std::pair<QString, QByteArray>> formats;
        QStringList files;
    };
    const QList<Case> cases {
        {"GNOME's list with the paths as text",
         {{u"x-special/gnome-copied-files"_s, (u"copy\n"_s + fileUrl(befund) + u"\n"_s + fileUrl(labor)).toUtf8()},
          {u"text/plain"_s, (befund + u"\n"_s + labor).toUtf8()}},
         {befund, labor}},
        {"an address list with a comment, CRLF and network shares",
         {{u"text/uri-list"_s, (u"# von Dolphin\r\n"_s + fileUrl(befund) + u"\r\nsmb://Praxis-NAS/Befunde/2024/Brief.pdf\r\n"
                                u"smb://praxis-nas/befunde/fehlt.pdf\r\n"_s).toUtf8()},
          {u"text/plain"_s, befund.toUtf8()}},
         {befund, mounted, u"smb://praxis-nas/befunde/fehlt.pdf"_s}},
        {"a cut in GNOME", {{u"x-special/gnome-copied-files"_s, (u"cut\n"_s + fileUrl(labor)).toUtf8()}}, {labor}},
    };
    for (const Case &c : cases) {
        ClipboardOwner owner(folder, c.formats);
        ASSERT_TRUE(owner.isReady()) << c.name;

        const QVariantMap contents = readClipboard();

        EXPECT_EQ(contents.value(u"files"_s).toStringList(), c.files) << c.name;
        EXPECT_EQ(contents.value(u"hasText"_s), QVariant(c.formats.size() > 1)) << c.name;
        EXPECT_FALSE(contents.contains(u"image"_s)) << c.name;
    }
}

TEST_F(FileTransferChannelTest, ClipboardImagesArriveAsPngWhateverTheirFormat)
{
    QImage picture(40, 24, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 40));
    for (const char *format : {"jpeg", "bmp", "png"}) {
        ClipboardOwner owner(folder, {{u"image/"_s + QString::fromLatin1(format), encoded(picture, format)}});
        ASSERT_TRUE(owner.isReady()) << format;

        const QVariantMap contents = readClipboard();

        const QByteArray png = contents.value(u"image"_s).toByteArray();
        EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n")) << format;
        EXPECT_EQ(QImage::fromData(png, "PNG").size(), picture.size()) << format;
        EXPECT_TRUE(contents.value(u"files"_s).toList().isEmpty()) << format;
        EXPECT_EQ(contents.value(u"hasText"_s), QVariant(false)) << format;
    }
}

TEST_F(FileTransferChannelTest, ImageDataOfThisProcessIsConvertedToo)
{
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    QMimeData data;
    data.setData(u"image/bmp"_s, encoded(picture, "bmp"));
    const std::optional<QByteArray> png = pngImageOf(data);
    ASSERT_TRUE(png);
    EXPECT_EQ(QImage::fromData(*png, "PNG").size(), picture.size());

    QMimeData text;
    text.setText(u"Befund"_s);
    EXPECT_FALSE(pngImageOf(text));
}

TEST_F(FileTransferChannelTest, DroppedFilesGoToTheLibraryNotIntoTheField)
{
    const QString befund = folder.filePath(u"Befund.pdf"_s);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(befund), QUrl(u"smb://praxis-nas/befunde/fehlt.pdf"_s)});
    files.setText(befund);

    // Without drops switched on, the field under the cursor takes the drop as text.
    EXPECT_FALSE(channel.dropsEnabled());
    dragAndDrop(files);
    EXPECT_FALSE(field->text().isEmpty()) << "the field takes a drop the channel does not";
    field->clear();

    ASSERT_TRUE(setDropEnabled(true));
    EXPECT_TRUE(deliver<QDragEnterEvent>(files));
    EXPECT_TRUE(deliver<QDragMoveEvent>(files));
    EXPECT_TRUE(leave());
    ASSERT_TRUE(dragAndDrop(files));

    ASSERT_TRUE(waitForEvents(4));
    QStringList methods;
    for (const MethodCall &call : events)
        methods << call.method;
    EXPECT_EQ(methods, (QStringList {u"dragEntered"_s, u"dragExited"_s, u"dragEntered"_s, u"dropped"_s}));
    EXPECT_EQ(events.last().arguments.toStringList(), (QStringList {befund, u"smb://praxis-nas/befunde/fehlt.pdf"_s}));
    EXPECT_TRUE(field->text().isEmpty()) << "the addresses must not be pasted into the field";
    settle();
}

TEST_F(FileTransferChannelTest, TextDragsAndSwitchedOffDropsAreLeftToTheWindow)
{
    ASSERT_TRUE(setDropEnabled(true));
    QMimeData text;
    text.setText(u"Blutdruck 120/80"_s);
    dragAndDrop(text);
    EXPECT_EQ(field->text(), u"Blutdruck 120/80"_s);

    EXPECT_FALSE(setDropEnabled(false));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(folder.filePath(u"Befund.pdf"_s))});
    dragAndDrop(files);

    // A final call shows that nothing was sent before it.
    settle();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].method, u"marker"_s);
}

TEST(ClipboardFileAddresses, LocalPathsAndNetworkShares)
{
    QTemporaryDir mounts;
    ASSERT_TRUE(QDir(mounts.path()).mkpath(u"smb-share:server=nas,share=daten/Ordner"_s));
    const QList<std::pair<QString, QString>> cases {
        {u"file:///home/arzt/Befund%20A.pdf"_s, u"/home/arzt/Befund A.pdf"_s},
        {u"file://localhost/home/arzt/a.pdf"_s, u"/home/arzt/a.pdf"_s},
        {u"file:///home/arzt/../arzt/a.pdf"_s, u"/home/arzt/a.pdf"_s},
        {u"file://anderer-rechner/home/a.pdf"_s, u"file://anderer-rechner/home/a.pdf"_s},
        {u"smb://NAS/Daten/Ordner"_s, mounts.path() + u"/smb-share:server=nas,share=daten/Ordner"_s},
        {u"smb://nas/daten/fehlt.pdf"_s, u"smb://nas/daten/fehlt.pdf"_s},
        {u"smb://user:geheim@nas/daten/fehlt.pdf"_s, u"smb://user@nas/daten/fehlt.pdf"_s},
        {u"sftp://server/home/a.pdf"_s, u"sftp://server/home/a.pdf"_s},
    };
    for (const auto &[address, path] : cases)
        EXPECT_EQ(localPathOf(QUrl(address), mounts.path()), path) << address.toStdString();
}

} // namespace
