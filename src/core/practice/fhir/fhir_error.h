#pragma once

#include "foundation/user_error.h"

#include <QString>

#include <exception>
#include <optional>

// A failure of the practice-system client. The message is German text for the user; the kind
// decides the text form that the connection screens show in front of it.
class FhirError final : public UserError {
public:
    enum class Kind {
        general, // "Exception: "
        state, // "Bad state: "
        format, // "FormatException: "
        network, // the network layer's own text, shown as it is
    };

    FhirError(Kind kind, const QString &message);

    Kind kind() const { return m_kind; }
    QString textForm() const override;

private:
    Kind m_kind;
};

// The credentials that travel in headers and forms to the practice system.
enum class FhirCredential {
    accessToken,
    refreshToken,
    clientId,
    clientSecret,
    apiKey,
};

// The value unchanged, or a format failure naming the credential when it holds a control
// character: a line break in a header value would add headers or whole requests of its own.
const QString &requireHeaderSafe(FhirCredential credential, const QString &value);

// The format failure of an address that must be https: tokens and credentials never travel in
// the clear.
FhirError httpsRequiredError();

// The message alone of a state or format failure of the practice-system client, which is shown
// or read as it is; none for any other failure.
std::optional<QString> fhirPlainMessage(const std::exception &error);
// The text of a failure as the record screens and tools show it: the plain message where there
// is one, else the failure's text form.
QString fhirFailureMessage(const std::exception &error);
// A failure with its kind in front, as the practice-system error lines show it: a client
// failure's text form ("Bad state: …", "FormatException: …"), any other "Exception: …".
QString fhirTextForm(const std::exception &error);
