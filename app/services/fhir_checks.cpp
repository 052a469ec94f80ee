/*
 * Checks FHIR answers and resource ids, throwing FhirError with a German message when a check
 * fails. requireSuccess takes its text for a failed status from describeErrorResponse.
 */
#include "services/fhir_checks.h"

#include "services/fhir_error.h"
#include "utils/json_value_text.h"

#include <QJsonArray>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace FhirChecks {

void requireSuccess(const FhirJsonResponse &response)
{
    // The status is judged before the body, so a 500 without JSON is reported as HTTP 500 and not
    // as a format error; a 204 with an empty body fails the second test.
    if (response.statusCode < 200 || response.statusCode > 299)
        throw FhirError(FhirError::Kind::state, describeErrorResponse(response.statusCode, response.json));
    if (!response.json)
        throw FhirError(FhirError::Kind::format, u"Ungültige FHIR-Antwort vom Server"_s);
}

// Only the first entry of "issue" is read. With the diagnostics text "x", a 404 becomes "HTTP 404:
// x"; without it a fixed sentence follows the status.
QString describeErrorResponse(int statusCode, const std::optional<QJsonObject> &json)
{
    std::optional<QString> diagnostics;
    if (json) {
        const QJsonArray issues = json->value(u"issue"_s).toArray();
        if (!issues.isEmpty() && issues.first().isObject())
            diagnostics = JsonValueText::optionalText(issues.first().toObject().value(u"diagnostics"_s));
    }
    const QString status = QString::number(statusCode);
    switch (statusCode) {
    case 401:
        return diagnostics ? QString(u"Zugriffstoken abgelehnt (401): "_s + *diagnostics)
                           : u"Zugriffstoken abgelaufen oder ungültig (401) — bitte erneut anmelden"_s;
    case 403:
        return diagnostics ? QString(u"Zugriff verweigert (403): "_s + *diagnostics)
                           : u"Zugriff verweigert (403) — API-Key ungültig, oder Demo-/Test-Key-Limit von 100 Aufrufen pro Serverprozess erreicht"_s;
    default:
        return diagnostics ? QString(u"HTTP "_s + status + u": "_s + *diagnostics)
                           : QString(u"HTTP "_s + status + u" — unerwartete Antwort vom FHIR-Server"_s);
    }
}

QString requireFhirId(const QJsonValue &value, const QString &label)
{
    // Anchoring makes the whole id match: "a-1.b" passes, while "a/b", 65 characters or a JSON
    // number do not.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"[A-Za-z0-9\\-.]{1,64}"_s));
    static const QRegularExpression onlyDots(QRegularExpression::anchoredPattern(u"\\.+"_s));
    // An id goes into request paths: "." and ".." would name another resource than the one meant.
    const QString id = value.isString() ? value.toString() : QString();
    if (!value.isString() || !pattern.match(id).hasMatch() || onlyDots.match(id).hasMatch())
        throw FhirError(FhirError::Kind::format, u"Ungültige oder fehlende "_s + label);
    return id;
}

} // namespace FhirChecks
