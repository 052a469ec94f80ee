/*
 * Drives the two overlay screens, the floating icon and the preview, from the host's end of a
 * message channel. A probe plays the host: it pushes state maps to a screen and records the calls
 * that come back. The tests then compare the widgets with the state sent and the recorded lines
 * with the input given. Calls arrive asynchronously, so the record is read through the probe,
 * which first waits for earlier calls. Reading also empties the record, so a check sees what came
 * since the last one.
 */
#include "ui/dictation/overlay_client.h"
#include "ui/dictation/overlay_icon_app.h"
#include "ui/dictation/overlay_preview_app.h"

#include "channels/binary_messenger.h"
#include "channels/method_channel.h"

#include "support/await_task.h"

#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

// The host's end of one overlay channel: records every call of the screen.
class OverlayHostProbe {
public:
    // Both ends share one messenger and one channel name. The screen under test talks through its
    // own client; the app end here exists so that the probe can send a call from the screen's side
    // itself.
    explicit OverlayHostProbe(const QString &overlay)
        : m_host(u"halvix/overlay/"_s + overlay, &m_messenger, halvix::ChannelSide::host)
        , m_app(u"halvix/overlay/"_s + overlay, &m_messenger, halvix::ChannelSide::app)
    {
        // Turns a call into one line: the name for an "event", the method for other calls, then
        // the event's first argument, with strings in quotes. An event selectPlaceholder with the
        // argument 1 becomes "selectPlaceholder 1". Sizes go to a list of their own and leave no
        // line.
        m_host.setMethodCallHandler([this](halvix::MethodCall call) -> QCoro::Task<halvix::MethodReply> {
            QString line = call.method;
            const QVariantMap arguments = call.arguments.toMap();
            if (call.method == u"setSize"_s) {
                m_sizes.append(QSizeF(arguments.value(u"width"_s).toDouble(), arguments.value(u"height"_s).toDouble()));
                co_return halvix::MethodReply::success();
            }
            if (call.method == u"event"_s)
                line = arguments.value(u"name"_s).toString();
            const QVariantMap eventArguments = arguments.value(u"args"_s).toMap();
            if (!eventArguments.isEmpty()) {
                // QVariantMap is ordered by key, so this is the argument with the smallest key.
                // Further arguments would not appear in the line.
                const QVariant value = eventArguments.first();
                line += value.typeId() == QMetaType::QString ? QString(u" \""_s + value.toString() + u'"')
                                                             : QString(u' ' + value.toString());
            }
            m_calls.append(line);
            co_return halvix::MethodReply::success();
        });
    }

    halvix::BinaryMessenger *messenger() { return &m_messenger; }

    // Returns once the screen has replied to the state, so its widgets can be checked directly
    // afterwards.
    void sendState(const QVariantMap &state) { awaitTask(m_host.invokeMethod(u"state"_s, state)); }

    // The events and drags the screen sent so far, once they all arrived; the list is then emptied.
    QStringList takeCalls()
    {
        // This call takes the same way as the screen's calls and is sent after them, so when it is
        // answered they have been recorded. The handler records it too, as the last line, which is
        // why one line is removed before the list is handed out.
        awaitTask(m_app.call(u"probe"_s));
        m_calls.removeLast();
        return std::exchange(m_calls, {});
    }
    // The sizes sent with "setSize" so far.
    QList<QSizeF> takeSizes()
    {
        // Called for its waiting alone; the lines it returns are dropped. A test that needs both
        // lines and sizes has to take the calls first.
        takeCalls();
        return std::exchange(m_sizes, {});
    }

private:
    // Declared before the channels because both hold its address, and therefore destroyed after
    // them.
    halvix::BinaryMessenger m_messenger;
    halvix::MethodChannel m_host;
    halvix::MethodChannel m_app;
    QStringList m_calls;
    QList<QSizeF> m_sizes;
};

// One step of the mouse in the icon's own coordinates. The button matters for press and release; a
// move does not use it.
struct Pointer {
    enum Kind { press, move, release } kind;
    QPoint position;
    Qt::MouseButton button = Qt::LeftButton;
};

