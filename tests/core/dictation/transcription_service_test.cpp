#include "core/dictation/pcm_audio_buffer.h"
#include "core/dictation/transcription_service.h"

#include "support/await_task.h"
#include "support/program/stand_in_programs.h"
#include "support/servers/fake_speech_server.h"
#include "support/servers/refused_port.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;
using testsupport::FakeSpeechServer;
using testsupport::HttpResponse;

namespace {

// Writes what the real recogniser prints with "-nt": the text of each segment on its own line.
// It refuses arguments that are not the recogniser's command line, and keeps what it was given.
const QByteArray whisperCliScript = R"SH(printf '%s\n' "$@" > "$HERE/args.txt"
if [ "$1" != "-m" ] || [ ! -f "$2" ] || [ "$3" != "-f" ] || [ "$5" != "-nt" ] || [ "$6" != "-np" ]; then
  echo "bad arguments: $*" >&2; exit 2
fi
head -c 4 "$4" | grep -q RIFF || { echo "not a WAV: $4" >&2; exit 2; }
cp "$4" "$HERE/input.wav"
stat -c %a "$(dirname "$4")" > "$HERE/input-folder-mode.txt"
if [ -f "$HERE/stderr.txt" ]; then cat "$HERE/stderr.txt" >&2; exit 1; fi
cat "$HERE/output.txt"
)SH";

// Builds the same bytes for the same length, so a test can call it again to get the expected
// upload. The length must be at least 2, because takeWav gives no WAV for less and its result is
// dereferenced unchecked; an odd length would lose its last byte.
QByteArray wavOf(qsizetype pcmBytes)
{
    PcmAudioBuffer buffer;
    QByteArray pcm(pcmBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < pcmBytes; ++i)
        pcm[i] = static_cast<char>(i * 13);
    buffer.add(pcm);
    return *buffer.takeWav();
}

// Returns nothing because ASSERT_TRUE needs a void function; a failed open ends only this helper,
// not the calling test. Opening for writing truncates, which lets tests empty a file by writing no
// bytes.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Runs the task to its end and turns a TranscriptionException into its message. Other exceptions
// pass through and fail the test. A task that succeeds yields a marker text that equals no
// expected message, so an unexpected success shows up as a readable mismatch.
QString failureOf(QCoro::Task<QString> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const TranscriptionException &error) {
        return error.message();
    }
    return u"(no failure)"_s;
}

class TranscriptionServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        // From here on Qt's temporary files land in a folder of this test alone, which TearDown
        // can then check for leftovers. The variable must be set before the service creates its
        // first temporary file; m_temp itself was already created under the old value.
        m_previousTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tempFolder().toLocal8Bit());
        QDir().mkpath(tempFolder());
        QDir().mkpath(modelFolder());
        // The content is irrelevant: the script only tests that the path after "-m" is an existing
        // file.
        writeFile(QDir(modelFolder()).filePath(u"ggml-large-v3.bin"_s), "model");
        m_programs.install(u"whisper-cli"_s, whisperCliScript);
        writeFile(m_programs.filePath(u"output.txt"_s), " Hallo vom Rechner.\n");

        m_settings.whisperServerBaseUrl = m_server.baseUrl();
        m_options.modelDirs = {modelFolder()};
        m_options.whisperCliCandidates = {};
        m_options.ffmpegCandidates = {};
        // Short limits keep the timeout tests quick: an answer delayed by 3000 ms is far beyond
        // 400 ms. Tests that need a slower server raise the limit before their first call of
        // service().
        m_options.responseHeadTimeout = std::chrono::milliseconds(400);
        m_options.responseBodyTimeout = std::chrono::milliseconds(400);
        m_options.modelListTimeout = std::chrono::milliseconds(400);
        m_options.healthTimeout = std::chrono::milliseconds(400);
    }

    void TearDown() override
    {
        // The service goes first, so that whatever it still holds is released before the folder is
        // checked. Hidden entries count as leftovers too.
        m_service.reset();
        EXPECT_TRUE(QDir(tempFolder()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            << "temporary audio left behind";
        qputenv("TMPDIR", m_previousTmp);
        // Makes each fixture test fail on a problem the shared fake server has noted, even when
        // the test itself doesn't look. Servers created inside a test have to be checked there.
        EXPECT_EQ(m_server.problems(), QStringList());
    }

    // Creates the service on the first call and keeps it until m_service is reset. The lambda
    // reads m_settings whenever the service asks, so a changed address or language takes effect on
    // the living service. m_options is handed over at construction: change it before the first
    // call, or reset m_service afterwards. A reset also drops what the service has learnt about a
    // server.
    TranscriptionService &service()
    {
        if (!m_service)
            m_service = std::make_unique<TranscriptionService>([this] { return m_settings; }, m_options);
        return *m_service;
    }

    QString tempFolder() const { return m_temp.filePath(u"tmp"_s); }
    QString modelFolder() const { return m_temp.filePath(u"models"_s); }
    QStringList recogniserArguments() const
    {
        // The script ends each argument with a newline, so the last one is cut off before
        // splitting; otherwise the list would end with an empty entry. "-m\nX\n" becomes {"-m",
        // "X"}. An empty text means that the recogniser hasn't run, which several tests rely on.
        const QString text = QString::fromUtf8(m_programs.read(u"args.txt"_s));
        return text.isEmpty() ? QStringList() : text.chopped(1).split(u'\n');
    }
    // Builds the whole command line for comparison. The path of the WAV changes with each run, so
    // entry 3 is copied from the recorded arguments and not really compared; the script checks by
    // itself that this file starts with RIFF. An empty prompt means that "--prompt" must be
    // absent, not that it is passed with an empty value.
    QStringList expectedRecogniserArguments(const QString &language, const QString &prompt = u"Halvix"_s) const
    {
        QStringList arguments {u"-m"_s, QDir(modelFolder()).filePath(u"ggml-large-v3.bin"_s)};
        arguments << u"-f"_s << recogniserArguments().value(3) << u"-nt"_s << u"-np"_s << u"-l"_s << language;
        if (!prompt.isEmpty())
            arguments << u"--prompt"_s << prompt;
        return arguments;
    }

    QTemporaryDir m_temp;
    QByteArray m_previousTmp;
    testsupport::StandInPrograms m_programs;
    FakeSpeechServer m_server;
    // Ports on 127.0.0.1 and 127.0.0.2 where nothing listens.
    testsupport::RefusedPort m_refused;
    // Also a loopback address, so no network is needed, but the service treats it as remote. This
    // is how tests reach the error path instead of the fallback.
    testsupport::RefusedPort m_refusedElsewhere {QHostAddress(u"127.0.0.2"_s)};
    TranscriptionSettings m_settings;
    TranscriptionOptions m_options;
    // Declared last and therefore destroyed first, before the settings its callback reads and
    // before the servers and folders it uses.
    std::unique_ptr<TranscriptionService> m_service;
};

// --- the speech server ---------------------------------------------------------------------

TEST_F(TranscriptionServiceTest, WhisperCppServerGetsTheAudioWithLanguageAndDictionary)
{
    // The entries reach the server as one prompt, joined with a comma and a space.
    m_settings.customDictionary = {u"Halvix"_s, u"Ibuprofen"_s};
    // Leading, trailing and repeated whitespace, including the line break, must come out as single
    // spaces between words.
    m_server.route("POST", u"/inference"_s, HttpResponse::json(R"({"text":"  Der Patient   klagt\n über Husten. "})"));
    const QByteArray wav = wavOf(3200);
    // Created before the transcription so that it catches the one signal sent when the server
    // turns out to be reachable.
    QSignalSpy changed(&service(), &TranscriptionService::changed);

    EXPECT_EQ(awaitTask(service().transcribeAudioBytes(wav)), u"Der Patient klagt über Husten."_s);

    ASSERT_EQ(m_server.uploads().size(), 1);
    const testsupport::SpeechUpload &upload = m_server.uploads().constFirst();
    EXPECT_EQ(upload.path, u"/inference"_s);
    EXPECT_EQ(upload.fileName, u"dictation.wav"_s);
    EXPECT_EQ(upload.audio, wav);
    EXPECT_EQ(upload.fields.value(u"language"_s), u"de"_s);
    EXPECT_EQ(upload.fields.value(u"prompt"_s), u"Halvix, Ibuprofen"_s);
    EXPECT_TRUE(service().serverReachable());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(recogniserArguments().isEmpty()) << "the recogniser must not run when the server answers";
}

// Only the second path in the order of tries has a route here. The first call therefore tries
// /inference in vain, asks for the model list because the next form needs a model name, and
// succeeds.
TEST_F(TranscriptionServiceTest, TheWorkingEndpointIsLearntAndTriedFirst)
{
    m_server.route("POST", u"/v1/audio/transcriptions"_s, HttpResponse::json(R"({"text":"  Hallo  "})"));
    m_server.route("GET", u"/v1/models"_s, HttpResponse::json(R"({"data":[{"id":"whisper-large-v3-de"},{"id":"x"}]})"));

    EXPECT_EQ(awaitTask(service().transcribeAudioBytes(wavOf(640))), u"Hallo"_s);
    EXPECT_EQ(awaitTask(service().transcribeAudioBytes(wavOf(640))), u"Hallo"_s);

    // Four requests for two transcriptions: the second one goes straight to the path that worked
    // and asks for no model list again.
    EXPECT_EQ(m_server.requestLines(),
              (QStringList {u"POST /inference"_s, u"GET /v1/models"_s, u"POST /v1/audio/transcriptions"_s,
                            u"POST /v1/audio/transcriptions"_s}));
    // This upload had no model request of its own, so the id must have been kept from the first
    // call.
    EXPECT_EQ(m_server.uploads().last().fields.value(u"model"_s), u"whisper-large-v3-de"_s);
}

TEST_F(TranscriptionServiceTest, EachServerFormGetsItsOwnFields)
{
    struct Case {
        const char *name;
        QString baseSuffix;
        QString language;
        QStringList prompt;
        QString expectedLanguage; // in the form or the query; empty: not sent
        QStringList fieldOrder;
    };
    const QString format = u"response_format"_s;
    const QString language = u"language"_s;
    const QString prompt = u"prompt"_s;
    const QString model = u"model"_s;
    // The forms differ in how they treat "no fixed language". The whisper.cpp form is sent "auto"
    // literally, while the other two leave the language out, for an empty setting as well as for
    // "auto". Region and upper case are reduced, so "en-GB" and "EN" both become "en". The ASR
    // form carries its options in the query, which is why its form fields are empty, and it is not
    // given the dictionary at all.
    const QList<Case> cases {
        {"whisper.cpp auto", u"/inference"_s, u"auto"_s, {u"Halvix"_s}, u"auto"_s, {format, language, prompt}},
        {"whisper.cpp english", u"/inference"_s, u"en-GB"_s, {}, u"en"_s, {format, language}},
        {"OpenAI auto", u"/v1/audio/transcriptions"_s, u""_s, {u"Halvix"_s}, {}, {model, format, prompt}},
        {"OpenAI german", u"/v1/audio/transcriptions"_s, u"de"_s, {}, u"de"_s, {model, format, language}},
        {"ASR auto", u"/asr"_s, u"auto"_s, {u"Halvix"_s}, {}, {}},
        {"ASR english", u"/asr"_s, u"EN"_s, {u"Halvix"_s}, u"en"_s, {}},
    };
    for (const Case &c : cases) {
        // A new server for each case keeps the upload count at one and the field order free of
        // earlier requests.
        FakeSpeechServer server;
        server.route("POST", c.baseSuffix, HttpResponse::json(R"({"text":"ok"})"));
        m_settings.whisperServerBaseUrl = server.baseUrl() + c.baseSuffix;
        m_settings.preferredLanguage = c.language;
        m_settings.customDictionary = c.prompt;
        // Without a new service, the endpoint learnt in the previous case could influence this
        // one.
        m_service.reset();

        EXPECT_EQ(awaitTask(service().transcribeAudioBytes(wavOf(320))), u"ok"_s) << c.name;
        ASSERT_EQ(server.uploads().size(), 1) << c.name;
        const testsupport::SpeechUpload &upload = server.uploads().constFirst();
        const QString sentLanguage = c.baseSuffix == u"/asr"_s ? upload.query.queryItemValue(language)
                                                               : upload.fields.value(language);
        EXPECT_EQ(sentLanguage, c.expectedLanguage) << c.name;
        EXPECT_EQ(upload.fieldOrder, c.fieldOrder) << c.name;
        if (c.baseSuffix == u"/asr"_s) {
            // The whole query is compared, not single items, so an added parameter such as a
            // prompt would fail the test too.
            const QString expectedQuery = c.expectedLanguage.isEmpty()
                ? u"encode=true&task=transcribe&output=json"_s
                : QString(u"encode=true&task=transcribe&output=json&language="_s + c.expectedLanguage);
            EXPECT_EQ(upload.query.query(), expectedQuery) << c.name;
        }
        EXPECT_EQ(server.problems(), QStringList()) << c.name;
        if (c.baseSuffix.contains(u"audio"_s)) {
            EXPECT_EQ(upload.fields.value(u"model"_s), u"large-v3"_s) << "no model list: the configured model";
        }
    }
}

TEST_F(TranscriptionServiceTest, AsrServerMayAnswerWithPlainText)
{
    // Has to be remote: a local server's unusable answer would be covered up by the recogniser's
    // text and no failure would be seen.
    FakeSpeechServer remote(QHostAddress(u"127.0.0.2"_s));
    m_settings.whisperServerBaseUrl = remote.baseUrl();
    HttpResponse plain;
    // The plain text is trimmed in the same way as a text taken from JSON.
    plain.body = "  Guten Morgen  ";
    plain.contentType = "text/plain";
    remote.route("POST", u"/asr"_s, plain);

    EXPECT_EQ(awaitTask(service().transcribeAudioBytes(wavOf(320))), u"Guten Morgen"_s);

    // Markup and JSON that is no object with a text are no transcript.
    for (const QByteArray body : {"<html>Fehler</html>", "\"Guten Morgen\"", "42", "null", "[\"Hallo\"]"}) {
        plain.body = body;
        remote.route("POST", u"/asr"_s, plain);
        const QString failure = failureOf(service().transcribeAudioBytes(wavOf(320)));
        // The message names the full address with its query. Only its start and end are compared,
        // so the parameters in between stay open here.
        EXPECT_TRUE(failure.startsWith(u"Whisper-Server unter "_s + remote.baseUrl() + u"/asr?encode=true"_s))
            << body.constData() << ": " << failure.toStdString();
        EXPECT_TRUE(failure.endsWith(u" lieferte eine ungültige Antwort."_s)) << body.constData() << ": " << failure.toStdString();
    }
    EXPECT_EQ(remote.problems(), QStringList());
}

// --- failures of a remote server go to the user, never to the local recogniser ---------------

TEST_F(TranscriptionServiceTest, RemoteServerFailuresReachTheUser)
{
    struct Case {
        const char *name;
        HttpResponse inference;
        QString expected; // %1: the base address
    };
    HttpResponse slow = HttpResponse::json(R"({"text":"zu spät"})");
    // Longer than the 400 ms the fixture allows for the response head, so the request ends by
    // timeout and "zu spät" must not be returned.
    slow.delayMs = 3000;
    // A server that answered is named with the path that was asked, one that gave no answer in
    // time only with its base address. The text in brackets after the status comes from the JSON
    // field "error" and is dropped when the body is no JSON.
    const QList<Case> cases {
        {"error status", HttpResponse::json(R"({"error":"model crashed"})", 500),
         u"Whisper-Server unter %1/inference antwortete mit Status 500 (model crashed)."_s},
        {"error status without JSON", HttpResponse::json("oops", 503),
         u"Whisper-Server unter %1/inference antwortete mit Status 503."_s},
        {"unusable body", HttpResponse::json(R"({"result":"Hallo"})"),
         u"Whisper-Server unter %1/inference lieferte eine ungültige Antwort."_s},
        {"slow answer", slow, u"Whisper-Server unter %1 nicht erreichbar: Zeitüberschreitung"_s},
    };
    for (const Case &c : cases) {
        FakeSpeechServer remote(QHostAddress(u"127.0.0.2"_s));
        remote.route("POST", u"/inference"_s, c.inference);
        m_settings.whisperServerBaseUrl = remote.baseUrl();
        m_service.reset();

        EXPECT_EQ(failureOf(service().transcribeAudioBytes(wavOf(320))), c.expected.arg(remote.baseUrl())) << c.name;
        // The script would have produced a text, so empty arguments show that no fallback was
        // tried.
        EXPECT_TRUE(recogniserArguments().isEmpty()) << c.name;
        EXPECT_FALSE(service().serverReachable()) << c.name;
    }
}

TEST_F(TranscriptionServiceTest, RemoteServerThatRefusesTheConnection)
{
    m_settings.whisperServerBaseUrl = m_refusedElsewhere.httpUrl();

    const QString failure = failureOf(service().transcribeAudioBytes(wavOf(320)));

    // Only the beginning is compared because the reason after the colon is not fixed by this test.
    EXPECT_TRUE(failure.startsWith(u"Whisper-Server unter "_s + m_settings.whisperServerBaseUrl + u" nicht erreichbar: "_s))
        << failure.toStdString();
    EXPECT_TRUE(recogniserArguments().isEmpty());
    EXPECT_FALSE(service().serverReachable());
}

TEST_F(TranscriptionServiceTest, EveryPathMissingNamesTheTriedPaths)
{
    FakeSpeechServer remote(QHostAddress(u"127.0.0.2"_s));
    // No route is set, so each path in turn gives 404 and the message lists all four in the order
    // they were tried.
    m_settings.whisperServerBaseUrl = remote.baseUrl();
    EXPECT_EQ(failureOf(service().transcribeAudioBytes(wavOf(320))),
              u"Whisper-Server unter "_s + remote.baseUrl()
                  + u" antwortete mit Status 404 (geprüfte Pfade: /inference, /v1/audio/transcriptions, "
                    "/audio/transcriptions, /asr). Bitte prüfen Sie Server-Port und Endpunkt-Pfad."_s);

    // An address that already ends in a known endpoint is used as it stands. There is a single
    // path to try, written as "/" relative to that address, and the last check below shows that
    // the request went to /inference without an added slash.
    m_settings.whisperServerBaseUrl = remote.baseUrl() + u"/inference"_s;
    EXPECT_EQ(failureOf(service().transcribeAudioBytes(wavOf(320))),
              u"Whisper-Server unter "_s + m_settings.whisperServerBaseUrl
                  + u" antwortete mit Status 404 (geprüfte Pfade: /). Bitte prüfen Sie Server-Port und Endpunkt-Pfad."_s);
    EXPECT_EQ(remote.requestLines().last(), u"POST /inference"_s);
}

// --- only the configured server answers, and never with more than the size limit -------------

TEST_F(TranscriptionServiceTest, UploadsAndModelListsFollowNoRedirect)
{
    // Gives usable answers on purpose: had a redirect been followed, the foreign text or model id
    // would turn up in the results below and the request would be counted here.
    testsupport::LocalHttpServer elsewhere([](const testsupport::HttpRequest &request) {
        return request.path() == u"/v1/models"_s ? HttpResponse::json(R"({"data":[{"id":"fremd"}]})")
                                                 : HttpResponse::json(R"({"text":"von anderswo"})");
    });
    ASSERT_TRUE(elsewhere.listen(QHostAddress(u"127.0.0.2"_s)));
    const auto to = [&](const QString &path) { return elsewhere.baseUrl().resolved(QUrl(path)); };
    FakeSpeechServer remote(QHostAddress(u"127.0.0.2"_s));

    // A redirected model list counts as no list, and the upload goes on with the configured model
    // instead of failing.
    remote.route("GET", u"/v1/models"_s, HttpResponse::redirect(307, to(u"/v1/models"_s)));
    remote.route("POST", u"/v1/audio/transcriptions"_s, HttpResponse::json(R"({"text":"hier"})"));
    m_settings.whisperServerBaseUrl = remote.baseUrl() + u"/v1/audio/transcriptions"_s;
    EXPECT_EQ(awaitTask(service().transcribeAudioBytes(wavOf(320))), u"hier"_s);
    EXPECT_EQ(remote.uploads().constFirst().fields.value(u"model"_s), u"large-v3"_s) << "the model list was refused";

    // Covers both kinds of redirect: on 302 clients commonly switch to GET and drop the body,
    // while 307 and 308 would send the audio again to the new address.
    for (const int status : {302, 307, 308}) {
        remote.route("POST", u"/inference"_s, HttpResponse::redirect(status, to(u"/inference"_s)));
        m_settings.whisperServerBaseUrl = remote.baseUrl() + u"/inference"_s;
        EXPECT_EQ(failureOf(service().transcribeAudioBytes(wavOf(320))),
                  u"Whisper-Server unter %1 antwortete mit Status %2."_s.arg(m_settings.whisperServerBaseUrl).arg(status));
    }
    EXPECT_EQ(remote.problems(), QStringList());
    // GoogleTest evaluates the streamed part only when the check fails, so first() is not called
    // on the empty list.
    EXPECT_EQ(elsewhere.requests().size(), 0) << elsewhere.requests().first().raw.toStdString();
}

TEST_F(TranscriptionServiceTest, AnswersAreTakenUpToTheSizeLimitAndNoFurther)
{
    // Must precede the first call of service(), which hands the options over.
    m_options.maxResponseBytes = 200;
    FakeSpeechServer remote(QHostAddress(u"127.0.0.2"_s));
    const QString inference = remote.baseUrl() + u"/inference"_s;
    // The frame around the text takes 9 bytes here and 2 bytes below. An answer of exactly 200
    // bytes thus carries 200 - 9 - 2 = 189 times "x", which is how the expected text is computed.
    const QByteArray before = R"({"text":")";
    const QByteArray after = R"("})";
    m_settings.whisperServerBaseUrl = remote.baseUrl();
    for (const testsupport::SizedAnswer &c : testsupport::answersAroundLimit(200, before, after)) {
        remote.route("POST", u"/inference"_s, c.answer);
        if (c.accepted) {
            EXPECT_EQ(awaitTask(service().transcribeAudioBytes(wavOf(320))),
                      QString(c.answer.body.size() - before.size() - after.size(), u'x'))
                << c.name;
        } else {
            EXPECT_EQ(failureOf(service().transcribeAudioBytes(wavOf(320))),
                      u"Whisper-Server unter "_s + inference + u" lieferte eine zu große Antwort (mehr als 200 Bytes)."_s)
                << c.name;
        }
    }

    // A local server's unusable answer hands over to the recogniser.
    m_server.route("POST", u"/inference"_s, HttpResponse::paddedJson(before, after, 201));
    // Switches the living service from the remote to the local server. The answer is 201 bytes
    // long, one over the limit, and this time leads to the recogniser's text instead of an error.
    m_settings.whisperServerBaseUrl = m_server.baseUrl();
    EXPECT_EQ(awaitTask(service().transcribeAudioBytes(wavOf(320))), u"Hallo vom Rechner."_s);
    EXPECT_EQ(remote.problems(), QStringList());
}

