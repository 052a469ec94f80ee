/*
 * Collects the Practitioner or Organization resources of a paged FHIR search as a list of choices.
 * Both public calls go through choices, which turns an untrusted certificate into a result, to
 * search, which runs the page loop. Each round sends one request, checks the bundle, adds its new
 * resources and follows the "next" link until a page has none. The ids taken and the addresses
 * requested are remembered across pages, against duplicates and loops. Other failures end the
 * whole search, and no partial list is returned.
 */
#include "core/practice/context/fhir_resource_choices.h"

#include "core/practice/context/fhir_patient_fields.h"
#include "core/practice/fhir/fhir_checks.h"
#include "core/practice/fhir/fhir_connection.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/practice/fhir/fhir_transport.h"
#include "foundation/json_value_text.h"
#include "foundation/server_url.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;
using Kind = FhirError::Kind;

namespace {

QJsonObject requireBundle(const FhirJsonResponse &response)
{
    // The status comes first: an error answer often has a body that is no bundle, and its
    // diagnostics say more than a format failure would.
    if (response.statusCode < 200 || response.statusCode > 299)
        throw FhirError(Kind::state, FhirChecks::describeErrorResponse(response.statusCode, response.json));
    if (!response.json)
        throw FhirError(Kind::format, u"Ungültige FHIR-Antwort vom Server"_s);
    const QJsonObject &bundle = *response.json;
    // A missing "entry" is an empty page. Anything but an array is refused here, because toArray()
    // in collect would silently read it as empty.
    if (bundle.value(u"resourceType"_s) != u"Bundle"_s
        || (bundle.contains(u"entry"_s) && !bundle.value(u"entry"_s).isArray()))
        throw FhirError(Kind::format, u"Ungültiges FHIR-Suchergebnis"_s);
    return bundle;
}

// FHIR gives a Practitioner a list of structured names but an Organization a single text, so the
// same field is read in two ways.
QString resourceName(const QString &resourceType, const QJsonObject &resource)
{
    if (resourceType == u"Practitioner"_s) {
        const QJsonValue names = resource.value(u"name"_s);
        return names.isArray() && !names.toArray().isEmpty()
            ? FhirPatientFields::formatHumanName(names.toArray().first())
            : QString();
    }
    const QJsonValue name = resource.value(u"name"_s);
    return name.isString() ? name.toString().trimmed() : QString();
}

// The page's resources of the searched type whose ids were not taken before.
void collect(const QJsonObject &bundle, const QString &resourceType, QList<FhirResourceChoice> &choices,
    QSet<QString> &ids)
{
    for (const QJsonValue &entry : bundle.value(u"entry"_s).toArray()) {
        const QJsonValue resourceValue = entry.toObject().value(u"resource"_s);
        if (!entry.isObject() || !resourceValue.isObject())
            throw FhirError(Kind::format, u"Ungültiger Eintrag im FHIR-Suchergebnis"_s);
        const QJsonObject resource = resourceValue.toObject();
        // A bundle may carry other resources beside the matches; they are skipped, whereas an
        // entry without a resource object is a failure.
        if (resource.value(u"resourceType"_s) != resourceType)
            continue;
        const QString id = FhirChecks::requireFhirId(resource.value(u"id"_s), resourceType + u"-ID"_s);
        // The set spans all pages, so a resource that turns up again on a later page is listed
        // once, at its first place.
        if (ids.contains(id))
            continue;
        ids.insert(id);
        const QString name = resourceName(resourceType, resource);
        // A named site gives "Praxis Nord · ID o1", one without a name "Organization · ID o1".
        choices.append({id, (name.isEmpty() ? resourceType : name) + u" · ID "_s + id});
    }
}

// The page's "next" link, when it has one.
std::optional<QString> nextLink(const QJsonObject &bundle)
{
    QList<QJsonObject> next;
    for (const QJsonValue &link : bundle.value(u"link"_s).toArray()) {
        if (link.isObject() && link.toObject().value(u"relation"_s) == u"next"_s)
            next.append(link.toObject());
    }
    if (next.isEmpty())
        return std::nullopt;
    // With two "next" links it would be unclear which one continues the list, so neither is
    // followed.
    if (next.size() > 1 || !next.first().value(u"url"_s).isString())
        throw FhirError(Kind::format, u"Ungültiger FHIR-Seitenverweis"_s);
    return next.first().value(u"url"_s).toString();
}

// The next page's address, resolved against the current one; it must stay on the base URL's
// server and on the first page's path.
QString nextPage(const QString &current, const QString &link, const QUrl &base, const QUrl &firstPage)
{
    // Servers may send relative links: "?page=2" keeps the current page's path and replaces its
    // query. An absolute link is taken as it is.
    const QUrl next = QUrl(current).resolved(QUrl(link));
    // The next request carries the connection's authentication headers, so a link must not lead
    // them to another server. Only the query may differ from the first page.
    if (!next.isValid() || !ServerUrl::sameOrigin(next, base)
        || next.path(QUrl::FullyEncoded) != firstPage.path(QUrl::FullyEncoded))
        throw FhirError(Kind::format, u"FHIR-Seitenverweis zeigt auf einen anderen Server"_s);
    // Encoded in the same way as the first address, so that the loop check compares like with
    // like.
    return next.toString(QUrl::FullyEncoded);
}

} // namespace

