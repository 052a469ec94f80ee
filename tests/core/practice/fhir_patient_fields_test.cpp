/*
 * Checks how fields of a FHIR Patient in JSON become the text shown, searched for or sent, and how
 * references are cut down to bare ids. Small builders make the JSON, and most tests walk a table
 * that pairs an input with its expected result. Two kinds of refusal are kept apart: patient
 * numbers and patient ids fail with a FhirError whose textForm is compared word for word, while
 * referenceId answers an unusable reference with nullopt. The German messages are therefore part
 * of what is checked, and rewording one means changing its row here.
 */
#include "core/practice/context/fhir_patient_fields.h"
#include "core/practice/fhir/fhir_checks.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/settings/fhir_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;
namespace Fields = FhirPatientFields;

// Text that fails to parse or is not an object yields an empty object, so a typo in a literal
// shows up as missing fields and not as a parse error.
QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// Takes any JSON value, not just an array, so that a row can also pass identifiers of the wrong
// type. The id has to be well formed because contextEntry, which is run on the same patients,
// refuses a malformed one.
QJsonObject withIdentifiers(const QJsonValue &identifiers)
{
    return {{u"resourceType"_s, u"Patient"_s}, {u"id"_s, u"p1"_s}, {u"identifier"_s, identifiers}};
}

// The system comes from FhirConfig, so these identifiers keep counting as the practice's own if
// that setting changes. The value is a QJsonValue so that a number can stand where text is
// expected.
QJsonObject numberIdentifier(const QJsonValue &value, const QString &use = {})
{
    QJsonObject identifier {{u"system"_s, FhirConfig::patientNumberSystem()}, {u"value"_s, value}};
    // Without a use the key is left out entirely, which is a different input from an empty string.
    if (!use.isEmpty())
        identifier.insert(u"use"_s, use);
    return identifier;
}

TEST(FhirPatientFieldsTest, BirthDatesAreSentInTheFhirForm)
{
    // Dotted dates are read as day, month, year and padded: 1.2.1980 becomes 1980-02-01. Eight
    // digits are split as year, month, day. Text in no known form, such as a two-digit year or
    // nine digits, comes back unchanged, whereas a lone dash or blanks mean no date at all and
    // give nullopt.
    const struct {
        QString entered;
        std::optional<QString> sent;
    } cases[] = {
        {u"1.2.1980"_s, u"1980-02-01"_s},
        {u" 01.12.1980 "_s, u"1980-12-01"_s},
        {u"19800201"_s, u"1980-02-01"_s},
        {u"1980-02-01"_s, u"1980-02-01"_s},
        {u"1980/02/01"_s, u"1980/02/01"_s},
        {u"1.2.80"_s, u"1.2.80"_s},
        {u"198002011"_s, u"198002011"_s},
        {u"-"_s, std::nullopt},
        {u"   "_s, std::nullopt},
    };
    for (const auto &[entered, sent] : cases)
        EXPECT_EQ(Fields::toFhirDateFormat(entered), sent) << entered.toStdString();
}

TEST(FhirPatientFieldsTest, NamesAreSpeltWithoutAndWithUmlauts)
{
    EXPECT_EQ(Fields::toAscii(u"Müller Öztürk Äßler Übel"_s), u"Mueller Oeztuerk Aessler Uebel"_s);
    EXPECT_EQ(Fields::toUmlaut(u"Mueller Oeztuerk Aessler Uebel"_s), u"Müller Öztürk Äßler Übel"_s);
    // Replacing ae, oe, ue and ss takes no account of the word, so the result is an alternative
    // spelling and not a reliable correction of a name.
    EXPECT_EQ(Fields::toUmlaut(u"Michael"_s), u"Michäl"_s) << "the spelling is replaced regardless of words";
    EXPECT_EQ(Fields::toAscii(u"Schmidt"_s), u"Schmidt"_s);
    EXPECT_EQ(Fields::toUmlaut(u"Schmidt"_s), u"Schmidt"_s);
}

TEST(FhirPatientFieldsTest, HumanNamesJoinGivenNamesAndFamilyName)
{
    // Only given and family count; prefix and text are left out. A given that is a plain string
    // instead of a list is skipped, and blank parts add nothing, not even a space.
    const struct {
        QByteArray name;
        QString formatted;
    } cases[] = {
        {R"({"given":["Erika","Maria"],"family":"Mustermann","prefix":["Dr."]})", u"Erika Maria Mustermann"_s},
        {R"({"family":"Mustermann","text":"Frau Mustermann"})", u"Mustermann"_s},
        {R"({"given":[" "],"family":"  "})", u""_s},
        {R"({"given":"Erika","family":"Mustermann"})", u"Mustermann"_s},
        {R"(["Erika"])", u""_s},
    };
    for (const auto &[name, formatted] : cases) {
        const QJsonDocument document = QJsonDocument::fromJson(name);
        // The array has to be wrapped as it is: object() on such a document would give an empty
        // object, and the row would no longer test a value of the wrong type.
        const QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        EXPECT_EQ(Fields::formatHumanName(value), formatted) << name.constData();
    }
}

