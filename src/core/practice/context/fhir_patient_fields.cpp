/*
 * Turns Patient JSON into search entries and brings typed names and dates into the forms a search
 * needs. An entry is built from the checked id, the first listed name, birth date, gender and
 * patient number; the id can later be cut out of the entry's reference again. Malformed ids,
 * identifiers and references raise a format failure, while a missing name only gives a
 * placeholder. The functions keep no state beyond a spelling table and patterns built on first
 * use.
 */
#include "core/practice/context/fhir_patient_fields.h"

#include "core/practice/fhir/fhir_checks.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/settings/fhir_config.h"
#include "foundation/json_value_text.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;
using Kind = FhirError::Kind;

namespace FhirPatientFields {

namespace {

using Spelling = std::pair<QString, QString>;

// The one table for both directions, so a pair added here changes toAscii and toUmlaut alike.
// Matching is case-sensitive and only "Ae", "Oe" and "Ue" stand for capitals: "MUELLER" stays as
// it is.
const std::array<Spelling, 7> &umlautSpellings()
{
    static const std::array<Spelling, 7> spellings {{
        {u"ä"_s, u"ae"_s},
        {u"ö"_s, u"oe"_s},
        {u"ü"_s, u"ue"_s},
        {u"ß"_s, u"ss"_s},
        {u"Ä"_s, u"Ae"_s},
        {u"Ö"_s, u"Oe"_s},
        {u"Ü"_s, u"Ue"_s},
    }};
    return spellings;
}

// YYYY-MM-DD as DD.MM.YYYY; any other form unchanged.
QString germanDate(const QString &text)
{
    // Anchored at both ends, so a partial date such as "1980-05" reaches the label as it stands.
    static const QRegularExpression isoDate(u"^(\\d{4})-(\\d{2})-(\\d{2})$"_s);
    const QRegularExpressionMatch match = isoDate.match(text);
    return match.hasMatch() ? match.captured(3) + u'.' + match.captured(2) + u'.' + match.captured(1) : text;
}

// Takes the first listed name without looking at its use; a missing, empty or non-array list gives
// an empty text.
QString firstName(const QJsonObject &resource)
{
    const QJsonValue names = resource.value(u"name"_s);
    return names.isArray() && !names.toArray().isEmpty() ? formatHumanName(names.toArray().first()) : QString();
}

} // namespace

FhirContextEntry contextEntry(const QJsonObject &patient)
{
    // Checked before it is put behind "Patient/", so that patientId can take the same id out of
    // the reference.
    const QString id = FhirChecks::requireFhirId(patient.value(u"id"_s), u"Patienten-ID"_s);
    const QString name = firstName(patient);
    // The placeholder keeps the label from being empty. A full label reads "Erika Muster, geb.
    // 03.05.1980, female"; absent fields leave no gap or comma.
    QStringList parts {name.isEmpty() ? u"(ohne Namen)"_s : name};
    if (patient.contains(u"birthDate"_s))
        parts << u"geb. "_s + germanDate(JsonValueText::text(patient.value(u"birthDate"_s)));
    if (patient.contains(u"gender"_s))
        parts << JsonValueText::text(patient.value(u"gender"_s));
    return FhirContextEntry {u"Patient/"_s + id, u"Patient"_s, u"Patient"_s, parts.join(u", "_s), patientNumber(patient)};
}

std::optional<QString> patientNumber(const QJsonObject &patient)
{
    if (!patient.contains(u"identifier"_s))
        return std::nullopt;
    const QJsonValue identifiers = patient.value(u"identifier"_s);
    if (!identifiers.isArray())
        throw FhirError(Kind::format, u"Ungültige Patientenkennungen"_s);
    // A set, so the same number listed twice counts once: "4711" and " 4711 " are both trimmed to
    // "4711", whereas "4711" and "4712" leave two members and raise the failure below.
    QSet<QString> numbers;
    for (const QJsonValue &element : identifiers.toArray()) {
        if (!element.isObject())
            throw FhirError(Kind::format, u"Ungültige Patientenkennung"_s);
        const QJsonObject identifier = element.toObject();
        // Foreign and outdated identifiers are passed over before their value is looked at, so a
        // malformed value there does not spoil the patient.
        if (JsonValueText::text(identifier.value(u"system"_s)) != FhirConfig::patientNumberSystem()
            || identifier.value(u"use"_s) == u"old"_s)
            continue;
        const QJsonValue value = identifier.value(u"value"_s);
        if (!value.isString() || value.toString().trimmed().isEmpty())
            throw FhirError(Kind::format, u"Ungültige t2med-Patientennummer"_s);
        numbers.insert(value.toString().trimmed());
    }
    if (numbers.size() > 1)
        throw FhirError(Kind::format, u"Die t2med-Patientennummer ist nicht eindeutig"_s);
    return numbers.isEmpty() ? std::nullopt : std::optional<QString>(*numbers.cbegin());
}

QString formatHumanName(const QJsonValue &name)
{
    if (!name.isObject())
        return {};
    const QJsonObject object = name.toObject();
    QStringList given;
    const QJsonValue givenNames = object.value(u"given"_s);
    if (givenNames.isArray()) {
        for (const QJsonValue &part : givenNames.toArray())
            given << JsonValueText::text(part);
    }
    QStringList parts;
    // The given names form one part, so a missing given or family name leaves no stray blank:
    // "Anna", "Maria" and "Muster" give "Anna Maria Muster", a family name alone gives "Muster".
    for (const QString &part : {given.join(u' '), JsonValueText::text(object.value(u"family"_s))}) {
        if (!part.trimmed().isEmpty())
            parts << part;
    }
    return parts.join(u' ').trimmed();
}

std::optional<QString> toFhirDateFormat(const QString &text)
{
    static const QRegularExpression germanForm(u"^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})$"_s);
    static const QRegularExpression compactForm(u"^\\d{8}$"_s);
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed == u"-"_s)
        return std::nullopt;
    const QRegularExpressionMatch german = germanForm.match(trimmed);
    if (german.hasMatch()) {
        // Day and month are padded because a FHIR date has two digits for each: "3.5.1980" becomes
        // "1980-05-03".
        return german.captured(3) + u'-' + german.captured(2).rightJustified(2, u'0') + u'-'
            + german.captured(1).rightJustified(2, u'0');
    }
    // "19800503" is cut into "1980", "05" and "03".
    if (compactForm.match(trimmed).hasMatch())
        return trimmed.left(4) + u'-' + trimmed.mid(4, 2) + u'-' + trimmed.mid(6, 2);
    return trimmed;
}

QString toAscii(QString text)
{
    for (const auto &[umlaut, spelt] : umlautSpellings())
        text.replace(umlaut, spelt);
    return text;
}

// Not the inverse of toAscii: each matching letter pair is replaced, even where it is no umlaut,
// so "Manuel" becomes "Manül". The result is fit for a further search attempt, not for display.
QString toUmlaut(QString text)
{
    for (const auto &[umlaut, spelt] : umlautSpellings())
        text.replace(spelt, umlaut);
    return text;
}

QString patientId(const FhirContextEntry &entry)
{
    // The prefix is eight characters long, which is where the id begins. The id check also refuses
    // anything after it, since "/" is not an id character: "Patient/p1/x" fails.
    if (!entry.reference.startsWith(u"Patient/"_s))
        throw FhirError(Kind::format, u"Bitte einen gültigen Patienten auswählen"_s);
    return FhirChecks::requireFhirId(entry.reference.mid(8), u"Patienten-ID"_s);
}

} // namespace FhirPatientFields
