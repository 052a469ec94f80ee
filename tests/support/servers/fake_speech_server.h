#pragma once

#include "support/servers/local_http_server.h"
#include "support/servers/multipart_form.h"

#include <QHash>
#include <QStringList>
#include <QUrlQuery>

namespace testsupport {

// One transcription upload as the fake speech server received it.
struct SpeechUpload {
    QString path;
    QUrlQuery query;
    QMap<QString, QString> fields; // the text fields by name
    QStringList fieldOrder; // the names of the text fields as they came
    QString fileField; // name of the file part
    QString fileName;
    QByteArray audio;
};

// A speech-recognition server on 127.0.0.1 for the tests. Every POST is read with a MIME parser
// and checked against what the server's form expects at that path (the file part, the text
// fields and their values, the query of the ASR form); every departure is kept in problems().
// Answers come from routes set by the test; any other path answers 404, like a server that does
// not offer that endpoint.
class FakeSpeechServer final {
public:
    // 127.0.0.2 is on this machine too, but does not count as a local address for the client:
    // a server there stands in for a remote one.
    explicit FakeSpeechServer(const QHostAddress &address = QHostAddress::LocalHost);

    // "http://<address>:<port>"
    QString baseUrl() const;
    void route(const QByteArray &method, const QString &path, HttpResponse response);
    void close() { m_http.close(); }
    void clearRequests() { m_http.clearRequests(); }

    const QList<SpeechUpload> &uploads() const { return m_uploads; }
    const QStringList &problems() const { return m_problems; }
    const QList<HttpRequest> &requests() const { return m_http.requests(); }
    // The paths of the requests received, in order, with their methods ("POST /inference").
    QStringList requestLines() const;

private:
    HttpResponse answer(const HttpRequest &request);
    void checkUpload(const HttpRequest &request);

    QHostAddress m_address;
    LocalHttpServer m_http;
    QHash<QString, HttpResponse> m_routes;
    QList<SpeechUpload> m_uploads;
    QStringList m_problems;
};

} // namespace testsupport
