/*
 * Answers HTTP requests from two tables keyed by path: queues of one-time answers, used up first,
 * and lasting defaults. Tests fill both through the enqueue functions and setDefault(), then look
 * at what arrived through requests() and bodies(), which filter the record kept by the HTTP
 * server. The static functions build the JSON answers that go into either table.
 */
#include "support/servers/fake_ollama_server.h"

using namespace Qt::StringLiterals;

namespace testsupport {

FakeOllamaServer::FakeOllamaServer()
    : m_server([this](const HttpRequest &request) { return answer(request); })
{
    // The defaults are in place before listen(), so the first request already finds them.
    m_defaults.insert(u"/api/tags"_s, jsonAnswer(Json {{"models", Json::array()}}));
    m_defaults.insert(u"/api/chat"_s, chatAnswer(u"ok"_s));
    m_defaults.insert(u"/api/show"_s, jsonAnswer(Json {{"capabilities", {"completion"}}}));
    m_server.listen();
}

QString FakeOllamaServer::baseUrl() const
{
    return m_server.baseUrl().toString();
}

void FakeOllamaServer::enqueue(const QString &path, const HttpResponse &response)
{
    m_scripts[path].enqueue(response);
}

void FakeOllamaServer::enqueueChatReplies(const QList<Json> &replies)
{
    for (const Json &reply : replies)
        enqueue(u"/api/chat"_s, chatJsonAnswer(reply));
}

void FakeOllamaServer::setDefault(const QString &path, const HttpResponse &response)
{
    m_defaults.insert(path, response);
}

QList<HttpRequest> FakeOllamaServer::requests(const QString &path) const
{
    QList<HttpRequest> matching;
    for (const HttpRequest &request : m_server.requests()) {
        if (request.path() == path)
            matching.append(request);
    }
    return matching;
}

QList<FakeOllamaServer::Json> FakeOllamaServer::bodies(const QString &path) const
{
    QList<Json> parsed;
    for (const HttpRequest &request : requests(path))
        parsed.append(Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false));
    return parsed;
}

HttpResponse FakeOllamaServer::chatAnswer(const QString &content, const QString &doneReason)
{
    return jsonAnswer(Json {
        {"model", "gemma4:latest"},
        {"created_at", "2026-01-05T10:00:00Z"},
        {"message", {{"role", "assistant"}, {"content", content.toStdString()}}},
        {"done_reason", doneReason.toStdString()},
        {"done", true},
    });
}

HttpResponse FakeOllamaServer::jsonAnswer(const Json &body, int status)
{
    return HttpResponse::json(QByteArray::fromStdString(body.dump()), status);
}

HttpResponse FakeOllamaServer::chatJsonAnswer(const Json &reply)
{
    // The reply is escaped a second time as the content string, so a client parses the answer
    // first and then its text.
    return chatAnswer(QString::fromStdString(reply.dump()));
}

HttpResponse FakeOllamaServer::capabilitiesAnswer(const QStringList &capabilities)
{
    // Starting from an explicit array makes an empty list go out as [] and not as null.
    Json list = Json::array();
    for (const QString &capability : capabilities)
        list.push_back(capability.toStdString());
    return jsonAnswer(Json {{"capabilities", std::move(list)}});
}

HttpResponse FakeOllamaServer::answer(const HttpRequest &request)
{
    const QString path = request.path();
    // Looking up a path without a script adds an empty queue for it, which falls through to the
    // default.
    QQueue<HttpResponse> &script = m_scripts[path];
    if (!script.isEmpty())
        return script.dequeue();
    return m_defaults.value(path, jsonAnswer(Json {{"error", "unknown path"}}, 404));
}

} // namespace testsupport
