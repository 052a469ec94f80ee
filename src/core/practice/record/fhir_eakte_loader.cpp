/*
 * Reads a patient's record page by page and turns it into entries. load() requests a page, checks
 * its status and hands the bytes to FhirEAkteRecordReader, which parses them on a worker and gives
 * back the "next" link; nextPage() makes the following request's address from that link. The pages
 * share one Resources object, which is mapped to entries after the last page, because references
 * may cross pages. The loop ends with the entries or with a failure, so a partly read record is
 * not returned.
 */
#include "core/practice/record/fhir_eakte_loader.h"

#include "core/practice/fhir/fhir_checks.h"
#include "core/practice/fhir/fhir_connection.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/practice/fhir/fhir_transport.h"
#include "core/practice/record/fhir_eakte_mapping.h"
#include "foundation/async_tasks.h"
#include "foundation/json_text.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <utility>

using namespace Qt::StringLiterals;
using Json = FhirEAkteMapping::Json;
using Kind = FhirError::Kind;

namespace {

FhirError formatFailure(const QString &message)
{
    return FhirError(Kind::format, message);
}

// Checks the shape only, not the calendar: "2024", "2024-05" and "2024-05-31" pass, "2024-5" does
// not. An absent bound passes, as that side of the period is open.
void requirePeriodBound(const std::optional<QString> &bound)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"[0-9]{4}(-[0-9]{2}(-[0-9]{2})?)?"_s));
    if (bound && !pattern.match(*bound).hasMatch())
        throw formatFailure(u"Ungültiger eAkte-Zeitraum"_s);
}

QUrl firstPage(const QString &baseUrl, const QString &patientId, const std::optional<QString> &start,
    const std::optional<QString> &end)
{
    QUrlQuery query;
    if (start)
        query.addQueryItem(u"start"_s, *start);
    if (end)
        query.addQueryItem(u"end"_s, *end);
    query.addQueryItem(u"embedEncounter"_s, u"false"_s);
    QUrl url(baseUrl + u"/Patient/"_s + patientId + u"/$eakte"_s);
    url.setQuery(query);
    return url;
}

// Older releases of the practice system answer the record operation with one of these.
bool suggestsOldRelease(int status)
{
    return status == 400 || status == 404 || status == 405 || status == 501;
}

// Only the answer of a failed status is read here: the pages themselves are read on a worker.
void requireSuccessStatus(const FhirHttpResponse &answer)
{
    if (answer.statusCode >= 200 && answer.statusCode <= 299)
        return;
    const FhirJsonResponse response = FhirTransport::jsonResponse(answer);
    QString message = FhirChecks::describeErrorResponse(response.statusCode, response.json);
    if (suggestsOldRelease(response.statusCode))
        message += u"\nHinweis: Die eAkte kann erst ab t2med 26.11 gelesen werden."_s;
    throw FhirError(Kind::state, message);
}

// The Bundle of one page; anything else is not an answer of the record operation.
Json requireBundle(const QByteArray &bytes)
{
    FhirTransport::requireUtf8(bytes);
    Json bundle = JsonText::parse(bytes);
    // is_object() has to come first, since value() raises an error on anything but an object.
    const bool isBundle = bundle.is_object() && bundle.value("resourceType", Json()) == "Bundle";
    // A Bundle without "entry" is a valid page with no resources; an "entry" that is null or an
    // object is refused.
    if (!isBundle || (bundle.contains("entry") && !bundle.at("entry").is_array()))
        throw formatFailure(u"Ungültige eAkte-Antwort vom Server"_s);
    return bundle;
}

std::optional<QString> nextLink(const Json &bundle)
{
    const auto links = bundle.find("link");
    if (links == bundle.end() || !links->is_array())
        return std::nullopt;
    for (const Json &link : *links) {
        // Takes the first usable "next" link. One without a textual "url" is passed over, and if
        // no other follows, the page counts as the last.
        if (link.is_object() && link.value("relation", Json()) == "next" && link.contains("url")
            && link.at("url").is_string()) {
            return QString::fromStdString(link.at("url").get<std::string>());
        }
    }
    return std::nullopt;
}

// The slash keeps a sibling path out: with the base path "/fhir", "/fhir/Patient" lies below it
// and "/fhirx" does not. The base path is expected without a slash at its end.
bool isUnderPath(const QString &path, const QString &basePath)
{
    return basePath.isEmpty() || path == basePath || path.startsWith(basePath + u'/');
}

