/*
 * Turns recorded audio into text, first through a Whisper HTTP server and then, if that gives no
 * text, through a local command-line recogniser. Audio that is not 16 kHz mono 16-bit PCM WAV
 * passes through ffmpeg first. Server failures travel as private error structs up to tryEndpoints,
 * which turns them into an empty optional (go on with the local program) for a loopback server and
 * into a TranscriptionException for a remote one. Working endpoint paths, model lists and the
 * reachability status outlive a call; connection checks and transcriptions both update them.
 */
#include "core/dictation/transcription_service.h"

#include "core/platform/constants.h"
#include "core/platform/language_support.h"
#include "foundation/json_value_text.h"
#include "foundation/log_categories.h"
#include "foundation/process_tasks.h"
#include "foundation/reply_body_limit.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QtEndian>

#include <QCoroSignal>
#include <QCoroNetworkReply>

#include <cmath>
#include <exception>

using namespace Qt::StringLiterals;

namespace {

// Only shown in the error message about a missing model; the folders really searched come from
// TranscriptionOptions::modelDirs.
const QString modelFolderText = u"~/.cache/halvix/whisper-models"_s;
constexpr qint64 bytesPerMiB = 1048576;
constexpr qint64 bytesPerGiB = 1073741824;

// A server that answered, but with an error status or an unusable body (as opposed to one that
// could not be reached).
struct ServerAnswerError {
    // A complete sentence for the user: for a remote server it becomes the text of the
    // TranscriptionException unchanged.
    QString message;
};

// The server could not be reached, did not answer in time, or the request was aborted.
struct ServerUnreachable {
    // Only the cause; tryEndpoints puts the server address in front of it.
    QString error;
};

// The server answered with more than the size limit allows; the exchange was cut off.
struct AnswerTooLarge {
};

// True when the configured URL already names a transcription endpoint. Such a URL is used exactly
// as it stands: no other path is tried and none is cached for it.
bool hasExplicitEndpointPath(const QString &baseUrl)
{
    const QString path = QUrl(baseUrl).path().toLower();
    return path.endsWith(u"/inference"_s) || path.endsWith(u"/audio/transcriptions"_s) || path.endsWith(u"/asr"_s);
}

QString probeBaseUrl(const QString &baseUrl)
{
    QUrl url(baseUrl, QUrl::StrictMode);
    if (!url.isValid())
        return baseUrl;
    const QString path = url.path();
    // The longest suffix has to come first: if "/audio/transcriptions" matched before it, "/v1"
    // would stay behind and the model list would be requested from "/v1/v1/models".
    for (const QString &suffix :
         {u"/v1/audio/transcriptions"_s, u"/audio/transcriptions"_s, u"/inference"_s, u"/asr"_s}) {
        if (path.toLower().endsWith(suffix)) {
            url.setPath(path.left(path.size() - suffix.size()));
            QString result = url.toString();
            // Callers append paths that begin with a slash, so a remaining one would be doubled.
            while (result.endsWith(u'/'))
                result.chop(1);
            return result;
        }
    }
    return baseUrl;
}

// The fallback is returned without a check, so a bare name such as "ffmpeg" is left for the
// process start to find.
QString firstExistingFile(const QStringList &candidates, const QString &fallback)
{
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return fallback;
}

// Divides by binary units: 500000000 bytes give "~477 MB", 1500000000 bytes give "~1.4 GB".
QString sizeLabel(qint64 bytes)
{
    if (bytes < bytesPerGiB)
        return u"~"_s + QString::number(std::llround(double(bytes) / bytesPerMiB)) + u" MB"_s;
    return u"~"_s + QString::number(double(bytes) / bytesPerGiB, 'f', 1) + u" GB"_s;
}

// Joins the recogniser's lines into one text without time ranges and silence or music markers.
QString cleanWhisperTranscript(const QString &text)
{
    static const QRegularExpression lineBreak(u"\r?\n"_s);
    static const QRegularExpression timeRange(
        u"^\\[\\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\s*-->\\s*\\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\]\\s*"_s);
    // Anchored at both ends, so only a line that consists of nothing but the marker is dropped; a
    // marker inside a spoken sentence stays.
    static const QRegularExpression marker(
        u"^(\\[BLANK_AUDIO\\]|\\[Stille\\]|\\[Silence\\]|\\(Musik\\)|\\(Music\\)|\\[Musik\\])$"_s,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression whiteSpace(u"\\s+"_s);
    QStringList kept;
    for (QString line : text.split(lineBreak)) {
        // The time range goes first, so that a line such as "[00:00:00.000 --> 00:00:02.000]
        // [BLANK_AUDIO]" is reduced to the bare marker that the next check recognises.
        line = line.remove(timeRange).trimmed();
        if (!line.isEmpty() && !marker.match(line).hasMatch())
            kept << line;
    }
    return kept.join(u' ').replace(whiteSpace, u" "_s).trimmed();
}

// Objects and arrays are written out as compact JSON, because converting an object's variant to a
// string would give an empty text. Numbers and booleans become their usual text.
QString jsonValueText(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return value.toVariant().toString();
}

// A member of a JSON object body that is present and not null.
std::optional<QJsonValue> jsonMember(const QByteArray &body, const QString &key)
{
    QJsonParseError error;
    const QJsonDocument document = JsonValueText::parseDocument(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue value = document.object().value(key);
    // A missing key reads as undefined. Treating null the same way keeps a member like "error":
    // null from being taken for a real value.
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    return value;
}

// Qt's parser takes only an object or an array as a whole document; a bare number, string,
// true, false or null is JSON too, and no plain-text transcript.
bool isJson(const QByteArray &body)
{
    QJsonParseError error;
    // The brackets turn a bare value such as 42 into the array [42]. The size check then refuses
    // an empty body, which parses as [], and text like "1,2", which parses as two elements.
    const QJsonDocument document = JsonValueText::parseDocument(QByteArray('[' + body + ']'), &error);
    return error.error == QJsonParseError::NoError && document.array().size() == 1;
}

QString millisecondsNow()
{
    return QString::number(QDateTime::currentMSecsSinceEpoch());
}

// A private folder (owner-only, unpredictable name) for the temporary audio files of one
// transcription; it is removed with everything in it when the transcription ends.
std::unique_ptr<QTemporaryDir> makePrivateTempDir()
{
    auto dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(u"halvix-audio-XXXXXX"_s));
    if (!dir->isValid())
        throw TranscriptionException(u"Temporärer Ordner konnte nicht angelegt werden: "_s + dir->errorString());
    return dir;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure. The flush brings errors such as a full disk to light
    // here, before another program reads the file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        throw TranscriptionException(u"Audiodatei konnte nicht geschrieben werden: "_s + path);
}

// A file name as a quoted header parameter: quotes and line breaks could end the header.
QString quotedParameter(QString value)
{
    return u'"' + value.replace(u'"', u"%22"_s).replace(u'\r', u' ').replace(u'\n', u' ') + u'"';
}

// A null token stands for a transcription that cannot be cancelled.
bool cancelled(const std::shared_ptr<TranscriptionCancelToken> &token)
{
    return token && token->isCancelled();
}

} // namespace

// The settings as they were at one moment. The coroutines pass this copy along, so a change of
// settings during a wait cannot mix two configurations within one server exchange.
struct TranscriptionService::Inputs {
    QString baseUrl;
    // Decides what a server failure means: a remote one is reported to the user, a loopback one
    // leads to the local program.
    bool remote = false;
    QString language;
    QString prompt;
    QString whisperModel;
};

// The audio and form fields of one request. tryEndpoints copies it for each path, so fields added
// for one endpoint do not reach the next.
struct TranscriptionService::Upload {
    QString fileName;
    std::optional<QByteArray> bytes; // none: the file at filePath is sent
    QString filePath;
    QList<std::pair<QString, QString>> fields;
    QString filePartName = u"file"_s;
};

// Any status can stand here, 404 or 500 included; send throws only when there is no usable
// exchange, and judging the status is up to the caller.
struct TranscriptionService::HttpResult {
    int status = 0;
    QByteArray body;
};

// The response head must arrive within `head`; then the body within `body`, or, when that is
// unset, the whole exchange within `head`.
struct TranscriptionService::Deadlines {
    std::chrono::milliseconds head;
    std::optional<std::chrono::milliseconds> body;
};

void TranscriptionCancelToken::cancel()
{
    // The flag is set before the aborts, because an aborted request may resume its coroutine,
    // which then asks isCancelled() to tell a cancel from a lost connection.
    m_cancelled = true;
    if (m_client) {
        for (QNetworkReply *reply : m_client->findChildren<QNetworkReply *>())
            reply->abort();
    }
    m_client.clear();
}

// Ties the token to the client whose requests cancel() will abort. If the token was cancelled
// earlier, the client is not kept and requests it already has are aborted here.
void TranscriptionCancelToken::attachClient(QNetworkAccessManager *client)
{
    if (m_cancelled) {
        for (QNetworkReply *reply : client->findChildren<QNetworkReply *>())
            reply->abort();
        return;
    }
    m_client = client;
}

// HOME is tried first, then USERPROFILE, the usual variable on Windows, and last the working
// directory, so the list always has one entry.
QStringList TranscriptionOptions::defaultModelDirs()
{
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = qEnvironmentVariable("USERPROFILE");
    if (home.isEmpty())
        home = u"."_s;
    return {QDir(home).filePath(u".cache/halvix/whisper-models"_s)};
}

// The client created here serves connection checks and transcriptions without a token; a
// transcription with a token gets a client of its own in callWhisperServer.
TranscriptionService::TranscriptionService(SettingsSource settings, TranscriptionOptions options, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_options(std::move(options))
    , m_client(new QNetworkAccessManager(this))
{
}

TranscriptionService::~TranscriptionService() = default;

// The list must keep at least one entry, since listWhisperModels takes the first without checking.
// An entry's id has to match the part between "ggml-" and ".bin" in its file name, or the folder
// scan would list the same file a second time.
const QList<WhisperModelOption> &TranscriptionService::whisperModelCatalogue()
{
    static const QList<WhisperModelOption> catalogue {
        {u"large-v3"_s, u"Whisper Large v3"_s, u"~3.0 GB"_s, 3095033483, u"ggml-large-v3.bin"_s,
         u"Maximale lokale Erkennungsqualität"_s, true},
    };
    return catalogue;
}

TranscriptionService::Inputs TranscriptionService::readInputs() const
{
    const TranscriptionSettings settings = m_settings();
    Inputs inputs;
    inputs.baseUrl = AppConstants::normalizeWhisperServerBaseUrl(settings.whisperServerBaseUrl);
    inputs.remote = !AppConstants::isLoopbackUrl(inputs.baseUrl);
    inputs.language = LanguageSupport::getBaseLanguageCode(settings.preferredLanguage);
    // The dictionary words are sent as the recogniser's prompt, for example "Alpha, Beta". An
    // empty dictionary gives an empty prompt, which the later steps leave out.
    inputs.prompt = settings.customDictionary.join(u", "_s);
    inputs.whisperModel = settings.whisperModel;
    return inputs;
}

// Runs without a token, so the shared client is used and nothing can cancel it.
QCoro::Task<QString> TranscriptionService::transcribeAudioBytes(QByteArray bytes)
{
    co_return co_await transcribe(std::move(bytes), nullptr);
}

QCoro::Task<QString> TranscriptionService::transcribeLiveAudioBytes(QByteArray bytes,
                                                                    std::shared_ptr<TranscriptionCancelToken> token)
{
    co_return co_await transcribe(std::move(bytes), std::move(token));
}

// Audio already in the target format is sent from memory; everything else goes through a temporary
// file and transcribeAudioFile. A noticed cancel ends with a null string instead of an exception.
// The file and local program steps take no token, so it is checked for the last time right before
// each of them.
QCoro::Task<QString> TranscriptionService::transcribe(QByteArray bytes, std::shared_ptr<TranscriptionCancelToken> token)
{
    if (cancelled(token))
        co_return QString();
    const Inputs inputs = readInputs();
    if (!is16kMonoPcmWav(bytes)) {
        // The folder lives in this coroutine's frame and vanishes with it. The result must
        // therefore be awaited here; handing the inner task out would delete the file while it is
        // still needed.
        const auto dir = makePrivateTempDir();
        const QString path = dir->filePath(u"halvix_in_"_s + millisecondsNow() + u"_dictation.wav"_s);
        writeFile(path, bytes);
        if (cancelled(token))
            co_return QString();
        co_return co_await transcribeAudioFile(path);
    }

    Upload upload;
    upload.fileName = u"dictation.wav"_s;
    upload.bytes = bytes;
    const std::optional<QString> text = co_await callWhisperServer(inputs, upload, token);
    // callWhisperServer also returns none for a cancelled call. Without this check first, a
    // cancelled dictation would go on to start the local program.
    if (cancelled(token))
        co_return QString();
    // An empty transcript is still an answer: silence gives an empty string here and does not
    // start the local recogniser.
    if (text)
        co_return cleanWhisperTranscript(*text);

    // Written only now, because the server received the audio from memory and only the local
    // program needs a file.
    const auto dir = makePrivateTempDir();
    const QString path = dir->filePath(u"halvix_16k_"_s + millisecondsNow() + u"_dictation.wav"_s);
    writeFile(path, bytes);
    if (cancelled(token))
        co_return QString();
    co_return co_await runLocalWhisperCli(inputs, path);
}

// Brings the file into the target format where needed, asks the server and then the local program.
// The converter writes to a separate temporary file, so the source stays unchanged.
QCoro::Task<QString> TranscriptionService::transcribeAudioFile(QString path)
{
    if (!QFileInfo::exists(path))
        throw TranscriptionException(u"Audiodatei nicht gefunden: "_s + path);
    const Inputs inputs = readInputs();
    const auto dir = makePrivateTempDir();
    const QString converted = dir->filePath(u"halvix_16k_"_s + millisecondsNow() + u".wav"_s);
    // An absolute path keeps the converter from reading a name such as "pipe:0" as a protocol.
    QString current = QFileInfo(path).absoluteFilePath();

    std::optional<QByteArray> bytes;
    // Looks at the name, not the content. It decides below whether a converter that cannot be
    // started ends the transcription: a WAV file can still be sent as it is, other formats cannot.
    const bool isWav = path.endsWith(u".wav"_s, Qt::CaseInsensitive);
    if (isWav) {
        QFile file(current);
        if (file.open(QIODevice::ReadOnly)) {
            QByteArray content = file.readAll();
            if (is16kMonoPcmWav(content))
                bytes = std::move(content);
        }
    }
    if (!bytes) {
        try {
            // None means the converter ran but failed; the original file is then used for every
            // format. Only a converter that could not be started throws.
            bytes = co_await convertWithFfmpeg(current, converted);
            if (bytes)
                current = converted;
        } catch (const TranscriptionException &error) {
            if (!isWav)
                throw;
            qCDebug(lcDictation).noquote() << u"FFmpeg unavailable ("_s + error.message() + u"); using original WAV file."_s;
        }
    }

    Upload upload;
    upload.fileName = QFileInfo(current).fileName();
    // With bytes present, send takes them from memory; otherwise it streams the file at filePath.
    upload.bytes = bytes;
    upload.filePath = current;
    const std::optional<QString> text = co_await callWhisperServer(inputs, upload, nullptr);
    if (text)
        co_return cleanWhisperTranscript(*text);
    co_return co_await runLocalWhisperCli(inputs, current);
}

// The converted bytes, or none when the converter failed. Throws when it cannot be started.
QCoro::Task<std::optional<QByteArray>> TranscriptionService::convertWithFfmpeg(QString input, QString output)
{
    QProcess process;
    const QString program = resolveFfmpegBinary();
    // "-y" overwrites without asking, so the converter does not wait for an answer. The rate,
    // channel count and codec are the same ones is16kMonoPcmWav demands.
    const QStringList arguments {u"-y"_s, u"-i"_s, input, u"-ar"_s, u"16000"_s, u"-ac"_s, u"1"_s,
                                 u"-c:a"_s, u"pcm_s16le"_s, output};
    if (!co_await ProcessTasks::start(process, program, arguments))
        throw TranscriptionException(program + u": "_s + process.errorString());
    co_await ProcessTasks::waitForExit(process);
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || !QFileInfo::exists(output))
        co_return std::nullopt;
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    co_return file.readAll();
}

// Returns the raw transcript, or none when the local program should take over or the call was
// cancelled. Failures of a remote server leave as TranscriptionException.
QCoro::Task<std::optional<QString>> TranscriptionService::callWhisperServer(Inputs inputs, Upload upload,
                                                                           std::shared_ptr<TranscriptionCancelToken> token)
{
    if (cancelled(token))
        co_return std::nullopt;
    // A loopback server often is simply not running. A bare TCP connection finds that out before
    // any audio is sent, and it is skipped once the server is known to answer.
    if (!inputs.remote && !m_serverReachable) {
        const QUrl url(inputs.baseUrl, QUrl::StrictMode);
        bool reachable = false;
        if (url.isValid() && !url.host().isEmpty()) {
            QTcpSocket socket;
            const int port = url.port(url.scheme() == u"https"_s ? 443 : 80);
            socket.connectToHost(url.host(), static_cast<quint16>(port));
            // The socket passes through lookup and connecting states, so each change is awaited
            // until it is connected or back to unconnected. Waiting for the connected state alone
            // would never end after a refusal.
            while (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState)
                co_await qCoro(&socket, &QAbstractSocket::stateChanged);
            reachable = socket.state() == QAbstractSocket::ConnectedState;
            socket.abort();
        }
        if (!reachable)
            co_return std::nullopt;
    }

    std::unique_ptr<QNetworkAccessManager> ownClient;
    QNetworkAccessManager *client = m_client;
    if (token) {
        // cancel() aborts every request of the attached client. A separate client limits that to
        // this transcription and leaves connection checks on the shared one alone.
        ownClient = std::make_unique<QNetworkAccessManager>();
        client = ownClient.get();
        token->attachClient(client);
    }
    // Awaited here so that ownClient stays alive until the last request has ended.
    co_return co_await tryEndpoints(client, std::move(inputs), std::move(upload), std::move(token));
}

// Posts the audio to one candidate path after another. Status 200 ends the search, 404 and 405
// lead to the next path, and any other status stops it with an error. Both outer handlers look at
// the token first, so a cancel is not reported as a server failure.
QCoro::Task<std::optional<QString>> TranscriptionService::tryEndpoints(QNetworkAccessManager *client, Inputs inputs,
                                                                      Upload upload,
                                                                      std::shared_ptr<TranscriptionCancelToken> token)
{
    const QString base = inputs.baseUrl;
    const QString baseLower = base.toLower();
    QStringList paths;
    if (hasExplicitEndpointPath(base)) {
        paths << QString();
    } else {
        // The path that last worked goes first, then the others in fixed order without repeating
        // it. With "/asr" cached the order is /asr, /inference, /v1/audio/transcriptions,
        // /audio/transcriptions.
        if (m_endpointPathCache.contains(base))
            paths << m_endpointPathCache.value(base);
        for (const QString &path :
             {u"/inference"_s, u"/v1/audio/transcriptions"_s, u"/audio/transcriptions"_s, u"/asr"_s}) {
            if (!paths.contains(path))
                paths << path;
        }
    }

    // Used for the /asr and OpenAI-style requests, which leave the language out when it is "auto";
    // the /inference request below passes "auto" on.
    const bool hasLanguage = !inputs.language.isEmpty() && inputs.language != u"auto"_s;
    QStringList tried;
    int lastStatus = 0;
    try {
        for (const QString &path : std::as_const(paths)) {
            if (cancelled(token))
                co_return std::nullopt;
            // With an explicit endpoint the path is empty, so the kind of request has to be read
            // from the end of the base URL.
            const bool asr = path == u"/asr"_s || baseLower.endsWith(u"/asr"_s);
            const bool openAi = path.endsWith(u"/audio/transcriptions"_s) || baseLower.endsWith(u"/audio/transcriptions"_s);
            QUrl url(base + path);
            Upload request = upload;
            if (asr) {
                QUrlQuery query;
                query.addQueryItem(u"encode"_s, u"true"_s);
                query.addQueryItem(u"task"_s, u"transcribe"_s);
                query.addQueryItem(u"output"_s, u"json"_s);
                if (hasLanguage)
                    query.addQueryItem(u"language"_s, inputs.language);
                url.setQuery(query);
                request.filePartName = u"audio_file"_s;
            } else if (openAi) {
                // May first fetch the model list from the server, which is a wait of its own;
                // hence the second look at the token before the audio is sent.
                request.fields << std::pair(u"model"_s, co_await openAiModelId(client, inputs));
                request.fields << std::pair(u"response_format"_s, u"json"_s);
                if (hasLanguage)
                    request.fields << std::pair(u"language"_s, inputs.language);
            } else {
                request.fields << std::pair(u"response_format"_s, u"json"_s);
                if (!inputs.language.isEmpty())
                    request.fields << std::pair(u"language"_s, inputs.language);
            }
            if (!asr && !inputs.prompt.isEmpty())
                request.fields << std::pair(u"prompt"_s, inputs.prompt);
            if (cancelled(token))
                co_return std::nullopt;

            const QString urlText = url.toString();
            const Deadlines deadlines {m_options.responseHeadTimeout, m_options.responseBodyTimeout};
            HttpResult result;
            try {
                result = co_await send(client, u"POST"_s, url, deadlines, QByteArray(), request);
            } catch (const AnswerTooLarge &) {
                // The server did answer, so this becomes an answer error. It is caught by the
                // handler below and leaves the reachability status as it is.
                throw ServerAnswerError {tooLargeAnswer(u"Whisper-Server unter "_s + urlText) + u"."_s};
            }
            tried << path;
            if (result.status == 200) {
                const QByteArray body = result.body.trimmed();
                std::optional<QString> text;
                // A "text" member is accepted from every endpoint, even when empty. Plain text
                // counts only for /asr, and only if it is neither JSON nor starts with "<", as an
                // HTML page would.
                if (const std::optional<QJsonValue> value = jsonMember(body, u"text"_s))
                    text = jsonValueText(*value).trimmed();
                else if (asr && !isJson(body) && !body.isEmpty() && !body.startsWith('<'))
                    text = QString::fromUtf8(body);
                if (!text)
                    throw ServerAnswerError {u"Whisper-Server unter "_s + urlText + u" lieferte eine ungültige Antwort."_s};
                // An explicit endpoint has an empty path and needs no cache entry.
                if (!path.isEmpty())
                    m_endpointPathCache.insert(base, path);
                recordServerAnswered();
                co_return text;
            }
            if (result.status == 404 || result.status == 405) {
                qCDebug(lcDictation).noquote() << u"Whisper endpoint "_s + urlText + u" returned "_s + QString::number(result.status)
                                          + u"; trying next endpoint."_s;
                lastStatus = result.status;
                continue;
            }
            qCDebug(lcDictation).noquote() << u"Whisper server ("_s + urlText + u") returned HTTP "_s + QString::number(result.status)
                                      + u": "_s + QString::fromUtf8(result.body);
            QString detail = u"Status "_s + QString::number(result.status);
            // A body of {"error":"busy"} with status 500 gives "Status 500 (busy)".
            if (const std::optional<QJsonValue> error = jsonMember(result.body, u"error"_s))
                detail += u" ("_s + jsonValueText(*error) + u")"_s;
            throw ServerAnswerError {u"Whisper-Server unter "_s + urlText + u" antwortete mit "_s + detail + u"."_s};
        }
        // Every path was refused with 404 or 405, a cached one too, so the entry must not be
        // preferred next time.
        m_endpointPathCache.remove(base);
        QStringList shown;
        for (const QString &path : std::as_const(tried))
            shown << (path.isEmpty() ? u"/"_s : path);
        throw ServerAnswerError {u"Whisper-Server unter "_s + base + u" antwortete mit Status "_s
                                 + QString::number(lastStatus) + u" (geprüfte Pfade: "_s + shown.join(u", "_s)
                                 + u"). Bitte prüfen Sie Server-Port und Endpunkt-Pfad."_s};
    } catch (const ServerAnswerError &error) {
        // A loopback server with a bad answer is passed over in favour of the local program; only
        // a remote one is reported.
        if (cancelled(token) || !inputs.remote)
            co_return std::nullopt;
        throw TranscriptionException(error.message);
    } catch (const ServerUnreachable &failure) {
        // Aborting a request by cancel() also arrives as ServerUnreachable. Returning before the
        // status is recorded keeps a cancel from marking the server as down.
        if (cancelled(token))
            co_return std::nullopt;
        qCDebug(lcDictation).noquote() << u"Whisper server ("_s + base + u") unavailable: "_s + failure.error;
        // Recorded for loopback servers too, so the next call tests the connection again before
        // sending audio.
        recordServerUnreachable(base);
        if (inputs.remote)
            throw TranscriptionException(u"Whisper-Server unter "_s + base + u" nicht erreichbar: "_s + failure.error);
        co_return std::nullopt;
    }
}

// Has no closing full stop: tryEndpoints adds one, while the connection check shows the text as it
// is.
QString TranscriptionService::tooLargeAnswer(const QString &subject) const
{
    return subject + u" lieferte eine zu große Antwort (mehr als "_s + ReplyBodyLimit::describe(m_options.maxResponseBytes)
        + u")"_s;
}

// Prefers the first model the server itself lists, then the configured name, then "whisper-1".
QCoro::Task<QString> TranscriptionService::openAiModelId(QNetworkAccessManager *client, Inputs inputs)
{
    const QString probe = probeBaseUrl(inputs.baseUrl);
    QStringList ids = m_remoteModelCache.value(probe);
    if (ids.isEmpty())
        ids = co_await fetchRemoteWhisperModels(client, probe);
    if (!ids.isEmpty())
        co_return ids.constFirst();
    const QString configured = inputs.whisperModel.trimmed();
    co_return configured.isEmpty() ? u"whisper-1"_s : configured;
}

QCoro::Task<QStringList> TranscriptionService::fetchRemoteWhisperModels(QNetworkAccessManager *client, QString probeBase)
{
    // No body deadline, so the whole exchange has to fit into modelListTimeout.
    const Deadlines deadlines {m_options.modelListTimeout, std::nullopt};
    HttpResult result;
    try {
        result = co_await send(client, u"GET"_s, QUrl(probeBase + u"/v1/models"_s), deadlines, "application/json",
                               std::nullopt);
    } catch (const ServerUnreachable &) {
        // The list is only a help, so each failure gives an empty list and the callers carry on
        // without it.
        co_return QStringList();
    } catch (const AnswerTooLarge &) {
        co_return QStringList();
    }
    const QJsonDocument document = JsonValueText::parseDocument(result.body);
    if (result.status != 200 || !document.isObject())
        co_return QStringList();
    const QJsonObject object = document.object();
    // Two shapes are understood: {"data":[{"id":"a"}]} and {"models":["a"]}. If "data" is present
    // it wins, even when it is not an array.
    const QJsonValue list = object.contains(u"data"_s) ? object.value(u"data"_s) : object.value(u"models"_s);
    if (!list.isArray())
        co_return QStringList();
    QStringList ids;
    for (const QJsonValue &item : list.toArray()) {
        if (item.isObject()) {
            const QJsonValue id = item.toObject().value(u"id"_s);
            if (!id.isNull() && !id.isUndefined())
                ids << jsonValueText(id);
        } else if (item.isString() && !item.toString().trimmed().isEmpty()) {
            ids << item.toString().trimmed();
        }
    }
    // Empty results are not stored, so a failed lookup is tried again next time.
    if (!ids.isEmpty())
        m_remoteModelCache.insert(probeBase, ids);
    co_return ids;
}

// One HTTP exchange. Throws ServerUnreachable when no response arrives in time or at all, and
// AnswerTooLarge when the answer outgrows the size limit.
QCoro::Task<TranscriptionService::HttpResult> TranscriptionService::send(QNetworkAccessManager *client, QString method,
                                                                         QUrl url, Deadlines deadlines,
                                                                         QByteArray acceptHeader,
                                                                         std::optional<Upload> upload)
{
    QNetworkRequest request(url);
    if (!acceptHeader.isEmpty())
        request.setRawHeader("Accept", acceptHeader);
    // Recorded speech goes only to the address it was sent to, and only that server's answers
    // count: a redirect is answered as the status it is.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = nullptr;
    // An upload is always posted; the method argument counts only for requests without one.
    if (upload) {
        auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto &[name, value] : std::as_const(upload->fields)) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, QString(u"form-data; name="_s + quotedParameter(name)));
            part.setBody(value.toUtf8());
            multipart->append(part);
        }
        QHttpPart filePart;
        filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QString(u"form-data; name="_s + quotedParameter(upload->filePartName) + u"; filename="_s
                                   + quotedParameter(upload->fileName)));
        if (upload->bytes) {
            filePart.setBody(*upload->bytes);
        } else {
            // As a child of the multipart the file stays open while the request reads from it and
            // is closed together with it.
            auto *file = new QFile(upload->filePath, multipart);
            if (!file->open(QIODevice::ReadOnly)) {
                delete multipart;
                throw TranscriptionException(u"Audiodatei konnte nicht gelesen werden: "_s + upload->filePath);
            }
            filePart.setBodyDevice(file);
        }
        multipart->append(filePart);
        reply = client->post(request, multipart);
        // The multipart has to outlive the sending, so the reply becomes its owner. Until this
        // point it has none, which is why the failure path above deletes it by hand.
        multipart->setParent(reply);
    } else {
        reply = client->sendCustomRequest(request, method.toLatin1());
    }
    // Released through deleteLater, because this coroutine may have been resumed from one of the
    // reply's own signals, where deleting it directly is not allowed.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply, [](QNetworkReply *r) { r->deleteLater(); });
    ReplyBodyLimit limit(reply, m_options.maxResponseBytes);

    // Tells an abort by the timer from an abort by cancel(); in both cases the reply only reports
    // a cancelled operation.
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    timer.start(deadlines.head);
    if (deadlines.body) {
        // The arrival of the head restarts the timer with the body deadline. With 10 s for the
        // head and 60 s for the body, a head after 8 s allows the body until second 68. The
        // connection fires once, so later header changes cannot extend the time.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &timer, [&timer, body = *deadlines.body] {
            timer.start(body);
        }, Qt::SingleShotConnection);
    }
    co_await qCoro(reply).waitForFinished();
    timer.stop();

    if (timedOut)
        throw ServerUnreachable {u"Zeitüberschreitung"_s};
    QByteArray body = limit.takeBody();
    // Tested before the other failures, since an exchange cut off at the limit would otherwise
    // pass for a lost connection.
    if (limit.exceeded())
        throw AnswerTooLarge {};
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A connection lost while the body arrives leaves no answer, even though the head came.
    if (limit.truncated())
        throw ServerUnreachable {u"Die Verbindung brach vor dem Ende der Antwort ab"_s};
    // Qt also reports HTTP error statuses as errors, but with higher codes: a 404 is
    // ContentNotFoundError, 203. Codes below the proxy group, which starts at 101, concern the
    // connection itself, so only those count as no answer.
    const bool transportFailed = reply->error() != QNetworkReply::NoError
        && reply->error() < QNetworkReply::ProxyConnectionRefusedError;
    if (!status.isValid() || transportFailed)
        throw ServerUnreachable {reply->errorString()};
    co_return HttpResult {status.toInt(), std::move(body)};
}

