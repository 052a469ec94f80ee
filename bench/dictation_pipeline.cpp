// The time the dictation pipeline adds between stopRecording and the delivered text, beyond
// what the speech server and the language-model server take themselves.
//
// Each round records five seconds of audio through the host's microphone channel, then stops:
// the host stop, the WAV, the speech server, the clean-up by the language model, the history
// row (SQLite) with its audio file, and the text on the clipboard. Right after, the same
// transcription and clean-up are asked of the same clients directly; their time is the servers'
// own (with the HTTP exchange), and the difference is the pipeline's overhead. A second set of
// rounds uses in-process collaborators that answer at once, which leaves only the state machine.
#include "core/dictation_wiring.h"

#include "core/assistant/language_model/reasoning_service.h"
#include "core/history/audio_storage_service.h"
#include "core/history/transcription_store.h"
#include "core/platform/database_service.h"
#include "core/platform/desktop_integration_service.h"
#include "core/platform/host_messenger_binding.h"
#include "core/platform/i18n_service.h"
#include "core/platform/prompts.h"
#include "foundation/app_paths.h"

#include "support/fakes/fake_host_microphone.h"
#include "support/servers/fake_ollama_server.h"
#include "support/servers/local_http_server.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int rounds = 200;
constexpr qsizetype audioBytes = 5 * 32000;
const QString transcript = u"Der Patient klagt seit drei Tagen über Husten."_s;

class BenchSettings final : public DictationSettings {
public:
    DictationPreferences values;
    DictationPreferences preferences() const override { return values; }
    void setLatestAiAgentTrace(const AiAgentTraceEntry &) override {}
};

class SilentClick final : public DictationClickSound {
public:
    void play() override {}
};

// The preview is off, so no edited text is ever learned from.
class NoCorrections final : public DictationCorrections {
public:
    QStringList learnCorrections(const QString &, const QString &) override { return {}; }
};

// Notes when the text has been handed to the clipboard.
class TimedDelivery final : public DictationDesktop {
public:
    explicit TimedDelivery(DictationDesktop &inner)
        : m_inner(inner)
    {
    }
    QCoro::Task<> writeClipboard(QString text) override
    {
        co_await m_inner.writeClipboard(std::move(text));
        deliveredNs = clock.nsecsElapsed();
    }
    QCoro::Task<bool> pasteText(QString text, bool closePreview, bool restoreClipboard) override
    {
        const bool pasted = co_await m_inner.pasteText(std::move(text), closePreview, restoreClipboard);
        deliveredNs = clock.nsecsElapsed();
        co_return pasted;
    }

    QElapsedTimer clock;
    qint64 deliveredNs = 0;

private:
    DictationDesktop &m_inner;
};

class InstantTranscriber final : public DictationTranscriber {
public:
    QCoro::Task<QString> transcribeAudioBytes(QByteArray) override { co_return QString(transcript); }
    QCoro::Task<QString> transcribeLiveAudioBytes(QByteArray, std::shared_ptr<TranscriptionCancelToken>) override
    {
        co_return QString();
    }
};

class InstantAssistant final : public DictationAssistant {
public:
    QCoro::Task<QString> processText(QString text, std::optional<QString>, ReasoningConfig) override
    {
        co_return QString(text);
    }
};

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Stats {
    double median = 0;
    double p95 = 0;
    double best = 0;
};

Stats stats(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 95 / 100], values.front()};
}

void print(const char *label, const Stats &s, bool withBest = true)
{
    std::printf("  %-44s median %7.2f ms   p95 %7.2f ms", label, s.median, s.p95);
    if (withBest)
        std::printf("   best %7.2f ms", s.best);
    std::printf("\n");
}

QByteArray speechPcm()
{
    QByteArray pcm(audioBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < audioBytes; ++i)
        pcm[i] = static_cast<char>(i * 13);
    return pcm;
}

