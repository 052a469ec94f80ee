#pragma once

#include <QString>

namespace testsupport {

class FakePracticeServer;
struct HttpRequest;
struct HttpResponse;

// Pairs a program's data folder with the fake practice system before the
// program starts, as the settings' pairing does: the program's own
// practice-system client trusts the server's certificate and runs the device
// flow against it, so the program finds the stored connection.
namespace PracticePairing {

// The server's OAuth side for the device flow: a device authorisation asking to
// poll every second, and a token answer.
HttpResponse oauthAnswer(const HttpRequest &request);

bool pair(const QString &dataFolder, const QString &settingsFile, const FakePracticeServer &server,
    const QString &fhirBaseUrl, QString *error);

} // namespace PracticePairing

} // namespace testsupport