// A press turns into a drag once the pointer is more than 5 pixels from where it went down. The
// offset (3, 4) is exactly 5 pixels long and still a tap, while (6, 0) starts a drag. The move
// that crosses the limit sends both dragStart and a first dragUpdate, so three moves give one
// start and three updates. The release after a drag sends nothing.
TEST(OverlayIconAppTest, PressesBecomeTapsDragsOrOpenMain)
{
    struct Case {
        const char *what;
        QList<Pointer> pointer;
        QStringList expected;
    };
    const QPoint centre(32, 32);
    const QList<Case> cases {
        {"press and release", {{Pointer::press, centre}, {Pointer::release, centre}}, {u"tap"_s}},
        {"a move of 3 pixels is still a tap",
         {{Pointer::press, centre}, {Pointer::move, centre + QPoint(3, 0)}, {Pointer::release, centre + QPoint(3, 0)}},
         {u"tap"_s}},
        {"exactly 5 pixels is still a tap",
         {{Pointer::press, centre}, {Pointer::move, centre + QPoint(3, 4)}, {Pointer::release, centre}},
         {u"tap"_s}},
        {"more than 5 pixels drags",
         {{Pointer::press, centre},
          {Pointer::move, centre + QPoint(6, 0)},
          {Pointer::move, centre + QPoint(12, 2)},
          {Pointer::move, centre + QPoint(20, 4)},
          {Pointer::release, centre + QPoint(20, 4)}},
         {u"dragStart"_s, u"dragUpdate"_s, u"dragUpdate"_s, u"dragUpdate"_s}},
        {"right click opens the main window",
         {{Pointer::press, centre, Qt::RightButton}, {Pointer::release, centre, Qt::RightButton}},
         {u"openMain"_s}},
        {"a move without a press", {{Pointer::move, centre + QPoint(10, 0)}}, {}},
    };
    // One icon runs through all the cases, so a press left over from one case would show up in the
    // next. The last case relies on this: its move has to find no button down.
    OverlayHostProbe host(u"icon"_s);
    OverlayClient client(u"icon"_s, host.messenger());
    OverlayIconApp icon(client);
    icon.show();
    // Taking the first call here keeps "ready" out of the first case's list.
    EXPECT_EQ(host.takeCalls(), QStringList {u"ready"_s});
    for (const Case &c : cases) {
        for (const Pointer &p : c.pointer) {
            switch (p.kind) {
            case Pointer::press:
                QTest::mousePress(&icon, p.button, {}, p.position);
                break;
            case Pointer::move:
                QTest::mouseMove(&icon, p.position);
                break;
            case Pointer::release:
                QTest::mouseRelease(&icon, p.button, {}, p.position);
                break;
            }
        }
        EXPECT_EQ(host.takeCalls(), c.expected) << c.what;
    }
}

// The icon's look and its texts follow the last state sent. The accessible name is kept equal to
// the tooltip, so a screen reader gets the same reason for a failure as the mouse user.
TEST(OverlayIconAppTest, ShowsTheRecordingStateAndTooltip)
{
    OverlayHostProbe host(u"icon"_s);
    OverlayClient client(u"icon"_s, host.messenger());
    OverlayIconApp icon(client);
    EXPECT_FALSE(icon.showsRecording());
    host.sendState({{u"recording"_s, true}, {u"dark"_s, true}, {u"tooltip"_s, u"Aufnahme stoppen (Ctrl + Alt + N)"_s}});
    EXPECT_TRUE(icon.showsRecording());
    EXPECT_TRUE(icon.showsDarkTheme());
    EXPECT_EQ(icon.toolTip(), u"Aufnahme stoppen (Ctrl + Alt + N)"_s);
    EXPECT_EQ(icon.accessibleName(), icon.toolTip());
    EXPECT_FALSE(icon.showsFailure());

    // This state has no "recording" entry, and the icon stops showing a recording. A missing flag
    // counts as false, so a state replaces the one before instead of being merged into it.
    host.sendState({{u"failed"_s, true}, {u"tooltip"_s, u"Diktat fehlgeschlagen: Mikrofon getrennt"_s}});
    EXPECT_TRUE(icon.showsFailure());
    EXPECT_FALSE(icon.showsRecording());
    EXPECT_EQ(icon.toolTip(), u"Diktat fehlgeschlagen: Mikrofon getrennt"_s);
    QImage drawn(icon.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before the icon is drawn into it.
    drawn.fill(Qt::transparent);
    icon.render(&drawn);
    // Samples one pixel, 4 above the middle of the panel, where the microphone is drawn. The
    // limits for red and green accept a range of reds instead of one exact colour.
    const QColor microphone = drawn.pixelColor(OverlayIconApp::panelSize / 2, OverlayIconApp::panelSize / 2 - 4);
    EXPECT_GT(microphone.red(), 180) << "the microphone turns red: " << microphone.name().toStdString();
    EXPECT_LT(microphone.green(), 90);
    // Lets the calls still under way be answered before the icon, the client and the messenger are
    // destroyed.
    host.takeCalls();
}

// Gives each test a preview that is already shown and whose "ready" has been taken, so recorded
// lines belong to the test itself.
class OverlayPreviewAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_preview.show();
        ASSERT_EQ(m_host.takeCalls(), QStringList {u"ready"_s});
    }

    void TearDown() override
    {
        // A size report still waiting for its frame goes out now, and every call is answered
        // before the messenger goes.
        QCoreApplication::processEvents();
        m_host.takeSizes();
    }

    // A complete state of a finished dictation, which tests change entry by entry. The preview
    // takes over the text when the version is a new one; with the version it already has, the
    // editor and its cursor are left alone. The labels cover "insert" and "optimize" only, so
    // other captions fall back to their key.
    static QVariantMap finalState(const QString &text, int version)
    {
        return {
            {u"dark"_s, false},
            {u"phase"_s, u"final"_s},
            {u"recording"_s, false},
            {u"processing"_s, false},
            {u"text"_s, text},
            {u"textVersion"_s, version},
            {u"activePlaceholder"_s, 0},
            {u"placeholderStep"_s, 0},
            {u"placeholderCount"_s, 0},
            {u"llmEnabled"_s, true},
            {u"learned"_s, QStringList()},
            {u"transferLabel"_s, u"Ctrl + V"_s},
            {u"nextLabel"_s, u"Ctrl + Alt + N"_s},
            {u"labels"_s, QVariantMap {{u"insert"_s, u"Einfügen"_s}, {u"optimize"_s, u"KI-Optimierung"_s}}},
        };
    }

    // Looks a widget up by its object name. A miss is recorded as a failure with that name and
    // gives null.
    template <typename T>
    T *child(const QString &name)
    {
        T *widget = m_preview.findChild<T *>(name);
        if (!widget)
            ADD_FAILURE() << "no widget " << name.toStdString();
        return widget;
    }

    QString selectedText() { return child<QPlainTextEdit>(u"previewText"_s)->textCursor().selectedText(); }

    // The order counts: the client is given the probe's messenger and the preview is given the
    // client. Destruction runs the other way, so the messenger goes last.
    OverlayHostProbe m_host {u"preview"_s};
    OverlayClient m_client {u"preview"_s, m_host.messenger()};
    OverlayPreviewApp m_preview {m_client};
};

