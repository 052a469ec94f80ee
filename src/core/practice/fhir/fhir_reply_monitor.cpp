/*
 * Guards one running reply with a single timer, which the reply's signals restart as the exchange
 * moves from connecting to the head and on to the body. The handlers store what went wrong instead
 * of throwing, because they run inside signal delivery. The owner creates the monitor right after
 * sending, waits for the reply to finish and then calls finish(), which raises the stored failure
 * or hands out the body.
 */
#include "core/practice/fhir/fhir_reply_monitor.h"

#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

using namespace Qt::StringLiterals;

namespace {

FhirError responseTooLarge()
{
    return FhirError(FhirError::Kind::format, u"Die Antwort des FHIR-Servers ist zu groß"_s);
}

// The certificate named in the errors serves as a fallback when the TLS configuration has none;
// the result is null when neither has one.
QSslCertificate presentedCertificate(QNetworkReply *reply, const QList<QSslError> &errors)
{
    const QSslCertificate peer = reply->sslConfiguration().peerCertificate();
    if (!peer.isNull())
        return peer;
    for (const QSslError &error : errors) {
        if (!error.certificate().isNull())
            return error.certificate();
    }
    return QSslCertificate();
}

} // namespace

FhirReplyMonitor::FhirReplyMonitor(QNetworkReply *reply, const FhirConfig::Timeouts &timeouts,
    std::chrono::milliseconds readTimeout, std::optional<qint64> maxBytes, CertificateCheck checkCertificate)
    : m_reply(reply)
    , m_timeouts(timeouts)
    , m_readTimeout(readTimeout)
    , m_body(reply, maxBytes)
    , m_checkCertificate(std::move(checkCertificate))
{
    m_stage.setSingleShot(true);
    m_stage.callOnTimeout(reply, [this] {
        fail(FhirError(FhirError::Kind::network, u"Zeitüberschreitung: Der FHIR-Server antwortet nicht"_s));
    });
    // The first stage covers everything up to the first sign of progress, which is the finished
    // TLS handshake for https. Over plain http encrypted() never comes, and the upload or request
    // signals end the stage.
    m_stage.start(m_timeouts.connect);
    // Once connected, a long upload may take its time as long as it keeps moving.
    m_connections = {
        QObject::connect(reply, &QNetworkReply::encrypted, reply, [this] { awaitHead(); }),
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [this] { awaitHead(); }),
        QObject::connect(reply, &QNetworkReply::requestSent, reply, [this] { awaitHead(); }),
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { onHead(); }),
        QObject::connect(reply, &QNetworkReply::sslErrors, reply,
            [this](const QList<QSslError> &errors) { onSslErrors(errors); }),
    };
}

FhirReplyMonitor::~FhirReplyMonitor()
{
    // The lambdas capture this monitor but are bound to the reply, so a signal arriving after this
    // point would otherwise call into a destroyed object.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
}

bool FhirReplyMonitor::isResponseTooLarge(const FhirError &error)
{
    // There is no kind of its own for this failure, so it is known by its text. Both sides take
    // that text from responseTooLarge() and cannot drift apart.
    return error.kind() == FhirError::Kind::format && error.message() == responseTooLarge().message();
}

QByteArray FhirReplyMonitor::finish()
{
    m_stage.stop();
    if (m_untrusted)
        throw *m_untrusted;
    QByteArray body = m_body.takeBody();
    // fail() keeps an earlier failure, so a time-out that cut the body short is still reported as
    // a time-out. Size is tested before truncation for the same reason: a body over the limit must
    // be recognisable by isResponseTooLarge().
    if (m_body.exceeded())
        fail(responseTooLarge());
    // The network layer may report an answer cut off inside its body as complete: a document
    // would arrive with its end missing.
    if (m_body.truncated()) {
        fail(FhirError(FhirError::Kind::network,
            u"Verbindung unterbrochen: Der FHIR-Server hat die Verbindung vor dem Ende seiner Antwort geschlossen"_s));
    }
    if (m_failure)
        throw *m_failure;
    return body;
}

void FhirReplyMonitor::fail(const FhirError &error)
{
    // The failure has to be stored before the abort, since abort() emits finished() and may resume
    // the waiting coroutine at once. Later failures are often mere consequences of the first.
    if (!m_failure)
        m_failure.emplace(error);
    m_reply->abort();
}

void FhirReplyMonitor::awaitHead()
{
    // Upload signals may still arrive after the head; without this test they would put the body
    // back on the time-out of the head.
    if (!m_headReceived)
        m_stage.start(m_timeouts.responseHead);
}

void FhirReplyMonitor::onHead()
{
    m_headReceived = true;
    // Arriving data does not restart the timer, so this time-out bounds the whole body and not the
    // pause between two packets.
    m_stage.start(m_readTimeout);
}

void FhirReplyMonitor::onSslErrors(const QList<QSslError> &errors)
{
    // Must decide before returning, because Qt goes on with the handshake only if the errors are
    // ignored inside this signal. A refused certificate needs no abort: the handshake then fails
    // by itself. Only the errors that were judged are ignored.
    m_untrusted = m_checkCertificate(presentedCertificate(m_reply, errors), errors);
    if (!m_untrusted)
        m_reply->ignoreSslErrors(errors);
}
