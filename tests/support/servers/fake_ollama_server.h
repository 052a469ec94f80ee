#pragma once

#include "support/servers/local_http_server.h"

#include <QHash>
#include <QList>
#include <QQueue>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace testsupport {

// A language-model server speaking the Ollama API on 127.0.0.1: it records every request with
// its body (key order kept) and answers each path from a script, then with the path's default.
// Defaults: "/api/tags" lists no model, "/api/chat" answers "ok", "/api/show" describes a
// completion model; any other path gets 404.
class FakeOllamaServer final {
public:
    using Json = nlohmann::ordered_json;

    FakeOllamaServer();

    QString baseUrl() const;
    LocalHttpServer &http() { return m_server; }

    // The next request to `path` gets `response`; queued answers are played in order.
    void enqueue(const QString &path, const HttpResponse &response);
    // Queues chat answers whose texts are the given JSON replies, compact, in order: the script
    // of a model that answers in JSON.
    void enqueueChatReplies(const QList<Json> &replies);
    void setDefault(const QString &path, const HttpResponse &response);

    QList<HttpRequest> requests(const QString &path) const;
    // The JSON bodies of the requests to `path`, in arrival order.
    QList<Json> bodies(const QString &path) const;

    // A non-streamed chat answer as Ollama sends it.
    static HttpResponse chatAnswer(const QString &content, const QString &doneReason = QStringLiteral("stop"));
    static HttpResponse jsonAnswer(const Json &body, int status = 200);
    // A chat answer whose text is `reply` as compact JSON.
    static HttpResponse chatJsonAnswer(const Json &reply);
    // A "/api/show" answer listing the model's capabilities.
    static HttpResponse capabilitiesAnswer(const QStringList &capabilities);

private:
    HttpResponse answer(const HttpRequest &request);

    LocalHttpServer m_server;
    QHash<QString, QQueue<HttpResponse>> m_scripts;
    QHash<QString, HttpResponse> m_defaults;
};

} // namespace testsupport
