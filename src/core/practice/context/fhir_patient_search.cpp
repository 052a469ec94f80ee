/*
 * Searches the FHIR server's Patient resources and turns the answer into entries. The base URL and
 * headers are fixed once per search, then either one request by number or up to three by name are
 * sent, one after the other. Each request ends in searchOnce, which checks the answer and converts
 * the bundle. An untrusted certificate becomes part of the result so that the caller can ask about
 * it; other failures leave the coroutine as exceptions.
 */
#include "core/practice/context/fhir_patient_search.h"

#include "core/practice/fhir/fhir_checks.h"
#include "core/practice/fhir/fhir_connection.h"
#include "core/practice/fhir/fhir_connection_store.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/settings/fhir_config.h"
#include "foundation/json_value_text.h"
#include "foundation/server_url.h"

#include <QJsonArray>
#include <QStringList>

using namespace Qt::StringLiterals;
using Kind = FhirError::Kind;

namespace {

// A certificate question also ends the attempts: another spelling would go to the same server and
// meet the same question.
bool settled(const FhirPatientSearchResult &result)
{
    return result.certificateTrust || !result.entries.isEmpty();
}

QList<FhirContextEntry> patientEntries(const QJsonObject &bundle)
{
    if (bundle.value(u"resourceType"_s) != u"Bundle"_s)
        throw FhirError(Kind::format, u"Ungültiges Patienten-Suchergebnis"_s);
    // A bundle without entries is the regular answer when nobody matches, not a failure.
    if (!bundle.contains(u"entry"_s))
        return {};
    const QJsonValue entries = bundle.value(u"entry"_s);
    if (!entries.isArray())
        throw FhirError(Kind::format, u"Ungültiges Patienten-Suchergebnis"_s);
    QList<FhirContextEntry> found;
    for (const QJsonValue &entry : entries.toArray()) {
        // toObject() gives an empty object for any other value, so reading ahead of the check
        // below does no harm.
        const QJsonValue resource = entry.toObject().value(u"resource"_s);
        // One unusable entry fails the whole search instead of being dropped, so a shortened list
        // is not mistaken for the full one.
        if (!entry.isObject() || !resource.isObject() || resource.toObject().value(u"resourceType"_s) != u"Patient"_s)
            throw FhirError(Kind::format, u"Ungültiger Patient im Suchergebnis"_s);
        found.append(FhirPatientFields::contextEntry(resource.toObject()));
    }
    return found;
}

} // namespace

// Only references are kept: the three objects must outlive this one and its running searches.
FhirPatientSearch::FhirPatientSearch(FhirTransport &transport, FhirConnectionStore &store, FhirConnection &connection)
    : m_transport(transport)
    , m_store(store)
    , m_connection(connection)
{
}

QString FhirPatientSearch::formEncoded(const Parameters &parameters)
{
    QStringList pairs;
    for (const auto &[name, value] : parameters) {
        // The blank is left out of the encoding and then becomes "+". A typed "+" is "%2B" by that
        // time, so the two stay apart: "Anna Maria" gives "Anna+Maria", "A+B" gives "A%2BB".
        const QByteArray encoded = value.toUtf8().toPercentEncoding(" ").replace(' ', '+');
        pairs << QString::fromLatin1(name.toUtf8().toPercentEncoding()) + u'=' + QString::fromLatin1(encoded);
    }
    return pairs.join(u'&');
}

FhirPatientSearch::Target FhirPatientSearch::target()
{
    const std::optional<QJsonObject> record = m_store.load();
    const FhirHeaders authorization = m_connection.authorizationHeader();
    // Both the stored record and an authorization are needed; lacking either, the search fails
    // before a request is sent.
    if (!record || authorization.isEmpty())
        throw FhirError(Kind::general, u"Nicht mit t2med verbunden"_s);
    Target target;
    // searchOnce appends "/Patient?", so a slash left at the end would be doubled.
    target.baseUrl = ServerUrl::withoutTrailingSlashes(JsonValueText::text(record, u"fhirBaseUrl"_s));
    target.headers = authorization;
    target.headers.append({u"Accept"_s, u"application/fhir+json"_s});
    target.headers.append(m_connection.apiKeyHeader());
    target.headers.append({u"X-FHIR-Profile"_s, FhirConfig::patientProfile()});
    return target;
}

