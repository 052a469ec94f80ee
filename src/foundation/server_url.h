#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Reading and comparing the addresses of a server that the application talks to.
namespace ServerUrl {

// A URL that names a server at all: it parses, has a scheme and a host.
std::optional<QUrl> parse(const QString &text);
// An https address that carries nothing but scheme, host, port and path.
std::optional<QUrl> parsePlainHttps(const QString &text);

bool isHttps(const QUrl &url);
// The port written in the URL, else 80 for http and 443 for any other scheme.
int port(const QUrl &url);
// Same scheme, host (ignoring case) and port.
bool sameOrigin(const QUrl &a, const QUrl &b);

// Scheme, host, port and path: what a diagnostic may say of an address (never its query, which
// can hold a patient's name).
QString redacted(const QUrl &url);

QString withoutTrailingSlashes(QString text);

// The scheme when the text starts with a scheme and "://", as an address with a host does;
// empty otherwise.
QStringView schemeBeforeAuthority(QStringView text);
// How many characters the scheme's "://" takes.
inline constexpr qsizetype authorityMarkSize = 3;
// The text with the user name and password of such an address removed, as messages and logs
// may show it.
QString withoutUserInfo(const QString &text);

} // namespace ServerUrl
