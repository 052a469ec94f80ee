/*
 * Drives AudioRecordingService through whole dictations: audio fed by hand is transcribed, routed
 * to a snippet, the assistant or plain text, and then pasted, put on the clipboard or shown in the
 * editable preview. The fixture owns the fakes and the manual clock, so a test scripts answers and
 * failures first and reads the fakes' logs afterwards. Many tests build a new service per table
 * row while the fakes live on, which is why logs, latches and failures are cleared by hand.
 * Latches hold an operation half-way, to show the state in between.
 */
#include "core/dictation_wiring.h"
#include "core/platform/host_messenger_binding.h"

#include "core/assistant/language_model/reasoning_service.h"
#include "core/platform/i18n_service.h"
#include "core/platform/prompts.h"
#include "foundation/app_paths.h"
#include "foundation/sqlite_database.h"

#include "core/dictation/dictation_fakes.h"
#include "support/await_task.h"
#include "support/fakes/fake_host_microphone.h"
#include "support/fakes/manual_clock.h"
#include "support/qt_printers.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace Qt::StringLiterals;
using namespace dictationfakes;
using testsupport::awaitTask;

namespace {

// The service shows the loss message as the capture reports it, and appends the second text when
// the recording went into the history. That text therefore begins with a blank: the expected error
// is the plain concatenation of the two.
const QString lostMessage = u"Das Mikrofon wurde getrennt oder ist nicht mehr verfügbar."_s;
const QString recordingKept = u" Die Aufnahme ist im Verlauf gespeichert."_s;

// Fills the buffer with a pattern that depends on the seed, so that a test can tell segments apart
// and see their order after joining. The bytes run seed, seed + 7, seed + 14 and wrap at 256:
// pcm(3, 1) holds 1, 8, 15 and pcm(3, 2) holds 2, 9, 16. With the same seed a shorter segment is a
// prefix of a longer one, so segments that are compared get different seeds.
QByteArray pcm(qsizetype bytes, int seed = 1)
{
    QByteArray audio(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes; ++i)
        audio[i] = static_cast<char>(seed + i * 7);
    return audio;
}

// Wraps the audio with PcmAudioBuffer, so that a comparison covers the header and the samples
// together. When the buffer yields no WAV, the result is an empty array.
QByteArray wavOf(const QByteArray &audio)
{
    PcmAudioBuffer buffer;
    buffer.add(audio);
    return buffer.takeWav().value_or(QByteArray());
}

// Runs an operation without waiting for it; awaitTask(outcomeOf(...)) waits later.
template <typename T>
SharedTask<T> running(QCoro::Task<T> task)
{
    // Starting the task runs it up to its first real wait. The caller can therefore look at the
    // service in mid-operation on the next line, for instance at the WAV already handed to the
    // transcriber.
    return SharedTask<T>::start(std::move(task));
}

// Turns the shared handle back into a task that awaitTask can run. The handle is taken by value
// because a coroutine keeps its parameters in its own frame, whereas a reference could outlive the
// caller's variable. An exception of the operation comes out again here, which the tests of
// failing operations rely on.
template <typename T>
QCoro::Task<T> outcomeOf(SharedTask<T> task)
{
    if constexpr (std::is_void_v<T>)
        co_await task;
    else
        co_return co_await task;
}

// Each entry is an id, a trigger and a text. The second trigger begins with the assistant's
// default name, so it could be taken for an instruction. The third text has placeholders, which
// makes the service go on recording for their values.
const QList<DictationTextSnippet> snippets {
    {u"1"_s, u"MfG"_s, u"Mit freundlichen Grüßen"_s},
    {u"2"_s, u"Halvix Gruß"_s, u"Viele Grüße vom Assistenten"_s},
    {u"3"_s, u"Befund Knie"_s, u"Knie {Seite}: {Befund}"_s},
};

// Short timer periods, so that the tests see many ticks without waiting out the real ones.
constexpr DictationTimers fastTimers {std::chrono::milliseconds(20), std::chrono::milliseconds(20)};

// Holds one service and all its collaborators. The order of the members matters: service is
// initialised by make(), which hands out the fakes, texts and clock declared above it, and it is
// destroyed before them. Moving it up would hand it objects that are not yet constructed.
class AudioRecordingServiceTest : public ::testing::Test {
public:
    FakeSettings settings;
    FakeMicrophone microphone;
    FakeTranscriber transcriber;
    FakeAssistant assistant;
    FakeDesktop desktop;
    FakeHistory history;
    FakeCorrections corrections;
    FakeClickSound click;
    I18nService texts {AppPaths::assetsDir()};
    // Time moves only by advance(), so durations and timestamps are exact: a dictation of 1000 ms
    // that starts at 09:05:03 leaves the clock at 09:05:04.
    ManualClock clock {QDateTime(QDate(2025, 3, 2), QTime(9, 5, 3))};
    std::unique_ptr<AudioRecordingService> service = make(microphone);

    void SetUp() override { settings.values.dictationTextSnippets = snippets; }

    // Takes the input as a parameter because one test puts the real microphone classes in place of
    // the fake. Whatever is passed must outlive the service, which goes on using it for later
    // starts and stops.
    std::unique_ptr<AudioRecordingService> make(DictationAudioInput &input)
    {
        return std::make_unique<AudioRecordingService>(AudioRecordingCollaborators {
            settings, input, transcriber, assistant, desktop, history, corrections, click, texts, clock, fastTimers});
    }

    // True when a recording runs afterwards, false when the start was refused, failed or was ended
    // before the microphone answered.
    bool start() { return awaitTask(service->startRecording()); }

    // Whether every timer of the service has stopped, as it must once the service is idle.
    bool timersStopped() const
    {
        // Finds the timers through the QObject tree, so a timer that is not a child of the service
        // would go unnoticed. Looking at their state is stricter than waiting for signals: a
        // running timer of 20 ms may simply not be due yet when the events are processed.
        return std::ranges::none_of(service->findChildren<QTimer *>(), &QTimer::isActive);
    }

    // Waits for several ticks of the elapsed time while recording. The live check runs at the same
    // period, so a check that was still due has had its turn by then.
    void waitForSeveralTicks()
    {
        // The spy counts changed signals, whatever caused them; at 20 ms a tick, ten of them take
        // about 200 ms. A failed ASSERT leaves only this helper and not the test, so the caller's
        // checks still run.
        QSignalSpy ticks(service.get(), &AudioRecordingService::changed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 10; }));
    }
    // While placeholders remain to be filled, a stop acts as an advance and the recording can go
    // on, so a test must not take it for the end.
    void stop() { awaitTask(service->stopRecording()); }

    // A start, `bytes` of audio over `durationMs`, a stop; the speech server hears `transcript`.
    void dictate(const QString &transcript, qsizetype bytes = 32000, qint64 durationMs = 1000)
    {
        // Queues the transcript before the recording ends, since stop() already waits for the
        // transcription. The number of bytes and the duration are independent: the manual clock
        // alone sets the duration that the history row gets. A dictation that does not reach the
        // transcriber leaves its answer queued, and the next one would then hear it.
        transcriber.answers << transcript;
        ASSERT_TRUE(start());
        microphone.feed(pcm(bytes));
        clock.advance(std::chrono::milliseconds(durationMs));
        stop();
        QCoreApplication::processEvents(); // the audio file is written after the delivery
    }

    // Leaves `text` in the editable preview, as an earlier dictation does, and forgets what that
    // dictation did.
    void givePreviewText(const QString &text)
    {
        if (text.isEmpty())
            return;
        // The whole preference set is saved and put back, because the text stays in the preview
        // only when that is editable, whatever the test itself has set. The microphone's log is
        // not cleared here: the start and stop of this preparatory dictation remain in it.
        const DictationPreferences saved = settings.values;
        settings.values.editableDictationPopupEnabled = true;
        dictate(text);
        settings.values = saved;
        ASSERT_EQ(service->previewText(), text);
        history.rows.clear();
        history.audio.clear();
        desktop.log.clear();
        transcriber.wavs.clear();
    }

    bool idle() const { return !service->isRecording() && !service->isProcessing(); }

    // Dictates the trigger of a snippet with `text`, so that its placeholders are being filled.
    void dictateTemplate(const QString &text)
    {
        // Replaces the snippets by a single one. The dictation of its trigger ends as usual, then
        // the service starts a second recording by itself for the first placeholder. The check
        // makes sure that it runs, as the tests go on feeding audio at once. All this needs the
        // editable preview, which is on by default.
        settings.values.dictationTextSnippets = {{u"4"_s, u"Vorlage"_s, text}};
        dictate(u"Vorlage"_s);
        ASSERT_TRUE(service->isRecording());
    }

    // Fills the active placeholder with "eins", heard in 3200 bytes of audio.
    void fillPlaceholderWithOne()
    {
        transcriber.answers << u"eins"_s;
        microphone.feed(pcm(3200, 1));
        awaitTask(service->advancePlaceholder());
    }

    // A new service and the default settings with the test's snippets and without the editable
    // preview, changed by `configure`; the desktop has done nothing yet.
    void startAfresh(const std::function<void(DictationPreferences &)> &configure)
    {
        // The order matters: the settings are rebuilt first and configure runs last, so it can
        // switch on what is switched off here. The other fakes keep their rows, calls and
        // failures, which the caller clears where it needs to.
        service = make(microphone);
        desktop.log.clear();
        settings.values = DictationPreferences();
        settings.values.dictationTextSnippets = snippets;
        settings.values.editableDictationPopupEnabled = false;
        configure(settings.values);
    }
};

TEST_F(AudioRecordingServiceTest, AStartOpensThePreviewAndClicksAsSet)
{
    struct Case {
        bool showPreview;
        bool editablePreview;
        bool cues;
        bool visible;
    };
    const Case cases[] = {
        {true, false, true, true},
        {false, true, false, true},
        {false, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.showPreview << c.editablePreview << c.cues);
        service = make(microphone);
        microphone.log.clear();
        click.plays = 0;
        settings.values.showTranscriptionPreview = c.showPreview;
        settings.values.editableDictationPopupEnabled = c.editablePreview;
        settings.values.audioCuesEnabled = c.cues;
        settings.values.selectedMicDeviceId = u"3"_s;

        ASSERT_TRUE(start());
        EXPECT_TRUE(service->isRecording());
        EXPECT_EQ(service->previewVisible(), c.visible);
        EXPECT_EQ(service->previewPhase(), PreviewPhase::listening);
        EXPECT_EQ(microphone.log, QStringList {u"start 3"_s});
        EXPECT_EQ(click.plays, c.cues ? 1 : 0);

        EXPECT_FALSE(start()) << "a second start while recording is refused";
        EXPECT_EQ(microphone.count(u"start 3"_s), 1);
        awaitTask(service->cancelRecording());
    }
}

