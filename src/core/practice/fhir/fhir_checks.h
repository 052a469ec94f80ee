#pragma once

#include "core/practice/fhir/fhir_transport.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>

#include <optional>

// The checks that every operation of the practice system applies to what the server sends.
namespace FhirChecks {

// A status from 200 to 299 with a JSON object passes; anything else raises the German text.
void requireSuccess(const FhirJsonResponse &response);
// The German text of an error answer, with the OperationOutcome's first diagnostics when given.
QString describeErrorResponse(int statusCode, const std::optional<QJsonObject> &json);
// An id fit for a request path (1 to 64 letters, digits, hyphens and full stops), or a format
// failure "Ungültige oder fehlende " followed by the label.
QString requireFhirId(const QJsonValue &value, const QString &label);
bool isFhirId(const QString &id);
// The id of a reference such as "Encounter/77", "Encounter/77/_history/1" or the same path as an
// absolute URL under the base URL, when its type is one of the allowed ones; none for anything
// else (another server, a query or fragment, a path outside the base URL).
std::optional<QString> referenceId(const QJsonValue &value, const QSet<QString> &allowedTypes, const QString &baseUrl);

} // namespace FhirChecks
