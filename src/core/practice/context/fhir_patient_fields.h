#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One patient found by the patient search; built only by FhirPatientFields::contextEntry.
struct FhirContextEntry {
    QString reference; // "Patient/" followed by the FHIR id
    QString resourceType;
    QString kind;
    QString label; // name, birth date and gender; never empty
    std::optional<QString> patientNumber;
};

// How the practice system's Patient resources and the search inputs are read and written.
namespace FhirPatientFields {

// The search result entry of a Patient resource; a format failure for a missing id or an
// unusable patient number.
FhirContextEntry contextEntry(const QJsonObject &patient);
// The practice's patient number: the one value of its identifiers in the patient-number system,
// none when there is none, a format failure when they disagree or are malformed.
std::optional<QString> patientNumber(const QJsonObject &patient);
// Given names and family name of a HumanName, joined by blanks; empty for anything else.
QString formatHumanName(const QJsonValue &name);
// D.M.YYYY and YYYYMMDD as YYYY-MM-DD; none for an empty text or "-"; anything else unchanged.
std::optional<QString> toFhirDateFormat(const QString &text);
// Umlauts and ß spelt out (Müller → Mueller), and spelt-out forms as umlauts (Mueller → Müller).
QString toAscii(QString text);
QString toUmlaut(QString text);
// The id of the entry's "Patient/…" reference; a format failure for anything else.
QString patientId(const FhirContextEntry &entry);

} // namespace FhirPatientFields
