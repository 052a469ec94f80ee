// One dictation from the microphone to the clipboard and the history, in one process: the
// host's microphone channel streams real speech, the speech server and the language-model
// server are local fakes, and everything between them is the application's own.
#include "core/dictation_wiring.h"

#include "core/assistant/language_model/reasoning_service.h"
#include "core/history/audio_storage_service.h"
#include "core/history/transcription_store.h"
#include "core/platform/database_service.h"
#include "core/platform/desktop_integration_service.h"
#include "core/platform/i18n_service.h"
#include "core/platform/prompts.h"
#include "core/settings/settings_store.h"
#include "foundation/app_paths.h"

#include "support/audio/speech_synthesis.h"
#include "support/await_task.h"
#include "support/fakes/fake_host_microphone.h"
#include "support/fakes/fake_host_paste.h"
#include "support/servers/fake_ollama_server.h"
#include "support/servers/fake_speech_server.h"
#include "support/temp_app_data.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;
using testsupport::HttpResponse;
using testsupport::synthesizeSpeech;

namespace {

// Runs a whole dictation through the application's own services, with local fakes standing in for
// the host and both servers. Speech streams in over the microphone channel, is uploaded as a WAV
// file for transcription, and the transcript ends up either cleaned by the language model or
// placed into a snippet's placeholders. The first test lets the result go straight to the
// clipboard and the history; the second holds it in the editable preview until it is inserted. The
// fixture's settings object is shared state: the transcription and reasoning services read it
// through callbacks, and the tests switch between the two paths by changing it.
const QString spoken = u"Der Patient klagt seit drei Tagen über Husten und Fieber."_s;
// Differs from the cleaned text in capitals and the final full stop, so a check can tell which of
// the two arrived: the history must keep this one as raw text and the cleaned one as text.
const QString heard = u"der patient klagt seit drei tagen über husten und fieber"_s;
const QString cleaned = u"Der Patient klagt seit drei Tagen über Husten und Fieber."_s;

// Members are constructed in the order they are declared and destroyed in reverse, and most take
// references to earlier ones, so a new member belongs below everything it uses. Each test gets a
// fresh fixture with its own data folder and servers.
class DictationE2eTest : public ::testing::Test {
protected:
    testsupport::TempAppData appData;
    halvix::BinaryMessenger messenger;
    // Carries the same messenger the two host fakes are attached to, which is how calls from the
    // desktop service and the microphone capture reach those fakes.
    const HostMessengerBinding hostBinding {&messenger};
    testsupport::FakeHostMicrophone host {&messenger};
    testsupport::FakeHostPaste hostPaste {&messenger};
    testsupport::FakeSpeechServer speechServer;
    testsupport::FakeOllamaServer ollamaServer;

    SettingsStore settings {appData.preferencesPath()};
    DatabaseService database {appData.path()};
    TranscriptionStore history {database};
    // Both callbacks answer false whatever they are given, so nothing outside the process is
    // started from here.
    AudioStorageService audio {appData.path(), std::make_shared<DatabaseAudioRowFlags>(database),
                               [](QString) -> QCoro::Task<bool> { co_return false; },
                               [](const QUrl &) { return false; }};
    // The settings are read when the callback runs, not when this member is built. That matters
    // because SetUp enters the speech server's address only after construction; values copied here
    // would miss it.
    TranscriptionService transcription {[this] {
        TranscriptionSettings values;
        values.whisperServerBaseUrl = settings.whisperServerBaseUrl();
        values.preferredLanguage = settings.preferredLanguage();
        values.customDictionary = settings.customDictionary();
        values.whisperModel = settings.whisperModel();
        return values;
    }};
    I18nService texts {AppPaths::assetsDir()};
    // The helper is called while the fixture is still under construction. It only captures this
    // and reads no member until its callback runs, and the settings are declared further up.
    ReasoningService reasoning {texts, reasoningDependencies()};
    DesktopIntegrationService desktop {appData.path(), hostBinding, texts, [](const QUrl &) { return false; },
                                       [](QString) -> QCoro::Task<QString> { co_return QString(); },
                                       &DesktopIntegrationService::sleep};
    MethodChannelMicrophoneCapture hostMicrophone {hostBinding};
    // Names a program path that is not expected to exist, so a recording that succeeds must have
    // come through the host's microphone channel.
    CaptureProgram captureProgram {[] { return u"/nonexistent/ffmpeg"_s; }};
    DictationMicrophone microphone {hostMicrophone, captureProgram};