// Insert and editing are off during recording and during processing. The placeholder button needs
// at least one placeholder to be shown; processing alone disables it, but it works during a
// recording, also when both flags are set. The optimise button is shown when a language model is
// enabled and can be pressed only when neither flag is set.
TEST_F(OverlayPreviewAppTest, ButtonsAreEnabledByTheDictationState)
{
    struct Case {
        const char *what;
        bool recording;
        bool processing;
        int placeholderCount;
        bool llmEnabled;
        bool placeholdersShown, placeholdersEnabled, optimizeShown, optimizeEnabled, insertEnabled, readOnly;
    };
    const QList<Case> cases {
        {"idle", false, false, 2, true, true, true, true, true, true, false},
        {"recording a placeholder", true, false, 2, true, true, true, true, false, false, true},
        {"processing", false, true, 2, true, true, false, true, false, false, true},
        {"recording and processing", true, true, 2, true, true, true, true, false, false, true},
        {"no placeholders, no language model", false, false, 0, false, false, false, false, false, true, false},
    };
    int version = 1;
    for (const Case &c : cases) {
        // A version of its own for each case makes the preview treat the text as newly arrived
        // every time.
        QVariantMap state = finalState(u"Befund: {Diagnose}, Plan: {Therapie}"_s, version++);
        state[u"recording"_s] = c.recording;
        state[u"processing"_s] = c.processing;
        state[u"placeholderCount"_s] = c.placeholderCount;
        state[u"llmEnabled"_s] = c.llmEnabled;
        m_host.sendState(state);
        const auto *placeholders = child<QPushButton>(u"previewPlaceholders"_s);
        const auto *optimize = child<QPushButton>(u"previewOptimize"_s);
        EXPECT_EQ(placeholders->isVisible(), c.placeholdersShown) << c.what;
        // For a hidden button the enabled state is not checked, so the false values for it in the
        // last case are mere fillers.
        if (c.placeholdersShown) {
            EXPECT_EQ(placeholders->isEnabled(), c.placeholdersEnabled) << c.what;
        }
        EXPECT_EQ(optimize->isVisible(), c.optimizeShown) << c.what;
        if (c.optimizeShown) {
            EXPECT_EQ(optimize->isEnabled(), c.optimizeEnabled) << c.what;
        }
        EXPECT_EQ(child<QPushButton>(u"previewInsert"_s)->isEnabled(), c.insertEnabled) << c.what;
        EXPECT_EQ(child<QPlainTextEdit>(u"previewText"_s)->isReadOnly(), c.readOnly) << c.what;
    }
}