// The next page, always asked of the configured server: only path and query come from the link,
// and the path must lie below the base path.
QUrl nextPage(const QUrl &current, const QString &link, const QUrl &baseUrl)
{
    const QUrl reference(link, QUrl::StrictMode);
    if (!reference.isValid())
        throw formatFailure(u"Ungültige eAkte-Antwort vom Server"_s);
    // Resolving against the current page lets a link be as short as "?page=2". The path is
    // normalized before the check below, so "/fhir/../x" is judged as "/x". Dropping the fragment
    // keeps two links to the same page equal for the loop check in load().
    QUrl next = current.resolved(reference).adjusted(QUrl::NormalizePathSegments | QUrl::RemoveFragment);
    if (!isUnderPath(next.path(), baseUrl.path()))
        throw formatFailure(u"eAkte-Seitenverweis zeigt auf einen anderen Server"_s);
    next.setScheme(baseUrl.scheme());
    next.setUserInfo(QString());
    next.setHost(baseUrl.host());
    // port() is -1 when the base names none, which also removes the link's own port.
    next.setPort(baseUrl.port());
    return next;
}

// Takes the resources of one page: the address of its "next" link, none on the last page.
std::optional<QString> readPage(FhirEAkteMapping::Resources &resources, const QByteArray &bytes)
{
    Json bundle = requireBundle(bytes);
    const std::optional<QString> next = nextLink(bundle);
    // The entries are moved into the resources rather than copied; the link is a string of its own
    // and outlives the Bundle.
    if (bundle.contains("entry"))
        resources.addBundleEntries(std::move(bundle.at("entry")));
    return next;
}

} // namespace

FhirEAkteRecordReader::FhirEAkteRecordReader(QThreadPool &workers)
    : m_workers(workers)
    , m_resources(std::make_shared<FhirEAkteMapping::Resources>())
{
}

QCoro::Task<std::optional<QString>> FhirEAkteRecordReader::addPage(QByteArray bytes)
{
    // The lambda shares ownership of the resources and owns the bytes, so it stays valid if the
    // reader is destroyed while the worker runs.
    auto read = [resources = m_resources, bytes = std::move(bytes)] { return readPage(*resources, bytes); };
    QCoro::Task<std::optional<QString>> reading = runOnWorker(std::move(read), &m_workers);
    co_return co_await std::move(reading);
}

// Hands the resources over for good: m_resources is null afterwards, so no addPage() or second
// entries() may follow.
QCoro::Task<QList<EAkteEntry>> FhirEAkteRecordReader::entries(QString baseUrl)
{
    // The work holds the resources alone: a large record takes time to free as well, and the
    // worker frees it once the entries have been handed back.
    auto map = [resources = std::exchange(m_resources, nullptr), baseUrl = std::move(baseUrl)] {
        return resources->entries(baseUrl);
    };
    QCoro::Task<QList<EAkteEntry>> mapping = runOnWorker(std::move(map), &m_workers);
    co_return co_await std::move(mapping);
}

FhirEAkteLoader::FhirEAkteLoader(FhirTransport &transport, FhirConnection &connection)
    : m_transport(transport)
    , m_connection(connection)
{
}

QCoro::Task<QList<EAkteEntry>> FhirEAkteLoader::load(
    QString patientId, std::optional<QString> start, std::optional<QString> end)
{
    FhirChecks::requireFhirId(QJsonValue(patientId), u"Patienten-ID"_s);
    requirePeriodBound(start);
    requirePeriodBound(end);
    const QString base = m_connection.authenticatedFhir().baseUrl;
    const QUrl baseUrl(base);

    FhirEAkteRecordReader reader;
    const FhirConfig::Limits &limits = m_transport.limits();
    qint64 bytesLeft = limits.record;
    QSet<QString> requested;
    QUrl page = firstPage(base, patientId, start, end);
    // With a limit of 3, three pages are requested; if the third still names a next page, the loop
    // runs out and the load fails.
    for (int count = 0; count < limits.recordPages; ++count) {
        const QString address = page.toString(QUrl::FullyEncoded);
        // Compared before the request is sent: when page B links back to page A, A is not asked
        // for a second time.
        if (requested.contains(address))
            throw formatFailure(u"eAkte-Seiten enthalten eine Schleife"_s);
        requested.insert(address);

        FhirRequest request;
        request.url = address;
        request.headers = m_connection.authenticatedHeaders(base);
        request.headers.append({u"X-TreatWarningAsError"_s, u"true"_s});
        request.followRedirects = false;
        // The smaller limit applies. With 10 allowed per page and 25 for the record, pages that
        // fill their share may take 10, 10 and then 5.
        request.maxResponseBytes = std::min(limits.response, bytesLeft);
        FhirHttpResponse answer = co_await m_transport.request(std::move(request));
        // The size is taken off while the answer still holds its bytes; addPage() below moves them
        // away.
        bytesLeft -= answer.bytes.size();
        requireSuccessStatus(answer);
        const std::optional<QString> next = co_await reader.addPage(std::move(answer.bytes));
        if (!next)
            co_return co_await reader.entries(base);
        page = nextPage(page, *next, baseUrl);
    }
    throw formatFailure(u"Die eAkte hat zu viele Seiten"_s);
}
