/*
 * Sends a text and PDF files to the practice system as new resources and raises unless the answer
 * confirms them. write checks its input and builds the resources, has the context verified, and
 * only then takes the base address and headers for the request. post sends it and turns failures
 * that leave the outcome open into an unclear status, and FhirWriteAnswer::check judges the
 * answer. The selection may change while the coroutine waits, so it is compared before and after
 * the verification.
 */
#include "core/practice/fhir/fhir_write_back.h"

#include "core/practice/context/fhir_context_creation.h"
#include "core/practice/context/fhir_context_selection.h"
#include "core/practice/fhir/fhir_connection.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/practice/fhir/fhir_reply_monitor.h"
#include "core/practice/fhir/fhir_write_answer.h"
#include "core/practice/fhir/fhir_write_resources.h"
#include "core/settings/fhir_config.h"
#include "foundation/clock.h"
#include "foundation/iso_timestamp.h"
#include "foundation/json_text.h"

using namespace Qt::StringLiterals;
using Kind = FhirError::Kind;
using FhirWriteResources::Json;

namespace {

// The part after "|" is the version of the canonical URL, so the profile name
// "FhirApiObservationBefund" ends as "/StructureDefinition/FhirApiObservationBefund|1.0.0".
FhirWriteTargetConfig target(const QString &key, const QString &resourceType, const QString &profileName,
    const QString &codeText)
{
    return {key, resourceType,
        FhirConfig::vendorBase() + u"/StructureDefinition/"_s + profileName + u"|1.0.0"_s, codeText};
}

bool hasPdfExtension(const QString &fileName)
{
    // A full stop at the very start begins a hidden file's name, not its extension.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // "a.PDF" passes; ".pdf" has its full stop at 0 and fails, as does a name without one, where
    // the index is -1. In "a.pdf.txt" the last extension counts.
    return dot > 0 && fileName.mid(dot).toLower() == u".pdf"_s;
}

// The resources to send: the text first when there is one, then the PDFs in the caller's order.
std::vector<Json> resourcesOf(const FhirPatientContext &context, const std::optional<FhirWriteTargetConfig> &target,
    const QString &text, const QList<FhirPdfAttachment> &pdfs, const QString &timestamp)
{
    const Json identifier = FhirWriteResources::contextIdentifier(context.kontextId);
    std::vector<Json> resources;
    if (target)
        resources.push_back(FhirWriteResources::textResource(*target, identifier, timestamp, text));
    for (const FhirPdfAttachment &pdf : pdfs)
        resources.push_back(FhirWriteResources::pdfResource(pdf, identifier, timestamp));
    return resources;
}

// Keeps the order of the resources, and its length later tells the answer check whether a
// transaction was sent and how many entries must come back.
QStringList typesOf(const std::vector<Json> &resources)
{
    QStringList types;
    for (const Json &resource : resources)
        types << JsonText::text(resource, "resourceType");
    return types;
}

FhirError state(const QString &message)
{
    return FhirError(Kind::state, message);
}

} // namespace

const QList<FhirWriteTargetConfig> &FhirWriteTargetConfig::all()
{
    static const QList<FhirWriteTargetConfig> targets {
        target(u"observationBefund"_s, u"Observation"_s, u"FhirApiObservationBefund"_s, u"Befund"_s),
        target(u"observationAnamnese"_s, u"Observation"_s, u"FhirApiObservationAnamnese"_s, u"Anamnese"_s),
        target(u"observationFreitext"_s, u"Observation"_s, u"FhirApiObservationFreitext"_s, u"Freitext"_s),
        target(u"documentReferenceFreitext"_s, u"DocumentReference"_s, u"FhirApiDocumentReferenceFreitext"_s, {}),
    };
    return targets;
}

// Compares the key exactly, including case, and gives none for an unknown one, which write raises
// as an error.
std::optional<FhirWriteTargetConfig> FhirWriteTargetConfig::find(const QString &key)
{
    for (const FhirWriteTargetConfig &target : all()) {
        if (target.key == key)
            return target;
    }
    return std::nullopt;
}

FhirWriteBack::FhirWriteBack(FhirTransport &transport, FhirConnection &connection, FhirContextSelection &selection,
    FhirContextCreation &contextCreation, const Clock &clock)
    : m_transport(transport)
    , m_connection(connection)
    , m_selection(selection)
    , m_contextCreation(contextCreation)
    , m_clock(clock)
{
}