// The insert caption is put together from its label and the transfer key: "Einfügen" and "Ctrl +
// V" give "Einfügen (Ctrl + V)". The title has no entry among the labels and so shows its key,
// "editable".
TEST_F(OverlayPreviewAppTest, LabelsComeFromTheStateOrShowTheirKey)
{
    m_host.sendState(finalState(u"Hallo"_s, 1));
    EXPECT_EQ(child<QPushButton>(u"previewInsert"_s)->text(), u"Einfügen (Ctrl + V)"_s);
    EXPECT_EQ(child<QLabel>(u"previewTitle"_s)->text(), u"editable"_s);
    EXPECT_TRUE(child<QToolButton>(u"previewClear"_s)->isVisible());

    m_host.sendState(finalState(QString(), 2));
    EXPECT_FALSE(child<QToolButton>(u"previewClear"_s)->isVisible()) << "no clear button for an empty text";
    EXPECT_TRUE(child<QToolButton>(u"previewClose"_s)->isVisible());

    // In the live phase the words come from "partial" and appear in a label of their own, while
    // the editor is hidden.
    QVariantMap live = finalState(QString(), 2);
    live[u"phase"_s] = u"live"_s;
    live[u"partial"_s] = u"Der Patient"_s;
    m_host.sendState(live);
    EXPECT_EQ(child<QLabel>(u"previewTranscript"_s)->text(), u"Der Patient"_s);
    EXPECT_FALSE(child<QPlainTextEdit>(u"previewText"_s)->isVisible());
}

// A failure arrives in the final phase with an extra flag and a reason. The title and the reason
// change with it, and the close button is there in both rounds. The editor and the insert button
// depend on whether there is earlier text.
TEST_F(OverlayPreviewAppTest, AFailedDictationShowsWhyAndKeepsAnyEarlierText)
{
    const QString reason = u"Das Mikrofon wurde getrennt oder ist nicht mehr verfügbar."_s;
    for (const QString &earlier : {QString(), u"Vorher diktiert"_s}) {
        SCOPED_TRACE(earlier.toStdString());
        // Both rounds use the same preview, so the second needs another version for its text to be
        // taken over.
        QVariantMap state = finalState(earlier, earlier.isEmpty() ? 10 : 11);
        state[u"failed"_s] = true;
        state[u"error"_s] = reason;
        state[u"labels"_s] = QVariantMap {{u"failed"_s, u"Diktat fehlgeschlagen"_s}};
        m_host.sendState(state);
        EXPECT_EQ(child<QLabel>(u"previewTitle"_s)->text(), u"Diktat fehlgeschlagen"_s);
        EXPECT_TRUE(child<QLabel>(u"previewError"_s)->isVisible());
        EXPECT_EQ(child<QLabel>(u"previewError"_s)->text(), reason);
        EXPECT_TRUE(child<QToolButton>(u"previewClose"_s)->isVisible());
        EXPECT_EQ(child<QPlainTextEdit>(u"previewText"_s)->isVisible(), !earlier.isEmpty())
            << "without text there is nothing to edit or insert";
        EXPECT_EQ(child<QPushButton>(u"previewInsert"_s)->isVisible(), !earlier.isEmpty());
    }
}

// A press selects the next placeholder after the cursor and wraps round at the end, so two
// placeholders alternate. The event carries the index in the order of the text, counted from 0:
// {Diagnose} is 0 and {Therapie} is 1.
TEST_F(OverlayPreviewAppTest, PlaceholdersAreSelectedInTurn)
{
    QVariantMap state = finalState(u"Befund: {Diagnose}, Plan: {Therapie}"_s, 1);
    state[u"placeholderCount"_s] = 2;
    m_host.sendState(state);
    EXPECT_EQ(selectedText(), u"{Diagnose}"_s) << "the active placeholder is selected when the text arrives";
    // Empties the record so that the first press below is compared with its own event alone.
    m_host.takeCalls();

    auto *button = child<QPushButton>(u"previewPlaceholders"_s);
    const QList<std::pair<QString, QString>> presses {
        {u"{Therapie}"_s, u"selectPlaceholder 1"_s},
        {u"{Diagnose}"_s, u"selectPlaceholder 0"_s},
        {u"{Therapie}"_s, u"selectPlaceholder 1"_s},
    };
    for (const auto &[selected, event] : presses) {
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(selectedText(), selected);
        EXPECT_EQ(m_host.takeCalls(), QStringList {event});
    }

    // With the cursor inside the second placeholder the next press selects the first.
    auto *text = child<QPlainTextEdit>(u"previewText"_s);
    // textCursor returns a copy. Moving it has no effect on the editor until it is handed back
    // with setTextCursor.
    QTextCursor cursor = text->textCursor();
    // Two characters into the word lies between the braces. No placeholder follows from there, so
    // the search wraps to the first.
    cursor.setPosition(static_cast<int>(text->toPlainText().indexOf(u"Therapie"_s)) + 2);
    text->setTextCursor(cursor);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(selectedText(), u"{Diagnose}"_s);

    // With the cursor before all placeholders, the first one follows.
    cursor.setPosition(0);
    text->setTextCursor(cursor);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(selectedText(), u"{Diagnose}"_s);
    // Drops the events of the two presses above, so the check below sees the next press only.
    m_host.takeCalls();

    // While a placeholder is being dictated, the button moves the dictation on instead.
    state[u"recording"_s] = true;
    // The version is still 1, so this changes the recording flag without setting the text again.
    m_host.sendState(state);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(m_host.takeCalls(), QStringList {u"nextPlaceholder"_s});
}

