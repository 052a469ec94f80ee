/*
 * Checks the service that sits between the dictation and the overlays drawn by a native host, with
 * both ends of the channel living in one process. A fake dictation records the operations the
 * service asks of it, and a host-side handler records the calls the service makes. A test changes
 * the fake's state or the settings and reads what reached the host, or plays the host by sending
 * key and overlay events and reads what reached the fake. Messages cross the channel
 * asynchronously, so a test flushes it before it looks at the recorded calls. The service has to
 * be enabled before key presses start anything, and several tests turn on what it does before that
 * or after being disabled.
 */
#include "core/dictation/overlay_host_service.h"

#include "channels/binary_messenger.h"
#include "channels/method_channel.h"
#include "core/dictation/hotkey_capture.h"
#include "core/platform/host_messenger_binding.h"
#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"

#include "support/await_task.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

// The service's calls are heard only because the test's host side is opened on this same name.
const QString hostChannel = u"halvix/overlay_host"_s;

// The dictation as the bridge sees it; every operation is recorded and moves the state the way
// the state machine would.
class FakeDictation final : public OverlayDictation {
public:
    OverlayDictationState state() const override { return current; }
    // The recording operations change the state without emitting changed(). The service sees the
    // new value when it next reads state(), and a test that wants a notification has to go through
    // update().
    QCoro::Task<> toggleRecording() override
    {
        record(u"toggle"_s);
        current.isRecording = !current.isRecording;
        co_return;
    }
    QCoro::Task<> startRecording() override
    {
        record(u"start"_s);
        current.isRecording = true;
        co_return;
    }
    QCoro::Task<> stopRecording() override
    {
        record(u"stop"_s);
        current.isRecording = false;
        co_return;
    }
    QCoro::Task<> cancelRecording() override
    {
        record(u"cancel"_s);
        current.isRecording = false;
        co_return;
    }
    QCoro::Task<> advancePlaceholder() override
    {
        record(u"advance"_s);
        co_return;
    }
    void setActivePlaceholderIndex(int index) override { record(u"select "_s + QString::number(index)); }
    // Emits changed(), so the user's edit comes back to the service as a change of the dictation.
    // The text version test depends on this round trip.
    void updatePreviewEditableText(const QString &text) override
    {
        record(u"edit "_s + text);
        current.previewText = text;
        Q_EMIT changed();
    }
    // A failed insert leaves the preview visible, a successful one closes it. changed() is emitted
    // before the learned words are returned, so the service hears of the new state first and gets
    // the words afterwards.
    QCoro::Task<QStringList> insertFromPreview() override
    {
        record(u"insert"_s);
        current.previewVisible = !insertSucceeds;
        Q_EMIT changed();
        co_return learnedByInsert;
    }
    QCoro::Task<> runPreviewLlmPostProcess() override
    {
        record(u"postProcess"_s);
        co_return;
    }
    void hidePreview() override { record(u"hide"_s); }
    void clearPreviewText() override { record(u"clear"_s); }
    void undoLearnedWords(const QStringList &words) override { record(u"undo "_s + words.join(u',')); }

    // Applies the whole change first and then emits changed() once, so several fields set in one
    // lambda reach the service as a single step and not as a series of half-finished states.
    void update(const std::function<void(OverlayDictationState &)> &change)
    {
        change(current);
        Q_EMIT changed();
    }
    void record(const QString &call) { calls.append(call); }

    OverlayDictationState current;
    QStringList calls;
    bool insertSucceeds = true;
    QStringList learnedByInsert;
};

struct HostCall {
    QString method;
    QVariantMap arguments;
};

class OverlayHostServiceTest : public ::testing::Test {
protected:
    // The capture flag is set through a free function and does not belong to the fixture. It is
    // cleared before and after each test, so that a test ending early cannot make the next one
    // ignore its keys.
    void SetUp() override
    {
        setHotkeyCaptureActive(false);
        awaitTask(m_i18n.init());
        awaitTask(m_settings.init());
        // Answers success(true) to whatever is called and keeps the method with its arguments.
        // Arguments that are not a map are recorded as an empty map. Tests that need another
        // answer replace this handler.
        m_hostSide.setMethodCallHandler([this](halvix::MethodCall call) -> QCoro::Task<halvix::MethodReply> {
            m_hostCalls.append({call.method, call.arguments.toMap()});
            co_return halvix::MethodReply::success(true);
        });
    }

    void TearDown() override
    {
        setHotkeyCaptureActive(false);
        // Calls still on their way would never be answered once the messenger is gone.
        flush();
    }

