#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace testsupport {

struct HttpRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QMap<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
    QByteArray raw; // the request exactly as it arrived

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QString path() const;
};

struct HttpResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QMap<QByteArray, QByteArray> headers;
    int delayMs = 0; // answer only after this long
    // Answer only once this says so (asked every few milliseconds): the order of answers a test
    // sets without waiting for a time to pass.
    std::function<bool()> heldUntil;
    bool dropConnection = false; // close without answering
    int bodyDelayMs = 0; // send the head at once and the body only after this long
    bool omitContentLength = false; // the body ends where the connection does
    // After `body`, this many "x" and then `tail`, written only as fast as the client takes them,
    // so that an answer of hundreds of megabytes costs the test nothing; the announced length
    // counts them all.
    qint64 fillerBytes = 0;
    QByteArray tail;

    static HttpResponse json(const QByteArray &body, int status = 200);
    // A 30x answer that sends the client on to `location`.
    static HttpResponse redirect(int status, const QUrl &location);
    // A JSON body of exactly `size` bytes: `before`, as many "x" as it takes, `after`.
    static HttpResponse paddedJson(const QByteArray &before, const QByteArray &after, qsizetype size);
    // Like paddedJson, but the padding is streamed (see fillerBytes) and the length not announced.
    static HttpResponse streamedJson(const QByteArray &before, const QByteArray &after, qint64 size);
};

// An answer of a size near a client's limit, and whether the client must take it.
struct SizedAnswer {
    const char *name;
    HttpResponse answer;
    bool accepted;
};

// Padded JSON answers (see paddedJson) one byte below, at and one byte above `limit`; at and
// above it also without an announced length, so that only the bytes that arrive can tell.
QList<SizedAnswer> answersAroundLimit(qsizetype limit, const QByteArray &before, const QByteArray &after);

// A small HTTP/1.1 server on 127.0.0.1 and a free port for the fake peers of the tests. It
// records every request and answers each with the handler's response.
class LocalHttpServer final : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    explicit LocalHttpServer(Handler handler = {}, QObject *parent = nullptr);
    // Serves on the given listener, which it takes over; a QSslServer makes it an https server.
    LocalHttpServer(QTcpServer *server, QString scheme, Handler handler, QObject *parent = nullptr);
    ~LocalHttpServer() override;

    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const;
    QUrl baseUrl() const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void close();

    const QList<HttpRequest> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    // The filler bytes handed to clients so far: what a client that stops reading early let through.
    qint64 fillerBytesSent() const { return m_fillerBytesSent; }

private:
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const HttpResponse &response);
    // Answers once the response is no longer held and its delay has passed.
    void answerWhenReleased(QTcpSocket *socket, const HttpResponse &response);
    // Runs the action on the socket after the delay, unless the socket is gone by then.
    void afterDelay(QTcpSocket *socket, int delayMs, const std::function<void(QTcpSocket *)> &action);
    // Writes the filler in pieces, each once the one before has left, then the tail.
    void stream(QTcpSocket *socket, qint64 fillerBytes, const QByteArray &tail);

    QTcpServer *m_server;
    QString m_scheme;
    Handler m_handler;
    QList<HttpRequest> m_requests;
    QMap<QTcpSocket *, QByteArray> m_buffers;
    qint64 m_fillerBytesSent = 0;
};

} // namespace testsupport
