/*
 * Checks the order in which two listeners hear of a dictation: the host, over a method channel,
 * and the main window, over the control's changed signal. Both handlers append to one list of
 * lines, so positions in that list give the order of arrival. The fixture wires the recording
 * service to the bridge and the control, waits until the bridge has announced itself to the host,
 * and then empties the list. What the test finds there was caused by its own start and cancel.
 */
#include "ui/dictation/dictation_control.h"

#include "channels/binary_messenger.h"
#include "channels/method_channel.h"
#include "core/dictation/dictation_fakes.h"
#include "core/dictation/overlay_host_service.h"
#include "core/platform/database_service.h"
#include "core/platform/host_messenger_binding.h"
#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"

#include "support/await_task.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace dictationfakes;
using testsupport::awaitTask;

namespace {

// The recording service over recording fakes, the overlay bridge over a messenger whose host side
// notes every call, and the main window's view of the dictation, made in the program's order.
class DictationControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stores are loaded and both listeners are attached before the bridge is enabled, so
        // its first calls already find a host that answers.
        awaitTask(m_i18n.init());
        awaitTask(m_settings.init());
        m_settings.setFloatingIconAutoHide(true);
        m_hostSide.setMethodCallHandler([this](halvix::MethodCall call) -> QCoro::Task<halvix::MethodReply> {
            m_heard << u"host: "_s + call.method + u' ' + call.arguments.toMap().value(u"name"_s).toString();
            co_return halvix::MethodReply::success(true);
        });
        // The control is sender and context at once, so the connection ends together with it.
        QObject::connect(&m_control, &DictationControl::changed, &m_control, [this] {
            m_heard << (m_control.isRecording() ? u"screens: recording"_s : u"screens: idle"_s);
        });
        m_bridge.enable();
        // The bridge's calls arrive through the event loop, so the list can be cleared only after
        // this one is in. The text ends in a blank because the line is built as method, blank,
        // name, and this call has no name.
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_heard.contains(u"host: updateHotkeys "_s); }));
        m_heard.clear();
    }

    // Members are built from top to bottom and destroyed in reverse. Each service therefore stands
    // below the ones it is given, with the directory first because the paths are taken from it.
    QTemporaryDir m_dir;
    I18nService m_i18n {m_dir.filePath(u"no-assets"_s)};
    SettingsStore m_settings {m_dir.filePath(u"Halvix.json"_s)};
    DatabaseService m_database {m_dir.path()};
    halvix::BinaryMessenger m_messenger;
    HostMessengerBinding m_host {&m_messenger};
    halvix::MethodChannel m_hostSide {u"halvix/overlay_host"_s, &m_messenger, halvix::ChannelSide::host};
    FakeSettings m_preferences;
    FakeMicrophone m_microphone;
    FakeTranscriber m_transcriber;
    FakeAssistant m_assistant;
    FakeDesktop m_desktop;
    FakeHistory m_history;
    FakeCorrections m_corrections;
    FakeClickSound m_click;
    AudioRecordingService m_recording {{m_preferences, m_microphone, m_transcriber, m_assistant, m_desktop, m_history,
                                        m_corrections, m_click, m_i18n}};
    AudioRecordingOverlayDictation m_dictation {m_recording, m_database, m_settings};
    OverlayHostService m_bridge {m_dictation, m_settings, m_i18n, m_host, std::chrono::hours(1)};
    RecordingServiceDictationControl m_control {m_recording, m_bridge};
    QStringList m_heard;
};

// A start of the dictation reaches the host as the floating icon before the main window's buttons
// turn to "Aufnahme stoppen": the host maps the icon first.
TEST_F(DictationControlTest, TheHostShowsTheIconBeforeTheScreensFollowTheRecording)
{
    ASSERT_TRUE(awaitTask(m_recording.startRecording()));
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_heard.contains(u"screens: recording"_s); }));
    // indexOf gives -1 for a missing line, which would pass as earlier than any position. The
    // check for 0 or more has to come before the comparison.
    const qsizetype icon = m_heard.indexOf(u"host: show icon"_s);
    ASSERT_GE(icon, 0) << m_heard.join(u", "_s).toStdString();
    EXPECT_LT(icon, m_heard.indexOf(u"screens: recording"_s)) << m_heard.join(u", "_s).toStdString();
    EXPECT_EQ(m_heard.count(u"screens: recording"_s), 1)
        << "the announcements of one turn reach the screens at once: " << m_heard.join(u", "_s).toStdString();

    awaitTask(m_recording.cancelRecording());
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_heard.endsWith(u"screens: idle"_s); }))
        << m_heard.join(u", "_s).toStdString();
}

} // namespace
