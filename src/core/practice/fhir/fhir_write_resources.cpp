/*
 * Builds the JSON of the resources to write and, for several, the transaction around them. Each
 * resource starts from resourceHead with its type, profile, context identifier and status, then
 * gets the fields of its kind. ordered_json keeps keys in the order of insertion, so the order of
 * the assignments is the order in the request. No state is kept between calls.
 */
#include "core/practice/fhir/fhir_write_resources.h"

#include "core/settings/fhir_config.h"
#include "foundation/json_text.h"

using namespace Qt::StringLiterals;
using JsonText::utf8;

namespace FhirWriteResources {

namespace {

// The path is appended without a separator, so it must begin with "/".
std::string canonical(const QString &path)
{
    return utf8(FhirConfig::vendorBase() + path);
}

// Base64 turns 3 bytes into 4 characters, so a file of 3 MiB takes 4 MiB in the request body.
std::string base64(const QByteArray &bytes)
{
    return bytes.toBase64().toStdString();
}

// The "content" of a DocumentReference: the one attachment.
Json content(Json attachment)
{
    Json entry = Json::object();
    entry["attachment"] = std::move(attachment);
    // Json::array states that a list is meant; a single value in plain braces can be taken for the
    // value itself.
    return Json::array({entry});
}

// The keys every resource starts with.
Json resourceHead(const QString &resourceType, const std::string &profile, const Json &identifier,
    const char *status)
{
    Json resource = Json::object();
    resource["resourceType"] = utf8(resourceType);
    // The double braces hold one key and value pair, which the library turns into an object:
    // {"profile": [...]}.
    resource["meta"] = {{"profile", Json::array({profile})}};
    resource["identifier"] = identifier;
    resource["status"] = status;
    return resource;
}

// The text goes in as a plain string, unlike in textDocument, where it becomes an encoded
// attachment.
Json observation(const FhirWriteTargetConfig &target, const Json &identifier, const QString &timestamp,
    const QString &text)
{
    Json resource = resourceHead(target.resourceType, utf8(target.profile), identifier, "final");
    resource["code"] = {{"text", utf8(target.codeText)}};
    resource["effectiveDateTime"] = utf8(timestamp);
    resource["valueString"] = utf8(text);
    return resource;
}

Json textDocument(const FhirWriteTargetConfig &target, const Json &identifier, const QString &timestamp,
    const QString &text)
{
    Json resource = resourceHead(target.resourceType, utf8(target.profile), identifier, "current");
    resource["date"] = utf8(timestamp);
    Json attachment = Json::object();
    attachment["contentType"] = "text/plain;charset=UTF-8";
    attachment["title"] = "Halvix-Export";
    // The bytes are encoded as UTF-8 to agree with the charset in contentType: "ä" is the bytes C3
    // A4 and becomes "w6Q=".
    attachment["data"] = base64(text.toUtf8());
    resource["content"] = content(std::move(attachment));
    return resource;
}

} // namespace

Json contextIdentifier(const QString &kontextId)
{
    Json identifier = Json::object();
    identifier["system"] = canonical(u"/identifier/kontext"_s);
    identifier["value"] = utf8(kontextId);
    return Json::array({identifier});
}

Json textResource(const FhirWriteTargetConfig &target, const Json &identifier, const QString &timestamp,
    const QString &text)
{
    // Every type other than "Observation" becomes a text document, so a target with a third type
    // would need its own branch here.
    if (target.resourceType == u"Observation"_s)
        return observation(target, identifier, timestamp, text);
    return textDocument(target, identifier, timestamp, text);
}

// The file name serves as both description and attachment title, and the one timestamp as both the
// document's date and the attachment's creation time.
Json pdfResource(const FhirPdfAttachment &pdf, const Json &identifier, const QString &timestamp)
{
    Json resource = resourceHead(u"DocumentReference"_s,
        canonical(u"/StructureDefinition/FhirApiDocumentReferenceAnhang|1.0.0"_s), identifier, "current");
    resource["date"] = utf8(timestamp);
    resource["description"] = utf8(pdf.fileName);
    Json extension = Json::object();
    extension["url"] = canonical(u"/StructureDefinition/FhirApiAnhangKuerzel"_s);
    extension["valueString"] = "Dokument";
    resource["extension"] = Json::array({extension});
    Json attachment = Json::object();
    attachment["contentType"] = "application/pdf";
    attachment["title"] = utf8(pdf.fileName);
    attachment["creation"] = utf8(timestamp);
    attachment["data"] = base64(pdf.bytes);
    resource["content"] = content(std::move(attachment));
    return resource;
}

Json transaction(std::vector<Json> resources)
{
    Json entries = Json::array();
    for (Json &resource : resources) {
        Json entry = Json::object();
        Json request = Json::object();
        request["method"] = "POST";
        // Must be read before the next line moves the resource away, since a moved-from value no
        // longer has its keys. The URL is the bare type, such as "Observation", relative to the
        // base address.
        request["url"] = resource["resourceType"];
        entry["resource"] = std::move(resource);
        entry["request"] = std::move(request);
        entries.push_back(std::move(entry));
    }
    Json bundle = Json::object();
    bundle["resourceType"] = "Bundle";
    bundle["type"] = "transaction";
    bundle["entry"] = std::move(entries);
    return bundle;
}

} // namespace FhirWriteResources
