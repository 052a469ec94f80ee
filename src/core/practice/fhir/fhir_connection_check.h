#pragma once

#include "core/practice/fhir/untrusted_certificate_exception.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class FhirConnection;
class FhirTransport;

struct FhirConnectionTestResult {
    std::optional<FhirCertificateTrustResult> certificateTrust;
    std::optional<QString> message;
    int organizationCount = 0;
    int practitionerCount = 0;
    bool success = false;
};

// The connection test of the settings: lists the practitioners and organisations of the first
// search page and counts them. Every failure is reported in the result.
class FhirConnectionCheck final {
public:
    FhirConnectionCheck(FhirTransport &transport, FhirConnection &connection);
    Q_DISABLE_COPY_MOVE(FhirConnectionCheck)

    QCoro::Task<FhirConnectionTestResult> run();

private:
    QCoro::Task<FhirConnectionTestResult> count();

    FhirTransport &m_transport;
    FhirConnection &m_connection;
};
