#include "foundation/reply_body_limit.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 mebibyte = 1024 * 1024;
// What the network layer may hold of a limited answer before it is collected: without a bound it
// reads on into memory of its own, however far past the limit the peer sends.
constexpr qint64 networkBufferBytes = mebibyte;

} // namespace

ReplyBodyLimit::ReplyBodyLimit(QNetworkReply *reply, std::optional<qint64> maxBytes)
    : m_reply(reply)
    , m_maxBytes(maxBytes)
{
    if (maxBytes)
        reply->setReadBufferSize(networkBufferBytes);
    m_connections = {
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { checkAnnouncedLength(); }),
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { collect(); }),
    };
}

ReplyBodyLimit::~ReplyBodyLimit()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
}

QByteArray ReplyBodyLimit::takeBody()
{
    if (!m_exceeded && m_reply->isOpen())
        collect();
    m_truncated = !m_exceeded && shorterThanAnnounced();
    return std::exchange(m_body, QByteArray());
}

QString ReplyBodyLimit::describe(qint64 maxBytes)
{
    if (maxBytes >= mebibyte && maxBytes % mebibyte == 0)
        return QString::number(maxBytes / mebibyte) + u" MB"_s;
    return QString::number(maxBytes) + u" Bytes"_s;
}

void ReplyBodyLimit::checkAnnouncedLength()
{
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (!m_exceeded && m_maxBytes && length.isValid() && length.toLongLong() > *m_maxBytes) {
        m_exceeded = true;
        m_reply->abort();
    }
}

bool ReplyBodyLimit::shorterThanAnnounced() const
{
    // A compressed body is counted after decompression, and some answers carry no body.
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool bodiless = m_reply->operation() == QNetworkAccessManager::HeadOperation
        || m_reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == "HEAD"
        || status == 204 || status == 304 || (status >= 100 && status < 200);
    if (!length.isValid() || bodiless || m_reply->hasRawHeader("content-encoding"))
        return false;
    return m_body.size() < length.toLongLong();
}

void ReplyBodyLimit::collect()
{
    if (m_exceeded)
        return;
    if (!m_maxBytes) {
        m_body += m_reply->readAll();
        return;
    }
    // Only what has arrived: a read sized by the room left would allocate the whole limit for
    // every chunk.
    const qint64 room = *m_maxBytes + 1 - m_body.size();
    m_body += m_reply->read(std::min(room, m_reply->bytesAvailable()));
    if (m_body.size() > *m_maxBytes) {
        m_exceeded = true;
        m_reply->abort();
    }
}