// The floating icon follows the announcement; the click (whose first play loads Qt Multimedia)
// must not hold it up.
TEST_F(AudioRecordingServiceTest, AStartAnnouncesTheRecordingBeforeItClicks)
{
    settings.values.audioCuesEnabled = true;
    QStringList order;
    // The connection must exist before the start, or the first announcement would be missed. Both
    // lambdas write into the same list, which gives one order across two different sources.
    QObject::connect(service.get(), &AudioRecordingService::changed, service.get(), [&] {
        order << (service->isRecording() ? u"recording announced"_s : u"idle announced"_s);
    });
    click.onPlay = [&] { order << u"click"_s; };

    ASSERT_TRUE(start());
    ASSERT_GE(order.size(), 2);
    EXPECT_EQ(order.mid(0, 2), (QStringList {u"recording announced"_s, u"click"_s}))
        << order.join(u", "_s).toStdString();
    // Stops the ticking while order still exists, as the connected lambda writes to it by
    // reference.
    awaitTask(service->cancelRecording());
}

TEST_F(AudioRecordingServiceTest, AFailedCaptureStartShowsItsTextAndLeavesTheServiceIdle)
{
    struct Case {
        const char *name;
        std::exception_ptr failure;
        QString message;
        QString earlierText;
    };
    // One failure is the capture's own exception type and the other a plain runtime error; both
    // must end in the same state with their own message. Nothing was recorded, so the message
    // stands without the sentence about the history.
    const Case cases[] = {
        {"permission denied", failure(MicrophoneCaptureException(u"Kein Zugriff auf das Mikrofon."_s, true)),
         u"Kein Zugriff auf das Mikrofon."_s, u""_s},
        {"no capture at all", failure(std::runtime_error("ffmpeg konnte nicht starten")),
         u"ffmpeg konnte nicht starten"_s, u"Vorher diktiert"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service = make(microphone);
        // The failure of the row before is still set and would also hit the preparatory dictation
        // in givePreviewText, so it is removed first and the new one is set afterwards.
        microphone.startFailure = nullptr;
        givePreviewText(c.earlierText);
        microphone.startFailure = c.failure;

        EXPECT_FALSE(start());
        EXPECT_TRUE(idle());
        EXPECT_EQ(service->previewError(), c.message);
        EXPECT_TRUE(service->dictationFailed());
        EXPECT_TRUE(service->previewVisible()) << "the preview stays open with the failure";
        EXPECT_EQ(service->previewText(), c.earlierText);
        EXPECT_EQ(service->previewPhase(), PreviewPhase::finalResult);
        EXPECT_TRUE(history.rows.isEmpty()) << "nothing was recorded";
        // The spy starts after the failure has been announced, so a signal it counts would come
        // from a timer still running.
        QSignalSpy changed(service.get(), &AudioRecordingService::changed);
        EXPECT_TRUE(timersStopped());
        QCoreApplication::processEvents();
        EXPECT_EQ(changed.count(), 0) << "no timer runs";
    }
}

// A stop or a cancel while the host has not yet answered the start: the host capture is
// stopped once, no timer is left running, and the audio that came before the stop counts.
TEST_F(AudioRecordingServiceTest, AQuickTapTapStopsTheHostCaptureOnceAndKeepsTheEarlyAudio)
{
    struct Case {
        const char *name;
        bool cancel;
    };
    for (const Case c : {Case {"stop", false}, Case {"cancel", true}}) {
        SCOPED_TRACE(c.name);
        // Builds the real capture chain on a fake host instead of using FakeMicrophone, since the
        // case lies between the start call and the host's answer. The program capture gets a path
        // that does not exist, so the audio has to come from the host.
        halvix::BinaryMessenger messenger;
        testsupport::FakeHostMicrophone host(&messenger);
        testsupport::Latch startAnswer;
        host.holdStarts(&startAnswer);
        const QByteArray early = pcm(6400, 3);
        // The host delivers this audio before it answers the start. It must reach the
        // transcription although the service has not yet been told that the capture runs.
        host.setEarlyAudio(early);
        const HostMessengerBinding binding(&messenger);
        MethodChannelMicrophoneCapture channel(binding);
        CaptureProgram program([] { return u"/nonexistent/ffmpeg"_s; });
        DictationMicrophone dictationMicrophone(channel, program);
        MicrophoneAudioInput input(dictationMicrophone);
        service = make(input);
        transcriber.wavs.clear();

        const SharedTask<bool> starting = running(service->startRecording());
        // Waits until the start is really held at the host, so that the stop or cancel falls
        // between the call and its answer. The ending is awaited only after the release further
        // down, because it may need that answer in order to finish.
        ASSERT_TRUE(QTest::qWaitFor([&] { return startAnswer.waiting() == 1; }));
        const SharedTask<> ending = running(c.cancel ? service->cancelRecording() : service->stopRecording());
        EXPECT_FALSE(service->isRecording());
        startAnswer.release();
        awaitTask(outcomeOf(ending));
        // The start reports false although the host accepted it, because the recording had been
        // ended by the time the answer came.
        EXPECT_FALSE(awaitTask(outcomeOf(starting)));

        // One stop and no more: without it the host would go on capturing, and a second would mean
        // that both the start and the ending tried to stop it.
        EXPECT_EQ(host.calls(), (QStringList {u"start"_s, u"stop"_s}));
        EXPECT_TRUE(idle());
        if (c.cancel) {
            EXPECT_TRUE(transcriber.wavs.isEmpty());
        } else {
            ASSERT_EQ(transcriber.wavs.size(), 1);
            EXPECT_EQ(transcriber.wavs.first(), wavOf(early));
            EXPECT_EQ(service->previewText(), u"Diktierter Text"_s);
        }
        QSignalSpy changed(service.get(), &AudioRecordingService::changed);
        EXPECT_TRUE(timersStopped());
        QCoreApplication::processEvents();
        EXPECT_EQ(changed.count(), 0) << "no timer runs";
        EXPECT_EQ(service->elapsedMs(), 0);

        host.holdStarts(nullptr);
        EXPECT_TRUE(start()) << "the next dictation starts";
        awaitTask(service->cancelRecording());
        // The service refers to the input built inside this loop body, so it has to go before
        // those objects do. The next round makes a new one.
        service.reset();
    }
}

TEST_F(AudioRecordingServiceTest, LessThanTwoBytesOfAudioDeliversNothing)
{
    struct Case {
        qsizetype bytes;
        QString earlierText;
    };
    // Below two bytes there is no WAV and so nothing to transcribe. The rows with an earlier text
    // show that the empty dictation brings it back as a finished result, while without one the
    // preview closes.
    const Case cases[] = {{0, u""_s}, {1, u""_s}, {0, u"Vorher diktiert"_s}, {1, u"Vorher diktiert"_s}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes after \"" << c.earlierText.toStdString() << '"');
        service = make(microphone);
        givePreviewText(c.earlierText);

        dictate(u"nie gehört"_s, c.bytes);

        EXPECT_TRUE(transcriber.wavs.isEmpty()) << "no WAV, and the live transcript is empty";
        EXPECT_TRUE(history.rows.isEmpty());
        EXPECT_TRUE(desktop.log.isEmpty());
        EXPECT_TRUE(idle());
        EXPECT_EQ(service->previewError(), std::nullopt);
        EXPECT_EQ(service->previewText(), c.earlierText);
        EXPECT_EQ(service->previewVisible(), !c.earlierText.isEmpty());
        if (!c.earlierText.isEmpty()) {
            EXPECT_EQ(service->previewPhase(), PreviewPhase::finalResult);
        }
        // The answer "nie gehört" was not fetched. Left in the queue, it would answer the
        // dictation inside the next givePreviewText, whose check of the preview text would then
        // fail.
        transcriber.answers.clear();
    }
}

