#pragma once

#include <QString>

// How this application identifies itself to the practice system T2Med. The client id and scope
// are public and fixed; the API key is installation-specific and lives in secret storage.
namespace T2medCredentials {

QString clientId();
QString scope();
// The secret that holds the practice system's API key ("X-API-Key"); empty means none is sent.
QString apiKeySecretName();

} // namespace T2medCredentials
