/*
 * Tests the connection by searching for practitioners and then organisations with whatever URL and
 * credentials are at hand. count() sends the requests and fills in the numbers, while run() wraps
 * it and turns its exceptions into a result with a message or certificate details.
 */
#include "core/practice/fhir/fhir_connection_check.h"

#include "core/practice/fhir/fhir_checks.h"
#include "core/practice/fhir/fhir_connection.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/practice/fhir/fhir_transport.h"
#include "foundation/server_url.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace {

// Counts the entries of this one answer, not a total reported by the server. A missing body, or an
// "entry" that is absent or no array, gives 0.
int entryCount(const FhirJsonResponse &response)
{
    return response.json ? int(response.json->value(u"entry"_s).toArray().size()) : 0;
}

} // namespace

FhirConnectionCheck::FhirConnectionCheck(FhirTransport &transport, FhirConnection &connection)
    : m_transport(transport)
    , m_connection(connection)
{
}

QCoro::Task<FhirConnectionTestResult> FhirConnectionCheck::run()
{
    FhirConnectionTestResult result;
    try {
        // The await has to stay inside the try block, or errors from count() would pass the
        // handlers below.
        co_return co_await count();
    } catch (const UntrustedCertificateException &untrusted) {
        result.certificateTrust = untrusted.toTrustResult();
        result.message = u"Server-Zertifikat nicht vertraut."_s;
    } catch (const FhirError &error) {
        result.message = error.textForm();
    } catch (const std::exception &error) {
        result.message = QString::fromStdString(error.what());
    }
    co_return result;
}

QCoro::Task<FhirConnectionTestResult> FhirConnectionCheck::count()
{
    // Uses baseUrl() rather than authenticatedFhir(), so the test also runs before a connection
    // exists; credentials that are not set simply add no header.
    const QString baseUrl = ServerUrl::withoutTrailingSlashes(m_connection.baseUrl());
    FhirRequest practitioners;
    practitioners.url = baseUrl + u"/Practitioner"_s;
    practitioners.headers.append({u"Accept"_s, u"application/fhir+json"_s});
    practitioners.headers.append(m_connection.apiKeyHeader());
    practitioners.headers.append(m_connection.authorizationHeader());

    FhirConnectionTestResult result;
    const FhirJsonResponse practitionerAnswer = co_await m_transport.requestJson(practitioners);
    // An error status ends the test here, before the second request.
    if (practitionerAnswer.statusCode >= 400) {
        result.message = FhirChecks::describeErrorResponse(practitionerAnswer.statusCode, practitionerAnswer.json);
        co_return result;
    }
    FhirRequest organizations = practitioners;
    organizations.url = baseUrl + u"/Organization"_s;
    const FhirJsonResponse organizationAnswer = co_await m_transport.requestJson(organizations);
    result.practitionerCount = entryCount(practitionerAnswer);
    result.organizationCount = entryCount(organizationAnswer);
    result.success = true;
    co_return result;
}
