/*
 * Supplies the fixed client id and scope, and the name of the API key's secret.
 */
#include "core/practice/fhir/t2med_credentials.h"

using namespace Qt::StringLiterals;

namespace T2medCredentials {

QString clientId()
{
    return u"korvanta"_s;
}

QString scope()
{
    return u"t2med/aps/fhir"_s;
}

QString apiKeySecretName()
{
    return u"HALVIX_FHIR_API_KEY"_s;
}

} // namespace T2medCredentials