    // Waits until every call the bridge made so far has reached the host.
    void flush()
    {
        // The marker goes out behind the calls the service has already made, so once it is
        // answered those have been delivered too. It is then taken off the list. The check of the
        // last entry is needed because a test may have installed a handler that records nothing,
        // and then there is no marker to remove.
        awaitTask(m_appSide.call(u"flush"_s));
        if (!m_hostCalls.isEmpty() && m_hostCalls.last().method == u"flush"_s)
            m_hostCalls.removeLast();
    }

    // Empties the list as it returns it, so each use yields only the calls made since the one
    // before. Tests also use it to throw away the calls that enabling causes.
    QList<HostCall> takeCalls()
    {
        flush();
        return std::exchange(m_hostCalls, {});
    }

    // Gives one line per call, the method and the overlay's name with a blank between. A call
    // without a name keeps the blank, which is why the expected lists contain "updateHotkeys "
    // with a trailing space.
    static QStringList describe(const QList<HostCall> &calls)
    {
        QStringList lines;
        for (const HostCall &call : calls)
            lines.append(call.method + u' ' + call.arguments.value(u"name"_s).toString());
        return lines;
    }

    // Keeps the order of sending and skips show, hide and the other methods, so the size of the
    // result is the number of state updates that overlay received.
    QList<QVariantMap> payloadsSentTo(const QList<HostCall> &calls, const QString &overlay)
    {
        QList<QVariantMap> payloads;
        for (const HostCall &call : calls) {
            if (call.method == u"send"_s && call.arguments.value(u"name"_s) == overlay)
                payloads.append(call.arguments.value(u"payload"_s).toMap());
        }
        return payloads;
    }

    // Speaks as the host and waits for the service's reply, so the recorded dictation calls can be
    // checked right after it returns.
    void hostCalls(const QString &method, const QVariantMap &arguments)
    {
        awaitTask(m_hostSide.invokeMethod(method, arguments));
    }

    // Reports a single key event. A held key that repeats is played by sending "down" several
    // times without an "up" between them.
    void press(const QString &slot, const QString &action)
    {
        hostCalls(u"hotkey"_s, {{u"slot"_s, slot}, {u"action"_s, action}});
    }

    void overlayEvent(const QString &overlay, const QString &name, const QVariantMap &arguments = {})
    {
        hostCalls(u"event"_s, {{u"overlay"_s, overlay}, {u"name"_s, name}, {u"args"_s, arguments}});
    }

    // The order of these members matters, as they are built from top to bottom and destroyed in
    // reverse. The settings file needs the directory, the channels and the binding need the
    // messenger, and the service is given the dictation, settings, translations and binding
    // declared above it.
    QTemporaryDir m_dir;
    // Nothing creates this directory, so the German texts expected in the tests cannot come from
    // asset files in it.
    I18nService m_i18n {m_dir.filePath(u"no-assets"_s)};
    SettingsStore m_settings {m_dir.filePath(u"Halvix.json"_s)};
    halvix::BinaryMessenger m_messenger;
    HostMessengerBinding m_binding {&m_messenger};
    halvix::MethodChannel m_hostSide {hostChannel, &m_messenger, halvix::ChannelSide::host};
    halvix::MethodChannel m_appSide {hostChannel, &m_messenger, halvix::ChannelSide::app};
    FakeDictation m_dictation;
    // The last argument is the delay before the overlays are preloaded. An hour keeps preload
    // calls out of the exact call lists compared below; the preload test builds its own service
    // with a short delay.
    OverlayHostService m_bridge {m_dictation, m_settings, m_i18n, m_binding, std::chrono::hours(1)};
    QList<HostCall> m_hostCalls;
};

TEST_F(OverlayHostServiceTest, EnablingAndDisablingTwiceActsOnce)
{
    m_bridge.enable();
    m_bridge.enable();
    // Enabling shows the icon, sends its state and passes on the hot keys, each once in spite of
    // the second call. Nothing goes to the preview, which is not visible in the fake's initial
    // state.
    EXPECT_EQ(describe(takeCalls()), (QStringList {u"show icon"_s, u"send icon"_s, u"updateHotkeys "_s}));

    // One listener: a change of the theme sends the icon once.
    m_settings.setTheme(u"dark"_s);
    const QList<HostCall> afterTheme = takeCalls();
    ASSERT_EQ(payloadsSentTo(afterTheme, u"icon"_s).size(), 1);
    EXPECT_EQ(payloadsSentTo(afterTheme, u"icon"_s).first().value(u"dark"_s), true);

    // One handler: a hot key toggles once.
    press(u"dictation"_s, u"down"_s);
    EXPECT_EQ(m_dictation.calls, QStringList {u"toggle"_s});

    m_bridge.disable();
    m_bridge.disable();
    // Disabling hides both overlays, even though the preview was never shown in this test.
    EXPECT_EQ(describe(takeCalls()), (QStringList {u"hide icon"_s, u"hide preview"_s}));
    m_settings.setTheme(u"light"_s);
    EXPECT_TRUE(takeCalls().isEmpty()) << "a disabled bridge does not follow its sources";

    // Enabled again, everything goes out afresh.
    m_bridge.enable();
    EXPECT_EQ(describe(takeCalls()), (QStringList {u"show icon"_s, u"send icon"_s, u"updateHotkeys "_s}));
}