// The last step of a transcription: nothing is left to try after it, so a missing model or a
// failing program ends in an exception.
QCoro::Task<QString> TranscriptionService::runLocalWhisperCli(Inputs inputs, QString wavPath)
{
    const std::optional<QString> model = resolveWhisperModelPath(inputs.whisperModel);
    if (!model)
        throw TranscriptionException(u"Kein lokales Whisper-Modell in "_s + modelFolderText + u" gefunden."_s);
    const QString program = resolveWhisperCliBinary();
    // "-nt" leaves out the time stamps and "-np" everything but the result, so standard output
    // holds just the text.
    QStringList arguments {u"-m"_s, *model, u"-f"_s, wavPath, u"-nt"_s, u"-np"_s};
    if (!inputs.language.isEmpty())
        arguments << u"-l"_s << inputs.language;
    if (!inputs.prompt.isEmpty())
        arguments << u"--prompt"_s << inputs.prompt;

    QProcess process;
    if (!co_await ProcessTasks::start(process, program, arguments))
        throw TranscriptionException(program + u": "_s + process.errorString());
    co_await ProcessTasks::waitForExit(process);
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        co_return cleanWhisperTranscript(QString::fromLocal8Bit(process.readAllStandardOutput()));
    throw TranscriptionException(u"Lokale Whisper-Transkription fehlgeschlagen: "_s
                                 + QString::fromLocal8Bit(process.readAllStandardError()));
}

