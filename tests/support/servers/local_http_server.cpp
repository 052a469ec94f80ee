/*
 * Turns bytes from accepted sockets into HttpRequest values, asks the handler for a response and
 * writes it back on the same socket. onReadyRead() collects a request, answerWhenReleased() waits
 * for the hold and the delay, respond() writes the head and body, and stream() feeds long filler
 * at the client's pace. Everything is driven by signals and timers, so the thread's event loop has
 * to run for a request to be served. Responses are copied into the delayed steps, because the
 * handler's result is gone by then.
 */
#include "support/servers/local_http_server.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace testsupport {

QString HttpRequest::path() const
{
    return QUrl(QString::fromUtf8(target)).path();
}

HttpResponse HttpResponse::json(const QByteArray &body, int status)
{
    HttpResponse response;
    response.status = status;
    response.body = body;
    return response;
}

HttpResponse HttpResponse::redirect(int status, const QUrl &location)
{
    HttpResponse response = json("{}", status);
    response.headers.insert("Location", location.toEncoded());
    return response;
}

// The size must be at least that of before and after together. With {"a":" (6 bytes), "} (2 bytes)
// and a size of 20, the padding is 12 bytes.
HttpResponse HttpResponse::paddedJson(const QByteArray &before, const QByteArray &after, qsizetype size)
{
    return json(before + QByteArray(size - before.size() - after.size(), 'x') + after);
}

// Only the two ends are held in memory; the padding is just a count, which stream() works off.
HttpResponse HttpResponse::streamedJson(const QByteArray &before, const QByteArray &after, qint64 size)
{
    HttpResponse response = json(before);
    response.fillerBytes = size - before.size() - after.size();
    response.tail = after;
    response.omitContentLength = true;
    return response;
}

QList<SizedAnswer> answersAroundLimit(qsizetype limit, const QByteArray &before, const QByteArray &after)
{
    // With a limit of 100 the bodies have 99, 100 and 101 bytes. The unannounced ones carry the
    // same bytes but no Content-Length, so the client has to count while it reads.
    const auto sized = [&](qsizetype size, bool announced) {
        HttpResponse answer = HttpResponse::paddedJson(before, after, size);
        answer.omitContentLength = !announced;
        return answer;
    };
    return {
        {"one byte below", sized(limit - 1, true), true},
        {"at the limit", sized(limit, true), true},
        {"at the limit, length not announced", sized(limit, false), true},
        {"one byte above", sized(limit + 1, true), false},
        {"one byte above, length not announced", sized(limit + 1, false), false},
    };
}

LocalHttpServer::LocalHttpServer(Handler handler, QObject *parent)
    : LocalHttpServer(new QTcpServer, u"http"_s, std::move(handler), parent)
{
}

LocalHttpServer::LocalHttpServer(QTcpServer *server, QString scheme, Handler handler, QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_scheme(std::move(scheme))
    , m_handler(std::move(handler))
{
    // Ownership passes to this object, which deletes the listener with itself.
    m_server->setParent(this);
    // A TLS listener queues a connection only once its handshake is done, and the request may
    // already be waiting then.
    const auto accept = [this] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        // An empty queue gives null, which makes it harmless that two signals lead here.
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            // The buffer entry goes together with the socket, since a later socket could get the
            // same address and would inherit old bytes. Deletion is deferred because the socket is
            // still emitting this signal.
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_buffers.remove(socket);
                socket->deleteLater();
            });
            // Data that came before the connection to readyRead was made would not be announced
            // again by itself.
            if (socket->bytesAvailable() > 0)
                onReadyRead(socket);
        }
    };
    connect(m_server, &QTcpServer::newConnection, this, accept);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, accept);
}

LocalHttpServer::~LocalHttpServer() = default;

bool LocalHttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 LocalHttpServer::port() const
{
    return m_server->serverPort();
}

QUrl LocalHttpServer::baseUrl() const
{
    QUrl url;
    url.setScheme(m_scheme);
    url.setHost(m_server->serverAddress().toString());
    url.setPort(port());
    return url;
}

void LocalHttpServer::close()
{
    m_server->close();
}

