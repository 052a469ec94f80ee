#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QString>

#include <optional>

class QNetworkReply;

// Collects the body of one reply as it arrives and aborts the exchange as soon as the body, or
// the length its head announces, exceeds the limit (none: no limit); a peer's answer never
// grows past it in memory. Create it right after sending, before the reply can deliver data.
class ReplyBodyLimit final {
public:
    ReplyBodyLimit(QNetworkReply *reply, std::optional<qint64> maxBytes);
    // The reply outlives this watcher until its deferred deletion.
    ~ReplyBodyLimit();
    Q_DISABLE_COPY_MOVE(ReplyBodyLimit)

    // After the reply finished: whether it was aborted for its size.
    bool exceeded() const { return m_exceeded; }
    // After the reply finished: the whole body; only part of it when the limit was exceeded.
    QByteArray takeBody();
    // After takeBody: whether the connection ended before the length the head announced had
    // arrived. The network layer may report such a reply as complete and without error.
    bool truncated() const { return m_truncated; }

    // The limit as the user's texts show it ("16 MB", or bytes below one mebibyte's multiple).
    static QString describe(qint64 maxBytes);

private:
    void checkAnnouncedLength();
    void collect();
    bool shorterThanAnnounced() const;

    QNetworkReply *m_reply;
    std::optional<qint64> m_maxBytes;
    QByteArray m_body;
    bool m_exceeded = false;
    bool m_truncated = false;
    QList<QMetaObject::Connection> m_connections;
};