// Lists the catalogued model first and then the other model files found in the folders. The order
// matters: resolveWhisperModelPath falls back to the first entry.
QList<LocalModelStatus> TranscriptionService::listWhisperModels() const
{
    QList<LocalModelStatus> models;
    const WhisperModelOption &catalogued = whisperModelCatalogue().constFirst();
    for (const QString &dir : m_options.modelDirs) {
        const QString path = QDir(dir).filePath(catalogued.fileName);
        if (QFileInfo(path).isFile()) {
            models << LocalModelStatus {catalogued.id, catalogued.label, catalogued.sizeLabel, catalogued.recommended, path};
            // The first folder that has the file wins; the same model in a later folder is not
            // listed again.
            break;
        }
    }
    for (const QString &dir : m_options.modelDirs) {
        const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files, QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            const QString name = entry.fileName();
            // Silero files share the naming pattern but detect speech instead of transcribing it,
            // so they cannot serve as a model.
            if (!name.startsWith(u"ggml-"_s) || !name.endsWith(u".bin"_s) || name.contains(u"silero"_s))
                continue;
            // Drops the 5 characters of "ggml-" and the 4 of ".bin": "ggml-small.bin" has 14, so 5
            // characters from position 5 give "small". A file named just "ggml-.bin" gives an
            // empty id and is skipped below.
            const QString id = name.mid(5, name.size() - 9);
            const bool known = std::any_of(models.cbegin(), models.cend(), [&id](const LocalModelStatus &m) { return m.id == id; });
            if (id.isEmpty() || known)
                continue;
            models << LocalModelStatus {id, u"Whisper "_s + id, sizeLabel(entry.size()), false, entry.filePath()};
        }
    }
    return models;
}