// One row of the hot-key table: the activation mode, a change applied to a fresh state, the slot
// and action pairs pressed in order, and the dictation calls that must result.
struct KeyCase {
    const char *what;
    QString mode;
    std::function<void(OverlayDictationState &)> start;
    QList<std::pair<QString, QString>> presses;
    QStringList expectedCalls;
};

TEST_F(OverlayHostServiceTest, HotKeysDriveTheDictationInPushAndTapMode)
{
    const auto idle = [](OverlayDictationState &) {};
    const auto processing = [](OverlayDictationState &s) { s.isProcessing = true; };
    const auto previewWith = [](PreviewPhase phase) {
        return [phase](OverlayDictationState &s) {
            s.previewVisible = true;
            s.previewPhase = phase;
            s.previewText = u"Befund: {Diagnose}"_s;
        };
    };
    const QString d = u"dictation"_s, n = u"nextPlaceholder"_s, p = u"popupTransfer"_s;
    const QString down = u"down"_s, up = u"up"_s;
    // In the first row the first down starts the recording and marks the key as held, the next two
    // downs count as repeats, and the up stops it, which leaves just start and stop. The
    // placeholder key has no such guard: three downs without an up advance three times. The
    // transfer key inserts only in the final phase, not while listening or live.
    const QList<KeyCase> cases {
        {"push: down starts, repeats are dropped, up stops", u"push"_s, idle,
         {{d, down}, {d, down}, {d, down}, {d, up}}, {u"start"_s, u"stop"_s}},
        {"push: up while processing does nothing", u"push"_s, processing, {{d, down}, {d, up}}, {}},
        {"push: up without a down is dropped", u"push"_s, idle, {{d, up}}, {}},
        {"tap: down toggles, up is ignored", u"tap"_s, idle, {{d, down}, {d, up}, {d, down}, {d, up}},
         {u"toggle"_s, u"toggle"_s}},
        {"tap: a held key toggles once", u"tap"_s, idle, {{d, down}, {d, down}, {d, up}}, {u"toggle"_s}},
        {"next placeholder pressed three times, down only", u"tap"_s, previewWith(PreviewPhase::finalResult),
         {{n, down}, {n, down}, {n, down}}, {u"advance"_s, u"advance"_s, u"advance"_s}},
        {"next placeholder without a preview", u"tap"_s, idle, {{n, down}}, {}},
        {"transfer in the final phase inserts", u"tap"_s, previewWith(PreviewPhase::finalResult), {{p, down}},
         {u"insert"_s}},
        {"transfer while listening", u"tap"_s, previewWith(PreviewPhase::listening), {{p, down}}, {}},
        {"transfer while live", u"tap"_s, previewWith(PreviewPhase::live), {{p, down}}, {}},
        {"unknown slot", u"tap"_s, idle, {{u"other"_s, down}}, {}},
    };
    m_bridge.enable();
    for (const KeyCase &c : cases) {
        m_settings.setActivationMode(c.mode);
        // The state is replaced silently and then announced once through update(), with the row's
        // change already in it.
        m_dictation.current = {};
        m_dictation.update(c.start);
        // Also drops whatever the closing "up" of the previous row caused, so only this row's
        // presses are counted.
        m_dictation.calls.clear();
        for (const auto &[slot, action] : c.presses)
            press(slot, action);
        EXPECT_EQ(m_dictation.calls, c.expectedCalls) << c.what;
        press(d, up); // no held flag is left for the next case
    }
}

TEST_F(OverlayHostServiceTest, KeysPressedWhileTheRecorderListensStartNothing)
{
    m_bridge.enable();
    setHotkeyCaptureActive(true);
    // A down that arrives during capture is dropped and not remembered as held, so the up that
    // follows after capture finds nothing to end.
    press(u"dictation"_s, u"down"_s);
    setHotkeyCaptureActive(false);
    press(u"dictation"_s, u"up"_s);
    EXPECT_TRUE(m_dictation.calls.isEmpty());

    // A key released while the recorder listens leaves no held flag behind.
    press(u"dictation"_s, u"down"_s);
    setHotkeyCaptureActive(true);
    press(u"dictation"_s, u"up"_s);
    setHotkeyCaptureActive(false);
    press(u"dictation"_s, u"down"_s);
    // The activation mode is left at its default, which toggles on down. The second toggle proves
    // that the up heard during capture still cleared the held flag; otherwise the last down would
    // have been dropped as a repeat.
    EXPECT_EQ(m_dictation.calls, (QStringList {u"toggle"_s, u"toggle"_s}));
}

