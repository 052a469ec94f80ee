#pragma once

#include "core/practice/fhir/fhir_connection.h"
#include "foundation/local_addresses.h"

#include <QByteArray>
#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class FhirTransport;
class FhirTrustStore;

// The content of a record attachment as fetched, with the type it came with (lower case,
// without parameters) when it came with one.
struct FhirAttachment {
    QByteArray bytes;
    std::optional<QString> contentType;
};

// Fetches the content of a record attachment from the address it names. A relative address lies
// below the FHIR base; an address elsewhere is tried on the FHIR server first. Credentials go
// only to the FHIR server's own origin, redirects are followed by hand (each hop decided anew),
// and an address on this machine or its link, other than the FHIR server, is never asked. No
// answer is read past the transport's answer limit, and no content is taken past its document
// limit. Failures are German state failures that name origins only; an untrusted certificate of the
// FHIR server itself is raised as it is.
class FhirAttachmentFetch final {
public:
    static constexpr int maxRedirects = 5;
    static constexpr std::chrono::seconds readTime {120};

    FhirAttachmentFetch(FhirTransport &transport, const FhirTrustStore &trustStore, LocalAddresses localAddresses);
    Q_DISABLE_COPY_MOVE(FhirAttachmentFetch)

    QCoro::Task<FhirAttachment> fetch(QString address, FhirAuthenticatedBase base, std::optional<QString> announced);

private:
    struct Hop;

    QCoro::Task<FhirAttachment> fetchFrom(QUrl address, const Hop &hop);
    QCoro::Task<FhirHttpResponse> exchange(QUrl address, const Hop &hop);

    FhirTransport &m_transport;
    const FhirTrustStore &m_trustStore;
    LocalAddresses m_localAddresses;
};

// The type a fetched attachment is taken for: its own, unless it came with none or only
// "application/octet-stream"; then the announced one.
std::optional<QString> downloadedType(const std::optional<QString> &fetched, const std::optional<QString> &announced);

// "application/pdf", "image/png" or "image/jpeg" when the content begins with its signature.
std::optional<QString> sniffDocumentType(const QByteArray &bytes);

// Inline Base64 content, white space ignored; "Datei ist zu groß" before decoding what would
// exceed maxBytes, "Ungültige Dateidaten" for text that is not Base64.
QByteArray decodeAttachmentBase64(const QString &text, qint64 maxBytes);
