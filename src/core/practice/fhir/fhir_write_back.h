#pragma once

#include "core/practice/fhir/fhir_transport.h"
#include "core/practice/fhir/untrusted_certificate_exception.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class Clock;
class FhirConnection;
class FhirContextCreation;
class FhirContextSelection;
struct FhirPatientContext;

// One PDF to store in the practice system: a bare file name ending in ".pdf" and the whole file.
struct FhirPdfAttachment {
    QString fileName;
    QByteArray bytes;
};

// The outcome of a write: success, or the certificate question when the server's certificate
// is not trusted. Every other failure is raised.
struct FhirWriteResult {
    std::optional<FhirCertificateTrustResult> certificateTrust;
    bool success = false;
};

// One target a text can be written to: the resource it becomes and the practice system's profile.
struct FhirWriteTargetConfig {
    QString key;
    QString resourceType; // "Observation" or "DocumentReference"
    QString profile; // canonical URL under the vendor base
    // The Observation's code as plain text, which every FHIR R4 Observation must carry; empty for
    // a DocumentReference.
    QString codeText;

    static const QList<FhirWriteTargetConfig> &all();
    static std::optional<FhirWriteTargetConfig> find(const QString &key);
};

// The write-back: a text and PDF files stored as new resources in the selected patient context,
// one resource by a plain POST, several as one transaction. The context is verified against the
// server right before the write, and the answer is checked strictly: whenever the outcome cannot
// be told for sure the failure begins "Übertragungsstatus unklar", since repeating the transfer
// would store the resources a second time.
class FhirWriteBack final {
public:
    // How far into a PDF "%PDF-" must begin.
    static constexpr qsizetype pdfMarkerWindow = 1024;

    FhirWriteBack(FhirTransport &transport, FhirConnection &connection, FhirContextSelection &selection,
        FhirContextCreation &contextCreation, const Clock &clock);
    Q_DISABLE_COPY_MOVE(FhirWriteBack)

    // True once the practice system confirmed the transfer. Raises every failure, an untrusted
    // certificate too; nothing is sent when a check before the request fails.
    QCoro::Task<bool> write(std::shared_ptr<const FhirPatientContext> context, QList<FhirPdfAttachment> pdfs,
        QString targetKey, QString text);

    // Whether the PDF may be sent: a bare name ending in ".pdf" in any case, 1 byte to maxBytes
    // (the transport's document limit, 25 MiB), and "%PDF-" within its first 1,024 bytes.
    static bool isAcceptablePdf(const FhirPdfAttachment &pdf, qint64 maxBytes);

private:
    // The request's answer; a failure once the request may have reached the server is raised as
    // an unclear transfer status.
    QCoro::Task<FhirJsonResponse> post(FhirRequest request);

    FhirTransport &m_transport;
    FhirConnection &m_connection;
    FhirContextSelection &m_selection;
    FhirContextCreation &m_contextCreation;
    const Clock &m_clock;
};
