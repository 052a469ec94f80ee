#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Whether the text has the form of a FHIR id: 1 to 64 letters, digits, hyphens and full stops.
bool isFhirIdText(const QString &text);

// The id that a FHIR reference names: a relative reference ("Encounter/123", optionally with
// "/_history/<version>"), or the same written as an absolute address under the base URL (same
// scheme, host and port, below the base path), of one of the allowed resource types. Anything
// else, a query or a fragment included, names no id.
std::optional<QString> fhirReferenceId(const QString &reference, const QStringList &allowedTypes, const QUrl &baseUrl);
