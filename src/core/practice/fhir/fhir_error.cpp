/*
 * Turns failures of the practice-system client into the German text a user reads. The kind of a
 * FhirError picks the prefix in textForm(), while the free functions sort a caught std::exception
 * by its dynamic type, so callers may catch broadly and still get the right wording.
 */
#include "core/practice/fhir/fhir_error.h"

#include "core/settings/fhir_config.h"
#include "foundation/control_characters.h"

using namespace Qt::StringLiterals;

namespace {

QString nameOf(FhirCredential credential)
{
    switch (credential) {
    case FhirCredential::accessToken:
        return u"Das Zugriffstoken"_s;
    case FhirCredential::refreshToken:
        return u"Das Aktualisierungstoken"_s;
    case FhirCredential::clientId:
        return u"Die OAuth Client-ID"_s;
    case FhirCredential::clientSecret:
        return u"Das OAuth Client-Secret"_s;
    case FhirCredential::apiKey:
        return u"Der X-API-Key"_s;
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new credential is left without a name.
    return {};
}

} // namespace

FhirError::FhirError(Kind kind, const QString &message)
    : UserError(message)
    , m_kind(kind)
{
}

QString FhirError::textForm() const
{
    switch (m_kind) {
    case Kind::general:
        return u"Exception: "_s + message();
    case Kind::state:
        return u"Bad state: "_s + message();
    case Kind::format:
        return u"FormatException: "_s + message();
    case Kind::network:
        break;
    }
    return message();
}

const QString &requireHeaderSafe(FhirCredential credential, const QString &value)
{
    if (containsControlCharacter(value)) {
        throw FhirError(FhirError::Kind::format,
            nameOf(credential) + u" enthält unzulässige Steuerzeichen (z. B. einen Zeilenumbruch)"_s);
    }
    return value;
}

FhirError httpsRequiredError()
{
    return FhirError(FhirError::Kind::format,
        u"Die FHIR-Basis-URL muss eine https-Adresse sein, z. B. "_s + FhirConfig::defaultBaseUrl());
}

std::optional<QString> fhirPlainMessage(const std::exception &error)
{
    const auto *fhir = dynamic_cast<const FhirError *>(&error);
    if (fhir && (fhir->kind() == FhirError::Kind::state || fhir->kind() == FhirError::Kind::format))
        return fhir->message();
    return std::nullopt;
}

QString fhirFailureMessage(const std::exception &error)
{
    // A format failure "X" reads "X" here, while textForm() makes it "FormatException: X".
    return fhirPlainMessage(error).value_or(userText(error));
}

QString fhirTextForm(const std::exception &error)
{
    // This test must stay ahead of the next one: a FhirError is also a UserError, and the general
    // branch would put "Exception: " before a state, format or network text.
    if (dynamic_cast<const FhirError *>(&error))
        return userText(error);
    if (const auto *user = dynamic_cast<const UserError *>(&error))
        return u"Exception: "_s + user->message();
    return u"Exception: "_s + QString::fromUtf8(error.what());
}