// Called for every fragment that arrives, and returns without effect until the request is
// complete. For "POST /asr HTTP/1.1" with "Content-Length: 5" as its only header, headerEnd is 37,
// so it goes on once 37 + 4 + 5 = 46 bytes are there.
void LocalHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    HttpRequest request;
    // Splitting at the line feed leaves a carriage return at each line's end, which trimmed()
    // takes off.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Names are stored in lower case because HttpRequest::header() looks them up that way. A
        // repeated header keeps its last value.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // Without this header the length is 0 and the request ends with its head.
    const qsizetype length = request.header("content-length").toLongLong();
    if (buffer.size() < headerEnd + 4 + length)
        return; // wait for the rest of the body
    request.body = buffer.mid(headerEnd + 4, length);
    request.raw = buffer.left(headerEnd + 4 + length);
    // The request leaves the buffer before it is answered, so that data arriving during a delay
    // does not trigger the same request again.
    buffer.remove(0, headerEnd + 4 + length);

    // Recorded before the handler runs, so requests whose connection is then dropped are listed as
    // well.
    m_requests.append(request);
    const HttpResponse response = m_handler ? m_handler(request) : HttpResponse::json("{}");
    if (response.dropConnection) {
        // abort() can emit disconnected at once, which removes the map entry that buffer refers
        // to, so buffer must not be used after this.
        socket->abort();
        return;
    }
    answerWhenReleased(socket, response);
}

void LocalHttpServer::answerWhenReleased(QTcpSocket *socket, const HttpResponse &response)
{
    // The condition is asked again on each poll, and delayMs starts to count only when it has come
    // true.
    if (response.heldUntil && !response.heldUntil()) {
        constexpr int pollMs = 5;
        afterDelay(socket, pollMs, [this, response](QTcpSocket *open) { answerWhenReleased(open, response); });
        return;
    }
    afterDelay(socket, response.delayMs, [this, response](QTcpSocket *open) { respond(open, response); });
}

void LocalHttpServer::afterDelay(QTcpSocket *socket, int delayMs, const std::function<void(QTcpSocket *)> &action)
{
    // Without a delay the action runs right here, before this call returns.
    if (delayMs <= 0) {
        action(socket);
        return;
    }
    // The client may leave during the wait, and the socket is deleted then; the guard turns null
    // and the action is skipped.
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(delayMs, this, [guard, action] {
        if (guard)
            action(guard);
    });
}

void LocalHttpServer::respond(QTcpSocket *socket, const HttpResponse &response)
{
    // The reason phrase is the same word for every status, as in "HTTP/1.1 404 Status"; clients go
    // by the number.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    if (!response.omitContentLength) {
        const qint64 length = response.body.size() + response.fillerBytes + response.tail.size();
        out += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    for (auto it = response.headers.cbegin(); it != response.headers.cend(); ++it)
        out += it.key() + ": " + it.value() + "\r\n";
    out += "Connection: close\r\n\r\n";
    socket->write(out);
    afterDelay(socket, response.bodyDelayMs, [this, response](QTcpSocket *open) {
        open->write(response.body);
        // With filler, stream() closes the connection after the tail. Otherwise it is closed here;
        // disconnectFromHost() first sends what is still waiting, and the close marks the end of a
        // body without an announced length.
        if (response.fillerBytes > 0)
            stream(open, response.fillerBytes, response.tail);
        else
            open->disconnectFromHost();
    });
}

void LocalHttpServer::stream(QTcpSocket *socket, qint64 fillerBytes, const QByteArray &tail)
{
    // Small pieces: what a client that stops early lets through is encrypted for nothing.
    static const QByteArray piece(64 * 1024, 'x');
    // A TLS socket takes what is written at once and encrypts it into a buffer of its own.
    auto *tls = qobject_cast<QSslSocket *>(socket);
    const auto pending = [socket, tls] { return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0); };
    // The connected copies of topUp have to share one count, so it lives behind a shared pointer.
    // It holds the bytes still to write, and -1 once the tail has been written.
    auto left = std::make_shared<qint64>(fillerBytes);
    const auto topUp = [this, socket, tail, pending, left] {
        if (*left < 0)
            return;
        // A new piece is written only while less than 64 KiB is waiting. A filler of 150000 bytes
        // goes out as 65536, 65536 and 18928.
        while (*left > 0 && pending() < piece.size()) {
            const qint64 written = socket->write(piece.constData(), std::min<qint64>(*left, piece.size()));
            if (written <= 0)
                return; // the client has gone
            *left -= written;
            m_fillerBytesSent += written;
        }
        if (*left == 0) {
            *left = -1;
            // The count is already -1 here, so the signals for these last bytes do not write the
            // tail a second time.
            socket->write(tail);
            socket->disconnectFromHost();
        }
    };
    // The socket is the context object, so these connections end with it and the captured pointer
    // is not used after its deletion.
    connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    if (tls)
        connect(tls, &QSslSocket::encryptedBytesWritten, socket, topUp);
    // The first piece is written directly, since the signals only follow something that was
    // written.
    topUp();
}

} // namespace testsupport
