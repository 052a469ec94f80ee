/*
 * Decides whether the answer to a write proves that the resources were stored, and raises a
 * FhirError if it does not. check goes from the general to the particular: HTTP status, readable
 * body, a top-level OperationOutcome, then the form expected for a single resource or a
 * transaction. In a transaction each entry needs its own confirming status, and its outcome passes
 * through the same checkOutcome as the top level. Returning normally is the confirmation.
 */
#include "core/practice/fhir/fhir_write_answer.h"

#include "core/practice/fhir/fhir_checks.h"
#include "core/practice/fhir/fhir_error.h"
#include "foundation/json_value_text.h"

#include <QJsonArray>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace FhirWriteAnswer {

namespace {

FhirError unclear(const QString &what)
{
    return FhirError(FhirError::Kind::state, u"Übertragungsstatus unklar: "_s + what + u". Bitte in t2med prüfen."_s);
}

// 202 or 204 reports success without the expected confirmation, and after 408 or 500 the server
// may have stored something or not. 404 is not unclear and is raised by requireStatus as an error
// answer.
bool isUnclearStatus(int status)
{
    const bool otherSuccess = status >= 200 && status <= 299 && status != 200 && status != 201;
    return status >= 500 || status == 408 || otherSuccess;
}

void requireStatus(const FhirJsonResponse &response)
{
    const int status = response.statusCode;
    if (isUnclearStatus(status)) {
        throw FhirError(FhirError::Kind::state,
            u"Übertragungsstatus unklar (HTTP "_s + QString::number(status)
                + u"). Bitte vor einem erneuten Versuch in t2med prüfen."_s);
    }
    if (status != 200 && status != 201)
        throw FhirError(FhirError::Kind::state, FhirChecks::describeErrorResponse(status, response.json));
}

std::optional<QJsonObject> objectOf(const QJsonValue &value)
{
    return value.isObject() ? std::optional<QJsonObject>(value.toObject()) : std::nullopt;
}

void checkEntry(const QJsonValue &entry)
{
    // Accepts "201" and "201 Created", but neither "2010" nor "204 No Content".
    static const QRegularExpression confirmed(u"^20[01](?:\\s|$)"_s);
    // toObject() gives an empty object for any other value, so a malformed entry ends up without a
    // status and is raised as unclear.
    const QJsonObject response = entry.toObject().value(u"response"_s).toObject();
    const QJsonValue status = response.value(u"status"_s);
    if (!status.isString() || !confirmed.match(status.toString()).hasMatch()) {
        const QString shown = JsonValueText::optionalText(status).value_or(u"null"_s);
        throw unclear(u"Transaktionsantwort "_s + shown);
    }
    // A missing outcome is fine, but one that is present must be an object; even null is raised as
    // unclear.
    if (!response.contains(u"outcome"_s))
        return;
    const std::optional<QJsonObject> outcome = objectOf(response.value(u"outcome"_s));
    if (!outcome)
        throw unclear(u"ungültiges Transaktionsergebnis"_s);
    checkOutcome(outcome);
}

void checkTransaction(const std::optional<QJsonObject> &json, qsizetype sent)
{
    const QJsonValue entries = json ? json->value(u"entry"_s) : QJsonValue();
    // The count must match: two entries for three resources would leave one unconfirmed.
    if (!json || json->value(u"resourceType"_s) != u"Bundle"_s
        || json->value(u"type"_s) != u"transaction-response"_s || !entries.isArray()
        || entries.toArray().size() != sent) {
        throw unclear(u"ungültige Transaktionsantwort"_s);
    }
    for (const QJsonValue &entry : entries.toArray())
        checkEntry(entry);
}

// Without a body only 201 confirms the creation. An OperationOutcome is accepted here because
// checkOutcome has already raised on a bad one.
void checkSingle(const FhirJsonResponse &response, const QString &sentType)
{
    if (!response.json) {
        if (response.statusCode != 201)
            throw unclear(u"unerwartete t2med-Antwort"_s);
        return;
    }
    const QJsonValue type = response.json->value(u"resourceType"_s);
    if (type != u"OperationOutcome"_s && type != sentType)
        throw unclear(u"unerwartete t2med-Antwort"_s);
}

QString refusal(const QJsonObject &issue)
{
    for (const QString &key : {u"diagnostics"_s, u"code"_s}) {
        if (const std::optional<QString> text = JsonValueText::optionalText(issue.value(key)))
            return *text;
    }
    return u"OperationOutcome"_s;
}

} // namespace

void checkOutcome(const std::optional<QJsonObject> &json)
{
    if (!json || json->value(u"resourceType"_s) != u"OperationOutcome"_s)
        return;
    const FhirError malformed = unclear(u"ungültiges OperationOutcome"_s);
    // A missing "issue" or one that is no array gives an empty array too, and so counts as
    // malformed.
    const QJsonArray issues = json->value(u"issue"_s).toArray();
    if (issues.isEmpty())
        throw malformed;
    static const QStringList severities {u"fatal"_s, u"error"_s, u"warning"_s, u"information"_s};
    // Warnings and information pass; the first error, fatal or malformed issue ends the loop by
    // raising.
    for (const QJsonValue &value : issues) {
        const QJsonValue severity = value.toObject().value(u"severity"_s);
        if (!value.isObject() || !severity.isString() || !severities.contains(severity.toString()))
            throw malformed;
        if (severity == u"error"_s || severity == u"fatal"_s) {
            throw FhirError(
                FhirError::Kind::state, u"t2med hat die Übertragung abgelehnt: "_s + refusal(value.toObject()));
        }
    }
}

void check(const FhirJsonResponse &response, const QStringList &sentTypes)
{
    requireStatus(response);
    // Without this check a 201 with an unreadable body would look to checkSingle like a 201 with
    // no body, and pass.
    if (!response.raw.trimmed().isEmpty() && !response.json)
        throw unclear(u"ungültige t2med-Antwort"_s);
    checkOutcome(response.json);
    if (sentTypes.size() > 1)
        checkTransaction(response.json, sentTypes.size());
    else
        checkSingle(response, sentTypes.value(0));
}

} // namespace FhirWriteAnswer