TEST_F(OverlayHostServiceTest, ADisabledBridgeOnlyEndsARunningRecording)
{
    for (const QString &mode : {u"tap"_s, u"push"_s}) {
        m_settings.setActivationMode(mode);
        m_dictation.current = {};
        m_dictation.calls.clear();
        m_bridge.enable();
        press(u"dictation"_s, u"down"_s);
        // In tap mode the key is released again while the recording runs on. In push mode it stays
        // held, because letting go would end the recording before the service is disabled.
        if (mode == u"tap"_s)
            press(u"dictation"_s, u"up"_s);
        ASSERT_TRUE(m_dictation.current.isRecording) << mode.toStdString();
        m_bridge.disable();

        press(u"dictation"_s, u"down"_s);
        // In tap mode this is a new press and ends the recording. In push mode the key is still
        // held from before, so the down is a repeat and the recording goes on until the up.
        EXPECT_EQ(m_dictation.current.isRecording, mode == u"push"_s) << mode.toStdString() << ": after down";
        press(u"dictation"_s, u"up"_s);
        EXPECT_FALSE(m_dictation.current.isRecording) << mode.toStdString() << ": after up";

        // Nothing new starts, and the preview keys do nothing.
        m_dictation.update([](OverlayDictationState &s) {
            s.previewVisible = true;
            s.previewPhase = PreviewPhase::finalResult;
        });
        press(u"dictation"_s, u"down"_s);
        press(u"dictation"_s, u"up"_s);
        press(u"popupTransfer"_s, u"down"_s);
        press(u"nextPlaceholder"_s, u"down"_s);
        overlayEvent(u"icon"_s, u"tap"_s);
        overlayEvent(u"preview"_s, u"insert"_s);
        // The two calls are the one that started the recording and the one that ended it. The
        // presses and overlay events after that must not add a third.
        EXPECT_EQ(m_dictation.calls.size(), 2) << mode.toStdString() << ": " << m_dictation.calls.join(u", "_s).toStdString();

        m_bridge.enable();
        press(u"dictation"_s, u"down"_s);
        EXPECT_TRUE(m_dictation.current.isRecording) << mode.toStdString() << ": enabled again";
        // In push mode this ends the recording. In tap mode, which comes first, the recording
        // stays on, and the next round begins by resetting the state.
        press(u"dictation"_s, u"up"_s);
        m_bridge.disable();
    }
}

TEST_F(OverlayHostServiceTest, OnlyChangedPayloadsCrossTheChannel)
{
    m_dictation.update([](OverlayDictationState &s) {
        s.isRecording = true;
        s.previewVisible = true;
        s.previewPhase = PreviewPhase::live;
    });
    m_bridge.enable();
    takeCalls();
    // Times are cut down to tenths of a second, and a payload is sent only when the tenth changes.
    // 50 and 99 still give 0.0, which the icon already has; 100 gives 0.1, and 150 and 199 stay
    // there; 200 gives 0.2, and 201 adds nothing; 1234 gives 1.2, and so does 1299.
    const QList<qint64> elapsed {50, 99, 100, 150, 199, 200, 201, 1234, 1299};
    for (const qint64 ms : elapsed)
        m_dictation.update([ms](OverlayDictationState &s) { s.elapsedMs = ms; });
    const QList<HostCall> calls = takeCalls();
    QList<double> seconds;
    for (const QVariantMap &payload : payloadsSentTo(calls, u"icon"_s))
        seconds.append(payload.value(u"elapsedSeconds"_s).toDouble());
    // The doubles are compared exactly, so the seconds must come out as the same values as these
    // literals. Dividing 12 by 10.0 gives 1.2, while multiplying 12 by 0.1 gives a slightly larger
    // number and would fail here.
    EXPECT_EQ(seconds, (QList<double> {0.1, 0.2, 1.2}));
    EXPECT_TRUE(payloadsSentTo(calls, u"preview"_s).isEmpty());
    // Three calls in total means that the ticks also cause no repeated show, hide or hot-key
    // update.
    EXPECT_EQ(calls.size(), 3) << describe(calls).join(u", "_s).toStdString();
}

