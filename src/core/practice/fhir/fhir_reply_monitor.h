#pragma once

#include "core/practice/fhir/fhir_error.h"
#include "core/practice/fhir/untrusted_certificate_exception.h"
#include "core/settings/fhir_config.h"
#include "foundation/reply_body_limit.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkReply;
class QSslCertificate;
class QSslError;

// Watches one exchange with the practice system while it runs: a time-out for each stage
// (connection, response head, body), the size limit, and the check of a certificate that the
// system rejected. Whatever it finds wrong aborts the exchange and is raised by finish().
class FhirReplyMonitor final {
public:
    using CertificateCheck = std::function<std::optional<UntrustedCertificateException>(
        const QSslCertificate &certificate, const QList<QSslError> &errors)>;

    FhirReplyMonitor(QNetworkReply *reply, const FhirConfig::Timeouts &timeouts, std::chrono::milliseconds readTimeout,
        std::optional<qint64> maxBytes, CertificateCheck checkCertificate);
    // The reply outlives the monitor until its deferred deletion.
    ~FhirReplyMonitor();
    Q_DISABLE_COPY_MOVE(FhirReplyMonitor)

    // Whether the failure is the one raised for an answer over the size limit.
    static bool isResponseTooLarge(const FhirError &error);

    // After the reply finished: the body. Raises an untrusted certificate in place of the TLS
    // failure it caused, or the failure recorded while the exchange ran.
    QByteArray finish();

private:
    void fail(const FhirError &error);
    void awaitHead();
    void onHead();
    void onSslErrors(const QList<QSslError> &errors);

    QNetworkReply *m_reply;
    FhirConfig::Timeouts m_timeouts;
    std::chrono::milliseconds m_readTimeout;
    ReplyBodyLimit m_body;
    CertificateCheck m_checkCertificate;
    QList<QMetaObject::Connection> m_connections;
    QTimer m_stage;
    bool m_headReceived = false;
    std::optional<UntrustedCertificateException> m_untrusted;
    std::optional<FhirError> m_failure;
};
