/*
 * Turns one DocumentReference into a finished file. download() reads the reference with the
 * connection's headers, picks one attachment and takes its bytes from the inline data or, failing
 * that, through FhirAttachmentFetch. Both routes meet in one size check and one type decision,
 * where the signature in the content counts before the announced type. The helpers choose the
 * attachment, bring text to UTF-8 and build the file name; nothing is kept between calls.
 */
#include "core/practice/record/fhir_eakte_download.h"

#include "core/practice/fhir/fhir_checks.h"
#include "core/practice/fhir/fhir_connection.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/practice/fhir/fhir_transport.h"
#include "core/practice/record/fhir_attachment_fetch.h"
#include "core/practice/record/fhir_eakte_mapping.h"
#include "foundation/json_text.h"

#include <QJsonValue>
#include <QStringDecoder>

using namespace Qt::StringLiterals;
using Json = FhirEAkteMapping::Json;

namespace {

const QString plainText = u"text/plain"_s;

FhirError stateFailure(const QString &message)
{
    return FhirError(FhirError::Kind::state, message);
}

// A missing type is not accepted. The comparison is exact, so callers pass what mimeType() has
// already put in lower case and freed of parameters.
bool isAcceptedType(const std::optional<QString> &type)
{
    static const QStringList accepted {u"application/pdf"_s, u"image/png"_s, u"image/jpeg"_s, plainText};
    return type && accepted.contains(*type);
}

// The first attachment of an accepted type, else the first one, else an empty one.
Json chosenAttachment(const Json &resource)
{
    const auto content = resource.find("content");
    std::optional<Json> first;
    if (content != resource.end() && content->is_array()) {
        for (const Json &item : *content) {
            if (!item.is_object() || !item.contains("attachment") || !item.at("attachment").is_object())
                continue;
            const Json &attachment = item.at("attachment");
            const auto type = attachment.find("contentType");
            // With "text/html" first and "application/pdf" second, the second is returned. With
            // "text/html" alone that one comes back, and download() decides once the content is
            // there.
            if (type != attachment.end() && isAcceptedType(FhirEAkteMapping::mimeType(*type)))
                return attachment;
            if (!first)
                first = attachment;
        }
    }
    return first.value_or(Json::object());
}

std::optional<QString> textMember(const Json &object, const char *name)
{
    const auto value = object.find(name);
    return value != object.end() && value->is_string()
        ? std::optional(QString::fromStdString(value->get<std::string>()))
        : std::nullopt;
}

// The decoder only tests the bytes: valid UTF-8 is returned unchanged, anything else is read as
// Latin-1, where each byte is one character. A lone byte FC ("ü") is not valid UTF-8 and becomes
// C3 BC.
QByteArray asUtf8(const QByteArray &bytes)
{
    QStringDecoder utf8(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // decode() converts only when its result becomes a QString, so this line has to come before
    // hasError() is asked.
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes).toUtf8() : bytes;
}

QString extensionOf(const QString &type)
{
    if (type == u"application/pdf"_s)
        return u".pdf"_s;
    if (type == u"image/png"_s)
        return u".png"_s;
    if (type == u"image/jpeg"_s)
        return u".jpg"_s;
    return u".txt"_s;
}

QString fileNameFor(const EAkteDocumentRef &document, const QString &type)
{
    const QString name = eakteSafeFileName(document.label());
    // What follows the last dot counts as the ending: "Befund 12.3" of a PDF ends in ".3" and
    // becomes "Befund 12.3.pdf", while "Brief.PDF" stays as it is.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString existing = dot < 0 ? QString() : name.mid(dot).toLower();
    const QString extension = extensionOf(type);
    if (existing == extension || (type == u"image/jpeg"_s && existing == u".jpeg"_s))
        return name;
    return name + extension;
}

} // namespace

FhirEAkteDownload::FhirEAkteDownload(FhirTransport &transport, FhirConnection &connection, FhirAttachmentFetch &fetch)
    : m_transport(transport)
    , m_connection(connection)
    , m_fetch(fetch)
{
}

QCoro::Task<EAkteDocumentFile> FhirEAkteDownload::download(QString key)
{
    // The key becomes part of the request's path, so it is checked before the URL is built.
    FhirChecks::requireFhirId(QJsonValue(key), u"Dokument-ID"_s);
    const qint64 maxDocumentBytes = m_transport.limits().document;
    const FhirAuthenticatedBase base = m_connection.authenticatedFhir();
    FhirRequest request;
    request.url = base.baseUrl + u"/DocumentReference/"_s + key;
    request.headers = base.headers;
    request.followRedirects = false;
    const FhirJsonResponse response = co_await m_transport.requestJson(std::move(request));
    FhirChecks::requireSuccess(response);
    const Json resource = JsonText::parse(response.raw.toUtf8());
    if (!resource.is_object() || resource.value("resourceType", Json()) != "DocumentReference")
        throw FhirError(FhirError::Kind::format, u"Ungültige Dokumentreferenz vom Server"_s);

    const EAkteDocumentRef document = FhirEAkteMapping::documentRef(key, &resource);
    const Json attachment = chosenAttachment(resource);
    const auto typeValue = attachment.find("contentType");
    const std::optional<QString> announced
        = typeValue == attachment.end() ? std::nullopt : FhirEAkteMapping::mimeType(*typeValue);

    QByteArray bytes;
    std::optional<QString> type = announced;
    const std::optional<QString> data = textMember(attachment, "data");
    const QString url = textMember(attachment, "url").value_or(QString()).trimmed();
    // Inline data wins over an address; empty data counts as none, so the address is still tried.
    if (data && !data->isEmpty()) {
        bytes = decodeAttachmentBase64(*data, maxDocumentBytes);
    } else if (!url.isEmpty()) {
        FhirAttachment fetched = co_await m_fetch.fetch(url, base, announced);
        bytes = std::move(fetched.bytes);
        type = downloadedType(fetched.contentType, announced);
    } else {
        throw stateFailure(u"Kein Dateiinhalt vorhanden"_s);
    }

    if (bytes.size() > maxDocumentBytes)
        throw stateFailure(u"Datei ist zu groß"_s);
    // The signature decides first: a PDF announced as text is still filed as a PDF. Plain text has
    // no signature, so only there the stated type is relied on.
    std::optional<QString> documentType = sniffDocumentType(bytes);
    if (!documentType && type == plainText)
        documentType = plainText;
    if (!documentType) {
        throw stateFailure(
            u"Dateityp "_s + type.value_or(u"unbekannt"_s) + u" wird nicht unterstützt (nur PDF, PNG, JPG und Text)"_s);
    }
    if (documentType == plainText)
        bytes = asUtf8(bytes);
    co_return EAkteDocumentFile(bytes, *documentType, fileNameFor(document, *documentType));
}
