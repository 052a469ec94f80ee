/*
 * Creates an Encounter for a patient, a practitioner and a practice site, and accepts it only
 * after reading it back from the server. create wraps createVerified, which posts the Encounter,
 * passes its id to readVerified, compares the result with the request and finally activates it in
 * the shared selection. verifySelected uses the same readVerified to check an already selected
 * context against the server. Because the connection and the selection can change while a request
 * is awaited, both are compared again afterwards.
 */
#include "core/practice/context/fhir_context_creation.h"

#include "core/practice/fhir/fhir_checks.h"
#include "core/practice/fhir/fhir_connection.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/practice/fhir/fhir_transport.h"
#include "core/settings/fhir_config.h"
#include "foundation/json_text.h"

#include <QJsonArray>
#include <QSet>
#include <QUrl>

using namespace Qt::StringLiterals;
using Kind = FhirError::Kind;
using JsonText::Json;
using JsonText::utf8;

namespace {

// FHIR defines profile and participant as lists, so both are sent as arrays even though each holds
// a single entry.
QByteArray encounterBody(const QString &patientId, const QString &practitionerId, const QString &organizationId)
{
    Json encounter = Json::object();
    encounter["resourceType"] = "Encounter";
    encounter["meta"] = {{"profile", Json::array({utf8(FhirConfig::encounterProfile())})}};
    encounter["subject"] = {{"reference", utf8(u"Patient/"_s + patientId)}};
    Json participant = Json::object();
    participant["individual"] = {{"reference", utf8(u"Practitioner/"_s + practitionerId)}};
    encounter["participant"] = Json::array({participant});
    encounter["serviceProvider"] = {{"reference", utf8(u"Organization/"_s + organizationId)}};
    return JsonText::compact(encounter);
}

// A member that is missing or no object gives no id, just like a reference that referenceId does
// not accept, so callers have one case to handle.
std::optional<QString> memberReference(const QJsonValue &member, const QSet<QString> &types, const QString &baseUrl)
{
    return member.isObject() ? FhirChecks::referenceId(member.toObject().value(u"reference"_s), types, baseUrl)
                             : std::nullopt;
}

// Collects into a set, so a practitioner listed twice counts once: two participants naming
// practitioner 7 and one without a practitioner reference give {7}, which readVerified accepts as
// unambiguous.
QSet<QString> participantPractitioners(const QJsonObject &encounter, const QString &baseUrl)
{
    QSet<QString> ids;
    for (const QJsonValue &participant : encounter.value(u"participant"_s).toArray()) {
        const std::optional<QString> id
            = memberReference(participant.toObject().value(u"individual"_s), {u"Practitioner"_s}, baseUrl);
        if (id)
            ids.insert(*id);
    }
    return ids;
}

std::optional<QString> episodeOfCare(const QJsonObject &encounter, const QString &baseUrl)
{
    const QJsonArray episodes = encounter.value(u"episodeOfCare"_s).toArray();
    // An absent member reads as an empty array, which is valid: the context then simply has no
    // episode of care.
    if (episodes.isEmpty())
        return std::nullopt;
    // With two episodes there is no telling which one is meant, so this fails instead of taking
    // the first.
    if (episodes.size() != 1 || !episodes.first().isObject())
        throw FhirError(Kind::format, u"Der t2med-Behandlungsfall ist nicht eindeutig"_s);
    const std::optional<QString> id = memberReference(episodes.first(), {u"EpisodeOfCare"_s}, baseUrl);
    if (!id)
        throw FhirError(Kind::format, u"Ungültige Behandlungsfall-Referenz"_s);
    return id;
}

// Leaves out the Encounter and patient ids, because readVerified has already insisted on both, and
// the label and number, which it only copies from its arguments.
bool sameTarget(const FhirPatientContext &a, const FhirPatientContext &b)
{
    return a.fhirBaseUrl == b.fhirBaseUrl && a.practitionerId == b.practitionerId
        && a.organizationId == b.organizationId && a.episodeOfCareId == b.episodeOfCareId;
}

} // namespace

FhirContextCreation::FhirContextCreation(
    FhirTransport &transport, FhirConnection &connection, FhirContextSelection &selection)
    : m_transport(transport)
    , m_connection(connection)
    , m_selection(selection)
{
}

QCoro::Task<FhirPatientContextResult> FhirContextCreation::create(
    QString organizationId, FhirContextEntry patient, QString practitionerId)
{
    FhirPatientContextResult result;
    try {
        result.context = co_await createVerified(std::move(organizationId), std::move(patient), std::move(practitionerId));
    } catch (const UntrustedCertificateException &untrusted) {
        // Only an untrusted certificate becomes part of the result, with the context left null;
        // other failures reach the awaiting caller as exceptions.
        result.certificateTrust = untrusted.toTrustResult();
    }
    co_return result;
}

