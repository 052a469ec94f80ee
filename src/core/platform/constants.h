#pragma once

#include <QString>

#include <optional>

// A server address split into the parts the settings editors show.
struct ServerEndpoint {
    QString scheme; // "http" or "https"
    QString host;   // host name or address; an IPv6 address without brackets
    int port = 0;
    QString path; // without trailing "/", possibly empty

    // scheme://host:port/path, the port always written and an IPv6 host in brackets.
    QString baseUrl() const;
    // The host as a user reads it: "https://" only for https, then host and path, no port.
    QString displayHost() const;

    friend bool operator==(const ServerEndpoint &, const ServerEndpoint &) = default;
};

// The outcome of checking the host and port fields of a server editor: exactly one is set.
struct ServerEndpointResolution {
    std::optional<ServerEndpoint> endpoint;
    std::optional<QString> error;
};

// Addresses of the speech-recognition and language-model servers: the defaults, the canonical
// form of whatever a user types, and the checks of the editors' host and port fields. Also the
// default models and agent name, which every settings struct starts from.
class AppConstants final {
public:
    AppConstants() = delete;

    static constexpr int whisperDefaultPort = 8178;
    static constexpr int ollamaDefaultPort = 11434;
    static QString defaultWhisperServerBaseUrl();
    static QString defaultOllamaBaseUrl();
    static QString defaultWhisperModel();
    static QString defaultLanguageModel();
    static QString defaultAgentName();

    // The canonical base address of the input, or the fallback when it is blank or unusable.
    static QString normalizeServerBaseUrl(const QString &input, int defaultPort, const QString &fallback);
    // The same with the default port and address of the speech server and the language-model server.
    static QString normalizeWhisperServerBaseUrl(const QString &input);
    static QString normalizeOllamaBaseUrl(const QString &input);
    // The parts of a stored address; blank or unusable input gives http://127.0.0.1 on the default port.
    static ServerEndpoint parseServerEndpoint(const QString &input, int defaultPort);
    // The endpoint typed into an editor's host and port fields, or the German text of the first fault.
    static ServerEndpointResolution resolveEndpointFromInputs(int defaultPort, const QString &hostInput,
                                                              const QString &portInput);
    // Whether the address's host is the local machine; the address must carry a scheme.
    static bool isLoopbackUrl(const QString &address);
};