bool FhirWriteBack::isAcceptablePdf(const FhirPdfAttachment &pdf, qint64 maxBytes)
{
    const QString &name = pdf.fileName;
    // The section after the last "/" equals the whole name only when the name has no "/":
    // "a/b.pdf" gives "b.pdf" and is refused.
    const bool bareName = !name.trimmed().isEmpty() && name.section(u'/', -1) == name;
    const bool fitting = !pdf.bytes.isEmpty() && pdf.bytes.size() <= maxBytes;
    // The whole marker must lie inside the window, so with 1,024 bytes it can begin at offset
    // 1,019 at the latest.
    return bareName && hasPdfExtension(name) && fitting && pdf.bytes.left(pdfMarkerWindow).contains("%PDF-");
}

// The parameters are taken by value so that the coroutine owns them while it is suspended;
// references could outlive what they refer to.
QCoro::Task<bool> FhirWriteBack::write(std::shared_ptr<const FhirPatientContext> context,
    QList<FhirPdfAttachment> pdfs, QString targetKey, QString text)
{
    // Compares pointers, so the context must be the very object that is selected, not one with
    // equal contents.
    if (!context || context != m_selection.selected())
        throw state(u"Bitte den Patienten als Übertragungsziel auswählen"_s);
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() && pdfs.isEmpty())
        throw state(u"Bitte mindestens einen Text oder eine PDF auswählen"_s);
    // The key is looked up only when there is a text; a transfer of PDFs alone ignores it.
    std::optional<FhirWriteTargetConfig> target;
    if (!trimmed.isEmpty()) {
        target = FhirWriteTargetConfig::find(targetKey);
        if (!target)
            throw state(u"Unbekanntes Übertragungsziel"_s);
    }
    // Every file is checked before any resource is built, so one unacceptable PDF stops the whole
    // transfer.
    for (const FhirPdfAttachment &pdf : std::as_const(pdfs)) {
        if (!isAcceptablePdf(pdf, m_transport.limits().document))
            throw FhirError(Kind::format, u"Ungültige oder zu große PDF-Datei: "_s + pdf.fileName);
    }

    // One timestamp for the whole transfer, so its resources all carry the same time.
    const QString timestamp = IsoTimestamp::utc(m_clock.systemNow()).toIsoText();
    std::vector<Json> resources = resourcesOf(*context, target, trimmed, pdfs, timestamp);
    pdfs.clear(); // the resources hold the files now
    // Taken now because the resources are moved into the body before the answer is checked.
    const QStringList types = typesOf(resources);

    co_await m_contextCreation.verifySelected(context);
    const FhirAuthenticatedBase authenticated = m_connection.authenticatedFhir();
    // Another patient may have been selected during the wait, or the connection may now point to
    // another server than the one the context came from; either would send the resources to the
    // wrong place.
    if (context != m_selection.selected() || authenticated.baseUrl != context->fhirBaseUrl)
        throw state(u"Das ausgewählte Patientenziel wurde geändert"_s);

    FhirRequest request;
    const bool transaction = resources.size() > 1;
    // A single Observation goes to the base address plus "/Observation", a transaction to the base
    // address itself.
    request.url = transaction ? authenticated.baseUrl : authenticated.baseUrl + u'/' + types.first();
    request.headers = authenticated.headers;
    request.headers.append({u"Content-Type"_s, u"application/fhir+json"_s});
    request.method = u"POST"_s;
    // These two flags ask the transport to deliver the resources to this address alone and not to
    // repeat the request, since a second delivery could store them twice.
    request.followRedirects = false;
    request.sendOnce = true;
    const Json body = transaction ? FhirWriteResources::transaction(std::move(resources)) : std::move(resources.front());
    request.body = QString::fromUtf8(JsonText::compact(body));
    const FhirJsonResponse response = co_await post(std::move(request));
    FhirWriteAnswer::check(response, types);
    // Reached only when check raised nothing; the result is never false.
    co_return true;
}

QCoro::Task<FhirJsonResponse> FhirWriteBack::post(FhirRequest request)
{
    // Keeps the original failure's text as details behind the warning.
    const auto uncertain = [](const FhirError &failure) {
        return state(u"Übertragungsstatus unklar. Bitte vor einem erneuten Versuch in t2med prüfen. Details: "_s
            + failure.textForm());
    };
    FhirHttpResponse answer;
    try {
        answer = co_await m_transport.request(std::move(request));
    } catch (const FhirError &failure) {
        // Failures of the network, TLS or protocol, and an answer too large to read, come after
        // the server took the request; the other ones (an unsafe header, an address that is not
        // https) come before it is sent.
        if (failure.kind() != Kind::network && !FhirReplyMonitor::isResponseTooLarge(failure))
            throw;
        throw uncertain(failure);
    }
    // An answer has arrived here, so the request was sent; if it cannot be read, the resources may
    // still have been stored.
    try {
        co_return FhirTransport::jsonResponse(answer);
    } catch (const FhirError &failure) {
        throw uncertain(failure);
    }
}
