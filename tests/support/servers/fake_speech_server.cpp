/*
 * Checks uploads sent to a local HTTP server and answers from a table that the test fills. A
 * request reaches answer(), which passes a POST through checkUpload() and then looks up the route
 * by method and path. The check has no influence on the answer: departures go to m_problems and
 * the parsed form to m_uploads, where the test reads them afterwards. The ending of the path
 * decides which form is expected, so one server object can play several server kinds.
 */
#include "support/servers/fake_speech_server.h"

using namespace Qt::StringLiterals;

namespace testsupport {
namespace {

// The query is not part of the key: the route "POST /asr" also serves "/asr?task=transcribe". The
// path must match in case here, although the two path tests below ignore case.
QString routeKey(const QByteArray &method, const QString &path)
{
    return QString::fromLatin1(method) + u' ' + path;
}

bool isAsrPath(const QString &path)
{
    return path.toLower().endsWith(u"/asr"_s);
}

bool isOpenAiPath(const QString &path)
{
    return path.toLower().endsWith(u"/audio/transcriptions"_s);
}

} // namespace

FakeSpeechServer::FakeSpeechServer(const QHostAddress &address)
    : m_address(address)
    , m_http([this](const HttpRequest &request) { return answer(request); })
{
    m_http.listen(address);
}

// The port is the one the listener was given by the system, and it reads as 0 once the listener is
// closed, so the URL has to be taken before close().
QString FakeSpeechServer::baseUrl() const
{
    return u"http://"_s + m_address.toString() + u':' + QString::number(m_http.port());
}

void FakeSpeechServer::route(const QByteArray &method, const QString &path, HttpResponse response)
{
    m_routes.insert(routeKey(method, path), std::move(response));
}

QStringList FakeSpeechServer::requestLines() const
{
    QStringList lines;
    for (const HttpRequest &request : m_http.requests())
        lines << routeKey(request.method, request.path());
    return lines;
}

HttpResponse FakeSpeechServer::answer(const HttpRequest &request)
{
    // This comes before the route lookup, so an upload to a path without a route is checked too,
    // although it gets the 404.
    if (request.method == "POST")
        checkUpload(request);
    const QString key = routeKey(request.method, request.path());
    if (m_routes.contains(key))
        return m_routes.value(key);
    return HttpResponse::json(R"({"error":"not found"})", 404);
}

// The forms of the three server kinds: the ASR web service takes the audio as "audio_file" and
// its options in the query; OpenAI-style servers take "file", "model", "response_format" and an
// optional language; whisper.cpp takes "file", "response_format" and always a language.
void FakeSpeechServer::checkUpload(const HttpRequest &request)
{
    // The target with its query leads each entry, which shows the request a problem belongs to.
    const auto problem = [this, &request](const QString &text) {
        m_problems << QString(QString::fromLatin1(request.target) + u": "_s + text);
    };
    const QByteArray contentType = request.header("content-type");
    // A wrong type is noted but does not end the check; whether the body can be read is left to
    // the parser.
    if (!contentType.startsWith("multipart/form-data"))
        problem(u"content type "_s + QString::fromLatin1(contentType));
    const std::optional<QList<FormPart>> parts = parseMultipartForm(contentType, request.body);
    if (!parts) {
        problem(u"body is not a multipart form"_s);
        // Without parts there is nothing to store, so m_uploads can hold fewer entries than there
        // were POST requests.
        return;
    }

    SpeechUpload upload;
    upload.path = request.path();
    upload.query = QUrlQuery(QUrl(QString::fromLatin1(request.target)));
    const bool asr = isAsrPath(upload.path);
    // A path with neither ending is held to the whisper.cpp rules.
    const bool openAi = !asr && isOpenAiPath(upload.path);
    int fileParts = 0;
    for (const FormPart &part : *parts) {
        if (part.disposition != u"form-data"_s)
            problem(u"disposition "_s + part.disposition);
        if (part.hasContentType)
            problem(u"part "_s + part.name + u" carries a content type"_s);
        // A file name parameter makes a part the file, even when the name is empty. With several
        // such parts the last one is kept, and the count below reports them.
        if (part.fileName) {
            ++fileParts;
            upload.fileField = part.name;
            upload.fileName = *part.fileName;
            upload.audio = part.body;
        } else if (upload.fields.contains(part.name)) {
            problem(u"field "_s + part.name + u" twice"_s);
        } else {
            // The first value of a repeated name stays, and the name appears once in fieldOrder.
            upload.fields.insert(part.name, QString::fromUtf8(part.body));
            upload.fieldOrder << part.name;
        }
    }
    if (fileParts != 1)
        problem(u"file parts: "_s + QString::number(fileParts));
    // An upload without a file part leaves the field name empty, so it produces three entries: the
    // count of 0, the name and the lacking WAV file.
    if (upload.fileField != (asr ? u"audio_file"_s : u"file"_s))
        problem(u"file part named "_s + upload.fileField);
    if (upload.fileName.isEmpty() || !upload.audio.startsWith("RIFF"))
        problem(u"no WAV file in the upload"_s);

    // For the ASR form this list stays empty, so the loop at the end reports every text field
    // there.
    QStringList allowed;
    if (asr) {
        for (const QString &key : {u"encode"_s, u"task"_s, u"output"_s})
            if (!upload.query.hasQueryItem(key))
                problem(u"query lacks "_s + key);
        if (upload.query.queryItemValue(u"encode"_s) != u"true"_s || upload.query.queryItemValue(u"task"_s) != u"transcribe"_s
            || upload.query.queryItemValue(u"output"_s) != u"json"_s)
            problem(u"query "_s + upload.query.toString());
        if (upload.query.queryItemValue(u"language"_s) == u"auto"_s)
            problem(u"ASR query carries language auto"_s);
    } else {
        allowed = {u"response_format"_s, u"language"_s, u"prompt"_s};
        // A missing field reads as an empty string, so this catches both an absent and a different
        // response_format.
        if (upload.fields.value(u"response_format"_s) != u"json"_s)
            problem(u"response_format "_s + upload.fields.value(u"response_format"_s));
        if (openAi) {
            allowed << u"model"_s;
            if (upload.fields.value(u"model"_s).isEmpty())
                problem(u"no model"_s);
            if (upload.fields.value(u"language"_s) == u"auto"_s)
                problem(u"OpenAI form carries language auto"_s);
        } else if (upload.fields.value(u"language"_s).isEmpty()) {
            problem(u"whisper.cpp form without language"_s);
        }
        if (upload.fields.contains(u"prompt"_s) && upload.fields.value(u"prompt"_s).isEmpty())
            problem(u"empty prompt"_s);
    }
    for (auto it = upload.fields.cbegin(); it != upload.fields.cend(); ++it)
        if (!allowed.contains(it.key()))
            problem(u"unexpected field "_s + it.key());
    // The upload is kept even when problems were found, so a test can look at both.
    m_uploads << upload;
}

} // namespace testsupport