QCoro::Task<FhirPatientSearchResult> FhirPatientSearch::search(FhirPatientQuery query)
{
    // Taken before the query is looked at, so a missing connection is reported even for a blank
    // query. All attempts share this copy, whatever happens to the connection while one is
    // awaited.
    const Target where = target();
    const QString family = query.family.trimmed();
    const QString given = query.given.trimmed();
    const QString birthDate = query.birthDate.trimmed();
    const QString number = query.patientNumber.trimmed();

    if (!number.isEmpty()) {
        // "system|value" is the FHIR token form that ties the number to its system. Names and
        // birth date are ignored here, and no second attempt follows.
        const Parameters byNumber {{u"identifier"_s, FhirConfig::patientNumberSystem() + u'|' + number}};
        co_return co_await searchOnce(where, byNumber);
    }
    // Without this, a blank form would send a search with no criteria at all.
    if (family.isEmpty() && given.isEmpty() && birthDate.isEmpty())
        co_return FhirPatientSearchResult {};

    FhirPatientSearchResult result = co_await searchNames(where, family, given, birthDate);
    if (settled(result))
        co_return result;
    const QString asciiFamily = FhirPatientFields::toAscii(family);
    const QString asciiGiven = FhirPatientFields::toAscii(given);
    // Repeated only when the spelling differs. "Müller" is searched as typed and then as
    // "Mueller"; "Mueller" skips this step and goes on to "Müller".
    if (asciiFamily != family || asciiGiven != given) {
        result = co_await searchNames(where, asciiFamily, asciiGiven, birthDate);
        if (settled(result))
            co_return result;
    }
    // Derived from the typed names, not from the ASCII ones, which would only lead back to a
    // spelling already tried.
    const QString umlautFamily = FhirPatientFields::toUmlaut(family);
    const QString umlautGiven = FhirPatientFields::toUmlaut(given);
    // The result returned here is the last attempt's, which found nobody. With only a birth date
    // typed, this is reached after a single request.
    if (umlautFamily == family && umlautGiven == given)
        co_return result;
    co_return co_await searchNames(where, umlautFamily, umlautGiven, birthDate);
}

QCoro::Task<FhirPatientSearchResult> FhirPatientSearch::searchNames(
    Target target, QString family, QString given, QString birthDate)
{
    Parameters parameters;
    if (!family.isEmpty())
        parameters.append({u"family"_s, family});
    if (!given.isEmpty())
        parameters.append({u"given"_s, given});
    // "3.5.1980" is sent as "1980-05-03". A blank field adds no parameter, so it does not narrow
    // the search.
    if (!birthDate.isEmpty())
        parameters.append({u"birthdate"_s, FhirPatientFields::toFhirDateFormat(birthDate).value_or(birthDate)});
    co_return co_await searchOnce(std::move(target), std::move(parameters));
}

QCoro::Task<FhirPatientSearchResult> FhirPatientSearch::searchOnce(Target target, Parameters parameters)
{
    FhirRequest request;
    request.url = target.baseUrl + u"/Patient?"_s + formEncoded(parameters);
    request.headers = target.headers;
    FhirPatientSearchResult result;
    try {
        const FhirJsonResponse response = co_await m_transport.requestJson(request);
        FhirChecks::requireSuccess(response);
        // requireSuccess has raised a failure if there is no JSON, so the optional can be read
        // here.
        result.entries = patientEntries(*response.json);
    } catch (const UntrustedCertificateException &untrusted) {
        result.certificateTrust = untrusted.toTrustResult();
    }
    co_return result;
}