TEST(FhirPatientFieldsTest, APatientIsLabelledWithNameBirthDateAndGender)
{
    // Absent parts leave no stray comma. A full date is turned round to 12.08.1964, but a bare
    // year stays as it is. With several names the first one is used.
    const struct {
        QByteArray patient;
        QString label;
    } cases[] = {
        {R"({"id":"p1","name":[{"given":["Erika"],"family":"Mustermann"}],"birthDate":"1964-08-12","gender":"female"})",
            u"Erika Mustermann, geb. 12.08.1964, female"_s},
        {R"({"id":"p1","birthDate":"1964"})", u"(ohne Namen), geb. 1964"_s},
        {R"({"id":"p1","name":[],"gender":"unknown"})", u"(ohne Namen), unknown"_s},
        {R"({"id":"p1","name":[{"family":"Mustermann"},{"family":"Gabler"}]})", u"Mustermann"_s},
    };
    for (const auto &[patient, label] : cases) {
        const FhirContextEntry entry = Fields::contextEntry(json(patient));
        EXPECT_EQ(entry.label, label) << patient.constData();
        EXPECT_EQ(entry.reference, u"Patient/p1"_s);
        // No row carries a resourceType, so the type, the kind and the reference prefix must not
        // depend on the JSON having one.
        EXPECT_EQ(entry.resourceType, u"Patient"_s);
        EXPECT_EQ(entry.kind, u"Patient"_s);
    }
    try {
        Fields::contextEntry(json(R"({"id":"../p1"})"));
        // Reached only if nothing was thrown; without it the test would pass when the bad id is
        // accepted.
        ADD_FAILURE() << "a malformed id is refused";
    } catch (const FhirError &error) {
        EXPECT_EQ(error.textForm(), u"FormatException: Ungültige oder fehlende Patienten-ID"_s);
    }
}

TEST(FhirPatientFieldsTest, ThePatientNumberIsTheOneValueOfThePracticeSystemsIdentifiers)
{
    const QJsonObject otherSystem {{u"system"_s, u"urn:oid:1.2.276.0.76.4.8"_s}, {u"value"_s, u"X110"_s}};
    // Values are trimmed before they are compared, so "4711" and "4711 " are one number. An
    // identifier marked old drops out first; otherwise 4711 beside an old 0815 would count as
    // ambiguous.
    const struct {
        const char *name;
        QJsonObject patient;
        std::optional<QString> number;
        QString failure;
    } cases[] = {
        {"no identifiers", {{u"id"_s, u"p1"_s}}, std::nullopt, {}},
        {"one number, trimmed", withIdentifiers(QJsonArray {numberIdentifier(u" 4711 "_s)}), u"4711"_s, {}},
        {"the same number twice", withIdentifiers(QJsonArray {numberIdentifier(u"4711"_s), numberIdentifier(u"4711 "_s)}),
            u"4711"_s, {}},
        {"an old number is ignored",
            withIdentifiers(QJsonArray {numberIdentifier(u"4711"_s), numberIdentifier(u"0815"_s, u"old"_s)}), u"4711"_s, {}},
        {"other systems are ignored", withIdentifiers(QJsonArray {otherSystem}), std::nullopt, {}},
        {"two different numbers", withIdentifiers(QJsonArray {numberIdentifier(u"4711"_s), numberIdentifier(u"0815"_s)}),
            std::nullopt, u"FormatException: Die t2med-Patientennummer ist nicht eindeutig"_s},
        {"identifiers not a list", withIdentifiers(QJsonObject {}), std::nullopt,
            u"FormatException: Ungültige Patientenkennungen"_s},
        {"an identifier not an object", withIdentifiers(QJsonArray {u"4711"_s}), std::nullopt,
            u"FormatException: Ungültige Patientenkennung"_s},
        {"a blank number", withIdentifiers(QJsonArray {numberIdentifier(u"  "_s)}), std::nullopt,
            u"FormatException: Ungültige t2med-Patientennummer"_s},
        {"a number that is not text", withIdentifiers(QJsonArray {numberIdentifier(4711)}), std::nullopt,
            u"FormatException: Ungültige t2med-Patientennummer"_s},
    };
    for (const auto &[name, patient, number, failure] : cases) {
        try {
            // In a row that expects a failure this call throws, so the two checks after it run
            // only for rows with a valid result.
            EXPECT_EQ(Fields::patientNumber(patient), number) << name;
            EXPECT_EQ(Fields::contextEntry(patient).patientNumber, number) << name;
            // Catches a row that should have failed but returned normally. In the other direction,
            // an unexpected error is compared with an empty failure text and does not match.
            EXPECT_TRUE(failure.isEmpty()) << name;
        } catch (const FhirError &error) {
            EXPECT_EQ(error.textForm(), failure) << name;
        }
    }
}