// A failed dictation shows the auto-hidden icon in its failed state with the reason, and the
// preview with the failure's title, until the user closes the preview.
TEST_F(OverlayHostServiceTest, AFailedDictationShowsInTheIconAndThePreviewUntilClosed)
{
    const QString reason = u"Kein lokales Whisper-Modell in ~/.cache/whisper gefunden."_s;
    m_settings.setFloatingIconAutoHide(true);
    m_bridge.enable();
    takeCalls();

    // All four fields change in one step, because exactly one payload per overlay is expected
    // below.
    m_dictation.update([&](OverlayDictationState &s) {
        s.previewVisible = true;
        s.previewPhase = PreviewPhase::finalResult;
        s.previewError = reason;
        s.dictationFailed = true;
    });
    const QList<HostCall> calls = takeCalls();
    EXPECT_TRUE(describe(calls).contains(u"show icon"_s)) << describe(calls).join(u", "_s).toStdString();
    EXPECT_TRUE(describe(calls).contains(u"show preview"_s));
    ASSERT_EQ(payloadsSentTo(calls, u"icon"_s).size(), 1);
    const QVariantMap icon = payloadsSentTo(calls, u"icon"_s).first();
    EXPECT_EQ(icon.value(u"failed"_s), true);
    EXPECT_EQ(icon.value(u"tooltip"_s), QVariant(u"Diktat fehlgeschlagen: "_s + reason));
    ASSERT_EQ(payloadsSentTo(calls, u"preview"_s).size(), 1);
    const QVariantMap preview = payloadsSentTo(calls, u"preview"_s).first();
    EXPECT_EQ(preview.value(u"failed"_s), true);
    EXPECT_EQ(preview.value(u"error"_s), QVariant(reason));
    // The overlay receives its texts translated, inside the payload, and does not look them up
    // itself.
    EXPECT_EQ(preview.value(u"labels"_s).toMap().value(u"failed"_s), QVariant(u"Diktat fehlgeschlagen"_s));

    overlayEvent(u"preview"_s, u"close"_s);
    EXPECT_EQ(m_dictation.calls.mid(m_dictation.calls.size() - 2), (QStringList {u"cancel"_s, u"hide"_s}));
    // The fake's cancel and hide only record the call or stop the recording, they do not clear the
    // failure. The state is therefore reset by hand, and that change is what hides both overlays.
    m_dictation.update([](OverlayDictationState &s) { s = OverlayDictationState(); });
    const QList<HostCall> closed = takeCalls();
    EXPECT_TRUE(describe(closed).contains(u"hide icon"_s)) << describe(closed).join(u", "_s).toStdString();
    EXPECT_TRUE(describe(closed).contains(u"hide preview"_s));
}

TEST_F(OverlayHostServiceTest, ReadyResendsTheWholeState)
{
    m_dictation.update([](OverlayDictationState &s) {
        s.previewVisible = true;
        s.previewPhase = PreviewPhase::finalResult;
        s.previewText = u"Hallo"_s;
    });
    m_bridge.enable();
    takeCalls();
    overlayEvent(u"preview"_s, u"ready"_s);
    // Both overlays get their state again although only the preview reported ready and nothing has
    // changed since the last payload. The hot keys follow, but no show call.
    EXPECT_EQ(describe(takeCalls()), (QStringList {u"send icon"_s, u"send preview"_s, u"updateHotkeys "_s}));

    // "ready" is also heard while disabled; it then sends nothing.
    m_bridge.disable();
    takeCalls();
    overlayEvent(u"icon"_s, u"ready"_s);
    EXPECT_TRUE(takeCalls().isEmpty());
}

TEST_F(OverlayHostServiceTest, TheUsersOwnEditIsNoNewTextVersion)
{
    m_dictation.update([](OverlayDictationState &s) {
        s.previewVisible = true;
        s.previewPhase = PreviewPhase::finalResult;
        s.previewText = u"Befund {Diagnose}"_s;
    });
    m_bridge.enable();
    // value(0) yields an empty map when no payload was sent, so a missing update fails the
    // comparison below instead of reading past the end of the list.
    const QVariantMap first = payloadsSentTo(takeCalls(), u"preview"_s).value(0);
    EXPECT_EQ(first.value(u"placeholderCount"_s).toInt(), 1);

    overlayEvent(u"preview"_s, u"textChanged"_s, {{u"text"_s, u"Befund: Grippe"_s}});
    const QVariantMap edited = payloadsSentTo(takeCalls(), u"preview"_s).value(0);
    EXPECT_EQ(edited.value(u"text"_s), u"Befund: Grippe"_s);
    // The edited text is sent back, but under the old version number. Only the later change made
    // by the dictation itself, here an added full stop, raises the version by one.
    EXPECT_EQ(edited.value(u"textVersion"_s), first.value(u"textVersion"_s));

    m_dictation.update([](OverlayDictationState &s) { s.previewText = u"Befund: Grippe."_s; });
    const QVariantMap changed = payloadsSentTo(takeCalls(), u"preview"_s).value(0);
    EXPECT_EQ(changed.value(u"textVersion"_s).toInt(), first.value(u"textVersion"_s).toInt() + 1);
}