    // From here to the click sound, thin objects wrap the services above in the form the recording
    // service takes them; the service is handed these rather than the services themselves.
    SettingsStoreDictationSettings dictationSettings {settings};
    MicrophoneAudioInput audioInput {microphone};
    SpeechTranscriber transcriber {transcription};
    LanguageModelAssistant assistant {reasoning};
    DesktopDelivery delivery {desktop};
    StoredDictationHistory dictationHistory {history, audio};
    DictionaryCorrections corrections {database, settings};
    SoundEffectClickSound click {SoundEffectClickSound::defaultPath()};
    // Declared last, so it is destroyed first, while everything it was given is still alive.
    AudioRecordingService service {{dictationSettings, audioInput, transcriber, assistant, delivery,
                                    dictationHistory, corrections, click, texts}};

    ReasoningService::Dependencies reasoningDependencies()
    {
        ReasoningService::Dependencies dependencies;
        // Like the transcription callback, this builds a new value from the store on each call, so
        // a test can change a setting after the service exists.
        dependencies.client.settings = [this] {
            ReasoningSettings values;
            values.ollamaBaseUrl = settings.ollamaBaseUrl();
            values.dictationAgentModel = settings.dictationAgentModel();
            values.agentName = settings.agentName();
            values.customDictionary = settings.customDictionary();
            return values;
        };
        return dependencies;
    }

    void SetUp() override
    {
        // The stores are opened one after the other: the history works on the database, so the
        // database has to be ready before it, and the setters below act on an initialized store.
        awaitTask(settings.init());
        awaitTask(database.init());
        awaitTask(history.initialize());
        settings.setWhisperServerBaseUrl(speechServer.baseUrl());
        settings.setOllamaBaseUrl(ollamaServer.baseUrl());
        // Starting point for the tests: cleanup on, no popup, no automatic paste, so a finished
        // dictation is delivered without further input. The snippet test reverses the first two.
        settings.setUseCleanupModel(true);
        settings.setEditableDictationPopupEnabled(false);
        settings.setAutoPasteEnabled(false);
    }

    // Streams the speech through the host's microphone channel and waits until it is sent.
    void speak(const QByteArray &speech)
    {
        host.stream(speech);
        // Waiting runs the event loop, which lets the channel's messages through. A failed
        // assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !host.streaming(); }, 20000));
    }