FhirResourceChoices::FhirResourceChoices(FhirTransport &transport, FhirConnection &connection)
    : m_transport(transport)
    , m_connection(connection)
{
}

QCoro::Task<FhirResourceChoicesResult> FhirResourceChoices::practitioners()
{
    return choices(u"Practitioner"_s, std::nullopt);
}

QCoro::Task<FhirResourceChoicesResult> FhirResourceChoices::organizations(QString practitionerId)
{
    return choices(u"Organization"_s, std::move(practitionerId));
}

QCoro::Task<FhirResourceChoicesResult> FhirResourceChoices::choices(
    QString resourceType, std::optional<QString> practitionerId)
{
    FhirResourceChoicesResult result;
    try {
        // Assigned only once the last page is read. If the certificate question comes up midway,
        // the choices of earlier pages are dropped and the result holds the question alone.
        result.choices = co_await search(std::move(resourceType), std::move(practitionerId));
    } catch (const UntrustedCertificateException &untrusted) {
        result.certificateTrust = untrusted.toTrustResult();
    }
    co_return result;
}

QCoro::Task<QList<FhirResourceChoice>> FhirResourceChoices::search(
    QString resourceType, std::optional<QString> practitionerId)
{
    const FhirAuthenticatedBase authenticated = m_connection.authenticatedFhir();
    QString firstPage = authenticated.baseUrl + u'/' + resourceType;
    // The id check admits only letters, digits, "-" and ".", so the id can go into the query
    // without encoding.
    if (practitionerId)
        firstPage += u"?practitioner="_s + FhirChecks::requireFhirId(*practitionerId, u"Arztrollen-ID"_s);
    const QUrl base(authenticated.baseUrl);
    const QUrl first(firstPage);

    QList<FhirResourceChoice> choices;
    QSet<QString> ids;
    QSet<QString> requested;
    QString page = first.toString(QUrl::FullyEncoded);
    for (int number = 0;; ++number) {
        // Checked before the request: with a limit of 3, pages 0 to 2 are read and a link to a
        // fourth raises the failure. The list is not cut short silently.
        if (number >= m_transport.limits().searchPages)
            throw FhirError(Kind::format, u"Zu viele FHIR-Suchseiten"_s);
        // Catches a link back to any earlier page, not just to the current one, before that page
        // is requested again.
        if (requested.contains(page))
            throw FhirError(Kind::format, u"FHIR-Suchseiten enthalten eine Schleife"_s);
        requested.insert(page);
        FhirRequest request;
        request.url = page;
        // The headers are taken from the connection again for each page, while the base URL stays
        // the one read at the start.
        request.headers = m_connection.authenticatedHeaders(authenticated.baseUrl);
        const FhirJsonResponse response = co_await m_transport.requestJson(request);
        const QJsonObject bundle = requireBundle(response);
        collect(bundle, resourceType, choices, ids);
        const std::optional<QString> link = nextLink(bundle);
        if (!link)
            co_return choices;
        // Resolved against the page just read, but checked against the base and the first page, so
        // the path cannot drift over several steps.
        page = nextPage(page, *link, base, first);
    }
}
