/*
 * Downloads the file behind an attachment address and returns its bytes with their content type.
 * fetch checks the address and tries one or two candidate addresses in turn, fetchFrom follows the
 * redirects of one candidate, and exchange sends a single request, so credentials and local
 * addresses are decided anew for every hop. What stays the same during a fetch travels in a Hop.
 * State failures are collected as notes and joined into one message if no candidate delivers.
 */
#include "core/practice/record/fhir_attachment_fetch.h"

#include "core/practice/fhir/fhir_error.h"
#include "core/practice/fhir/fhir_reply_monitor.h"
#include "core/practice/fhir/fhir_transport.h"
#include "core/practice/fhir/fhir_trust_store.h"
#include "core/practice/record/fhir_eakte_mapping.h"
#include "foundation/json_text.h"
#include "foundation/server_url.h"

#include <QHostAddress>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The kind matters: fetch goes on to the next candidate after a state failure but passes other
// kinds of FhirError to its caller.
FhirError stateFailure(const QString &message)
{
    return FhirError(FhirError::Kind::state, message);
}

FhirError tooLarge()
{
    return stateFailure(u"Datei ist zu groß"_s);
}

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http"_s || scheme == u"https"_s;
}

// Scheme, host and, when it is not the scheme's default, the port: all a failure text says of
// an address.
QString origin(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // QUrl::host returns an IPv6 address without its brackets; they are put back so that a port
    // after it can be told apart.
    const bool isIpv6 = QHostAddress(url.host()).protocol() == QHostAddress::IPv6Protocol;
    QString text = scheme + u"://"_s + (isIpv6 ? u'[' + url.host() + u']' : url.host());
    const int defaultPort = scheme == u"http"_s ? 80 : 443;
    if (url.port(defaultPort) != defaultPort)
        text += u':' + QString::number(url.port());
    return text;
}

// The same path and query on the FHIR server.
QUrl onServer(QUrl url, const QUrl &baseUrl)
{
    // When the base URL names no port, port() is -1 and setPort(-1) removes the port of the
    // original address, which would otherwise stay behind.
    url.setScheme(baseUrl.scheme());
    url.setHost(baseUrl.host());
    url.setPort(baseUrl.port());
    return url;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// None means that the response is final. That includes a redirect status without a Location, which
// attachmentOf then refuses because it is not 2xx.
std::optional<QUrl> redirectTarget(const QUrl &from, const FhirHttpResponse &response)
{
    const QString location = response.location.value_or(QString()).trimmed();
    if (!isRedirect(response.statusCode) || location.isEmpty())
        return std::nullopt;
    const QUrl reference(location);
    // A Location may be relative, so it is resolved against the address that was just asked, not
    // against the first one.
    const QUrl target = from.resolved(reference);
    if (!reference.isValid() || !target.isValid() || !isWebScheme(target) || target.host().isEmpty()
        || !target.userInfo().isEmpty()) {
        throw stateFailure(u"Ungültige Weiterleitung beim Download"_s);
    }
    return target;
}

// A FHIR Binary carries its content as Base64 with a type of its own.
std::optional<FhirAttachment> binaryContent(const QByteArray &body, qint64 maxDocumentBytes)
{
    const FhirEAkteMapping::Json json = JsonText::parse(body);
    // Any other JSON gives none, and attachmentOf then treats the body itself as the document.
    if (!json.is_object() || json.value("resourceType", FhirEAkteMapping::Json()) != "Binary" || !json.contains("data")
        || !json.at("data").is_string()) {
        return std::nullopt;
    }
    const auto type = json.find("contentType");
    return FhirAttachment {
        decodeAttachmentBase64(QString::fromStdString(json.at("data").get<std::string>()), maxDocumentBytes),
        type == json.end() ? std::nullopt : FhirEAkteMapping::mimeType(*type),
    };
}

FhirAttachment attachmentOf(const QUrl &address, FhirHttpResponse response, qint64 maxDocumentBytes)
{
    if (response.statusCode < 200 || response.statusCode > 299) {
        throw stateFailure(u"Download von "_s + origin(address) + u" fehlgeschlagen (HTTP "_s
            + QString::number(response.statusCode) + u')');
    }
    const std::optional<QString> type = FhirEAkteMapping::mimeType(response.contentType.value_or(QString()));
    if (type == u"application/fhir+json"_s || type == u"application/json"_s) {
        // Unwrapping comes before the size check below because Base64 needs four characters for
        // three bytes: a 9 MB document arrives as a body of at least 12 MB. The decoder applies
        // the limit to the decoded size instead.
        if (std::optional<FhirAttachment> binary = binaryContent(response.bytes, maxDocumentBytes))
            return std::move(*binary);
    }
    if (response.bytes.size() > maxDocumentBytes)
        throw tooLarge();
    return FhirAttachment {std::move(response.bytes), type};
}

} // namespace