std::optional<QString> TranscriptionService::resolveWhisperModelPath(const QString &modelId) const
{
    // The id becomes part of a file name: one that could leave the model folder is never looked up.
    const bool safeId = !modelId.contains(u'/') && !modelId.contains(u'\\') && !modelId.contains(u".."_s);
    for (const QString &dir : m_options.modelDirs) {
        const QString path = QDir(dir).filePath(u"ggml-"_s + modelId + u".bin"_s);
        if (safeId && QFileInfo(path).isFile())
            return path;
    }
    // If the wanted model is not installed, the first one that is takes its place, so an outdated
    // setting does not stop the transcription.
    for (const LocalModelStatus &model : listWhisperModels()) {
        if (QFileInfo(model.path).isFile())
            return model.path;
    }
    return std::nullopt;
}

QString TranscriptionService::resolveWhisperCliBinary() const
{
    return firstExistingFile(m_options.whisperCliCandidates, u"whisper-cli"_s);
}

QString TranscriptionService::resolveFfmpegBinary() const
{
    return firstExistingFile(m_options.ffmpegCandidates, u"ffmpeg"_s);
}

// Asks /health and the model list, or the root page when neither helps, and publishes the outcome
// through setStatus. Checks can overlap; only the one started last may write the status, the
// others return whatever is current.
QCoro::Task<bool> TranscriptionService::checkWhisperServerConnection(std::optional<QString> baseUrl)
{
    const QString base = AppConstants::normalizeWhisperServerBaseUrl(baseUrl.value_or(m_settings().whisperServerBaseUrl));
    const QString probe = probeBaseUrl(base);
    // What was learned earlier about this address is dropped, so that a replaced or reconfigured
    // server is looked at afresh.
    m_endpointPathCache.remove(base);
    m_remoteModelCache.remove(probe);
    const int generation = ++m_checkGeneration;
    // Keeps the previous reachability while the check runs, so the display does not switch to
    // unreachable in between.
    setStatus(true, m_serverReachable, QString());
    const auto isNewest = [this, generation] { return generation == m_checkGeneration; };
    const QString subject = u"Whisper-Server unter "_s + base;

    bool reachable = false;
    QString message;
    try {
        // QCoro tasks start at once, so this request and the model list run side by side and the
        // check takes as long as the slower one.
        auto healthRequest = send(m_client, u"GET"_s, QUrl(probe + u"/health"_s), {m_options.healthTimeout, {}},
                                  "application/json", std::nullopt);
        auto modelsRequest = fetchRemoteWhisperModels(m_client, probe);
        std::optional<HttpResult> health;
        std::exception_ptr healthFailure;
        try {
            health = co_await std::move(healthRequest);
        } catch (...) {
            // Held back so that the model list is awaited too before the outcome is judged. It is
            // thrown again below, but only if no newer check has taken over.
            healthFailure = std::current_exception();
        }
        const QStringList models = co_await std::move(modelsRequest);
        if (!isNewest())
            co_return m_serverReachable;
        if (healthFailure)
            std::rethrow_exception(healthFailure);

        HttpResult response = *health;
        if (response.status == 503) {
            message = subject + u" lädt noch das Modell (503)"_s;
        } else {
            // A model list points to an OpenAI-style server, so the next transcription tries that
            // path first.
            if (!models.isEmpty() && !hasExplicitEndpointPath(base))
                m_endpointPathCache.insert(base, u"/v1/audio/transcriptions"_s);
            const bool healthMissing = response.status == 404 || response.status == 405;
            // A server without /health that still lists models is evidently running.
            if (healthMissing && !models.isEmpty()) {
                reachable = true;
            } else {
                if (healthMissing) {
                    const Deadlines deadlines {m_options.healthTimeout, std::nullopt};
                    response = co_await send(m_client, u"GET"_s, QUrl(probe + u"/"_s), deadlines, QByteArray(),
                                             std::nullopt);
                    if (!isNewest())
                        co_return m_serverReachable;
                }
                if (response.status == 200) {
                    const std::optional<QJsonValue> status = jsonMember(response.body, u"status"_s);
                    const QString statusText = status ? jsonValueText(*status) : QString();
                    // A 200 without a JSON "status" is good enough. If there is one, it must say
                    // ok, ready or healthy in any letter case; {"status":"loading"} leaves the
                    // server unreachable and shows that word.
                    reachable = !status || QStringList {u"ok"_s, u"ready"_s, u"healthy"_s}.contains(statusText.toLower());
                    if (!reachable)
                        message = subject + u" meldet Status: "_s + statusText;
                } else {
                    message = subject + u" antwortete mit Status "_s + QString::number(response.status);
                }
            }
        }
    } catch (const ServerUnreachable &) {
        message = subject + u" nicht erreichbar"_s;
    } catch (const AnswerTooLarge &) {
        message = tooLargeAnswer(subject);
    }
    if (!isNewest())
        co_return m_serverReachable;
    setStatus(false, reachable, message);
    co_return reachable;
}