TEST_F(TranscriptionServiceTest, AnAnnouncedHugeAnswerIsRefusedByItsHeadAlone)
{
    FakeSpeechServer remote(QHostAddress(u"127.0.0.2"_s));
    HttpResponse huge = HttpResponse::json(R"({"text":"klein"})");
    // Leaves out the real length so that the invented one of 300 MB is the only one sent.
    huge.omitContentLength = true;
    huge.headers.insert("Content-Length", QByteArray::number(300LL * 1024 * 1024));
    huge.bodyDelayMs = 60000; // the body would come only after the time limit
    remote.route("POST", u"/inference"_s, huge);
    // Well below the 60 seconds before the body comes. If the service waited for the body, it
    // would report a timeout, so the message about the size proves that the announced length alone
    // was enough. The limit named in it is the default, as this test sets none.
    m_options.responseBodyTimeout = std::chrono::seconds(10);
    m_settings.whisperServerBaseUrl = remote.baseUrl() + u"/inference"_s;

    EXPECT_EQ(failureOf(service().transcribeAudioBytes(wavOf(320))),
              u"Whisper-Server unter "_s + m_settings.whisperServerBaseUrl
                  + u" lieferte eine zu große Antwort (mehr als 16 MB)."_s);
}

// Answers every request at once with its head and the start of a JSON body, and sends the rest
// of the body only after a pause: the response head is quick, its body slow. A dropping server
// closes the connection after the pause instead.
class SlowBodyServer final {
public:
    // Listens on the remote address so that failures reach the caller, and on a port chosen by the
    // system, which baseUrl reads back. The two arguments are captured by value because the
    // handlers run long after the constructor has returned.
    explicit SlowBodyServer(int bodyDelayMs, bool dropsConnection = false)
    {
        m_server.listen(QHostAddress(u"127.0.0.2"_s));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, bodyDelayMs, dropsConnection] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            // The socket is also the context of the connection, so the handler is gone once the
            // socket is.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, bodyDelayMs, dropsConnection] {
                if (socket->property("answered").toBool() || !socket->readAll().contains("--\r\n"))
                    return; // the multipart body ends with its closing delimiter
                // Request data can arrive in several pieces; the mark keeps a later piece from
                // causing a second answer.
                socket->setProperty("answered", true);
                const QByteArray body = R"({"text":"langsam"})";
                // Announces the full 18 bytes but sends only the first 5, so the client has the
                // head and must wait for the other 13.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\n\r\n" + body.left(5));
                // With the socket as context the timer does nothing if the socket has been
                // destroyed in the meantime, for example because the test is over.
                QTimer::singleShot(bodyDelayMs, socket, [socket, body, dropsConnection] {
                    if (dropsConnection)
                        socket->disconnectFromHost();
                    else
                        socket->write(body.mid(5));
                });
            });
        });
    }
    // Contains the endpoint, so the service sends one request and tries no other paths.
    QString baseUrl() const { return u"http://127.0.0.2:"_s + QString::number(m_server.serverPort()) + u"/inference"_s; }

