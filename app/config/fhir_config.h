#pragma once

#include <QString>

#include <chrono>

// Fixed facts of the practice system's FHIR server and of how this client talks to it.
namespace FhirConfig {

// The OAuth endpoints of the practice system always listen on this port of the FHIR host.
inline constexpr int oauthPort = 16596;

// The address of a practice system installed on this machine: the preference's default.
QString defaultBaseUrl();

// The folder under the application data folder that holds the connection and trust files.
QString contextFolderName();
QString connectionFileName();
QString trustStoreFileName();

// How long a request may wait for each stage; a download may pass a longer body time.
struct Timeouts {
    std::chrono::milliseconds connect {15000};
    std::chrono::milliseconds responseHead {15000};
    std::chrono::milliseconds body {30000};
};

// Redirects followed at most, and only within the same origin.
inline constexpr int maxRedirects = 5;

// The pace at which a running pairing is polled, and what each "slow_down" answer adds to the
// gap between two polls from then on.
inline constexpr std::chrono::milliseconds deviceFlowPollInterval {2500};
inline constexpr std::chrono::milliseconds slowDownIncrement {5000};

} // namespace FhirConfig