// The tests run in a fixed order: a snippet with placeholders at the start, a snippet as the
// whole utterance, an instruction to the assistant, a plain dictation.
TEST_F(AudioRecordingServiceTest, EachUtteranceTakesItsRoute)
{
    struct Case {
        const char *name;
        QString utterance;
        std::function<void(DictationPreferences &)> configure;
        // The history row: provider, text, raw text (none: no row).
        std::optional<QString> provider;
        QString rowText;
        bool audioStored;
        QStringList delivered; // what the desktop was asked to do
        QString previewText; // empty: the preview is closed
        int assistantCalls;
        bool recordsAgain; // a new recording for the placeholders
    };
    const QString plain = u"Der Patient klagt über Husten."_s;
    const QString answer = u"Die Antwort des Assistenten."_s;
    const QString instruction = u"Hey Halvix, fasse den Befund zusammen"_s;
    const auto none = [](DictationPreferences &) {};
    // Several utterances sit between two routes. "Halvix, Gruß!" begins like an instruction but is
    // a whole snippet trigger, and snippets are tested first; "mfg." shows that case and
    // punctuation do not count. The assistant's answer goes to the clipboard and is not pasted. A
    // snippet with placeholders needs the editable preview: without it "Befund Knie rechts" falls
    // through to plain dictation.
    const Case cases[] = {
        {"plain dictation, pasted", plain, none, u"local-whisper"_s, plain, true, {u"paste "_s + plain + u" keep"_s},
         u""_s, 0, false},
        {"plain dictation, pasted, the clipboard restored", plain,
         [](DictationPreferences &p) { p.keepTranscriptionInClipboard = false; }, u"local-whisper"_s, plain, true,
         {u"paste "_s + plain + u" restore"_s}, u""_s, 0, false},
        {"plain dictation, cleaned up, to the clipboard", plain,
         [](DictationPreferences &p) {
             p.useCleanupModel = true;
             p.autoPasteEnabled = false;
         },
         u"local-whisper"_s, u"Bereinigter Text."_s, true, {u"clipboard Bereinigter Text."_s}, u""_s, 1, false},
        {"plain dictation into the editable preview", plain,
         [](DictationPreferences &p) { p.editableDictationPopupEnabled = true; }, u"local-whisper"_s, plain, true,
         {u"clipboard "_s + plain}, plain, 0, false},
        {"whole-utterance snippet", u"mfg."_s, none, u"snippet"_s, u"Mit freundlichen Grüßen"_s, false,
         {u"paste Mit freundlichen Grüßen keep"_s}, u""_s, 0, false},
        {"a snippet trigger beginning with the agent's name", u"Halvix, Gruß!"_s, none, u"snippet"_s,
         u"Viele Grüße vom Assistenten"_s, false, {u"paste Viele Grüße vom Assistenten keep"_s}, u""_s, 0, false},
        {"whole-utterance snippet into the editable preview", u"MfG"_s,
         [](DictationPreferences &p) { p.editableDictationPopupEnabled = true; }, u"snippet"_s,
         u"Mit freundlichen Grüßen"_s, false, {u"clipboard Mit freundlichen Grüßen"_s}, u"Mit freundlichen Grüßen"_s,
         0, false},
        {"instruction to the assistant", instruction, none, u"local-agent"_s, answer, false, {u"clipboard "_s + answer},
         u""_s, 1, false},
        {"instruction with the assistant switched off", instruction,
         [](DictationPreferences &p) { p.useDictationAgent = false; }, u"local-whisper"_s, instruction, true,
         {u"paste "_s + instruction + u" keep"_s}, u""_s, 0, false},
        {"snippet with placeholders at the start", u"Befund Knie rechts"_s,
         [](DictationPreferences &p) { p.editableDictationPopupEnabled = true; }, u"snippet"_s,
         u"Knie {Seite}: {Befund}"_s, false, {u"clipboard Knie {Seite}: {Befund}"_s}, u"Knie {Seite}: {Befund}"_s, 0,
         true},
        {"snippet with placeholders without the editable preview", u"Befund Knie rechts"_s, none, u"local-whisper"_s,
         u"Befund Knie rechts"_s, true, {u"paste Befund Knie rechts keep"_s}, u""_s, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh(c.configure);
        history.rows.clear();
        history.audio.clear();
        assistant.calls.clear();
        settings.traces.clear();
        microphone.log.clear();

        dictate(c.utterance);

        ASSERT_EQ(history.rows.size(), 1);
        const NewTranscription &row = history.rows.first();
        EXPECT_EQ(row.provider, c.provider);
        EXPECT_EQ(row.text, c.rowText);
        EXPECT_EQ(row.rawText, c.utterance);
        EXPECT_FALSE(row.hasAudio) << "a row claims audio only once the file is written";
        EXPECT_EQ(row.model, c.provider == u"local-whisper"_s ? std::optional(u"large-v3"_s) : std::nullopt);
        // The row of the template, whose placeholders are still to be filled, has no duration. The
        // others carry the 1000 ms that dictate() put on the clock.
        EXPECT_EQ(row.audioDurationMs, c.recordsAgain ? std::nullopt : std::optional<qint64>(1000));
        EXPECT_EQ(history.audio.size(), c.audioStored ? 1 : 0);
        EXPECT_EQ(desktop.log, c.delivered);
        EXPECT_EQ(service->previewVisible(), !c.previewText.isEmpty());
        if (!c.previewText.isEmpty()) {
            EXPECT_EQ(service->previewText(), c.previewText);
        }
        EXPECT_EQ(assistant.calls.size(), c.assistantCalls);
        EXPECT_EQ(settings.traces.size(), c.provider == u"local-agent"_s ? 1 : 0);
        EXPECT_EQ(microphone.count(u"start 0"_s), c.recordsAgain ? 2 : 1);
        EXPECT_EQ(service->isRecording(), c.recordsAgain);
        EXPECT_FALSE(service->isProcessing());
        EXPECT_EQ(service->previewError(), std::nullopt);
        if (c.recordsAgain)
            awaitTask(service->cancelRecording());
    }
}

// A database that is read-only, full or held by another program must not cost the dictation:
// the text is delivered as usual and the preview says that the history did not keep it.
TEST_F(AudioRecordingServiceTest, AHistoryThatCannotBeWrittenStillDeliversTheTextAndSaysSo)
{
    struct Case {
        const char *name;
        QString utterance;
        std::function<void(DictationPreferences &)> configure;
        QStringList delivered;
        QString previewText; // empty: the preview is closed
    };
    const QString plain = u"Der Patient klagt über Husten."_s;
    const auto none = [](DictationPreferences &) {};
    const Case cases[] = {
        {"pasted", plain, none, {u"paste "_s + plain + u" keep"_s}, u""_s},
        {"to the clipboard", plain, [](DictationPreferences &p) { p.autoPasteEnabled = false; },
         {u"clipboard "_s + plain}, u""_s},
        {"into the editable preview", plain, [](DictationPreferences &p) { p.editableDictationPopupEnabled = true; },
         {u"clipboard "_s + plain}, plain},
        {"a whole-utterance snippet", u"mfg."_s, none, {u"paste Mit freundlichen Grüßen keep"_s}, u""_s},
        {"an instruction to the assistant", u"Hey Halvix, fasse den Befund zusammen"_s, none,
         {u"clipboard Die Antwort des Assistenten."_s}, u""_s},
    };
    history.writeFailure = failure(SqliteError(u"attempt to write a readonly database"_s, 8));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh(c.configure);

        dictate(c.utterance);

        EXPECT_EQ(desktop.log, c.delivered);
        EXPECT_EQ(service->previewVisible(), !c.previewText.isEmpty());
        if (!c.previewText.isEmpty()) {
            EXPECT_EQ(service->previewText(), c.previewText);
        }
        // The notice is set in the rows with a closed preview too; the delivery and the visibility
        // stay as they are with a working history.
        EXPECT_EQ(service->previewError(),
                  std::optional(u"Das Diktat wurde übernommen, konnte aber nicht im Verlauf gespeichert werden."_s));
        EXPECT_TRUE(history.audio.isEmpty()) << "no row, no audio";
        EXPECT_TRUE(idle());
    }
}

TEST_F(AudioRecordingServiceTest, TheAssistantIsAskedForTheWholeUtteranceAndTheChatGetsTheTrace)
{
    settings.values.editableDictationPopupEnabled = false;
    // Clean-up is on for both dictations, yet the instruction must cost a single call: its answer
    // is not cleaned up afterwards. The name, the dictionary and the interface language differ
    // from the defaults, so a prompt built from the defaults would not compare equal.
    settings.values.useCleanupModel = true;
    settings.values.agentName = u"Nova"_s;
    settings.values.customDictionary = {u"Nova"_s, u"Ibuprofen"_s};
    settings.values.uiLanguage = u"en"_s;
    settings.values.preferredLanguage = u"de"_s;

    dictate(u"Okay Nova: schreibe einen Arztbrief"_s);
    dictate(u"Ibuprofen 400 dreimal täglich"_s);

    ASSERT_EQ(assistant.calls.size(), 2);
    // The model hears the full sentence with the address and is told the name, while the trace for
    // the chat holds the instruction with the address cut off.
    EXPECT_EQ(assistant.calls[0].text, u"Okay Nova: schreibe einen Arztbrief"_s);
    EXPECT_EQ(assistant.calls[0].agentName, u"Nova"_s);
    EXPECT_EQ(assistant.calls[0].systemPrompt, std::nullopt) << "the client chooses the instruction prompt";
    ASSERT_EQ(settings.traces.size(), 1);
    const AiAgentTraceEntry &trace = settings.traces.first();
    EXPECT_EQ(trace.instruction, u"schreibe einen Arztbrief"_s);
    EXPECT_EQ(trace.result, u"Die Antwort des Assistenten."_s);
    EXPECT_EQ(trace.source, u"dictation-command"_s);
    // The clock started at 09:05:03 and the first dictation moved it by 1000 ms; the trace was
    // taken before the second dictation moved it again.
    EXPECT_EQ(trace.timestamp, u"2025-03-02T09:05:04.000"_s);

    EXPECT_EQ(assistant.calls[1].text, u"Ibuprofen 400 dreimal täglich"_s);
    EXPECT_EQ(assistant.calls[1].agentName, std::nullopt);
    // The clean-up brings its own prompt and no agent name, the reverse of the instruction call.
    // The last two arguments are the interface language and then the preferred language, and
    // swapping them would break the comparison.
    EXPECT_EQ(assistant.calls[1].systemPrompt,
              PromptConfig::resolvePrompt(texts, PromptKind::cleanup, u"Nova"_s, {u"Nova"_s, u"Ibuprofen"_s}, u"en"_s, u"de"_s));
    EXPECT_DOUBLE_EQ(assistant.calls[1].temperature, 0.3);
}

TEST_F(AudioRecordingServiceTest, ACleanUpThatFailsOrLeavesNothingKeepsTheTranscript)
{
    settings.values.editableDictationPopupEnabled = false;
    settings.values.useCleanupModel = true;
    // The first round throws; in the second the null pointer means no failure, and the answer
    // consists of blanks. Both lead to the transcript being pasted unchanged.
    const std::exception_ptr failures[] = {failure(ReasoningError(u"Ollama antwortet nicht"_s)), nullptr};
    for (const std::exception_ptr &cleanupFailure : failures) {
        assistant.failure = cleanupFailure;
        assistant.cleanupAnswer = u"  "_s;
        history.rows.clear();
        desktop.log.clear();
        dictate(u"Blutdruck 120 zu 80"_s);
        EXPECT_EQ(desktop.log, QStringList {u"paste Blutdruck 120 zu 80 keep"_s});
        ASSERT_EQ(history.rows.size(), 1);
        EXPECT_EQ(history.rows.first().text, u"Blutdruck 120 zu 80"_s);
        EXPECT_EQ(service->previewError(), std::nullopt) << "a failed clean-up is silent";
    }
}

// An instruction without an answer keeps the dictated words, as dictated, and says why.
TEST_F(AudioRecordingServiceTest, AFailedInstructionKeepsTheDictatedTextAndShowsTheFailure)
{
    const QString utterance = u"Hey Halvix, schreibe einen Brief an Dr. Weber"_s;
    // The same failure with and without the editable preview. The words are on the clipboard and
    // in the history both times; they appear in the preview only when it is editable, while the
    // error opens it in either case. The row is stored as plain speech recognition, because no
    // answer came from the assistant.
    for (const bool editable : {true, false}) {
        SCOPED_TRACE(editable ? "editable preview" : "plain preview");
        service = make(microphone);
        history.rows.clear();
        desktop.log.clear();
        settings.values.editableDictationPopupEnabled = editable;
        assistant.failure = failure(ReasoningError(u"Ollama ist nicht erreichbar"_s));

        dictate(utterance);

        EXPECT_TRUE(idle());
        EXPECT_EQ(service->previewError(), u"Ollama ist nicht erreichbar"_s);
        EXPECT_TRUE(service->previewVisible());
        EXPECT_EQ(service->previewPhase(), PreviewPhase::finalResult);
        EXPECT_EQ(service->previewText(), editable ? utterance : QString());
        EXPECT_EQ(desktop.clipboard, utterance);
        EXPECT_FALSE(desktop.log.join(u'\n').contains(u"paste"_s)) << "nothing is pasted";
        ASSERT_EQ(history.rows.size(), 1);
        EXPECT_EQ(history.rows.first().text, utterance);
        EXPECT_EQ(history.rows.first().rawText, utterance);
        EXPECT_EQ(history.rows.first().provider, u"local-whisper"_s);
        EXPECT_TRUE(settings.traces.isEmpty()) << "the chat gets no answer";
    }
}