private:
    QTcpServer m_server;
};

TEST_F(TranscriptionServiceTest, TheBodyHasItsOwnTimeLimitAfterTheHead)
{
    // The pause of 450 ms lies between the two limits: it is longer than the head may take and
    // shorter than the body may. Were the 200 ms applied to the whole answer, the first
    // transcription would fail.
    m_options.responseHeadTimeout = std::chrono::milliseconds(200);
    m_options.responseBodyTimeout = std::chrono::milliseconds(900);

    SlowBodyServer withinLimit(450);
    m_settings.whisperServerBaseUrl = withinLimit.baseUrl();
    EXPECT_EQ(awaitTask(service().transcribeAudioBytes(wavOf(320))), u"langsam"_s);

    // Twice the body limit. The head still arrives at once, so the timeout can only come from the
    // body.
    SlowBodyServer pastLimit(1800);
    m_settings.whisperServerBaseUrl = pastLimit.baseUrl();
    EXPECT_EQ(failureOf(service().transcribeAudioBytes(wavOf(320))),
              u"Whisper-Server unter "_s + pastLimit.baseUrl() + u" nicht erreichbar: Zeitüberschreitung"_s);
}

TEST_F(TranscriptionServiceTest, AConnectionLostDuringTheBodyIsAnUnreachableServer)
{
    // The pause is shorter than the 400 ms body limit, so the failure comes from the lost
    // connection and not from a timeout. A partly received body must be reported as an unreachable
    // server, not as an invalid answer.
    SlowBodyServer dropping(100, true);
    m_settings.whisperServerBaseUrl = dropping.baseUrl();
    const QString failure = failureOf(service().transcribeAudioBytes(wavOf(320)));
    EXPECT_TRUE(failure.startsWith(u"Whisper-Server unter "_s + dropping.baseUrl() + u" nicht erreichbar: "_s))
        << failure.toStdString();
}