TEST_F(OverlayHostServiceTest, LearnedWordsOfAFailedInsertStayUntilUndo)
{
    m_dictation.update([](OverlayDictationState &s) {
        s.previewVisible = true;
        s.previewPhase = PreviewPhase::finalResult;
        s.previewText = u"Tonsillitis"_s;
    });
    // With a failing insert the preview stays open, which leaves a place to show the learned words
    // and to offer the undo.
    m_dictation.insertSucceeds = false;
    m_dictation.learnedByInsert = {u"Tonsillitis"_s};
    m_bridge.enable();
    takeCalls();
    overlayEvent(u"preview"_s, u"insert"_s);
    // The changed() emitted during the failed insert alters nothing in the preview's payload, so
    // the first payload sent is already the one that carries the words.
    EXPECT_EQ(payloadsSentTo(takeCalls(), u"preview"_s).value(0).value(u"learned"_s).toStringList(),
              QStringList {u"Tonsillitis"_s});

    overlayEvent(u"preview"_s, u"undo"_s);
    EXPECT_TRUE(payloadsSentTo(takeCalls(), u"preview"_s).value(0).value(u"learned"_s).toStringList().isEmpty());
    EXPECT_EQ(m_dictation.calls, (QStringList {u"insert"_s, u"undo Tonsillitis"_s}));
}

TEST_F(OverlayHostServiceTest, OverlayEventsReachTheDictation)
{
    struct Case {
        QString overlay;
        QString name;
        QVariantMap arguments;
        QStringList expected;
    };
    // An event counts only from the overlay it belongs to: a tap on the preview and an insert from
    // the icon do nothing. The index arrives as a number that may have a fraction and is cut, so
    // 2.7 selects 2 and not 3; without an index 0 is selected. The state is not reset between
    // rows, so "clear" has already ended the recording when "close" comes, and cancel is still
    // expected.
    const QList<Case> cases {
        {u"icon"_s, u"tap"_s, {}, {u"toggle"_s}},
        {u"preview"_s, u"tap"_s, {}, {}},
        {u"icon"_s, u"insert"_s, {}, {}},
        {u"preview"_s, u"postProcess"_s, {}, {u"postProcess"_s}},
        {u"preview"_s, u"nextPlaceholder"_s, {}, {u"advance"_s}},
        {u"preview"_s, u"selectPlaceholder"_s, {{u"index"_s, 2.7}}, {u"select 2"_s}},
        {u"preview"_s, u"selectPlaceholder"_s, {}, {u"select 0"_s}},
        {u"preview"_s, u"clear"_s, {}, {u"cancel"_s, u"clear"_s}},
        {u"preview"_s, u"close"_s, {}, {u"cancel"_s, u"hide"_s}},
        {u"preview"_s, u"unknown"_s, {}, {}},
    };
    m_bridge.enable();
    for (const Case &c : cases) {
        m_dictation.calls.clear();
        overlayEvent(c.overlay, c.name, c.arguments);
        EXPECT_EQ(m_dictation.calls, c.expected) << QString(c.overlay + u' ' + c.name).toStdString();
    }

    takeCalls();
    overlayEvent(u"icon"_s, u"openMain"_s);
    EXPECT_EQ(describe(takeCalls()), QStringList {u"showMainWindow "_s});
    overlayEvent(u"icon"_s, u"setAutoHide"_s, {{u"value"_s, true}});
    EXPECT_TRUE(m_settings.floatingIconAutoHide());

    // Uses call() to get at the reply itself. An overlay given as a number is answered with an
    // error, even though the event's name is a valid one.
    const auto reply = awaitTask(m_hostSide.call(u"event"_s, QVariantMap {{u"overlay"_s, 5}, {u"name"_s, u"tap"_s}}));
    EXPECT_TRUE(reply.isError());
}

TEST_F(OverlayHostServiceTest, AKeyTheHostCouldNotGrabIsKeptPerSlot)
{
    m_bridge.enable();
    QSignalSpy changes(&m_bridge, &OverlayHostService::changed);
    const auto report = [this](const QString &slot, const QString &key, bool registered) {
        hostCalls(u"hotkeyRegistration"_s, {{u"slot"_s, slot}, {u"key"_s, key}, {u"registered"_s, registered}});
    };
    report(u"nextPlaceholder"_s, u"Control+Alt+Right"_s, false);
    report(u"nextPlaceholder"_s, u"Control+Alt+Right"_s, false);
    // The second report is identical to the first and changes nothing, so the signal is emitted
    // once.
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(m_bridge.failedHotkeySlots().value(u"nextPlaceholder"_s), u"Control+Alt+Right"_s);
    // Combinations are compared by meaning and not letter by letter: case, blanks around the plus
    // signs and other names for the same key make no difference.
    EXPECT_TRUE(m_bridge.isHotkeyRegistrationFailed(u"ctrl + alt + arrowright"_s));
    EXPECT_FALSE(m_bridge.isHotkeyRegistrationFailed(u"Control+Alt+N"_s));

    report(u"dictation"_s, u"Super+D"_s, true);
    EXPECT_EQ(changes.size(), 1) << "a slot that registers at once is no change";
    // A success clears the slot's failure even though it names a different key than the one that
    // failed, since a slot holds one key at a time.
    report(u"nextPlaceholder"_s, u"Control+Alt+N"_s, true);
    EXPECT_EQ(changes.size(), 2);
    EXPECT_TRUE(m_bridge.failedHotkeySlots().isEmpty());
}