TEST_F(AudioRecordingServiceTest, TheHistoryAndTheAudioFollowTheRetentionSettings)
{
    struct Case {
        bool history;
        qint64 retentionDays;
        int rows;
        int audio;
    };
    // Audio needs both settings: a history row to belong to and a retention of more than 0 days.
    // With the history off, 14 days of audio retention store nothing.
    const Case cases[] = {{true, 14, 1, 1}, {true, 0, 1, 0}, {false, 14, 0, 0}};
    settings.values.editableDictationPopupEnabled = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "history " << c.history << ", " << c.retentionDays << " days");
        history.rows.clear();
        history.audio.clear();
        history.audioWritten.clear();
        settings.values.dataRetentionEnabled = c.history;
        settings.values.audioRetentionDays = c.retentionDays;
        // Holds the write of the audio file, so the checks before the release see a finished
        // dictation with the write requested but not done. The latch lives for one round; the
        // pointer to it is replaced in the next round and cleared after the loop.
        testsupport::Latch audioWrite;
        history.audioLatch = &audioWrite;

        dictate(u"Befund unauffällig"_s, 8000, 2500);

        EXPECT_TRUE(idle()) << "the dictation does not wait for the audio file";
        EXPECT_EQ(history.rows.size(), c.rows);
        if (c.rows == 1) {
            EXPECT_FALSE(history.rows.first().hasAudio);
        }
        ASSERT_EQ(history.audio.size(), c.audio);
        EXPECT_TRUE(history.audioWritten.isEmpty());
        audioWrite.release();
        if (c.audio == 1) {
            EXPECT_EQ(history.audio.first().id, 1);
            EXPECT_EQ(history.audio.first().wav, wavOf(pcm(8000)));
            EXPECT_EQ(history.audio.first().durationMs, 2500);
            EXPECT_EQ(history.audioWritten, QList<qint64> {1});
        }
        EXPECT_EQ(desktop.clipboard, u"Befund unauffällig"_s);
    }
    history.audioLatch = nullptr;
}

TEST_F(AudioRecordingServiceTest, ACancelDuringTheTranscriptionDropsItsResult)
{
    for (const QString &earlierText : {u""_s, u"Vorher diktiert"_s}) {
        SCOPED_TRACE(earlierText.toStdString());
        service = make(microphone);
        givePreviewText(earlierText);
        testsupport::Latch transcription;
        transcriber.latch = &transcription;

        ASSERT_TRUE(start());
        microphone.feed(pcm(16000));
        const SharedTask<> stopping = running(service->stopRecording());
        ASSERT_EQ(transcriber.wavs.size(), 1);
        EXPECT_TRUE(service->isProcessing());
        // The cancel does not wait for the pending transcription: it returns and leaves the
        // service idle while the latch is still closed.
        awaitTask(service->cancelRecording());
        EXPECT_TRUE(idle());
        // The answer now arrives for a dictation that was cancelled. It must not be stored,
        // delivered or shown, and an earlier text remains a finished result.
        transcription.release();
        awaitTask(outcomeOf(stopping));
        transcriber.latch = nullptr;

        EXPECT_TRUE(idle());
        EXPECT_TRUE(history.rows.isEmpty());
        EXPECT_TRUE(desktop.log.isEmpty());
        EXPECT_EQ(service->previewText(), earlierText);
        EXPECT_EQ(service->previewVisible(), !earlierText.isEmpty());
        if (!earlierText.isEmpty()) {
            EXPECT_EQ(service->previewPhase(), PreviewPhase::finalResult);
        }
    }
}

TEST_F(AudioRecordingServiceTest, ACancelAlwaysEndsIdleAndTheNextDictationStarts)
{
    struct Case {
        const char *name;
        std::function<void(AudioRecordingServiceTest &, testsupport::Latch &)> during;
    };
    // The first row fails when the running capture is stopped, the second when a start that was
    // already cancelled comes back with an error. Neither failure may surface from the cancel, or
    // awaitTask would throw it here.
    const Case cases[] = {
        {"the capture stop fails",
         [](AudioRecordingServiceTest &t, testsupport::Latch &) {
             ASSERT_TRUE(t.start());
             t.microphone.stopFailure = failure(std::runtime_error("stop failed"));
             awaitTask(t.service->cancelRecording());
         }},
        {"the pending capture start fails",
         [](AudioRecordingServiceTest &t, testsupport::Latch &startAnswer) {
             t.microphone.startLatch = &startAnswer;
             const SharedTask<bool> starting = running(t.service->startRecording());
             const SharedTask<> cancelling = running(t.service->cancelRecording());
             t.microphone.startFailure = failure(std::runtime_error("start failed"));
             startAnswer.release();
             awaitTask(outcomeOf(cancelling));
             EXPECT_FALSE(awaitTask(outcomeOf(starting)));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service = make(microphone);
        testsupport::Latch startAnswer;
        c.during(*this, startAnswer);
        EXPECT_TRUE(idle());
        EXPECT_FALSE(service->previewVisible());

        // The latch and the failures belong to this row. startLatch in particular points to a
        // local of the loop body and must be gone before the next start.
        microphone.startLatch = nullptr;
        microphone.startFailure = nullptr;
        microphone.stopFailure = nullptr;
        history.rows.clear();
        dictate(u"Neues Diktat"_s);
        EXPECT_EQ(history.rows.size(), 1) << "the next dictation runs";
        EXPECT_TRUE(idle());
    }
}

TEST_F(AudioRecordingServiceTest, AFailureWhileStoppingIsShownAndTheServiceReturnsToIdle)
{
    struct Case {
        const char *name;
        std::function<void(AudioRecordingServiceTest &)> arrange;
        QString message;
    };
    const Case cases[] = {
        {"the transcription fails",
         [](AudioRecordingServiceTest &t) {
             t.transcriber.failure = failure(TranscriptionException(u"Spracherkennung nicht erreichbar"_s));
         },
         u"Spracherkennung nicht erreichbar"_s},
        {"the capture stop fails",
         [](AudioRecordingServiceTest &t) { t.microphone.stopFailure = failure(std::runtime_error("Mikrofon hängt")); },
         u"Mikrofon hängt"_s},
    };
    for (const Case &c : cases) {
        for (const QString &earlierText : {u""_s, u"Vorher diktiert"_s}) {
            SCOPED_TRACE(testing::Message() << c.name << ", \"" << earlierText.toStdString() << '"');
            service = make(microphone);
            // stopFailure stays set until it is cleared, and would break the dictation in
            // givePreviewText. The transcriber's failure needs no such line: it applies to a
            // single transcription.
            microphone.stopFailure = nullptr;
            givePreviewText(earlierText);
            c.arrange(*this);

            dictate(u"geht verloren"_s);

            EXPECT_TRUE(idle());
            EXPECT_EQ(service->previewError(), c.message + recordingKept);
            EXPECT_TRUE(service->dictationFailed());
            EXPECT_TRUE(service->previewVisible()) << "the preview stays open with the failure";
            EXPECT_EQ(service->previewText(), earlierText);
            // Although the transcription or the stop failed, the audio captured before it is
            // stored, with a row whose text names the reason.
            ASSERT_EQ(history.rows.size(), 1) << "the recording is kept with the failure";
            EXPECT_EQ(history.rows.first().text, u"Diktat fehlgeschlagen: "_s + c.message);
            ASSERT_EQ(history.audio.size(), 1);
            EXPECT_EQ(history.audio.first().wav, wavOf(pcm(32000)));
            EXPECT_TRUE(desktop.log.isEmpty());
            // A failed dictation can leave its answer in the queue, and it must not reach the next
            // round.
            transcriber.answers.clear();
            history.rows.clear();
            history.audio.clear();
        }
    }
}

TEST_F(AudioRecordingServiceTest, ALostCaptureLeavesTheServiceIdleAndTheNextToggleRecordsAnew)
{
    for (const QString &earlierText : {u""_s, u"Vorher diktiert"_s}) {
        SCOPED_TRACE(earlierText.toStdString());
        service = make(microphone);
        microphone.log.clear();
        givePreviewText(earlierText);
        // Removes the start and stop of the preparatory dictation, which takes place in one of the
        // two rounds only. The count of starts further down is then 2 in both: the lost recording
        // and the new one.
        microphone.log.clear();

        ASSERT_TRUE(start());
        microphone.feed(pcm(9600, 5));
        // The loss takes effect within the call: the service is idle on the next line. The audio
        // file follows when the events are processed, so the history is checked after that.
        microphone.lose(lostMessage);

        EXPECT_TRUE(idle());
        EXPECT_EQ(service->previewError(), lostMessage + recordingKept);
        EXPECT_TRUE(service->previewVisible()) << "the preview stays open with the loss";
        EXPECT_TRUE(transcriber.wavs.isEmpty()) << "the lost recording is not transcribed";
        QCoreApplication::processEvents();
        ASSERT_EQ(history.audio.size(), 1) << "the lost recording is kept";
        EXPECT_EQ(history.audio.first().wav, wavOf(pcm(9600, 5)));
        history.rows.clear();
        history.audio.clear();
        QSignalSpy changed(service.get(), &AudioRecordingService::changed);
        EXPECT_TRUE(timersStopped());
        QCoreApplication::processEvents();
        EXPECT_EQ(changed.count(), 0) << "no timer runs";

        awaitTask(service->toggleRecording());
        EXPECT_TRUE(service->isRecording());
        EXPECT_EQ(service->previewError(), std::nullopt);
        microphone.feed(pcm(3200, 9));
        awaitTask(service->toggleRecording());
        EXPECT_EQ(microphone.log.count(u"start 0"_s), 2);
        ASSERT_EQ(transcriber.wavs.size(), 1);
        EXPECT_EQ(transcriber.wavs.first(), wavOf(pcm(3200, 9))) << "only the new recording's audio";
        transcriber.wavs.clear();
    }
}

// No microphone, no speech recognition, a microphone that goes away: the reason stays on screen
// until the preview is closed, also where the settings show no preview, in the interface's
// language, and what was recorded is kept in the history with the reason.
TEST_F(AudioRecordingServiceTest, AFailedDictationStaysOnScreenAndKeepsItsRecordingWithTheReason)
{
    struct Case {
        const char *name;
        std::function<void(AudioRecordingServiceTest &)> arrange; // before the recording
        std::function<void(AudioRecordingServiceTest &)> end; // after 1 s of audio
        QString reason;
    };
    const QString unreachable = u"Whisper-Server unter http://127.0.0.1:8181 nicht erreichbar: Verbindung verweigert"_s;
    // The rows differ in where the dictation breaks: at the transcription, during the recording,
    // or at the stop of the capture. Two of the failures can be arranged before the start, while
    // the loss has to happen during the recording, hence the two functions.
    const Case cases[] = {
        {"the speech recognition fails",
         [&](AudioRecordingServiceTest &t) { t.transcriber.failure = failure(TranscriptionException(unreachable)); },
         [](AudioRecordingServiceTest &t) { t.stop(); }, unreachable},
        {"the microphone goes away", [](AudioRecordingServiceTest &) {},
         [](AudioRecordingServiceTest &t) { t.microphone.lose(lostMessage); }, lostMessage},
        {"the capture cannot be stopped",
         [](AudioRecordingServiceTest &t) { t.microphone.stopFailure = failure(std::runtime_error("Mikrofon hängt")); },
         [](AudioRecordingServiceTest &t) { t.stop(); }, u"Mikrofon hängt"_s},
    };
    // The reason itself is not translated; the lead of the entry and the closing sentence follow
    // the interface's language. With the history off both stay empty, because nothing is kept and
    // the message must not say otherwise.
    const struct {
        const char *name;
        QString locale;
        bool history;
        QString entryLead;
        QString keptSentence;
    } settingsCases[] = {
        {"German", u"de"_s, true, u"Diktat fehlgeschlagen: "_s, recordingKept},
        {"English", u"en"_s, true, u"Dictation failed: "_s, u" The recording is kept in the history."_s},
        {"history off", u"de"_s, false, {}, {}},
    };
    for (const Case &c : cases) {
        for (const auto &setting : settingsCases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << setting.name);
            startAfresh([&](DictationPreferences &values) {
                values.showTranscriptionPreview = false;
                values.dataRetentionEnabled = setting.history;
                // Zero days keep no audio of an ordinary dictation. The recording of a failed one
                // is stored all the same, as there is no text of it.
                values.audioRetentionDays = 0;
                values.whisperModel = u"small"_s;
            });
            awaitTask(texts.setLocale(setting.locale));
            history.rows.clear();
            history.audio.clear();
            microphone.stopFailure = nullptr;
            c.arrange(*this);

            ASSERT_TRUE(start());
            EXPECT_FALSE(service->previewVisible()) << "the settings show no preview while recording";
            microphone.feed(pcm(16000, 3));
            clock.advance(std::chrono::milliseconds(1000));
            c.end(*this);
            QCoreApplication::processEvents();

            EXPECT_TRUE(idle());
            EXPECT_TRUE(service->dictationFailed());
            EXPECT_TRUE(service->previewVisible());
            EXPECT_EQ(service->previewPhase(), PreviewPhase::finalResult);
            EXPECT_EQ(service->previewError(), c.reason + setting.keptSentence);
            EXPECT_TRUE(desktop.log.isEmpty()) << "nothing is pasted";
            if (setting.history) {
                ASSERT_EQ(history.rows.size(), 1);
                const NewTranscription &row = history.rows.first();
                EXPECT_EQ(row.text, setting.entryLead + c.reason);
                EXPECT_EQ(row.provider, u"dictation-failed"_s);
                EXPECT_EQ(row.audioDurationMs, 1000);
                EXPECT_FALSE(row.hasAudio) << "the row claims its audio once the file is written";
                EXPECT_EQ(row.model, u"small"_s);
                ASSERT_EQ(history.audio.size(), 1) << "kept although no dictation audio is kept";
                EXPECT_EQ(history.audio.first().id, 1);
                EXPECT_EQ(history.audio.first().wav, wavOf(pcm(16000, 3)));
                EXPECT_EQ(history.audio.first().durationMs, 1000);
            } else {
                EXPECT_TRUE(history.rows.isEmpty());
                EXPECT_TRUE(history.audio.isEmpty());
            }

            // Closing the preview clears the failure as well, so neither the error nor
            // dictationFailed() lingers into the next dictation.
            service->hidePreview();
            EXPECT_FALSE(service->previewVisible());
            EXPECT_FALSE(service->dictationFailed());
            EXPECT_EQ(service->previewError(), std::nullopt);
            microphone.stopFailure = nullptr;
            ASSERT_TRUE(start()) << "the next dictation starts";
            EXPECT_FALSE(service->dictationFailed());
            awaitTask(service->cancelRecording());
        }
    }
    awaitTask(texts.setLocale(u"de"_s));
}

// A failure after the text was routed keeps what the route stored, and still says why.
TEST_F(AudioRecordingServiceTest, AFailedPasteAfterTheRoutingStoresTheRecordingOnlyOnce)
{
    // Here the transcription succeeded and the row was written before the paste threw. The error
    // therefore shows the bare reason, and the row holds the dictated text; a second row for the
    // failure would store the recording twice.
    startAfresh([](DictationPreferences &values) { values.autoPasteEnabled = true; });
    desktop.pasteFailure = failure(std::runtime_error("xdotool fehlt"));

    dictate(u"Befund unauffällig"_s);

    EXPECT_TRUE(idle());
    EXPECT_TRUE(service->dictationFailed());
    EXPECT_TRUE(service->previewVisible());
    EXPECT_EQ(service->previewError(), u"xdotool fehlt"_s);
    ASSERT_EQ(history.rows.size(), 1);
    EXPECT_EQ(history.rows.first().text, u"Befund unauffällig"_s);
    EXPECT_EQ(history.audio.size(), 1);
}

TEST_F(AudioRecordingServiceTest, StartsAreRefusedWhileStartingOrProcessing)
{
    // The first half holds the microphone's answer, the second the transcription. Both waits must
    // refuse another start without asking the microphone, which is why the count at the end is
    // still 1.
    testsupport::Latch startAnswer;
    microphone.startLatch = &startAnswer;
    const SharedTask<bool> starting = running(service->startRecording());
    EXPECT_FALSE(start()) << "a start is in progress";
    startAnswer.release();
    EXPECT_TRUE(awaitTask(outcomeOf(starting)));

    testsupport::Latch transcription;
    transcriber.latch = &transcription;
    microphone.feed(pcm(3200));
    const SharedTask<> stopping = running(service->stopRecording());
    EXPECT_FALSE(start());
    // The toggle returns at once although the transcription is held; if it waited for the stop,
    // this line would not end, as the latch is released after it.
    awaitTask(service->toggleRecording());
    EXPECT_EQ(microphone.count(u"start 0"_s), 1) << "a toggle while processing does nothing";
    transcription.release();
    awaitTask(outcomeOf(stopping));
    EXPECT_TRUE(idle());
}

TEST(DictationTimersTest, TheProgramTicksEvery200MsAndChecksLiveEvery900Ms)
{
    const DictationTimers timers;
    EXPECT_EQ(timers.elapsedTimeTick, std::chrono::milliseconds(200));
    EXPECT_EQ(timers.liveCheckPeriod, std::chrono::milliseconds(900));
}

TEST_F(AudioRecordingServiceTest, TheElapsedTimeTicksOnlyWhileRecording)
{
    ASSERT_TRUE(start());
    QSignalSpy changed(service.get(), &AudioRecordingService::changed);
    // The clock jumps by 1234 ms in one step, but elapsedMs() takes the new time over at a tick.
    // That makes the wait below a wait for a real timer event.
    clock.advance(std::chrono::milliseconds(1234));
    QElapsedTimer waited;
    waited.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->elapsedMs() == 1234; }));
    // A quarter of the period is allowed for, since waited starts after the timer did and timers
    // may fire a little early. With a period of 20 ms the bound is 15 ms.
    EXPECT_GE(waited.elapsed(), fastTimers.elapsedTimeTick.count() * 3 / 4) << "the first tick comes after one period";
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed.count() >= 3; })) << "it goes on ticking";

    stop();
    changed.clear();
    EXPECT_TRUE(timersStopped());
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
}