// --- a local server that fails hands over to the local recogniser ----------------------------

TEST_F(TranscriptionServiceTest, LocalServerFailuresFallBackToTheRecogniser)
{
    HttpResponse slow = HttpResponse::json(R"({"text":"zu spät"})");
    slow.delayMs = 3000;
    const QList<std::pair<const char *, HttpResponse>> cases {
        {"error status", HttpResponse::json(R"({"error":"boom"})", 500)},
        {"unusable body", HttpResponse::json("[1,2]")},
        {"slow answer", slow},
    };
    for (const auto &[name, response] : cases) {
        m_server.route("POST", u"/inference"_s, response);
        // Each case starts with a service that knows nothing about the server from the case
        // before.
        m_service.reset();
        // Empties the record of the previous case; otherwise its arguments would still satisfy the
        // check below even if the recogniser didn't run.
        writeFile(m_programs.filePath(u"args.txt"_s), {});
        const QByteArray wav = wavOf(6400);

        EXPECT_EQ(awaitTask(service().transcribeAudioBytes(wav)), u"Hallo vom Rechner."_s) << name;
        EXPECT_EQ(recogniserArguments(), expectedRecogniserArguments(u"de"_s)) << name;
        // The script copies its input, so this compares the audio byte for byte with what was
        // handed to the service.
        EXPECT_EQ(m_programs.read(u"input.wav"_s), wav) << name;
        EXPECT_EQ(m_programs.read(u"input-folder-mode.txt"_s), "700\n") << name << ": audio in a private folder";
    }
}

TEST_F(TranscriptionServiceTest, LocalServerNotListeningIsSkippedAfterAPortTest)
{
    // Nothing listens at this address. Unlike the remote case, the refusal leads to the recogniser
    // and is visible only in serverReachable.
    m_settings.whisperServerBaseUrl = m_refused.httpUrl();
    m_settings.preferredLanguage = u"auto"_s;
    m_settings.customDictionary = {};
    // The time range in front of a line is removed and its text kept, while lines that consist
    // only of a bracketed or parenthesised note are dropped whole. Only "zwei Worte" is left of
    // the three lines.
    writeFile(m_programs.filePath(u"output.txt"_s),
              "[00:00:00.000 --> 00:00:01.500]   zwei Worte\n[BLANK_AUDIO]\n(musik)\n");

    EXPECT_EQ(awaitTask(service().transcribeAudioBytes(wavOf(3200))), u"zwei Worte"_s);
    // The language "auto" is passed on literally, and an empty dictionary means no "--prompt"
    // argument.
    EXPECT_EQ(recogniserArguments(), expectedRecogniserArguments(u"auto"_s, {}));
    EXPECT_FALSE(service().serverReachable());
}