// The object lives in the coroutine frame of fetch and is passed on by reference, which holds
// because fetch awaits each call before it goes on.
struct FhirAttachmentFetch::Hop {
    QUrl baseUrl;
    QString accept;
    FhirHeaders credentials;
    QSet<QString> trustedFingerprints;

    bool mayAuthenticate(const QUrl &address) const { return ServerUrl::sameOrigin(address, baseUrl); }
};

FhirAttachmentFetch::FhirAttachmentFetch(
    FhirTransport &transport, const FhirTrustStore &trustStore, LocalAddresses localAddresses)
    : m_transport(transport)
    , m_trustStore(trustStore)
    , m_localAddresses(std::move(localAddresses))
{
}

QCoro::Task<FhirAttachment> FhirAttachmentFetch::fetch(
    QString address, FhirAuthenticatedBase base, std::optional<QString> announced)
{
    const QUrl baseUrl(base.baseUrl);
    const QUrl reference(address);
    // The added slash keeps the last part of the base path: "Binary/5" on a base ending in "/fhir"
    // resolves to "/fhir/Binary/5", not "/Binary/5".
    const QUrl url = QUrl(base.baseUrl + u'/').resolved(reference);
    if (!reference.isValid() || !url.isValid())
        throw stateFailure(u"Ungültige Download-Adresse"_s);
    if (!isWebScheme(url))
        throw stateFailure(u"Download-Adresse vom Typ „"_s + url.scheme() + u"“ wird nicht unterstützt"_s);
    if (url.host().isEmpty() || !url.userInfo().isEmpty())
        throw stateFailure(u"Ungültige Download-Adresse"_s);

    const QString serverKey = FhirTrustStore::trustKey(baseUrl.host(), ServerUrl::port(baseUrl));
    // The announced type is preferred, but anything else is still accepted at a lower weight.
    Hop hop {baseUrl, announced ? *announced + u", */*;q=0.8"_s : u"*/*"_s, base.headers, {}};
    if (const std::optional<QString> fingerprint
        = m_trustStore.fingerprintFor(baseUrl.host(), ServerUrl::port(baseUrl)))
        hop.trustedFingerprints.insert(*fingerprint);

    // An address of another origin is first tried as the same path on the FHIR server, where the
    // credentials may be sent, and only then as given. An address on the server itself is the only
    // candidate.
    QList<QUrl> candidates;
    if (!hop.mayAuthenticate(url))
        candidates.append(onServer(url, baseUrl));
    candidates.append(url);

    QStringList noted;
    std::optional<FhirAttachment> fallback;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const QUrl &candidate = candidates.at(i);
        try {
            FhirAttachment attachment = co_await fetchFrom(candidate, hop);
            const std::optional<QString> type = downloadedType(attachment.contentType, announced);
            // Plain text has no leading signature, so it is the one kind accepted by its type
            // alone.
            if (sniffDocumentType(attachment.bytes) || type == u"text/plain"_s)
                co_return attachment;
            // Unrecognised content is returned only from the last candidate; from an earlier one
            // it becomes a note, since the next address may hold the real document.
            if (i == candidates.size() - 1)
                fallback = std::move(attachment);
            else
                noted.append(u"Unerwarteter Inhalt ("_s + attachment.contentType.value_or(u"unbekannt"_s) + u") von "_s
                    + origin(candidate));
        } catch (const UntrustedCertificateException &error) {
            // The question about the FHIR server's own certificate has to reach the caller. For
            // another host it is just one more reason why this candidate failed.
            if (FhirTrustStore::trustKey(error.host(), error.port()) == serverKey)
                throw;
            noted.append(
                u"Zertifikat von "_s + error.host() + u':' + QString::number(error.port()) + u" ist nicht bestätigt"_s);
        } catch (const FhirError &error) {
            if (error.kind() != FhirError::Kind::state)
                throw;
            noted.append(error.message());
        }
    }
    if (fallback)
        co_return std::move(*fallback);
    // Puts the failure of the address as given ahead of that of its copy on the server.
    std::reverse(noted.begin(), noted.end());
    throw stateFailure(noted.join(u"; "_s));
}