// While snippets are defined and the editable preview is on, the recording so far is
// transcribed every 900 ms to hear a snippet's trigger early.
TEST_F(AudioRecordingServiceTest, TheLiveCheckTranscribesTheRecordingSoFar)
{
    struct Case {
        const char *name;
        bool editable;
        QList<DictationTextSnippet> defined;
        int checks;
    };
    // The check needs both snippets and the editable preview; the last two rows take away one
    // each. Their zero means something because the wait further down lasts for several ticks.
    const Case cases[] = {
        {"snippets and the editable preview", true, snippets, 1},
        {"no snippets", true, {}, 0},
        {"no editable preview", false, snippets, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service = make(microphone);
        transcriber.liveWavs.clear();
        settings.values.editableDictationPopupEnabled = c.editable;
        settings.values.dictationTextSnippets = c.defined;
        transcriber.liveAnswer = u"Der Patient"_s;

        ASSERT_TRUE(start());
        // The first piece stays two bytes below the minimum and the second reaches it exactly, so
        // the limit is inclusive and applies to the recording as a whole, not to a single piece.
        microphone.feed(pcm(AudioRecordingService::liveCheckMinBytes - 2));
        microphone.feed(pcm(2));
        if (c.checks == 1) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !transcriber.liveWavs.isEmpty(); }));
        }
        waitForSeveralTicks(); // nothing new was recorded: no second check
        ASSERT_EQ(transcriber.liveWavs.size(), c.checks);
        if (c.checks == 1) {
            EXPECT_EQ(transcriber.liveWavs.first().size(), AudioRecordingService::liveCheckMinBytes + 44);
            EXPECT_EQ(service->partialTranscript(), u"Der Patient"_s);
            EXPECT_EQ(service->previewPhase(), PreviewPhase::live);
        }
        awaitTask(service->cancelRecording());
    }
}

TEST_F(AudioRecordingServiceTest, TheLiveCheckEndsAfterSixSecondsOfAudioOrAFailure)
{
    ASSERT_TRUE(start());
    microphone.feed(pcm(AudioRecordingService::liveCheckMaxBytes + 2));
    waitForSeveralTicks();
    EXPECT_TRUE(transcriber.liveWavs.isEmpty()) << "past 6 s the check stops";
    awaitTask(service->cancelRecording());

    transcriber.liveFailure = failure(TranscriptionException(u"Server weg"_s));
    ASSERT_TRUE(start());
    microphone.feed(pcm(AudioRecordingService::liveCheckMinBytes));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->previewError().has_value(); }));
    EXPECT_EQ(service->previewError(), u"Server weg"_s);
    // New audio would normally lead to another check, so the wait that follows shows that the
    // failure has switched the checks off for this recording.
    microphone.feed(pcm(3200));
    waitForSeveralTicks();
    EXPECT_EQ(transcriber.liveWavs.size(), 1) << "no further checks in this recording";
    EXPECT_TRUE(service->isRecording()) << "the recording goes on";
    awaitTask(service->cancelRecording());
}

TEST_F(AudioRecordingServiceTest, ALiveTranscriptThatArrivesAfterTheStopIsDropped)
{
    testsupport::Latch liveAnswer;
    transcriber.liveLatch = &liveAnswer;
    // This answer is exactly the trigger of a snippet with placeholders. If the late reply were
    // taken, the preview would turn into the template; instead the text from the stop's own
    // transcription stands.
    transcriber.liveAnswer = u"Befund Knie"_s;
    ASSERT_TRUE(start());
    microphone.feed(pcm(AudioRecordingService::liveCheckMinBytes));
    ASSERT_TRUE(QTest::qWaitFor([&] { return liveAnswer.waiting() == 1; }));

    stop();
    // The stop cancels the token of the running check. The reply is let go only after that, so its
    // result has to be dropped as well.
    EXPECT_TRUE(transcriber.liveTokens.first()->isCancelled());
    liveAnswer.release();

    EXPECT_EQ(service->partialTranscript(), QString());
    EXPECT_EQ(service->previewText(), u"Diktierter Text"_s) << "the snippet was not activated";
    EXPECT_TRUE(idle());
}