TEST_F(TranscriptionServiceTest, LocalServerThatWentAwayIsMarkedUnreachable)
{
    m_server.route("POST", u"/inference"_s, HttpResponse::json(R"({"text":"erst"})"));
    EXPECT_EQ(awaitTask(service().transcribeAudioBytes(wavOf(320))), u"erst"_s);
    ASSERT_TRUE(service().serverReachable());

    // Read before the server closes, so the expected message doesn't depend on what a closed
    // server gives as its address.
    const QString baseUrl = m_server.baseUrl();
    m_server.close();
    // Starts after the first success, so the single signal counted below is the change from
    // reachable to unreachable.
    QSignalSpy changed(&service(), &TranscriptionService::changed);
    EXPECT_EQ(awaitTask(service().transcribeAudioBytes(wavOf(320))), u"Hallo vom Rechner."_s);
    EXPECT_FALSE(service().serverReachable());
    EXPECT_EQ(service().statusMessage().toStdString(),
              QString(u"Whisper-Server unter "_s + baseUrl + u" nicht erreichbar"_s).toStdString());
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(TranscriptionServiceTest, RecogniserFailuresReachTheUser)
{
    m_settings.whisperServerBaseUrl = m_refused.httpUrl();

    // If this file exists, the script prints it to its error output and exits with 1. The service
    // then puts that text into the message.
    writeFile(m_programs.filePath(u"stderr.txt"_s), "failed to load model");
    EXPECT_EQ(failureOf(service().transcribeAudioBytes(wavOf(320))),
              u"Lokale Whisper-Transkription fehlgeschlagen: failed to load model"_s);

    // The failing script is still in place, yet the message is now about the model: the model is
    // looked up before the program is started.
    QFile::remove(QDir(modelFolder()).filePath(u"ggml-large-v3.bin"_s));
    EXPECT_EQ(failureOf(service().transcribeAudioBytes(wavOf(320))),
              u"Kein lokales Whisper-Modell in ~/.cache/halvix/whisper-models gefunden."_s);

    // Another model's file is enough to get past the lookup, so the failure now comes from the
    // removed program. Only the start of the message is compared.
    writeFile(QDir(modelFolder()).filePath(u"ggml-base.bin"_s), "model");
    QFile::remove(m_programs.filePath(u"whisper-cli"_s));
    EXPECT_TRUE(failureOf(service().transcribeAudioBytes(wavOf(320))).startsWith(u"whisper-cli: "_s));
}

TEST_F(TranscriptionServiceTest, ModelIdThatLeavesTheModelFolderIsNotFollowed)
{
    m_settings.whisperServerBaseUrl = m_refused.httpUrl();
    // The folder has to exist for the path to resolve at all: "ggml-" + id + ".bin" gives
    // models/ggml-x/../../secret.bin, which goes up twice and ends at secret.bin beside the model
    // folder. Without ggml-x the file couldn't be reached and the test would prove nothing.
    QDir(modelFolder()).mkpath(u"ggml-x"_s);
    writeFile(m_temp.filePath(u"secret.bin"_s), "not a model");
    m_settings.whisperModel = u"x/../../secret"_s;

    awaitTask(service().transcribeAudioBytes(wavOf(320)));
    // The installed model is used instead, and the transcription still succeeds.
    EXPECT_EQ(recogniserArguments().value(1), QDir(modelFolder()).filePath(u"ggml-large-v3.bin"_s));
}

// --- live transcriptions under a cancel token --------------------------------------------------

TEST_F(TranscriptionServiceTest, CancelledLiveTranscriptionYieldsNothing)
{
    HttpResponse slow = HttpResponse::json(R"({"text":"spät"})");
    // An answer that isn't cancelled would need at least 300 ms. The check below allows 200 ms
    // from the moment of cancelling, so the task can't simply have waited for the answer.
    slow.delayMs = 300;
    m_server.route("POST", u"/inference"_s, slow);
    // Keeps the time limit out of play; with the fixture's 400 ms, a slow machine could end the
    // request by timeout.
    m_options.responseHeadTimeout = std::chrono::milliseconds(5000);
    auto token = std::make_shared<TranscriptionCancelToken>();

    // Cancel as soon as the request has reached the server, however busy the machine is.
    QElapsedTimer timer;
    timer.start();
    // A negative value means not cancelled yet. It makes the timer cancel only once and lets the
    // test tell whether it cancelled at all.
    qint64 cancelledAt = -1;
    QTimer cancelWhenSent;
    QObject::connect(&cancelWhenSent, &QTimer::timeout, [&] {
        if (cancelledAt < 0 && !m_server.requests().isEmpty()) {
            cancelledAt = timer.elapsed();
            token->cancel();
        }
    });
    // The timer fires in the event loop that runs while awaitTask waits, so it has to be started
    // before that.
    cancelWhenSent.start(2);
    EXPECT_EQ(awaitTask(service().transcribeLiveAudioBytes(wavOf(320), token)), QString());
    // Without this, a transcription that ended before the cancel would make the time check below
    // meaningless.
    ASSERT_GE(cancelledAt, 0);
    EXPECT_LT(timer.elapsed() - cancelledAt, 200) << "cancelling closes the request in flight";
    EXPECT_TRUE(recogniserArguments().isEmpty());
    EXPECT_TRUE(service().statusMessage().isNull()) << "a cancelled request says nothing about the server";

    // A token stays cancelled, so using it again gives an empty result at once.
    EXPECT_EQ(awaitTask(service().transcribeLiveAudioBytes(wavOf(320), token)), QString());
    EXPECT_EQ(m_server.requests().size(), 1) << "an already cancelled token sends nothing";
}

// --- audio files ---------------------------------------------------------------------------------

TEST_F(TranscriptionServiceTest, AudioInAnotherFormatIsConvertedFirst)
{
    m_server.route("POST", u"/inference"_s, HttpResponse::json(R"({"text":"konvertiert"})"));
    // The name ends in .wav but the content is 44.1 kHz stereo, so the decision to convert has to
    // come from the header and not from the file name.
    const QString input = m_temp.filePath(u"aufnahme.wav"_s);
    QProcess sox;
    // Produces a sine tone of 0.2 seconds; the test needs sox on the machine.
    sox.start(u"sox"_s, {u"-n"_s, u"-r"_s, u"44100"_s, u"-c"_s, u"2"_s, u"-b"_s, u"16"_s, input, u"synth"_s, u"0.2"_s,
                         u"sine"_s, u"440"_s});
    ASSERT_TRUE(sox.waitForFinished() && sox.exitCode() == 0) << sox.readAllStandardError().toStdString();

    EXPECT_EQ(awaitTask(service().transcribeAudioFile(input)), u"konvertiert"_s);
    ASSERT_EQ(m_server.uploads().size(), 1);
    const testsupport::SpeechUpload &upload = m_server.uploads().constFirst();
    EXPECT_TRUE(TranscriptionService::is16kMonoPcmWav(upload.audio));
    // The upload carries the name of the converted file, not that of the recording.
    EXPECT_TRUE(upload.fileName.startsWith(u"halvix_16k_"_s)) << upload.fileName.toStdString();

    // The file is checked before anything is sent, and the message gives the full path.
    EXPECT_EQ(failureOf(service().transcribeAudioFile(m_temp.filePath(u"fehlt.wav"_s))),
              u"Audiodatei nicht gefunden: "_s + m_temp.filePath(u"fehlt.wav"_s));
}

TEST_F(TranscriptionServiceTest, AWavFileIsUploadedUnderItsOwnName)
{
    m_server.route("POST", u"/inference"_s, HttpResponse::json(R"({"text":"Datei"})"));
    // A space and an upper-case extension have to survive in the upload. The audio already has the
    // wanted format, so it is sent byte for byte, and under the file's own name instead of the
    // "dictation.wav" used for audio from memory.
    const QString input = m_temp.filePath(u"Diktat 1.WAV"_s);
    writeFile(input, wavOf(640));

    EXPECT_EQ(awaitTask(service().transcribeAudioFile(input)), u"Datei"_s);
    EXPECT_EQ(m_server.uploads().constFirst().fileName, u"Diktat 1.WAV"_s);
    EXPECT_EQ(m_server.uploads().constFirst().audio, wavOf(640));
}

// --- WAV check and installed models ----------------------------------------------------------------

QByteArray withFormat(quint16 format, quint16 channels, quint32 rate, quint16 bits)
{
    // Starts from a valid WAV and overwrites the fields at their fixed places in the 44-byte
    // header. The parameter types matter, because qToLittleEndian writes as many bytes as its
    // argument has: two for quint16, four for quint32. The byte rate at 28 and the block size at
    // 32 keep their old values.
    QByteArray wav = wavOf(64);
    qToLittleEndian(format, wav.data() + 20);
    qToLittleEndian(channels, wav.data() + 22);
    qToLittleEndian(rate, wav.data() + 24);
    qToLittleEndian(bits, wav.data() + 34);
    return wav;
}

TEST(TranscriptionWavCheck, AcceptsOnly16kMonoPcm)
{
    // Keeps the header up to the "data" tag and adds a size of zero and 8 more bytes. With 40 + 4
    // + 8 = 52 bytes the file is longer than a bare header, so it is refused for its empty data
    // and not for its length.
    QByteArray emptyData = wavOf(64);
    emptyData.truncate(40);
    emptyData += QByteArray(4, '\0');
    emptyData += QByteArray(8, '\0'); // trailing bytes, no chunk
    QByteArray runsPast = wavOf(64);
    // Claims 1000 bytes of data where only 64 follow.
    qToLittleEndian<quint32>(1000, runsPast.data() + 40);
    QByteArray extraChunk = wavOf(64);
    // Puts a chunk between the format and the data: 8 bytes of head, 3 of content and 1 to pad it
    // to an even length, 12 in all. A reader that skips only the stated 3 bytes misses the data
    // tag by one. The literal is split because "\x00abc" would be read as one long hex number, and
    // the length is given because the text contains zero bytes.
    extraChunk.insert(36, QByteArray("LIST\x03\x00\x00\x00" "abc\x00", 12));

    // Each entry departs from a good file in one respect, so a failure points to the check
    // concerned. The "too short" one lacks a single byte of the 44-byte header.
    const QList<std::pair<const char *, QByteArray>> refused {
        {"44.1 kHz", withFormat(1, 1, 44100, 16)}, {"two channels", withFormat(1, 2, 16000, 16)},
        {"8 bits", withFormat(1, 1, 16000, 8)},     {"not PCM", withFormat(3, 1, 16000, 16)},
        {"empty data", emptyData},                  {"chunk runs past the end", runsPast},
        {"too short", wavOf(64).left(43)},           {"not RIFF", QByteArray(wavOf(64)).replace(0, 4, "RIFX")},
    };
    for (const auto &[name, bytes] : refused)
        EXPECT_FALSE(TranscriptionService::is16kMonoPcmWav(bytes)) << name;
    EXPECT_TRUE(TranscriptionService::is16kMonoPcmWav(wavOf(64)));
    EXPECT_TRUE(TranscriptionService::is16kMonoPcmWav(extraChunk)) << "odd-sized chunk before the data";
}

TEST(TranscriptionModels, ListsInstalledModelFiles)
{
    QTemporaryDir dir;
    // Returns nothing, as ASSERT_TRUE requires; a failure leaves the lambda but not the test.
    const auto make = [&dir](const QString &name, qint64 size) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size)); // sparse: no real disk space
    };
    // Sizes are shown in binary units: 500000000 / 1048576 rounds to 477 MB, and 1610612736 is
    // exactly 1.5 times 1073741824. The large-v3 file has only 10 bytes but is listed with about
    // 3.0 GB, so that text doesn't come from the file.
    make(u"ggml-small.bin"_s, 500000000);
    make(u"ggml-medium.bin"_s, 1610612736);
    // This file, the one with an empty id and the text file must be left out, which leaves three
    // of the six.
    make(u"ggml-silero-v5.1.2.bin"_s, 10);
    make(u"ggml-.bin"_s, 10);
    make(u"ggml-large-v3.bin"_s, 10);
    make(u"notes.txt"_s, 10);
    TranscriptionOptions options;
    // A folder that doesn't exist must be passed over without spoiling the list.
    options.modelDirs = {dir.path(), dir.filePath(u"missing"_s)};
    TranscriptionService service([] { return TranscriptionSettings {}; }, options);

    QList<LocalModelStatus> models = service.listWhisperModels();
    ASSERT_EQ(models.size(), 3);
    EXPECT_EQ(models.takeFirst(), (LocalModelStatus {u"large-v3"_s, u"Whisper Large v3"_s, u"~3.0 GB"_s, true,
                                                     dir.filePath(u"ggml-large-v3.bin"_s)}));
    // Only the first place, held by large-v3, is part of the contract here. The others are sorted
    // so that the order in which the folder is read doesn't matter.
    std::sort(models.begin(), models.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
    EXPECT_EQ(models.at(0), (LocalModelStatus {u"medium"_s, u"Whisper medium"_s, u"~1.5 GB"_s, false,
                                               dir.filePath(u"ggml-medium.bin"_s)}));
    EXPECT_EQ(models.at(1), (LocalModelStatus {u"small"_s, u"Whisper small"_s, u"~477 MB"_s, false,
                                               dir.filePath(u"ggml-small.bin"_s)}));
}

