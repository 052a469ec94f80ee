/*
 * Builds the fixed addresses and names, each as a fresh QString. Both profiles and the identifier
 * system start with vendorBase(), so a change there alters all three. The default address spells
 * out the same port number as oauthPort.
 */
#include "core/settings/fhir_config.h"

using namespace Qt::StringLiterals;

namespace FhirConfig {

QString defaultBaseUrl()
{
    return u"https://127.0.0.1:16596/aps/fhir/api/r4"_s;
}

QString vendorBase()
{
    return u"https://fhir.t2med.de"_s;
}

QString patientProfile()
{
    return vendorBase() + u"/StructureDefinition/FhirApiPatient|1.0.0"_s;
}

QString encounterProfile()
{
    return vendorBase() + u"/StructureDefinition/FhirApiEncounter|1.0.0"_s;
}

QString patientNumberSystem()
{
    return vendorBase() + u"/identifier/patientennummer"_s;
}

QString contextFolderName()
{
    return u"fhir-context"_s;
}

QString connectionFileName()
{
    return u"connection.json"_s;
}

QString trustStoreFileName()
{
    return u"trusted-certificates.json"_s;
}

} // namespace FhirConfig