QCoro::Task<std::shared_ptr<const FhirPatientContext>> FhirContextCreation::createVerified(
    QString organizationId, FhirContextEntry patient, QString practitionerId)
{
    const QString patientId = FhirPatientFields::patientId(patient);
    FhirChecks::requireFhirId(practitionerId, u"Arztrollen-ID"_s);
    FhirChecks::requireFhirId(organizationId, u"Behandlungsort-ID"_s);
    // Noted before the first await. If the revision is 4 here and the user clears the selection
    // during the request, it becomes 5 and activate refuses the 4 at the end.
    const qint64 revision = m_selection.revision();
    const FhirAuthenticatedBase authenticated = m_connection.authenticatedFhir();

    FhirRequest request;
    request.url = authenticated.baseUrl + u"/Encounter"_s;
    request.headers = authenticated.headers;
    request.headers.append({u"Content-Type"_s, u"application/fhir+json"_s});
    request.method = u"POST"_s;
    // Each POST that gets through creates another Encounter, so this request must not be repeated;
    // the GET in readVerified can be and leaves the flag unset.
    request.sendOnce = true;
    request.body = QString::fromUtf8(encounterBody(patientId, practitionerId, organizationId));
    const FhirJsonResponse response = co_await m_transport.requestJson(request);
    // Only 201 confirms a creation, so other success codes such as 200 are failures here too.
    if (response.statusCode != 201)
        throw FhirError(Kind::state, FhirChecks::describeErrorResponse(response.statusCode, response.json));
    // The new id is taken from the Location header, not from the response body; a missing header
    // ends in the format failure below.
    const std::optional<QString> kontextId = response.location
        ? FhirChecks::referenceId(*response.location, {u"Encounter"_s}, authenticated.baseUrl)
        : std::nullopt;
    if (!kontextId)
        throw FhirError(Kind::format, u"t2med lieferte keine gültige Kontext-ID"_s);

    std::shared_ptr<const FhirPatientContext> context
        = co_await readVerified(*kontextId, patientId, patient.label, patient.patientNumber);
    // readVerified fetches the connection anew, so a differing base URL means the connection
    // changed during the POST. The other two comparisons catch a server that assigned a different
    // practitioner or site than requested.
    if (context->fhirBaseUrl != authenticated.baseUrl || context->practitionerId != practitionerId
        || context->organizationId != organizationId) {
        throw FhirError(
            Kind::state, u"t2med hat einen anderen Behandler oder Behandlungsort zugeordnet. Bitte die Auswahl prüfen."_s);
    }
    // Comes last, so a context that failed a check is never selected; it throws when the noted
    // revision is outdated.
    m_selection.activate(context, revision);
    co_return context;
}

QCoro::Task<std::shared_ptr<const FhirPatientContext>> FhirContextCreation::readVerified(
    QString kontextId, QString patientId, QString patientLabel, std::optional<QString> patientNumber)
{
    // Both ids are checked before a request is built, since this method is also called from
    // outside with ids that createVerified has not seen.
    FhirChecks::requireFhirId(kontextId, u"Kontext-ID"_s);
    FhirChecks::requireFhirId(patientId, u"Patienten-ID"_s);
    const FhirAuthenticatedBase authenticated = m_connection.authenticatedFhir();
    FhirRequest request;
    request.url = authenticated.baseUrl + u"/Encounter/"_s + QString::fromLatin1(QUrl::toPercentEncoding(kontextId));
    request.headers = authenticated.headers;
    const FhirJsonResponse response = co_await m_transport.requestJson(request);
    FhirChecks::requireSuccess(response);

    const QJsonObject &encounter = *response.json;
    // The returned id has to match as well, so that an answer about another resource is not taken
    // for the requested Encounter.
    if (encounter.value(u"resourceType"_s) != u"Encounter"_s || encounter.value(u"id"_s) != kontextId)
        throw FhirError(Kind::format, u"Der t2med-Kontext ist ungültig"_s);
    const QString baseUrl = authenticated.baseUrl;
    // A missing or unusable subject yields no id, which is unequal to the patient id and therefore
    // refused as well.
    if (memberReference(encounter.value(u"subject"_s), {u"Patient"_s}, baseUrl) != patientId) {
        throw FhirError(Kind::state,
            u"Der t2med-Kontext gehört nicht zum ausgewählten Patienten. Es wurde nichts übertragen."_s);
    }
    const QSet<QString> practitioners = participantPractitioners(encounter, baseUrl);
    const std::optional<QString> organization
        = memberReference(encounter.value(u"serviceProvider"_s), {u"Organization"_s, u"Organisation"_s}, baseUrl);
    // The practitioner set must hold exactly one id, which the construction below relies on when
    // it takes the first element.
    if (practitioners.size() != 1 || !organization) {
        throw FhirError(
            Kind::format, u"Der t2med-Kontext enthält keinen eindeutigen Behandler oder Behandlungsort"_s);
    }
    // The values follow the field order of FhirPatientContext; several neighbours are plain
    // strings, so a swapped pair would still compile. Number and label come from the caller, not
    // from the server.
    co_return std::make_shared<const FhirPatientContext>(FhirPatientContext {patientId, std::move(patientNumber),
        std::move(patientLabel), kontextId, baseUrl, *practitioners.cbegin(), *organization,
        episodeOfCare(encounter, baseUrl)});
}

QCoro::Task<> FhirContextCreation::verifySelected(std::shared_ptr<const FhirPatientContext> context)
{
    // The explicit null check is needed because a null context would equal an empty selection. The
    // comparison is by pointer, so an equal copy is refused.
    if (!context || context != m_selection.selected())
        throw FhirError(Kind::state, u"Das ausgewählte Patientenziel wurde geändert"_s);
    const std::shared_ptr<const FhirPatientContext> fresh = co_await readVerified(
        context->kontextId, context->patientId, context->patientLabel, context->patientNumber);
    // The selection is compared a second time because it may have changed during the request. The
    // fresh context is a new object, so it can only be compared by its fields.
    if (context != m_selection.selected() || !sameTarget(*context, *fresh))
        throw FhirError(Kind::state, u"Der t2med-Kontext hat sich geändert. Bitte den Patienten erneut auswählen."_s);
}