// --- connection checks -----------------------------------------------------------------------------

TEST_F(TranscriptionServiceTest, ConnectionCheckOutcomes)
{
    // Would make a check succeed if a redirect were followed; the count after the loop shows that
    // none was.
    testsupport::LocalHttpServer elsewhere([](const testsupport::HttpRequest &request) {
        return request.path() == u"/v1/models"_s ? HttpResponse::json(R"({"data":["fremd"]})")
                                                 : HttpResponse::json(R"({"status":"ok"})");
    });
    ASSERT_TRUE(elsewhere.listen(QHostAddress(u"127.0.0.2"_s)));
    const auto to = [&](const QString &path) { return elsewhere.baseUrl().resolved(QUrl(path)); };
    // The padded answers below are 65 bytes long, just one more than allowed.
    m_options.maxResponseBytes = 64;
    struct Case {
        const char *name;
        QList<std::tuple<QByteArray, QString, HttpResponse>> routes;
        bool reachable;
        QString message; // %1: base address; empty: none
    };
    // The probes run in the order /health, /v1/models, /. Only a /health without a route leads on
    // to the others; a redirect, a 503 or an oversized answer there decides the result at once. If
    // the model list fails as well, the root answer decides, which is why the message names 308
    // and not 307, and 404 when only an oversized list exists.
    const QList<Case> cases {
        {"healthy", {{"GET", u"/health"_s, HttpResponse::json(R"({"status":"ok"})")}}, true, {}},
        {"loading", {{"GET", u"/health"_s, HttpResponse::json("{}", 503)}}, false,
         u"Whisper-Server unter %1 lädt noch das Modell (503)"_s},
        {"reports a status", {{"GET", u"/health"_s, HttpResponse::json(R"({"status":"loading"})")}}, false,
         u"Whisper-Server unter %1 meldet Status: loading"_s},
        {"no health, model list", {{"GET", u"/v1/models"_s, HttpResponse::json(R"({"models":["whisper-1"]})")}}, true, {}},
        {"no health, root answers", {{"GET", u"/"_s, HttpResponse::json("<html></html>")}}, true, {}},
        {"no health, root fails", {{"GET", u"/"_s, HttpResponse::json("", 500)}}, false,
         u"Whisper-Server unter %1 antwortete mit Status 500"_s},
        {"health redirects", {{"GET", u"/health"_s, HttpResponse::redirect(302, to(u"/health"_s))}}, false,
         u"Whisper-Server unter %1 antwortete mit Status 302"_s},
        {"no health, model list and root redirect",
         {{"GET", u"/v1/models"_s, HttpResponse::redirect(307, to(u"/v1/models"_s))},
          {"GET", u"/"_s, HttpResponse::redirect(308, to(u"/health"_s))}},
         false, u"Whisper-Server unter %1 antwortete mit Status 308"_s},
        {"health answer beyond the size limit",
         {{"GET", u"/health"_s, HttpResponse::paddedJson(R"({"status":"ok","x":")", R"("})", 65)}}, false,
         u"Whisper-Server unter %1 lieferte eine zu große Antwort (mehr als 64 Bytes)"_s},
        {"no health, model list beyond the size limit",
         {{"GET", u"/v1/models"_s, HttpResponse::paddedJson(R"({"models":[")", R"("]})", 65)}}, false,
         u"Whisper-Server unter %1 antwortete mit Status 404"_s},
    };
    for (const Case &c : cases) {
        FakeSpeechServer server;
        for (const auto &[method, path, response] : c.routes)
            server.route(method, path, response);
        // The slash at the end has to disappear: the expected messages contain the address without
        // it.
        m_settings.whisperServerBaseUrl = server.baseUrl() + u"/"_s;
        m_service.reset();
        QSignalSpy changed(&service(), &TranscriptionService::changed);

        EXPECT_EQ(awaitTask(service().checkWhisperServerConnection()), c.reachable) << c.name;
        EXPECT_EQ(service().serverReachable(), c.reachable) << c.name;
        EXPECT_EQ(service().statusMessage(), c.message.isEmpty() ? QString() : c.message.arg(server.baseUrl())) << c.name;
        EXPECT_FALSE(service().connectionChecking()) << c.name;
        // Two signals belong to each check, whether or not the server was found reachable.
        EXPECT_EQ(changed.count(), 2) << c.name;
    }

    EXPECT_EQ(elsewhere.requests().size(), 0) << elsewhere.requests().first().raw.toStdString();

    m_service.reset();
    // An address passed as argument is checked in place of the one in the settings.
    EXPECT_FALSE(awaitTask(service().checkWhisperServerConnection(m_refused.httpUrl())));
    EXPECT_TRUE(service().statusMessage().endsWith(u" nicht erreichbar"_s));
}