TEST(FhirPatientFieldsTest, OnlyAPatientReferenceWithAValidIdNamesAPatient)
{
    EXPECT_EQ(Fields::patientId(FhirContextEntry {u"Patient/p-1.2"_s, {}, {}, {}, {}}), u"p-1.2"_s);
    // The type is checked before the id, which decides the message: "Patient/.." passes the first
    // check and fails the second. A history suffix is refused here, although referenceId accepts
    // one.
    const struct {
        QString reference;
        QString failure;
    } cases[] = {
        {u"Practitioner/p1"_s, u"FormatException: Bitte einen gültigen Patienten auswählen"_s},
        {u"patient/p1"_s, u"FormatException: Bitte einen gültigen Patienten auswählen"_s},
        {u"Patient/.."_s, u"FormatException: Ungültige oder fehlende Patienten-ID"_s},
        {u"Patient/p1/_history/1"_s, u"FormatException: Ungültige oder fehlende Patienten-ID"_s},
    };
    for (const auto &[reference, failure] : cases) {
        try {
            Fields::patientId(FhirContextEntry {reference, {}, {}, {}, {}});
            ADD_FAILURE() << reference.toStdString();
        } catch (const FhirError &error) {
            EXPECT_EQ(error.textForm(), failure) << reference.toStdString();
        }
    }
}

TEST(FhirReferenceTest, AReferenceGivesItsIdOnlyUnderTheBaseUrlAndForAnAllowedType)
{
    const QString base = u"https://praxis.example:16596/aps/fhir/api/r4"_s;
    // Scheme, host, port and path must all agree with the base, with the host compared regardless
    // of case but the type name exactly. Leaving out the port means 443 for https, which is not
    // 16596, so that row gives nullopt. An id may have 64 characters but not 65.
    const struct {
        QJsonValue reference;
        std::optional<QString> id;
    } cases[] = {
        {u"Encounter/123"_s, u"123"_s},
        {u"Encounter/123/_history/1"_s, u"123"_s},
        {u"/Encounter/123/"_s, u"123"_s},
        {u"https://praxis.example:16596/aps/fhir/api/r4/Encounter/123"_s, u"123"_s},
        {u"https://PRAXIS.example:16596/aps/fhir/api/r4/Encounter/123/_history/9"_s, u"123"_s},
        {u"https://praxis.example/aps/fhir/api/r4/Encounter/123"_s, std::nullopt},
        {u"https://other.example:16596/aps/fhir/api/r4/Encounter/123"_s, std::nullopt},
        {u"http://praxis.example:16596/aps/fhir/api/r4/Encounter/123"_s, std::nullopt},
        {u"https://praxis.example:16596/other/Encounter/123"_s, std::nullopt},
        {u"aps/fhir/api/r4/Encounter/123"_s, std::nullopt},
        {u"Encounter/123?x=1"_s, std::nullopt},
        {u"Encounter/123#x"_s, std::nullopt},
        {u"Encounter/123/history/1"_s, std::nullopt},
        {u"Encounter"_s, std::nullopt},
        {u"Patient/123"_s, std::nullopt},
        {u"Encounter/.."_s, std::nullopt},
        {u"Encounter/a%2Fb"_s, std::nullopt},
        {u"urn:uuid:123"_s, std::nullopt},
        {123, std::nullopt},
        {u"Encounter/a-1.b"_s, u"a-1.b"_s},
        {QString(u"Encounter/"_s + QString(64, u'a')), QString(64, u'a')},
        {QString(u"Encounter/"_s + QString(65, u'a')), std::nullopt},
        {u"Encounter/a_b"_s, std::nullopt},
        {u"Encounter/."_s, std::nullopt},
        {u"Encounter/"_s, std::nullopt},
        {u"/Encounter"_s, std::nullopt},
        {u"encounter/1"_s, std::nullopt},
        {u"_Encounter/1"_s, std::nullopt},
        {u"Encounter/1\n"_s, std::nullopt},
        {u"Encounter/\u00E4"_s, std::nullopt},
    };
    for (const auto &[reference, id] : cases) {
        // The detour through QVariant also prints the numeric row; toString on the JSON value
        // itself would give an empty text there.
        EXPECT_EQ(FhirChecks::referenceId(reference, {u"Encounter"_s}, base), id)
            << reference.toVariant().toString().toStdString();
    }
    // The list may name several types, and a match with one of them is enough.
    EXPECT_EQ(FhirChecks::referenceId(u"Organisation/o1"_s, {u"Organization"_s, u"Organisation"_s}, base), u"o1"_s);
    EXPECT_EQ(FhirChecks::referenceId(u"https://praxis.example/Encounter/5"_s, {u"Encounter"_s}, u"https://praxis.example"_s),
        u"5"_s)
        << "a base URL without path";
    EXPECT_EQ(FhirChecks::referenceId(u"https://praxis.example:443/Encounter/5"_s, {u"Encounter"_s},
                  u"https://praxis.example"_s),
        u"5"_s)
        << "a missing port is the scheme's default";
}

} // namespace