    // The speech server's next transcripts, whatever it hears.
    void serverHears(const QString &transcript)
    {
        // The transcript gets a leading blank, so "Befund." is sent as " Befund." and the
        // application has to trim it. It goes into the JSON unescaped, so it must contain no
        // quotation marks or backslashes. Calling this again relies on the newer answer replacing
        // the earlier one for the same path.
        speechServer.route("POST", u"/inference"_s,
                           HttpResponse::json(QString(u"{\"text\":\" "_s + transcript + u"\"}"_s).toUtf8()));
    }
};

TEST_F(DictationE2eTest, SpokenWordsReachTheClipboardAndTheHistoryWithTheirAudio)
{
    // Without a speech synthesizer the test is skipped rather than failed, since there would be
    // nothing to stream.
    if (const std::optional<QString> missing = testsupport::missingSpeechTool())
        GTEST_SKIP() << missing->toStdString() << " is not installed";
    QString error;
    const QByteArray speech = synthesizeSpeech(spoken, &error);
    ASSERT_GT(speech.size(), 32000) << error.toStdString();
    // Blanks on both sides of the transcript; the later checks expect it without them, both in the
    // model's request and in the history.
    speechServer.route("POST", u"/inference"_s, HttpResponse::json(QString(u"{\"text\":\" "_s + heard + u" \"}"_s).toUtf8()));
    ollamaServer.enqueue(u"/api/chat"_s, testsupport::FakeOllamaServer::chatAnswer(cleaned));

    ASSERT_TRUE(QFile::exists(SoundEffectClickSound::defaultPath())) << "the click sound ships with the library";
    ASSERT_TRUE(awaitTask(service.startRecording()));
    EXPECT_EQ(host.lastStartArguments().value(u"deviceId"_s), u"0"_s);
    host.stream(speech);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.streaming(); }, 20000));
    QTest::qWait(100); // the last data call crosses the channel
    // Once this task ends, the transcript, the cleanup, the clipboard and the history entry are
    // checked without further waiting. Only the stored audio may come later.
    awaitTask(service.stopRecording(), 60000);

    EXPECT_EQ(service.previewError(), std::nullopt);
    EXPECT_FALSE(service.isProcessing());
    EXPECT_EQ(host.calls(), (QStringList {u"start"_s, u"stop"_s}));

    ASSERT_EQ(speechServer.uploads().size(), 1);
    EXPECT_TRUE(speechServer.problems().isEmpty()) << speechServer.problems().join(u'\n').toStdString();
    const QByteArray uploaded = speechServer.uploads().first().audio;
    // The upload must be the streamed bytes plus one WAV header: 40000 bytes of speech would give
    // 40000 + wavHeaderSize. A lost or doubled block shows up here before the contents are
    // compared.
    ASSERT_EQ(uploaded.size(), speech.size() + PcmAudioBuffer::wavHeaderSize);
    EXPECT_TRUE(uploaded.startsWith("RIFF"));
    EXPECT_TRUE(uploaded.mid(PcmAudioBuffer::wavHeaderSize) == speech) << "the speech arrives as it was spoken";

    const QList<testsupport::FakeOllamaServer::Json> chats = ollamaServer.bodies(u"/api/chat"_s);
    ASSERT_EQ(chats.size(), 1);
    const auto &messages = chats.first().at("messages");
    // The first message must be the cleanup prompt and the last the trimmed transcript. The test
    // sets none of the values given to resolvePrompt, so they have to match what the application
    // arrives at with fresh data; changing such a default fails here.
    EXPECT_EQ(messages.front().at("content").get<std::string>(),
              PromptConfig::resolvePrompt(texts, PromptKind::cleanup, u"Halvix"_s, {u"Halvix"_s}, u"de"_s, u"de"_s).toStdString());
    EXPECT_EQ(messages.back().at("content").get<std::string>(), heard.toStdString());

    EXPECT_EQ(QGuiApplication::clipboard()->text(), cleaned);

    ASSERT_EQ(history.items().size(), 1);
    const qint64 id = history.items().first().id;
    EXPECT_EQ(history.items().first().text, cleaned);
    EXPECT_EQ(history.items().first().rawText, heard);
    EXPECT_EQ(history.items().first().provider, u"local-whisper"_s);
    // The entry is fetched anew on each poll, because a copy taken earlier would never show the
    // flag changing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return history.items().first().hasAudio; }, 10000))
        << "the history learns of the audio once it is written";
    QFile stored(audio.getAudioPath(id));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // The stored file is the uploaded WAV, header included. The flag is then checked in the
    // database too, as the list in memory could be right on its own.
    EXPECT_TRUE(stored.readAll() == uploaded);
    EXPECT_TRUE(database.getTranscriptionById(id)->hasAudio);
}