// A trigger heard live shows the snippet at once; the recording goes on and fills its
// placeholders one after another, the trigger's words stripped from the first value.
TEST_F(AudioRecordingServiceTest, ASnippetHeardLiveIsFilledPlaceholderByPlaceholder)
{
    transcriber.liveAnswer = u"Befund Knie"_s;
    ASSERT_TRUE(start());
    microphone.feed(pcm(AudioRecordingService::liveCheckMinBytes));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->previewText() == u"Knie {Seite}: {Befund}"_s; }));
    EXPECT_TRUE(service->isRecording());
    EXPECT_EQ(service->previewPhase(), PreviewPhase::finalResult);
    ASSERT_EQ(history.rows.size(), 1);
    EXPECT_EQ(history.rows.first().provider, u"snippet"_s);
    EXPECT_EQ(history.rows.first().rawText, u"Befund Knie"_s);

    // The first segment still contains the audio in which the trigger was spoken, so its
    // transcript repeats "Befund Knie:" before the value. Those words are cut off and "links"
    // remains; the size of the first WAV shows that the early audio was included.
    transcriber.answers << u"Befund Knie: links"_s << u"ohne Befund"_s;
    microphone.feed(pcm(3200));
    stop();
    EXPECT_TRUE(service->isRecording()) << "the first of two placeholders keeps the recording going";
    EXPECT_EQ(service->previewText(), u"Knie links: {Befund}"_s);
    // The index counts the placeholders still in the text. With {Seite} filled, {Befund} is the
    // first one left and has index 0.
    EXPECT_EQ(service->activePlaceholderIndex(), 0);
    microphone.feed(pcm(6400));
    stop();

    EXPECT_TRUE(idle());
    EXPECT_EQ(service->previewText(), u"Knie links: ohne Befund"_s);
    ASSERT_EQ(transcriber.wavs.size(), 2);
    EXPECT_EQ(transcriber.wavs[0].size(), AudioRecordingService::liveCheckMinBytes + 3200 + 44);
    EXPECT_EQ(transcriber.wavs[1].size(), 6400 + 44);
    // Filling a placeholder updates the row written for the template instead of adding one. An
    // entry reads id, new text and the transcript of that segment, without the trigger.
    EXPECT_EQ(history.updates,
              (QStringList {u"1: Knie links: {Befund} | links"_s, u"1: Knie links: ohne Befund | ohne Befund"_s}));
    EXPECT_EQ(desktop.clipboard, u"Knie links: ohne Befund"_s);
    // The capture ran through both segments: the first stop only cut off the audio, and the
    // microphone was stopped once at the end.
    EXPECT_EQ(microphone.count(u"stop"_s), 1);
}

// The words after a spoken trigger begin the first value; two quick advances fill the
// placeholders in the order their audio was recorded.
TEST_F(AudioRecordingServiceTest, PlaceholdersFilledByQuickAdvancesKeepTheirOrder)
{
    // The word "rechts" follows the trigger and is held back as the beginning of {Seite}. It joins
    // "oben" from the first segment, which gives "rechts oben" in the end.
    dictate(u"Befund Knie rechts"_s);
    ASSERT_TRUE(service->isRecording());
    EXPECT_EQ(service->previewText(), u"Knie {Seite}: {Befund}"_s);

    testsupport::Latch firstValue;
    transcriber.latch = &firstValue;
    transcriber.answers << u"oben"_s << u"Erguss"_s;
    microphone.feed(pcm(3200, 1));
    // Each advance takes the audio fed so far and leaves what follows to the next segment. The
    // second call, on the last placeholder, ends the recording while neither value is known.
    const SharedTask<> first = running(service->advancePlaceholder());
    microphone.feed(pcm(4800, 2));
    const SharedTask<> second = running(service->advancePlaceholder());
    EXPECT_FALSE(service->isRecording()) << "the advance on the last placeholder ends the recording";
    EXPECT_EQ(transcriber.wavs.size(), 2) << "the second waits for the first";
    firstValue.release();
    awaitTask(outcomeOf(first));
    awaitTask(outcomeOf(second));

    EXPECT_EQ(service->previewText(), u"Knie rechts oben: Erguss"_s);
    ASSERT_EQ(transcriber.wavs.size(), 3);
    EXPECT_EQ(transcriber.wavs[1], wavOf(pcm(3200, 1)));
    EXPECT_EQ(transcriber.wavs[2], wavOf(pcm(4800, 2)));
    EXPECT_TRUE(idle());
}

TEST_F(AudioRecordingServiceTest, AFailedPlaceholderKeepsItsAudioForTheNextAdvance)
{
    settings.values.dictationTextSnippets = {{u"4"_s, u"Vorlage"_s, u"{a}, {b}, {c}"_s}};
    dictate(u"Vorlage"_s);
    transcriber.answers << u"eins"_s;
    microphone.feed(pcm(3200, 1));
    awaitTask(service->advancePlaceholder());
    EXPECT_EQ(service->previewText(), u"eins, {b}, {c}"_s);

    // The failure hits {b} alone. Its audio of 3200 bytes is held, and the next advance sends it
    // joined with the 1600 new bytes, so what was said need not be said again.
    transcriber.failure = failure(TranscriptionException(u"Zeitüberschreitung"_s));
    microphone.feed(pcm(3200, 2));
    awaitTask(service->advancePlaceholder());
    EXPECT_EQ(service->previewError(), u"Zeitüberschreitung"_s);
    EXPECT_EQ(service->previewText(), u"eins, {b}, {c}"_s);
    EXPECT_EQ(service->activePlaceholderIndex(), 0) << "the placeholder stays to be filled";
    EXPECT_TRUE(service->isRecording());

    transcriber.answers << u"zwei"_s;
    microphone.feed(pcm(1600, 3));
    awaitTask(service->advancePlaceholder());
    EXPECT_EQ(service->previewText(), u"eins, zwei, {c}"_s);
    EXPECT_EQ(service->previewError(), std::nullopt);
    EXPECT_EQ(transcriber.wavs.last(), wavOf(pcm(3200, 2) + pcm(1600, 3))) << "held audio first, then the new";
    awaitTask(service->cancelRecording());
}

// A recording that ends without an advance, by a lost capture or a start that failed, keeps
// the placeholder's audio for the next recording.
TEST_F(AudioRecordingServiceTest, APlaceholderKeepsItsAudioWhenTheCaptureEndsEarly)
{
    dictateTemplate(u"{a} und {b}"_s);
    microphone.feed(pcm(3200, 1));
    microphone.lose(lostMessage);
    EXPECT_TRUE(idle());
    // The message comes without the sentence about the history: the audio waits for the
    // placeholder and is not stored as a failed dictation.
    EXPECT_EQ(service->previewError(), lostMessage);

    microphone.startFailure = failure(MicrophoneCaptureException(u"Kein Mikrofon gefunden."_s, false));
    EXPECT_FALSE(start());
    microphone.startFailure = nullptr;
    ASSERT_TRUE(start());
    microphone.feed(pcm(1600, 2));
    transcriber.answers << u"eins"_s;
    awaitTask(service->advancePlaceholder());
    EXPECT_EQ(transcriber.wavs.last(), wavOf(pcm(3200, 1) + pcm(1600, 2)));
    EXPECT_EQ(service->previewText(), u"eins und {b}"_s);
    awaitTask(service->cancelRecording());
}

// Each placeholder's audio is transcribed only once the value before it is filled in, so that
// values land in recording order however fast the advances come.
TEST_F(AudioRecordingServiceTest, APlaceholderIsTranscribedOnlyOnceTheOneBeforeIsFilledIn)
{
    dictateTemplate(u"{a}, {b}, {c}"_s);
    transcriber.holdReplies = true;

    microphone.feed(pcm(3200, 1));
    const SharedTask<> first = running(service->advancePlaceholder());
    microphone.feed(pcm(4800, 2));
    const SharedTask<> second = running(service->advancePlaceholder());
    // The text is still unfilled here, so the index runs ahead to {c}, number 2 when counting from
    // 0. Once both values are in, {c} is the last placeholder left and the index falls back to 0.
    EXPECT_EQ(service->activePlaceholderIndex(), 2) << "each cut moves on to the next placeholder";
    ASSERT_EQ(transcriber.held.size(), 1U) << "the second segment waits for the first value";
    EXPECT_EQ(transcriber.held[0]->wav, wavOf(pcm(3200, 1)));

    transcriber.held[0]->answer(u"eins"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return transcriber.held.size() == 2; }));
    EXPECT_EQ(service->previewText(), u"eins, {b}, {c}"_s);
    EXPECT_EQ(transcriber.held[1]->wav, wavOf(pcm(4800, 2)));
    // Recording and processing overlap while placeholders are filled, so one of the two flags does
    // not rule out the other.
    EXPECT_TRUE(service->isProcessing());

    transcriber.held[1]->answer(u"zwei"_s);
    awaitTask(outcomeOf(first));
    awaitTask(outcomeOf(second));
    EXPECT_EQ(service->previewText(), u"eins, zwei, {c}"_s);
    EXPECT_EQ(service->activePlaceholderIndex(), 0) << "the one left is active";
    EXPECT_EQ(history.updates, (QStringList {u"1: eins, {b}, {c} | eins"_s, u"1: eins, zwei, {c} | zwei"_s}));
    EXPECT_TRUE(service->isRecording());
    EXPECT_FALSE(service->isProcessing());
    awaitTask(service->cancelRecording());
}