TEST_F(OverlayHostServiceTest, OverlaysArePreloadedOncePerEnable)
{
    // A second service on the same binding, with a delay short enough to wait for. The fixture's
    // own service is never enabled here, so the calls counted come from this one.
    OverlayHostService bridge(m_dictation, m_settings, m_i18n, m_binding, std::chrono::milliseconds(20));
    const auto preloads = [this] {
        QStringList names;
        for (const HostCall &call : std::as_const(m_hostCalls)) {
            if (call.method == u"preload"_s)
                names.append(call.arguments.value(u"name"_s).toString());
        }
        return names;
    };
    bridge.enable();
    ASSERT_TRUE(QTest::qWaitFor([&] { return preloads().size() == 2; }));
    // A settings change after the preload makes the service send again, which must not bring a
    // further preload with it.
    m_settings.setTheme(u"dark"_s);
    flush();
    EXPECT_EQ(preloads(), (QStringList {u"icon"_s, u"preview"_s}));

    // A timer cancelled by disable preloads nothing; the next enable preloads once more.
    bridge.disable();
    m_hostCalls.clear();
    bridge.enable();
    bridge.disable();
    bridge.enable();
    // Waits for at least two names and not for exactly two. If the cancelled timer fired as well,
    // the wait would still end and the comparison below would show the surplus.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preloads().size() >= 2; }));
    m_settings.setTheme(u"light"_s);
    flush();
    EXPECT_EQ(preloads(), (QStringList {u"icon"_s, u"preview"_s}));
}

TEST_F(OverlayHostServiceTest, AMissingHostSideIsNoticedAndReadyRestoresIt)
{
    m_hostSide.setMethodCallHandler([](halvix::MethodCall) -> QCoro::Task<halvix::MethodReply> {
        co_return halvix::MethodReply::notImplemented();
    });
    QSignalSpy changes(&m_bridge, &OverlayHostService::changed);
    m_bridge.enable();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_bridge.nativeHostAvailable(); }));
    // Enabling makes more than one call, and each is answered with notImplemented, but the loss of
    // the host is announced once.
    EXPECT_EQ(changes.size(), 1);
    // This message travels from the host to the service, so it arrives although the host-side
    // handler still implements nothing.
    overlayEvent(u"icon"_s, u"ready"_s);
    EXPECT_TRUE(m_bridge.nativeHostAvailable());
}

TEST_F(OverlayHostServiceTest, PasteIsTrueOnlyWhenTheHostPasted)
{
    HostMessengerBinding nowhere;
    // Covers a binding without a messenger; the next block covers a messenger on which no host
    // side listens. Both must end in a plain false, with no exception and no endless wait.
    OverlayHostService unbound(m_dictation, m_settings, m_i18n, nowhere);
    EXPECT_FALSE(awaitTask(unbound.pasteToTargetApp(u"Hallo Welt"_s, true))) << "no messenger";

    halvix::BinaryMessenger hostless;
    HostMessengerBinding withoutHost(&hostless);
    OverlayHostService alone(m_dictation, m_settings, m_i18n, withoutHost);
    EXPECT_FALSE(awaitTask(alone.pasteToTargetApp(u"Hallo Welt"_s, true))) << "no host side";

    struct Case {
        halvix::MethodReply reply;
        bool expected;
    };
    // Only a real boolean true counts. The string "true" would also turn into true when converted
    // through QVariant, so the type of the reply has to be checked before its value.
    const QList<Case> cases {
        {halvix::MethodReply::success(true), true},
        {halvix::MethodReply::success(false), false},
        {halvix::MethodReply::success(u"true"_s), false},
        {halvix::MethodReply::error(u"failed"_s, u"no target"_s), false},
    };
    for (const Case &c : cases) {
        m_hostSide.setMethodCallHandler([this, c](halvix::MethodCall call) -> QCoro::Task<halvix::MethodReply> {
            m_hostCalls.append({call.method, call.arguments.toMap()});
            co_return c.reply;
        });
        // The fixture's service is not enabled in this test, so pasting does not depend on the
        // overlays being switched on.
        EXPECT_EQ(awaitTask(m_bridge.pasteToTargetApp(u"Hallo Welt"_s, true)), c.expected);
    }
    ASSERT_FALSE(m_hostCalls.isEmpty());
    EXPECT_EQ(m_hostCalls.last().arguments,
              (QVariantMap {{u"text"_s, u"Hallo Welt"_s}, {u"closePreview"_s, true}}));
    EXPECT_TRUE(m_bridge.nativeHostAvailable()) << "a paste does not judge the host";
}