// Acts only when the server was thought unreachable. The checking flag is passed on as it is, so a
// running check still shows as running.
void TranscriptionService::recordServerAnswered()
{
    if (!m_serverReachable)
        setStatus(m_connectionChecking, true, QString());
}

// Acts only when the server was thought reachable, which keeps a more exact message from an
// earlier check, such as the one for 503, from being overwritten.
void TranscriptionService::recordServerUnreachable(const QString &baseUrl)
{
    if (m_serverReachable)
        setStatus(m_connectionChecking, false, u"Whisper-Server unter "_s + baseUrl + u" nicht erreichbar"_s);
}

void TranscriptionService::setStatus(bool checking, bool reachable, const QString &message)
{
    // Qt treats a null and an empty string as equal, so isNull is compared as well to keep "no
    // message" apart from an empty one.
    if (checking == m_connectionChecking && reachable == m_serverReachable && message == m_statusMessage
        && message.isNull() == m_statusMessage.isNull())
        return;
    m_connectionChecking = checking;
    m_serverReachable = reachable;
    m_statusMessage = message;
    // Sent only after all three values are set, so that a receiver reading them sees one
    // consistent state.
    Q_EMIT changed();
}

// Walks through the RIFF chunks instead of relying on fixed positions, so files with extra chunks
// before the audio are recognised too. A false result sends the audio to the converter.
bool TranscriptionService::is16kMonoPcmWav(const QByteArray &bytes)
{
    // 44 bytes is the smallest complete header: 12 for RIFF and WAVE, 24 for the "fmt " chunk and
    // 8 for the head of "data".
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return false;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype total = bytes.size();
    bool formatSeen = false;
    bool hasData = false;
    qsizetype offset = 12;
    while (total - offset >= 8) {
        const QByteArray id = bytes.mid(offset, 4);
        const qsizetype size = qFromLittleEndian<quint32>(data + offset + 4);
        const qsizetype body = offset + 8;
        // A chunk may not claim more bytes than remain. This keeps the reads below inside the
        // buffer and refuses recordings whose length was never filled in properly.
        if (size > total - body)
            return false;
        if (id == "fmt ") {
            if (size < 16)
                return false;
            // The fields are, in order, format tag 1 for PCM, one channel, 16000 samples per
            // second and, at byte 14, 16 bits per sample.
            if (qFromLittleEndian<quint16>(data + body) != 1 || qFromLittleEndian<quint16>(data + body + 2) != 1
                || qFromLittleEndian<quint32>(data + body + 4) != 16000 || qFromLittleEndian<quint16>(data + body + 14) != 16)
                return false;
            formatSeen = true;
        } else if (id == "data") {
            // An empty data chunk does not count, so a recording without samples is not taken as
            // ready to send.
            hasData = size > 0;
        }
        // RIFF pads chunks of odd length with one byte: a chunk at 12 with 5 bytes has its body at
        // 20, and the next begins at 26, not 25. If that passes the end, the signed difference in
        // the loop condition turns negative and the loop stops.
        offset = body + size + size % 2;
    }
    return formatSeen && hasData;
}