QCoro::Task<FhirAttachment> FhirAttachmentFetch::fetchFrom(QUrl address, const Hop &hop)
{
    for (int redirects = 0;; ++redirects) {
        FhirHttpResponse response = co_await exchange(address, hop);
        const std::optional<QUrl> next = redirectTarget(address, response);
        if (!next)
            co_return attachmentOf(address, std::move(response), m_transport.limits().document);
        // The request has already been made at this point, so one candidate costs at most
        // maxRedirects + 1 requests.
        if (redirects == maxRedirects)
            throw stateFailure(u"Download fehlgeschlagen (zu viele Weiterleitungen)"_s);
        address = *next;
    }
}

QCoro::Task<FhirHttpResponse> FhirAttachmentFetch::exchange(QUrl address, const Hop &hop)
{
    const bool mayAuthenticate = hop.mayAuthenticate(address);
    // The FHIR server's own origin is exempt, so a server in the local network stays reachable. A
    // redirect target passes through here as well.
    const bool refused = !mayAuthenticate && co_await m_localAddresses.containsHost(address.host());
    if (refused) {
        throw stateFailure(u"Download-Adresse "_s + origin(address)
            + u" liegt auf diesem Rechner oder im lokalen Netzsegment und wird nicht abgerufen"_s);
    }
    FhirRequest request;
    request.url = address.toString(QUrl::FullyEncoded);
    request.headers = mayAuthenticate ? hop.credentials : FhirHeaders();
    // The credential headers may bring an Accept of their own, which would compete with the one
    // set for this download.
    request.headers.removeIf(
        [](const auto &header) { return header.first.compare(u"Accept"_s, Qt::CaseInsensitive) == 0; });
    request.headers.append({u"Accept"_s, hop.accept});
    // Qt would otherwise ask for compressed content and refuse a well compressed document of
    // many megabytes as a decompression bomb.
    request.headers.append({u"Accept-Encoding"_s, u"identity"_s});
    // Redirects must come back to fetchFrom; followed inside the transport, they would skip the
    // checks above and could carry the credentials to another origin.
    request.followRedirects = false;
    request.retryOnAuthError = mayAuthenticate;
    request.readTimeout = readTime;
    request.trustedFingerprints = hop.trustedFingerprints;
    try {
        co_return co_await m_transport.request(std::move(request));
    } catch (const UntrustedCertificateException &) {
        // Passed on unchanged because fetch reads the host and port from it.
        throw;
    } catch (const FhirError &error) {
        // An exceeded size keeps its own message; the other failures caught here leave the try
        // block and are reported as an unreachable server.
        if (FhirReplyMonitor::isResponseTooLarge(error))
            throw tooLarge();
    } catch (const std::exception &) {
    }
    throw stateFailure(u"Download-Server "_s + origin(address) + u" nicht erreichbar"_s);
}

// application/octet-stream says nothing about the content, so it gives way to the announced type
// just as a missing type does. The result is none when nothing was announced either.
std::optional<QString> downloadedType(const std::optional<QString> &fetched, const std::optional<QString> &announced)
{
    return fetched && *fetched != u"application/octet-stream"_s ? fetched : announced;
}

// The signature has to stand at the very first byte; empty or shorter data gives none.
std::optional<QString> sniffDocumentType(const QByteArray &bytes)
{
    static const std::pair<QByteArray, QString> signatures[] = {
        {QByteArrayLiteral("%PDF"), u"application/pdf"_s},
        {QByteArrayLiteral("\x89PNG\r\n\x1a\n"), u"image/png"_s},
        {QByteArrayLiteral("\xff\xd8\xff"), u"image/jpeg"_s},
    };
    for (const auto &[signature, type] : signatures) {
        if (bytes.startsWith(signature))
            return type;
    }
    return std::nullopt;
}

QByteArray decodeAttachmentBase64(const QString &text, qint64 maxBytes)
{
    // Padding makes the estimate below up to two bytes too high: 10 bytes take 16 characters,
    // which count as 12. The allowance keeps a document of exactly the limit from being refused.
    const qint64 largestDecoded = maxBytes + 3;
    QByteArray compact;
    compact.reserve(text.size());
    for (const QChar c : text) {
        // White space, such as line breaks in wrapped Base64, is dropped because the strict
        // decoder would stop at it. A character beyond ASCII becomes '?', which that decoder
        // refuses; merely cut to one byte, U+0141 would pass as the letter A.
        if (!c.isSpace())
            compact.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
    }
    // Checked before decoding, so no memory is taken for the output of an oversized text.
    if (compact.size() / 4 * 3 > largestDecoded)
        throw tooLarge();
    QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(compact, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw stateFailure(u"Ungültige Dateidaten"_s);
    return std::move(decoded.decoded);
}
