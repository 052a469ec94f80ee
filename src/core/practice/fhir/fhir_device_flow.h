#pragma once

#include "core/practice/fhir/untrusted_certificate_exception.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class Clock;
class FhirConnection;
class FhirOAuthClient;

// A started pairing, or the certificate the user must trust first (then the rest is none).
struct FhirDeviceFlowStartResult {
    std::optional<QString> flowId;
    std::optional<QString> userCode;
    std::optional<QString> verificationUri; // empty unless an http or https address
    std::optional<FhirCertificateTrustResult> certificateTrust;
};

struct FhirDeviceFlowPollResult {
    QString state; // "success", "pending", "error", "certificate" or "cancelled"
    std::optional<QString> message;
    bool slowDown = false;
    std::optional<FhirCertificateTrustResult> certificateTrust;
};

// Pairing with the practice system by OAuth device authorisation. One flow is pending at a time;
// starting another replaces it. The token endpoint is asked no sooner than the interval the
// server announced (five seconds when it announced none), and each "slow_down" widens that
// interval by five seconds for the rest of the flow; a poll that comes sooner is answered
// "pending" without a request, so callers may poll at any pace.
class FhirDeviceFlow final {
public:
    FhirDeviceFlow(FhirOAuthClient &oauth, FhirConnection &connection, const Clock &clock);
    ~FhirDeviceFlow();
    Q_DISABLE_COPY_MOVE(FhirDeviceFlow)

    QCoro::Task<FhirDeviceFlowStartResult> start(QString fhirBaseUrl);
    // Network failures are raised and leave the flow pending.
    QCoro::Task<FhirDeviceFlowPollResult> poll(QString flowId);
    // Every later poll of the flow answers "cancelled".
    void cancel(const QString &flowId);

private:
    struct Pending;

    FhirOAuthClient &m_oauth;
    FhirConnection &m_connection;
    const Clock &m_clock;
    std::shared_ptr<Pending> m_pending;
};
