#include "core/practice/fhir/fhir_checks.h"

#include "core/practice/fhir/fhir_error.h"
#include "foundation/json_value_text.h"
#include "foundation/server_url.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace FhirChecks {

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
    const QString id = value.isString() ? value.toString() : QString();
    if (!value.isString() || !isFhirId(id))
        throw FhirError(FhirError::Kind::format, u"Ungültige oder fehlende "_s + label);
    return id;
}

bool isFhirId(const QString &id)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"[A-Za-z0-9\\-.]{1,64}"_s));
    static const QRegularExpression onlyDots(QRegularExpression::anchoredPattern(u"\\.+"_s));
    // An id goes into request paths: "." and ".." would name another resource than the one meant.
    return pattern.match(id).hasMatch() && !onlyDots.match(id).hasMatch();
}

namespace {

QStringList pathSegments(const QUrl &url)
{
    return url.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts);
}

} // namespace

std::optional<QString> referenceId(const QJsonValue &value, const QSet<QString> &allowedTypes, const QString &baseUrl)
{
    if (!value.isString())
        return std::nullopt;
    const QUrl reference(value.toString(), QUrl::StrictMode);
    if (!reference.isValid() || reference.hasQuery() || reference.hasFragment())
        return std::nullopt;
    QStringList segments = pathSegments(reference);
    if (!reference.scheme().isEmpty() || !reference.host().isEmpty()) {
        const QUrl base(baseUrl);
        const QStringList baseSegments = pathSegments(base);
        if (!ServerUrl::sameOrigin(reference, base) || segments.mid(0, baseSegments.size()) != baseSegments)
            return std::nullopt;
        segments = segments.mid(baseSegments.size());
    }
    if (segments.size() == 4 && segments.at(2) == u"_history"_s)
        segments = segments.mid(0, 2);
    if (segments.size() != 2 || !allowedTypes.contains(segments.at(0)) || !isFhirId(segments.at(1)))
        return std::nullopt;
    return segments.at(1);
}

} // namespace FhirChecks