// The advance on the last placeholder has already ended the recording when its transcription
// fails: its audio waits for the next recording, which fills that placeholder, unless the user
// closes the preview.
TEST_F(AudioRecordingServiceTest, TheAudioOfAFailedLastPlaceholderWaitsForTheNextRecording)
{
    struct Case {
        const char *name;
        bool closePreview;
        QByteArray transcribed; // the PCM the next transcription hears
        QString previewText;
    };
    // With the preview open, the held 3200 bytes are sent before the 1600 new ones and the value
    // lands in {b}. Closing the preview gives up both the template and the held audio, so the next
    // recording is an ordinary dictation.
    const Case cases[] = {
        {"the next recording fills it", false, pcm(3200, 2) + pcm(1600, 3), u"eins und zwei"_s},
        {"the preview was closed", true, pcm(1600, 3), u"zwei"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service = make(microphone);
        transcriber.wavs.clear();
        transcriber.held.clear();
        transcriber.holdReplies = false;
        dictateTemplate(u"{a} und {b}"_s);
        fillPlaceholderWithOne();

        transcriber.holdReplies = true;
        microphone.feed(pcm(3200, 2));
        const SharedTask<> last = running(service->advancePlaceholder());
        EXPECT_FALSE(service->isRecording()) << "the recording ends before the transcription";
        ASSERT_EQ(transcriber.held.size(), 1U);
        transcriber.held[0]->fail(failure(TranscriptionException(u"Zeitüberschreitung"_s)));
        awaitTask(outcomeOf(last));
        EXPECT_TRUE(idle());
        EXPECT_EQ(service->previewText(), u"eins und {b}"_s);
        EXPECT_EQ(service->previewError(), u"Zeitüberschreitung"_s);
        EXPECT_EQ(service->activePlaceholderIndex(), 0);

        if (c.closePreview)
            service->hidePreview();
        transcriber.holdReplies = false;
        transcriber.answers << u"zwei"_s;
        ASSERT_TRUE(start());
        microphone.feed(pcm(1600, 3));
        stop();
        EXPECT_TRUE(idle());
        EXPECT_EQ(transcriber.wavs.last(), wavOf(c.transcribed));
        EXPECT_EQ(service->previewText(), c.previewText);
        EXPECT_EQ(service->previewError(), std::nullopt);
    }
}

// A failure with another advance queued holds both segments; the placeholder that failed stays
// active and receives all of that audio, followed by what is recorded next.
TEST_F(AudioRecordingServiceTest, AFailureWithAnAdvanceQueuedHoldsBothSegments)
{
    dictateTemplate(u"{a}, {b}, {c}"_s);
    fillPlaceholderWithOne();

    transcriber.holdReplies = true;
    microphone.feed(pcm(3200, 2));
    const SharedTask<> second = running(service->advancePlaceholder());
    microphone.feed(pcm(4800, 3));
    // {c} is the last placeholder, so this advance also ends the recording. Its segment waits
    // behind the second one and is not sent once that has failed.
    const SharedTask<> third = running(service->advancePlaceholder());
    ASSERT_EQ(transcriber.held.size(), 1U);
    transcriber.held[0]->fail(failure(TranscriptionException(u"Server weg"_s)));
    awaitTask(outcomeOf(second));
    awaitTask(outcomeOf(third));
    EXPECT_EQ(transcriber.held.size(), 1U) << "nothing more is sent while a failure is held";
    EXPECT_EQ(service->previewText(), u"eins, {b}, {c}"_s);
    EXPECT_EQ(service->activePlaceholderIndex(), 0);
    EXPECT_EQ(service->previewError(), u"Server weg"_s);
    EXPECT_TRUE(idle());

    ASSERT_TRUE(start());
    EXPECT_EQ(service->previewPhase(), PreviewPhase::finalResult);
    microphone.feed(pcm(1600, 4));
    const SharedTask<> retry = running(service->advancePlaceholder());
    ASSERT_EQ(transcriber.held.size(), 2U);
    // All three segments go out as one recording in the order they were spoken, 3200, 4800 and
    // 1600 bytes, and become the value of {b}. The segment cut for {c} is part of it, so {c} stays
    // open and the recording goes on.
    EXPECT_EQ(transcriber.held[1]->wav, wavOf(pcm(3200, 2) + pcm(4800, 3) + pcm(1600, 4)));
    transcriber.held[1]->answer(u"zwei"_s);
    awaitTask(outcomeOf(retry));
    EXPECT_EQ(service->previewText(), u"eins, zwei, {c}"_s);
    EXPECT_TRUE(service->isRecording());
    awaitTask(service->cancelRecording());
}

// With the editable preview holding text without placeholders, a further dictation is
// appended, so that dictations gather until the preview is inserted or closed.
TEST_F(AudioRecordingServiceTest, FurtherDictationsGatherInThePreview)
{
    struct Case {
        const char *name;
        QString earlier; // the preview's text as the user left it; empty: no preview
        QString expected;
    };
    // A blank is put in between only when the earlier text does not already end in a blank or a
    // line feed. An earlier text of blanks alone counts as empty and is dropped.
    const Case cases[] = {
        {"after a word", u"Befund"_s, u"Befund unauffällig"_s},
        {"after a blank", u"Befund "_s, u"Befund unauffällig"_s},
        {"after a line feed", u"Befund:\n"_s, u"Befund:\nunauffällig"_s},
        {"after a blank text", u"  "_s, u"unauffällig"_s},
        {"without a preview", u""_s, u"unauffällig"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service = make(microphone);
        if (!c.earlier.isEmpty()) {
            givePreviewText(u"Vorher"_s);
            service->updatePreviewEditableText(c.earlier);
        }
        dictate(u"unauffällig"_s);
        EXPECT_EQ(service->previewText(), c.expected);
        EXPECT_EQ(desktop.clipboard, c.expected);
        EXPECT_TRUE(service->previewVisible());

        corrections.calls.clear();
        corrections.learned.clear();
        // Learning compares against the gathered text as it stood after the last dictation, so a
        // change made to the earlier text before that is no longer counted as a correction.
        service->updatePreviewEditableText(c.expected + u" Ende"_s);
        awaitTask(service->insertFromPreview());
        EXPECT_EQ(corrections.calls, QStringList {c.expected + u" -> "_s + c.expected + u" Ende"_s})
            << "the gathered text is what the system produced";
    }
}

TEST_F(AudioRecordingServiceTest, ChoosingAPlaceholderKeepsTheIndexWithinThePlaceholders)
{
    struct Case {
        QString text;
        int chosen;
        int active;
    };
    // The chosen index is clamped: with three placeholders 99 becomes 2 and -4 becomes 0. Without
    // placeholders the index is 0.
    const Case cases[] = {
        {u"{a} {b} {c}"_s, 99, 2},
        {u"{a} {b} {c}"_s, -4, 0},
        {u"{a} {b} {c}"_s, 1, 1},
        {u"ohne Platzhalter"_s, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text.toStdString() << " " << c.chosen);
        service = make(microphone);
        givePreviewText(c.text);
        const int step = service->placeholderStep();
        service->setActivePlaceholderIndex(c.chosen);
        EXPECT_EQ(service->activePlaceholderIndex(), c.active);
        // The step counts the request and not the change of index, so it grows even where the
        // index was already the same.
        EXPECT_EQ(service->placeholderStep(), step + 1) << "the preview selects the placeholder again";
    }

    service->updatePreviewEditableText(u"{a} {b} {c}"_s);
    service->setActivePlaceholderIndex(2);
    // Stepping wraps around, unlike the direct choice, which stops at the last placeholder: from
    // index 2 of three it goes to 0.
    service->selectNextPlaceholder();
    EXPECT_EQ(service->activePlaceholderIndex(), 0) << "the next after the last is the first";

    ASSERT_TRUE(start());
    // A start with placeholders in the preview records for the active one. Moving the index or
    // editing the text would take the target away from that recording, so both calls are ignored
    // and the step stays as it is.
    const int step = service->placeholderStep();
    service->setActivePlaceholderIndex(99);
    service->updatePreviewEditableText(u"geändert"_s);
    EXPECT_EQ(service->activePlaceholderIndex(), 0) << "ignored while recording";
    EXPECT_EQ(service->placeholderStep(), step);
    EXPECT_EQ(service->previewText(), u"{a} {b} {c}"_s);
    awaitTask(service->cancelRecording());
}

TEST_F(AudioRecordingServiceTest, AnEditKeepsTheActivePlaceholderWithinThoseLeft)
{
    givePreviewText(u"{a} {b} {c}"_s);
    service->setActivePlaceholderIndex(2);
    // The edit removes two of three placeholders, so index 2 points past the end and falls to 0,
    // the only one left.
    service->updatePreviewEditableText(u"eins {b} drei"_s);
    EXPECT_EQ(service->activePlaceholderIndex(), 0);
    EXPECT_EQ(service->previewText(), u"eins {b} drei"_s);
    QCoreApplication::processEvents(); // the clipboard is written without waiting
    EXPECT_EQ(desktop.clipboard, u"eins {b} drei"_s);

    service->clearPreviewText();
    EXPECT_EQ(service->previewText(), QString());
    EXPECT_TRUE(service->previewVisible()) << "clearing leaves the preview open";
    EXPECT_TRUE(awaitTask(service->insertFromPreview()).isEmpty());
    EXPECT_FALSE(desktop.log.join(u'\n').contains(u"paste"_s)) << "an empty preview is not inserted";
}

// The insert pastes the trimmed text, keeps it on the clipboard, updates the history row and
// learns from the user's edits only.
TEST_F(AudioRecordingServiceTest, AnInsertPastesTheTextAndLearnsFromTheEdits)
{
    const QString dictated = u"Der Patient hat Fieber"_s;
    struct Case {
        const char *name;
        std::optional<QString> edit;
        bool autoLearn;
        QStringList calls;
    };
    const QString edited = u"Der Patient hat Fieber, Kalium-Substitution"_s;
    // The edit in the second row has blanks and a line feed around it, while the expected call,
    // row and paste have none: the text is trimmed before it is used. With learning off the edited
    // text is inserted all the same.
    const Case cases[] = {
        {"unchanged", std::nullopt, true, {}},
        {"edited", u"  "_s + edited + u"\n"_s, true, {dictated + u" -> "_s + edited}},
        {"edited, learning off", edited, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service = make(microphone);
        history.updates.clear();
        corrections.calls.clear();
        // The same word is ready in each row, so an empty result shows that learning was not asked
        // at all.
        corrections.learned = {u"Kalium-Substitution"_s};
        settings.values.autoLearnCorrections = c.autoLearn;
        givePreviewText(dictated);
        if (c.edit)
            service->updatePreviewEditableText(*c.edit);
        const QString inserted = c.edit ? edited : dictated;
        desktop.log.clear();

        const QStringList learned = awaitTask(service->insertFromPreview());
        EXPECT_EQ(corrections.calls, c.calls);
        EXPECT_EQ(learned, c.calls.isEmpty() ? QStringList() : corrections.learned);
        // The row is updated even when the text was not changed; the part after the bar is the
        // transcript as dictated.
        EXPECT_EQ(history.updates, QStringList {u"1: "_s + inserted + u" | "_s + dictated});
        EXPECT_EQ(desktop.log, QStringList {u"paste "_s + inserted + u" keep"_s});
        EXPECT_FALSE(service->previewVisible());
        EXPECT_EQ(service->previewText(), QString());
        EXPECT_EQ(service->previewPhase(), PreviewPhase::listening);
        EXPECT_EQ(service->previewError(), std::nullopt);
    }
}

// Nothing is passed off as inserted: the preview shows the text again with the reason, the
// text is on the clipboard, and the words learned are still offered for an undo.
TEST_F(AudioRecordingServiceTest, AFailedPasteKeepsThePreviewOpenWithTheText)
{
    awaitTask(texts.init());
    struct Case {
        const char *name;
        std::exception_ptr failure;
        QString error;
    };
    // A paste can fail in two ways: by reporting that it was not performed, which gets the
    // service's own message, or by throwing, in which case the exception's text is shown. The null
    // pointer selects the first.
    const Case cases[] = {
        {"the paste was not performed", nullptr,
         u"Einfügen nicht möglich: Das Zielfenster ist nicht mehr aktiv. Der Text liegt in der Zwischenablage."_s},
        {"the paste call failed", failure(std::runtime_error("Kanal geschlossen")), u"Kanal geschlossen"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service = make(microphone);
        givePreviewText(u"Der Patient hat Fieber"_s);
        service->updatePreviewEditableText(u"Der Patient hat hohes Fieber"_s);
        corrections.learned = {u"hohes"_s};
        desktop.pasteSucceeds = false;
        desktop.pasteFailure = c.failure;

        EXPECT_EQ(awaitTask(service->insertFromPreview()), QStringList {u"hohes"_s});
        EXPECT_TRUE(service->previewVisible());
        EXPECT_EQ(service->previewText(), u"Der Patient hat hohes Fieber"_s);
        EXPECT_EQ(service->previewPhase(), PreviewPhase::finalResult);
        EXPECT_EQ(service->previewError(), c.error);
        EXPECT_EQ(desktop.clipboard, u"Der Patient hat hohes Fieber"_s);

        desktop.pasteSucceeds = true;
        desktop.pasteFailure = nullptr;
        awaitTask(service->insertFromPreview());
        EXPECT_FALSE(service->previewVisible()) << "a second try inserts";
        EXPECT_EQ(desktop.log.last(), u"paste Der Patient hat hohes Fieber keep"_s);
    }
}

// Learning and the history row come before the paste: when the database fails, nothing is
// pasted and the preview stays as it was.
TEST_F(AudioRecordingServiceTest, ADatabaseFailureEndsTheInsertBeforeThePaste)
{
    struct Case {
        const char *name;
        std::function<void(AudioRecordingServiceTest &)> breakDatabase;
    };
    const Case cases[] = {
        {"learning", [](AudioRecordingServiceTest &t) { t.corrections.failure = failure(SqliteError(u"disk I/O error"_s, 10)); }},
        {"the history row", [](AudioRecordingServiceTest &t) { t.history.writeFailure = failure(SqliteError(u"database or disk is full"_s, 13)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service = make(microphone);
        // Writing to the history is part of givePreviewText as well, so both failures are cleared
        // before it and one is set again afterwards.
        corrections.failure = nullptr;
        history.writeFailure = nullptr;
        givePreviewText(u"Der Patient hat Fieber"_s);
        service->updatePreviewEditableText(u"Der Patient hat Fieber, Ramipril"_s);
        c.breakDatabase(*this);

        // During a dictation a history failure becomes a notice in the preview, but here it
        // reaches the caller as an exception. The service must accept another insert afterwards,
        // which the second call shows.
        EXPECT_THROW(awaitTask(service->insertFromPreview()), SqliteError);
        EXPECT_FALSE(desktop.log.join(u'\n').contains(u"paste"_s));
        EXPECT_TRUE(service->previewVisible());
        EXPECT_EQ(service->previewText(), u"Der Patient hat Fieber, Ramipril"_s);
        EXPECT_EQ(service->previewPhase(), PreviewPhase::finalResult);

        corrections.failure = nullptr;
        history.writeFailure = nullptr;
        awaitTask(service->insertFromPreview());
        EXPECT_EQ(desktop.log.last(), u"paste Der Patient hat Fieber, Ramipril keep"_s) << "the next insert goes through";
    }
}

// While the paste runs, the preview is hidden, a new dictation does not start and a second
// insert does nothing.
TEST_F(AudioRecordingServiceTest, NothingStartsWhileAnInsertPastes)
{
    givePreviewText(u"Der Patient hat Fieber"_s);
    testsupport::Latch pasted;
    desktop.pasteLatch = &pasted;
    const SharedTask<QStringList> inserting = running(service->insertFromPreview());
    EXPECT_FALSE(service->previewVisible());
    EXPECT_FALSE(start());
    // Returns at once with nothing learned. If it waited for the first insert, this line would
    // hang, as the latch is released further down.
    EXPECT_TRUE(awaitTask(service->insertFromPreview()).isEmpty());
    EXPECT_EQ(desktop.log.count(u"paste Der Patient hat Fieber keep"_s), 1);
    pasted.release();
    awaitTask(outcomeOf(inserting));
    EXPECT_EQ(microphone.count(u"start 0"_s), 1) << "only the dictation before";
    EXPECT_TRUE(start()) << "after the paste a dictation starts again";
    awaitTask(service->cancelRecording());
}

TEST_F(AudioRecordingServiceTest, AnInsertNeedsAFinishedResultInTheOpenPreview)
{
    struct Case {
        const char *name;
        std::function<void(AudioRecordingServiceTest &)> arrange;
    };
    // Each row takes away one condition: a finished phase, an open preview, or a text that is more
    // than blanks.
    const Case cases[] = {
        {"while recording", [](AudioRecordingServiceTest &t) { ASSERT_TRUE(t.start()); }},
        {"a closed preview", [](AudioRecordingServiceTest &t) { t.service->hidePreview(); }},
        {"a blank text", [](AudioRecordingServiceTest &t) { t.service->updatePreviewEditableText(u" \n"_s); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service = make(microphone);
        // A start leaves a text with placeholders in the preview, so the first row is refused
        // because of the recording and not for want of a text.
        givePreviewText(u"{Befund}"_s);
        c.arrange(*this);
        EXPECT_TRUE(awaitTask(service->insertFromPreview()).isEmpty());
        EXPECT_TRUE(desktop.log.filter(u"paste"_s).isEmpty());
        awaitTask(service->cancelRecording());
    }
}

// The language model cleans up the preview's text; the insert then learns from its changes as
// well as from the user's.
TEST_F(AudioRecordingServiceTest, ThePostProcessCleansUpThePreviewText)
{
    givePreviewText(u"der patient hat fieber"_s);
    // The blanks and the line feed around the text must not reach the model, and those around its
    // answer must not reach the preview; both are trimmed.
    service->updatePreviewEditableText(u"  der patient hat fieber\n"_s);
    assistant.cleanupAnswer = u"\nDer Patient hat Fieber. "_s;
    QList<PreviewPhase> phases;
    QObject::connect(service.get(), &AudioRecordingService::changed, service.get(),
            [&] { phases << service->previewPhase(); });

    awaitTask(service->runPreviewLlmPostProcess());
    EXPECT_EQ(service->previewText(), u"Der Patient hat Fieber."_s);
    EXPECT_EQ(desktop.clipboard, u"Der Patient hat Fieber."_s);
    EXPECT_EQ(phases, (QList {PreviewPhase::cleanup, PreviewPhase::finalResult}));
    ASSERT_EQ(assistant.calls.size(), 1);
    EXPECT_EQ(assistant.calls[0].text, u"der patient hat fieber"_s);
    EXPECT_EQ(assistant.calls[0].agentName, std::nullopt);
    EXPECT_EQ(assistant.calls[0].systemPrompt,
              PromptConfig::resolvePrompt(texts, PromptKind::cleanup, u"Halvix"_s, {u"Halvix"_s}, u"de"_s, u"de"_s));
    EXPECT_DOUBLE_EQ(assistant.calls[0].temperature, 0.3);

    awaitTask(service->insertFromPreview());
    // The left side is the text as dictated: replacing the preview by the model's answer does not
    // move the starting point for learning, whereas a further dictation does.
    EXPECT_EQ(corrections.calls, QStringList {u"der patient hat fieber -> Der Patient hat Fieber."_s});
}

// A failed or empty answer, or one that comes after the user went on, leaves the text alone.
TEST_F(AudioRecordingServiceTest, APostProcessThatFailsOrComesTooLateChangesNothing)
{
    struct Case {
        const char *name;
        std::exception_ptr failure;
        QString answer;
        std::optional<QString> editMeanwhile;
        QString expected;
    };
    // In the last row the answer is usable, but the text it was made from is gone. The user's edit
    // wins, as writing the answer would overwrite words the model has not seen.
    const Case cases[] = {
        {"failure", failure(ReasoningError(u"Ollama nicht erreichbar"_s)), u"Befund."_s, std::nullopt, u"befund"_s},
        {"blank answer", nullptr, u" \n"_s, std::nullopt, u"befund"_s},
        {"edited meanwhile", nullptr, u"Befund."_s, u"befund rechts"_s, u"befund rechts"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service = make(microphone);
        givePreviewText(u"befund"_s);
        desktop.log.clear();
        testsupport::Latch answered;
        assistant.latch = &answered;
        assistant.failure = c.failure;
        assistant.cleanupAnswer = c.answer;

        const SharedTask<> cleaning = running(service->runPreviewLlmPostProcess());
        EXPECT_EQ(service->previewPhase(), PreviewPhase::cleanup);
        if (c.editMeanwhile)
            service->updatePreviewEditableText(*c.editMeanwhile);
        answered.release();
        // The failure goes to the caller of the clean-up, whereas a failed clean-up within a
        // dictation is silent. Blank and late answers are not errors.
        if (c.failure) {
            EXPECT_THROW(awaitTask(outcomeOf(cleaning)), ReasoningError);
        } else {
            EXPECT_NO_THROW(awaitTask(outcomeOf(cleaning)));
        }
        EXPECT_EQ(service->previewText(), c.expected);
        EXPECT_EQ(service->previewPhase(), PreviewPhase::finalResult);
        QCoreApplication::processEvents();
        EXPECT_EQ(desktop.clipboard, c.expected);
    }
    // The latch was local to the loop body. The last part needs an assistant that could answer, so
    // that an empty list of calls is due to the recording.
    assistant.latch = nullptr;
    assistant.failure = nullptr;

    assistant.calls.clear();
    ASSERT_TRUE(start());
    awaitTask(service->runPreviewLlmPostProcess());
    EXPECT_TRUE(assistant.calls.isEmpty()) << "not while recording";
    awaitTask(service->cancelRecording());
}

TEST_F(AudioRecordingServiceTest, TheMicrophoneListKeepsTheLastOneListed)
{
    const QList<MicrophoneDeviceInfo> devices {{u"0"_s, u"Eingebautes Mikrofon"_s}, {u"1"_s, u"USB-Headset"_s}};
    microphone.devices = devices;
    QSignalSpy changed(service.get(), &AudioRecordingService::changed);
    EXPECT_EQ(awaitTask(service->refreshMicrophoneDevices()), devices);
    // An empty listing does not replace the devices known before: the second refresh returns the
    // earlier two and announces nothing, so the spy stays at one signal.
    microphone.devices.clear();
    EXPECT_EQ(awaitTask(service->refreshMicrophoneDevices()), devices);
    EXPECT_EQ(service->availableMicrophones(), devices);
    EXPECT_EQ(changed.count(), 1);

    // Prewarming is an attempt in advance: its failure is swallowed, and the count shows that the
    // microphone was asked.
    microphone.prewarmFailure = failure(std::runtime_error("kein Host"));
    EXPECT_NO_THROW(awaitTask(service->prewarmMicrophone()));
    EXPECT_EQ(microphone.count(u"prewarm"_s), 1);
}

} // namespace
