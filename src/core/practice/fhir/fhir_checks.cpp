/*
 * Decides whether an answer, an id or a reference from the FHIR server can be used. Answers
 * outside 2xx raise a state failure whose text comes from describeErrorResponse; unusable content
 * raises a format failure. isFhirId is the single rule for ids: requireFhirId raises when it is
 * broken, while referenceId answers with none, so callers can treat a foreign reference as no
 * match. The functions hold no state.
 */
#include "core/practice/fhir/fhir_checks.h"

#include "core/practice/fhir/fhir_error.h"
#include "foundation/json_value_text.h"
#include "foundation/server_url.h"

#include <QJsonArray>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace FhirChecks {

// After a normal return the response's JSON is present, and callers dereference it without a
// further check.
void requireSuccess(const FhirJsonResponse &response)
{
    if (response.statusCode < 200 || response.statusCode > 299)
        throw FhirError(FhirError::Kind::state, describeErrorResponse(response.statusCode, response.json));
    if (!response.json)
        throw FhirError(FhirError::Kind::format, u"Ungültige FHIR-Antwort vom Server"_s);
}

QString describeErrorResponse(int statusCode, const std::optional<QJsonObject> &json)
{
    std::optional<QString> diagnostics;
    if (json) {
        // A missing or different "issue" becomes an empty array, so any error body is accepted.
        // Only the first issue is used.
        const QJsonArray issues = json->value(u"issue"_s).toArray();
        if (!issues.isEmpty() && issues.first().isObject())
            diagnostics = JsonValueText::optionalText(issues.first().toObject().value(u"diagnostics"_s));
    }
    const QString status = QString::number(statusCode);
    switch (statusCode) {
    case 401:
        // The explicit QString gives both branches one type even where "+" yields a
        // QStringBuilder. The other branches do the same.
        return diagnostics ? QString(u"Zugriffstoken abgelehnt (401): "_s + *diagnostics)
                           : u"Zugriffstoken abgelaufen oder ungültig (401) — bitte erneut anmelden"_s;
    case 403:
        return diagnostics ? QString(u"Zugriff verweigert (403): "_s + *diagnostics)
                           : u"Zugriff verweigert (403) — API-Key ungültig, oder Demo-/Test-Key-Limit von 100 Aufrufen pro Serverprozess erreicht"_s;
    default:
        // A 404 with the diagnostics "unknown" reads "HTTP 404: unknown".
        return diagnostics ? QString(u"HTTP "_s + status + u": "_s + *diagnostics)
                           : QString(u"HTTP "_s + status + u" — unerwartete Antwort vom FHIR-Server"_s);
    }
}

// The label only completes the message. A JSON number is refused even if its digits would make a
// valid id.
QString requireFhirId(const QJsonValue &value, const QString &label)
{
    const QString id = value.isString() ? value.toString() : QString();
    if (!value.isString() || !isFhirId(id))
        throw FhirError(FhirError::Kind::format, u"Ungültige oder fehlende "_s + label);
    return id;
}

namespace {

bool isAsciiLetterOrDigit(QChar c)
{
    // Compared by range because QChar's own letter test also accepts letters such as "ä", which an
    // FHIR id may not contain.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool isIdCharacter(QChar c)
{
    return isAsciiLetterOrDigit(c) || c == u'-' || c == u'.';
}

QStringList pathSegments(const QUrl &url)
{
    // Split while still encoded, so an encoded slash stays inside its segment and its "%" later
    // fails the id check. Doubled and trailing slashes add no segment.
    return url.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts);
}

// True for a relative reference of two parts of letters, digits, "-", "." and "_" joined by one
// "/", such as "Patient/p1", the form nearly every reference takes: read as an address, its path
// is the text itself.
bool isPlainPath(const QString &text)
{
    // Exactly one slash, neither first nor last: "/p1", "Patient/" and "a/b/c" are left to the
    // full address parsing.
    const qsizetype slash = text.indexOf(u'/');
    if (slash <= 0 || slash == text.size() - 1 || text.indexOf(u'/', slash + 1) >= 0)
        return false;
    return std::all_of(text.cbegin(), text.cend(),
        [](QChar c) { return isIdCharacter(c) || c == u'/' || c == u'_'; });
}

// The path segments of a reference below the base URL; none for a reference that is not a plain
// path below it.
std::optional<QStringList> referenceSegments(const QString &text, const QString &baseUrl)
{
    if (isPlainPath(text))
        return text.split(u'/');
    const QUrl reference(text, QUrl::StrictMode);
    if (!reference.isValid() || reference.hasQuery() || reference.hasFragment())
        return std::nullopt;
    QStringList segments = pathSegments(reference);
    // An absolute reference must lie below the base URL. With a base path "/fhir",
    // "/fhir/Patient/p1" leaves "Patient" and "p1". Whole segments are compared, so
    // "/fhir2/Patient/p1" does not pass as being below "/fhir".
    if (!reference.scheme().isEmpty() || !reference.host().isEmpty()) {
        const QUrl base(baseUrl);
        const QStringList baseSegments = pathSegments(base);
        if (!ServerUrl::sameOrigin(reference, base) || segments.mid(0, baseSegments.size()) != baseSegments)
            return std::nullopt;
        segments = segments.mid(baseSegments.size());
    }
    return segments;
}

} // namespace

bool isFhirId(const QString &id)
{
    // An id goes into request paths: "." and ".." would name another resource than the one meant.
    return !id.isEmpty() && id.size() <= 64 && std::all_of(id.cbegin(), id.cend(), isIdCharacter)
        && std::any_of(id.cbegin(), id.cend(), [](QChar c) { return c != u'.'; });
}

std::optional<QString> referenceId(const QJsonValue &value, const QSet<QString> &allowedTypes, const QString &baseUrl)
{
    if (!value.isString())
        return std::nullopt;
    std::optional<QStringList> found = referenceSegments(value.toString(), baseUrl);
    if (!found)
        return std::nullopt;
    QStringList segments = std::move(*found);
    // A reference to a certain version means the same resource: "Patient/p1/_history/3" is read as
    // "Patient/p1", and the version is ignored.
    if (segments.size() == 4 && segments.at(2) == u"_history"_s)
        segments = segments.mid(0, 2);
    // The size is tested first because at() needs the index to exist. With only "Patient" allowed,
    // "Observation/o1" gives none.
    if (segments.size() != 2 || !allowedTypes.contains(segments.at(0)) || !isFhirId(segments.at(1)))
        return std::nullopt;
    return segments.at(1);
}

} // namespace FhirChecks