// Text set by a state must not come back as an edit, or host and preview would answer each other.
// Typing is reported with the whole text each time, not with the character added.
TEST_F(OverlayPreviewAppTest, OnlyTheUsersEditsAreReported)
{
    m_host.sendState(finalState(u"Hallo"_s, 1));
    auto *text = child<QPlainTextEdit>(u"previewText"_s);
    EXPECT_EQ(text->toPlainText(), u"Hallo"_s);
    QStringList calls = m_host.takeCalls();
    EXPECT_TRUE(calls.isEmpty()) << "no echo of the text the state set: " << calls.join(u", "_s).toStdString();

    text->setFocus();
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, u" Welt"_s);
    calls = m_host.takeCalls();
    // " Welt" has five characters, the blank included, and each key press sends one event.
    ASSERT_EQ(calls.size(), 5);
    EXPECT_EQ(calls.last(), u"textChanged \"Hallo Welt\""_s);

    // The state that follows carries the same version: the cursor stays where it is.
    text->moveCursor(QTextCursor::Left);
    // The cursor stands before the last letter, at position 9 of 10. Setting the text again would
    // move it away from there, so an unchanged position shows that the editor was left alone.
    const int position = text->textCursor().position();
    m_host.sendState(finalState(u"Hallo Welt"_s, 1));
    EXPECT_EQ(text->textCursor().position(), position);

    // Clear empties the field at once, without an edit event.
    QTest::mouseClick(child<QToolButton>(u"previewClear"_s), Qt::LeftButton);
    EXPECT_TRUE(text->toPlainText().isEmpty());
    EXPECT_EQ(m_host.takeCalls(), QStringList {u"clear"_s});
    // An empty text under a new version, as a host would send after a clear, leaves the emptied
    // field as it is.
    m_host.sendState(finalState(QString(), 2));
    EXPECT_TRUE(text->toPlainText().isEmpty());
}

// The size sent is the card plus 40 in each direction. A new size goes out when the width or the
// height differs by at least one pixel from the reported one.
TEST_F(OverlayPreviewAppTest, TheSizeIsReportedWhenItChangesByAPixel)
{
    m_host.sendState(finalState(u"Hallo"_s, 1));
    // The first report comes through the event loop some time after the state. It is awaited and
    // then taken, so the cases start with an empty list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_preview.reportedSize().width() > 0; }));
    EXPECT_EQ(m_preview.reportedSize().width(), OverlayPreviewApp::cardWidth + 40);
    m_host.takeSizes();

    // reportSize adds the 40 itself, so they are taken off here to get back to the bare card.
    const QSizeF card = m_preview.reportedSize() - QSizeF(40, 40);
    struct Case {
        QSizeF card;
        bool sent;
    };
    // The cases build on each other. Differences of 0.5 and 0.9 send nothing, and a full pixel in
    // height does. The fourth case repeats the size just sent and stays silent. The last keeps
    // that height but is 2 narrower, which shows that shrinking counts as well.
    const QList<Case> cases {
        {card + QSizeF(0, 0.5), false},
        {card + QSizeF(0.9, 0), false},
        {card + QSizeF(0, 1), true},
        {card + QSizeF(0, 1), false},
        {card + QSizeF(-2, 1), true},
    };
    for (const Case &c : cases) {
        m_preview.reportSize(c.card);
        const QList<QSizeF> expected = c.sent ? QList<QSizeF> {c.card + QSizeF(40, 40)} : QList<QSizeF> {};
        EXPECT_EQ(m_host.takeSizes(), expected) << c.card.width() << " x " << c.card.height();
    }
}

} // namespace
