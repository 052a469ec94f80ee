#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>

// Fixed facts of the practice system's FHIR server and of how this client talks to it.
namespace FhirConfig {

// The OAuth endpoints of the practice system always listen on this port of the FHIR host.
inline constexpr int oauthPort = 16596;

// The address of a practice system installed on this machine: the preference's default.
QString defaultBaseUrl();

// The scheme and host in front of the practice system's canonical URLs (profiles and identifier
// systems), e.g. the vendor base followed by "/identifier/patientennummer".
QString vendorBase();
QString patientProfile();
QString encounterProfile();
QString patientNumberSystem();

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

// How much the client reads from the practice system. These are the program's limits; a test
// passes smaller ones to see the behaviour at a limit without moving megabytes.
struct Limits {
    // The largest answer that is read; beyond it the exchange ends while the answer arrives. A
    // record page or a document in Base64 fits.
    qint64 response = 36'001'109;
    // The largest document downloaded from the record or written back as a PDF (25 MiB).
    qint64 document = 26'214'400;
    // All pages of one record together.
    qint64 record = 100 * 1024 * 1024;
    // Pages of one record read at most; one more fails.
    int recordPages = 50;
    // Pages of one search for practitioners or practice sites read at most; one more fails.
    int searchPages = 20;
};

// Redirects followed at most, and only within the same origin.
inline constexpr int maxRedirects = 5;

// The gap between two polls of a running pairing when the server announces none, what each
// "slow_down" answer adds to it from then on, and the longest announced gap that is taken as it is.
inline constexpr std::chrono::seconds defaultDeviceFlowInterval {5};
inline constexpr std::chrono::seconds slowDownIncrement {5};
inline constexpr std::chrono::seconds longestDeviceFlowInterval {3600};

} // namespace FhirConfig