TEST_F(TranscriptionServiceTest, CheckThatFindsAModelListSeedsTheOpenAiEndpoint)
{
    m_server.route("GET", u"/v1/models"_s, HttpResponse::json(R"({"data":[{"id":"large"}]})"));
    m_server.route("POST", u"/v1/audio/transcriptions"_s, HttpResponse::json(R"({"text":"direkt"})"));
    ASSERT_TRUE(awaitTask(service().checkWhisperServerConnection()));
    // Drops the requests of the check itself, so that the list below holds only what the
    // transcription sent.
    m_server.clearRequests();

    EXPECT_EQ(awaitTask(service().transcribeAudioBytes(wavOf(320))), u"direkt"_s);
    // The check has already kept the path and the model id, so /inference isn't tried and no
    // second model list is fetched.
    EXPECT_EQ(m_server.requestLines(), QStringList {u"POST /v1/audio/transcriptions"_s});
    EXPECT_EQ(m_server.uploads().constFirst().fields.value(u"model"_s), u"large"_s);
}

TEST_F(TranscriptionServiceTest, OnlyTheNewestCheckIsRecorded)
{
    FakeSpeechServer slowServer;
    // The older check's answer comes once the newer check is done.
    bool secondDone = false;
    HttpResponse slowHealthy = HttpResponse::json(R"({"status":"ok"})");
    // Holds the answer back until the newer check is finished, which fixes the order without
    // relying on delays.
    slowHealthy.heldUntil = [&secondDone] { return secondDone; };
    slowServer.route("GET", u"/health"_s, slowHealthy);
    m_server.route("GET", u"/health"_s, HttpResponse::json("{}", 503));

    // Both checks are started before either is awaited, so they overlap. The newer one is awaited
    // first and only then is the older one released.
    auto first = service().checkWhisperServerConnection(slowServer.baseUrl());
    auto second = service().checkWhisperServerConnection(m_server.baseUrl());
    EXPECT_FALSE(awaitTask(std::move(second)));
    secondDone = true;
    // The slow server reports itself healthy, so a result of its own would be true. The older
    // check must neither return that nor overwrite the recorded state.
    EXPECT_FALSE(awaitTask(std::move(first))) << "the older check returns the newest outcome";
    EXPECT_FALSE(service().serverReachable());
    EXPECT_TRUE(service().statusMessage().endsWith(u"lädt noch das Modell (503)"_s));
    EXPECT_FALSE(service().connectionChecking());
}

} // namespace