// Before the bridge is enabled (the first-run setup) the host is asked to take the stored
// dictation key, and its report is heard; a key starts nothing there.
TEST_F(OverlayHostServiceTest, WatchingRegistrationsBeforeTheBridgeHearsTheDictationKeysReport)
{
    // Stored before watching begins, so that the request sent to the host already carries this
    // key.
    m_settings.setDictationKey(u"Control+Alt+D"_s);
    m_bridge.watchHotkeyRegistrations();
    const QList<HostCall> calls = takeCalls();
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.last().method, u"updateHotkeys"_s);
    // The whole map is compared: before enabling, the host is asked for the dictation key alone
    // and not for the keys of the preview.
    EXPECT_EQ(calls.last().arguments, (QVariantMap {{u"dictationKey"_s, u"Control+Alt+D"_s}}));

    hostCalls(u"hotkeyRegistration"_s, {{u"slot"_s, u"dictation"_s}, {u"key"_s, u"Control+Alt+D"_s}, {u"registered"_s, false}});
    EXPECT_TRUE(m_bridge.isDictationKeyUnavailable());
    press(u"dictation"_s, u"down"_s);
    press(u"dictation"_s, u"up"_s);
    EXPECT_TRUE(m_dictation.calls.isEmpty()) << m_dictation.calls.join(u", "_s).toStdString();
    hostCalls(u"hotkeyRegistration"_s, {{u"slot"_s, u"dictation"_s}, {u"key"_s, u"Control+Alt+D"_s}, {u"registered"_s, true}});
    EXPECT_FALSE(m_bridge.isDictationKeyUnavailable());
}

// The hot-key recorder's question about a pressed key, and what becomes of each answer.
TEST_F(OverlayHostServiceTest, KeyDescriptionsFollowTheHostsAnswer)
{
    using Outcome = HostKeyDescription::Outcome;
    struct Case {
        halvix::MethodReply reply;
        Outcome outcome;
        QString combination;
    };
    // The answer must be a map to count at all; a bare true, an error or notImplemented is treated
    // as no host. A refusal with a reason the service does not know, such as "somethingNew", falls
    // back to unknownKey, so a host with further reasons still gets a sensible outcome. Only the
    // first row carries a combination.
    const QList<Case> cases {
        {halvix::MethodReply::success(QVariantMap {{u"combination"_s, u"Control+Plus"_s}}), Outcome::combination,
         u"Control+Plus"_s},
        {halvix::MethodReply::success(QVariantMap {{u"refused"_s, u"levelThree"_s}}), Outcome::levelThree, {}},
        {halvix::MethodReply::success(QVariantMap {{u"refused"_s, u"taken"_s}}), Outcome::taken, {}},
        {halvix::MethodReply::success(QVariantMap {{u"refused"_s, u"unknownKey"_s}}), Outcome::unknownKey, {}},
        {halvix::MethodReply::success(QVariantMap {{u"refused"_s, u"somethingNew"_s}}), Outcome::unknownKey, {}},
        {halvix::MethodReply::success(true), Outcome::noHost, {}},
        {halvix::MethodReply::notImplemented(), Outcome::noHost, {}},
        {halvix::MethodReply::error(u"bad_arguments"_s, u"no key"_s), Outcome::noHost, {}},
    };
    for (const Case &c : cases) {
        m_hostSide.setMethodCallHandler([this, c](halvix::MethodCall call) -> QCoro::Task<halvix::MethodReply> {
            m_hostCalls.append({call.method, call.arguments.toMap()});
            co_return c.reply;
        });
        const HostKeyDescription description = awaitTask(m_bridge.describeKey(21, 0x14));
        EXPECT_EQ(description.outcome, c.outcome) << c.combination.toStdString();
        EXPECT_EQ(description.combination, c.combination);
    }
    ASSERT_FALSE(m_hostCalls.isEmpty());
    EXPECT_EQ(m_hostCalls.last().method, u"describeKey"_s);
    // Both numbers are passed on unchanged under their own names, 0x14 being 20 in decimal.
    EXPECT_EQ(m_hostCalls.last().arguments, (QVariantMap {{u"keycode"_s, qint64(21)}, {u"state"_s, qint64(0x14)}}));
}

} // namespace