// One dictation through the service: five seconds of audio from the host, then the stop; the
// time from the stop to the delivered text.
double dictateOnce(AudioRecordingService &service, testsupport::FakeHostMicrophone &host, TimedDelivery &delivery)
{
    if (!QCoro::waitFor(service.startRecording()))
        std::abort();
    host.sendData(speechPcm());
    settle(5);
    delivery.clock.start();
    QCoro::waitFor(service.stopRecording());
    if (service.previewError())
        std::fprintf(stderr, "failure: %s\n", qPrintable(*service.previewError()));
    return delivery.deliveredNs / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;

    testsupport::LocalHttpServer speechServer([](const testsupport::HttpRequest &) {
        return testsupport::HttpResponse::json(QString(u"{\"text\":\""_s + transcript + u"\"}"_s).toUtf8());
    });
    speechServer.listen();
    testsupport::FakeOllamaServer ollamaServer;
    ollamaServer.setDefault(u"/api/chat"_s, testsupport::FakeOllamaServer::chatAnswer(transcript));

    halvix::BinaryMessenger messenger;
    const HostMessengerBinding binding(&messenger);
    testsupport::FakeHostMicrophone host(&messenger);
    MethodChannelMicrophoneCapture hostMicrophone(binding);
    CaptureProgram captureProgram([] { return u"/nonexistent/ffmpeg"_s; });
    DictationMicrophone microphone(hostMicrophone, captureProgram);
    MicrophoneAudioInput audioInput(microphone);

    BenchSettings settings;
    settings.values.editableDictationPopupEnabled = false;
    settings.values.autoPasteEnabled = false;
    settings.values.useCleanupModel = true;
    settings.values.whisperModel = u"large-v3"_s;

    TranscriptionService transcription([&] {
        TranscriptionSettings values;
        values.whisperServerBaseUrl = speechServer.baseUrl().toString();
        return values;
    });
    ReasoningService::Dependencies reasoningDependencies;
    reasoningDependencies.client.settings = [&] {
        ReasoningSettings values;
        values.ollamaBaseUrl = ollamaServer.baseUrl();
        return values;
    };
    const I18nService texts {AppPaths::assetsDir()};
    ReasoningService reasoning(texts, std::move(reasoningDependencies));
    DesktopIntegrationService desktop(dir.path(), binding, texts, [](const QUrl &) { return false; },
                                      [](QString) -> QCoro::Task<QString> { co_return QString(); },
                                      &DesktopIntegrationService::sleep);
    DatabaseService database(dir.path());
    QCoro::waitFor(database.init());
    TranscriptionStore history(database);
    AudioStorageService audio(dir.path(), std::make_shared<DatabaseAudioRowFlags>(database),
                              [](QString) -> QCoro::Task<bool> { co_return false; }, [](const QUrl &) { return false; });

    SpeechTranscriber transcriber(transcription);
    LanguageModelAssistant assistant(reasoning);
    DesktopDelivery desktopDelivery(desktop);
    TimedDelivery delivery(desktopDelivery);
    StoredDictationHistory dictationHistory(history, audio);
    SilentClick click;
    NoCorrections corrections;
    AudioRecordingService service(
        {settings, audioInput, transcriber, assistant, delivery, dictationHistory, corrections, click, texts});

    ReasoningConfig cleanup;
    cleanup.systemPrompt = PromptConfig::resolvePrompt(texts, PromptKind::cleanup, u"Halvix"_s, {u"Halvix"_s}, u"de"_s, u"de"_s);
    QByteArray wav;
    {
        PcmAudioBuffer buffer;
        buffer.add(speechPcm());
        wav = *buffer.takeWav();
    }

    std::vector<double> pipeline;
    std::vector<double> servers;
    std::vector<double> overhead;
    for (int round = 0; round < rounds + 10; ++round) {
        const double total = dictateOnce(service, host, delivery);
        settle(20); // the audio file is written after the delivery; not part of either time
        QElapsedTimer direct;
        direct.start();
        const QString heard = QCoro::waitFor(transcription.transcribeAudioBytes(wav));
        QCoro::waitFor(reasoning.processText(heard, std::nullopt, cleanup));
        const double own = direct.nsecsElapsed() / 1e6;
        speechServer.clearRequests();
        ollamaServer.http().clearRequests();
        if (round < 10)
            continue; // warm-up: connections, caches, the database file
        pipeline.push_back(total);
        servers.push_back(own);
        overhead.push_back(total - own);
    }

    InstantTranscriber instantTranscriber;
    InstantAssistant instantAssistant;
    AudioRecordingService bare({settings, audioInput, instantTranscriber, instantAssistant, delivery,
                                dictationHistory, corrections, click, texts});
    std::vector<double> stateMachine;
    for (int round = 0; round < rounds + 10; ++round) {
        const double total = dictateOnce(bare, host, delivery);
        if (round >= 10)
            stateMachine.push_back(total);
    }

    std::printf("Dictation pipeline, %d rounds of %.0f s of audio each (stopRecording to the text on the clipboard):\n",
                rounds, audioBytes / 32000.0);
    print("with the local fake servers", stats(pipeline));
    print("the servers' own time (same calls, direct)", stats(servers));
    // A round whose direct calls met a slow moment gives a negative difference: no best here.
    print("pipeline overhead (difference per round)", stats(overhead), false);
    print("state machine alone (in-process fakes)", stats(stateMachine));
    return 0;
}