// A snippet heard while the trigger is spoken; each further utterance fills one placeholder;
// the user corrects one word and inserts. The correction is learned into the dictionary.
TEST_F(DictationE2eTest, SpokenValuesFillASnippetAndTheEditedTextIsInserted)
{
    if (const std::optional<QString> missing = testsupport::missingSpeechTool())
        GTEST_SKIP() << missing->toStdString() << " is not installed";
    const QString snippetText = u"Diagnose: {Diagnose}\nTherapie: {Therapie}"_s;
    // With cleanup off, the transcripts reach the placeholders unchanged and the model server
    // needs no queued answer. The popup keeps the text in the preview until it is inserted.
    settings.setUseCleanupModel(false);
    settings.setEditableDictationPopupEnabled(true);
    settings.setDictationTextSnippets({{u"befund"_s, u"Befund"_s, snippetText}});
    QString error;
    QList<QByteArray> speech;
    for (const QString &words : {u"Befund"_s, u"akute Bronchitis"_s, u"Inhalation mit Salbutamol"_s}) {
        speech << synthesizeSpeech(words, &error);
        // Each utterance must exceed the minimum for a live check; a shorter trigger might never
        // be looked at while recording.
        ASSERT_GT(speech.last().size(), AudioRecordingService::liveCheckMinBytes) << error.toStdString();
    }

    serverHears(u"Befund."_s);
    ASSERT_TRUE(awaitTask(service.startRecording()));
    speak(speech[0]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.previewText() == snippetText; }, 20000))
        << "the live check hears the trigger";
    EXPECT_TRUE(service.isRecording());
    // How many live checks ran before the trigger was recognized depends on timing, so the later
    // uploads are counted from this number.
    const qsizetype liveUploads = speechServer.uploads().size();

    // The trigger appears again because the first placeholder's audio reaches back to the start of
    // the recording. The application has to cut it off: "Befund, akute Bronchitis." fills the
    // placeholder as "akute Bronchitis."
    serverHears(u"Befund, akute Bronchitis."_s);
    speak(speech[1]);
    // Fills the current placeholder and moves to the next while the microphone keeps running; the
    // single start and stop checked below confirm that. Stopping fills the last one.
    awaitTask(service.advancePlaceholder(), 60000);
    EXPECT_EQ(service.previewText(), u"Diagnose: akute Bronchitis.\nTherapie: {Therapie}"_s);
    EXPECT_TRUE(service.isRecording());

    serverHears(u"Inhalation mit Salbutamol."_s);
    speak(speech[2]);
    awaitTask(service.stopRecording(), 60000);
    const QString filled = u"Diagnose: akute Bronchitis.\nTherapie: Inhalation mit Salbutamol."_s;
    ASSERT_EQ(service.previewText(), filled);
    EXPECT_FALSE(service.isRecording());
    EXPECT_FALSE(service.isProcessing());
    EXPECT_EQ(service.previewError(), std::nullopt);
    EXPECT_EQ(host.calls(), (QStringList {u"start"_s, u"stop"_s}));

    ASSERT_EQ(speechServer.uploads().size(), liveUploads + 2) << "one transcription per placeholder";
    EXPECT_TRUE(speechServer.problems().isEmpty()) << speechServer.problems().join(u'\n').toStdString();
    // The headers are removed and the two pieces joined, so the check holds wherever the recording
    // was divided, as long as no byte is missing or repeated.
    const QByteArray placeholderAudio = speechServer.uploads()[liveUploads].audio.mid(PcmAudioBuffer::wavHeaderSize)
        + speechServer.uploads()[liveUploads + 1].audio.mid(PcmAudioBuffer::wavHeaderSize);
    EXPECT_TRUE(placeholderAudio == speech[0] + speech[1] + speech[2])
        << "every piece of the recording is transcribed once, in order";

    const QString edited = u"Diagnose: akute Bronchitis.\nTherapie: Inhalation mit Budesonid."_s;
    service.updatePreviewEditableText(edited);
    // The result lists the words learned: "Salbutamol" was replaced by "Budesonid", so only the
    // new word is returned. The text is pasted although automatic paste is off, because inserting
    // is an explicit request.
    EXPECT_EQ(awaitTask(service.insertFromPreview()), QStringList {u"Budesonid"_s});

    EXPECT_EQ(hostPaste.pastedTexts(), QStringList {edited});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), edited) << "the inserted text stays on the clipboard";
    EXPECT_FALSE(service.previewVisible());
    ASSERT_EQ(history.items().size(), 1);
    EXPECT_EQ(history.items().first().text, edited);
    EXPECT_EQ(history.items().first().provider, u"snippet"_s);
    // The raw text is the last transcript alone, without the trigger or the first value, while the
    // text is the complete edited version.
    EXPECT_EQ(history.items().first().rawText, u"Inhalation mit Salbutamol."_s);
    EXPECT_TRUE(database.getDictionary().contains(u"Budesonid"_s));
    EXPECT_TRUE(settings.customDictionary().contains(u"Budesonid"_s));
}

} // namespace
