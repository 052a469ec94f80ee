#include "core/platform/constants.h"

#include "foundation/server_url.h"

#include <QHostAddress>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The parts of an absolute URI (RFC 3986) that server addresses use. User information, query
// and fragment are checked but not kept.
struct ParsedUri {
    QString scheme; // lower case
    QString host;   // lower case; an IPv6 address without brackets; never empty
    std::optional<qint64> port; // only when it differs from the scheme's standard port
    QString path;   // without trailing "/"
};

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiAlphanumeric(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || isAsciiDigit(c);
}

bool isHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// True when every character is unreserved, a sub-delimiter, one of `extra`, or part of a
// well-formed percent escape.
bool isWellFormed(QStringView text, QStringView extra)
{
    static constexpr QStringView allowed = u"-._~!$&'()*+,;=";
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            // An escape cut short is refused before its digits are read: for "%4", i + 2 equals
            // the size of 2.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            // With the loop's own step this passes the whole escape of three characters.
            i += 2;
        } else if (!isAsciiAlphanumeric(c) && !allowed.contains(c) && !extra.contains(c)) {
            return false;
        }
    }
    return true;
}

qsizetype indexOfAny(QStringView text, QStringView characters)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (characters.contains(text[i]))
            return i;
    }
    // Returning the size when nothing is found lets first() take the whole text without a special
    // case.
    return text.size();
}

std::optional<qint64> parseDecimal(QStringView text)
{
    bool ok = false;
    // The conversion accepts a leading sign, so parseHostAndPort checks for bare digits
    // beforehand. A number beyond 64 bits gives no value.
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

bool isHttpScheme(const QString &lowerScheme)
{
    return lowerScheme == u"http" || lowerScheme == u"https";
}

int standardPort(const QString &scheme)
{
    if (scheme == u"http")
        return 80;
    if (scheme == u"https")
        return 443;
    // No parsed port can equal -1, so a port written after another scheme is kept.
    return -1;
}

// Host and port of an authority without user information; false when either is malformed.
bool parseHostAndPort(QStringView authority, ParsedUri &uri)
{
    QStringView host;
    QStringView port;
    // An IPv6 address has colons of its own, so the brackets are what separates it from the port:
    // "[::1]:8178" gives the host ::1 and the port 8178.
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            return false;
        host = authority.sliced(1, close - 1);
        if (QHostAddress(host.toString()).protocol() != QAbstractSocket::IPv6Protocol)
            return false;
        const QStringView after = authority.sliced(close + 1);
        // Only a port may follow the closing bracket; "[::1]x" is refused.
        if (!after.isEmpty() && !after.startsWith(u':'))
            return false;
        port = after.mid(1);
    } else {
        // The first colon divides host and port. A further colon lands in the port text and fails
        // the digit check below, as "1:2" does for "a:1:2".
        const qsizetype colon = authority.indexOf(u':');
        host = colon < 0 ? authority : authority.first(colon);
        port = colon < 0 ? QStringView() : authority.sliced(colon + 1);
        if (!isWellFormed(host, {}))
            return false;
    }
    if (host.isEmpty())
        return false;
    uri.host = host.toString().toLower();
    // A colon with nothing after it, as in "host:", counts as no port.
    if (port.isEmpty())
        return true;
    const bool digitsOnly = std::all_of(port.cbegin(), port.cend(), isAsciiDigit);
    const std::optional<qint64> number = digitsOnly ? parseDecimal(port) : std::nullopt;
    if (!number)
        return false;
    // Compares with uri.scheme, which parseUri must therefore have set before the call. With http,
    // 8080 is kept.
    if (*number != standardPort(uri.scheme))
        uri.port = number;
    return true;
}

// Parses an absolute URI with an authority; none when it is malformed or has no host.
std::optional<ParsedUri> parseUri(const QString &text)
{
    const QStringView scheme = ServerUrl::schemeBeforeAuthority(text);
    if (scheme.isEmpty())
        return std::nullopt;
    ParsedUri uri;
    uri.scheme = scheme.toString().toLower();

    const QStringView rest = QStringView(text).sliced(scheme.size() + ServerUrl::authorityMarkSize);
    QStringView authority = rest.first(indexOfAny(rest, u"/?#"));
    const QStringView afterAuthority = rest.sliced(authority.size());
    const QStringView path = afterAuthority.first(indexOfAny(afterAuthority, u"?#"));
    const QStringView queryAndFragment = afterAuthority.sliced(path.size());
    const qsizetype hash = queryAndFragment.indexOf(u'#');
    const QStringView fragment = hash < 0 ? QStringView() : queryAndFragment.sliced(hash + 1);
    const QStringView query = hash < 0 ? queryAndFragment : queryAndFragment.first(hash);
    if (!isWellFormed(path, u":@/") || !isWellFormed(query.mid(1), u":@/?") || !isWellFormed(fragment, u":@/?"))
        return std::nullopt;

    // The last @ ends the user information. An earlier one stays inside that part and fails the
    // check, since @ is not among the characters allowed there.
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        if (!isWellFormed(authority.first(at), u":"))
            return std::nullopt;
        authority = authority.sliced(at + 1);
    }
    if (!parseHostAndPort(authority, uri))
        return std::nullopt;

    uri.path = path.toString();
    // Removes repeated slashes at the end too: "/api//" becomes "/api", and "/" becomes empty.
    while (uri.path.endsWith(u'/'))
        uri.path.chop(1);
    return uri;
}

// Whether the user typed an http or https scheme of their own.
bool hasHttpScheme(const QString &trimmed)
{
    return trimmed.startsWith(u"http://"_s, Qt::CaseInsensitive)
        || trimmed.startsWith(u"https://"_s, Qt::CaseInsensitive);
}

// Gives schemeless input the http scheme; a bare IPv6 address is put in brackets.
QString withHttpScheme(const QString &trimmed)
{
    const bool bareIpv6 = trimmed.count(u':') > 1 && !trimmed.startsWith(u'[') && !trimmed.contains(u'/');
    if (bareIpv6)
        return QString(u"http://[" + trimmed + u']');
    return QString(u"http://" + trimmed);
}

std::optional<ParsedUri> parseTyped(const QString &trimmed, bool schemeTyped)
{
    return parseUri(schemeTyped ? trimmed : withHttpScheme(trimmed));
}

bool isPortInRange(qint64 port)
{
    return port >= 1 && port <= 65535;
}

// An address whose own port cannot exist is unusable as a stored server address.
bool hasUsablePort(const ParsedUri &uri)
{
    // parseUri accepts any port made of digits that fits 64 bits, so 0 and 70000 are turned away
    // here.
    return !uri.port || isPortInRange(*uri.port);
}

QString bracketedHost(const QString &host)
{
    // A colon marks an IPv6 host. Without brackets its colons could not be told from the one
    // before the port.
    if (host.contains(u':') && !host.startsWith(u'['))
        return QString(u'[' + host + u']');
    return host;
}

ServerEndpointResolution failure(const QString &message)
{
    return {std::nullopt, message};
}

} // namespace

QString ServerEndpoint::baseUrl() const
{
    return QString(scheme + u"://" + bracketedHost(host) + u':' + QString::number(port) + path);
}

QString ServerEndpoint::displayHost() const
{
    return QString((scheme == u"https" ? u"https://"_s : QString()) + host + path);
}

QString AppConstants::defaultWhisperServerBaseUrl()
{
    return u"http://127.0.0.1:"_s + QString::number(whisperDefaultPort);
}

QString AppConstants::defaultOllamaBaseUrl()
{
    return u"http://127.0.0.1:"_s + QString::number(ollamaDefaultPort);
}

QString AppConstants::defaultWhisperModel()
{
    return u"large-v3"_s;
}

QString AppConstants::defaultLanguageModel()
{
    return u"gemma4:latest"_s;
}

QString AppConstants::defaultAgentName()
{
    return u"Halvix"_s;
}

QString AppConstants::normalizeServerBaseUrl(const QString &input, int defaultPort, const QString &fallback)
{
    const QString trimmed = input.trimmed();
    if (trimmed.isEmpty())
        return fallback;
    const bool schemeTyped = hasHttpScheme(trimmed);
    if (!schemeTyped && trimmed.contains(u"://"))
        return fallback;
    const std::optional<ParsedUri> uri = parseTyped(trimmed, schemeTyped);
    if (!uri || !hasUsablePort(*uri))
        return fallback;
    const QString origin = QString(uri->scheme + u"://" + bracketedHost(uri->host));
    if (!uri->port && schemeTyped)
        return QString(origin + uri->path);
    return QString(origin + u':' + QString::number(uri->port.value_or(defaultPort)) + uri->path);
}

QString AppConstants::normalizeWhisperServerBaseUrl(const QString &input)
{
    return normalizeServerBaseUrl(input, whisperDefaultPort, defaultWhisperServerBaseUrl());
}

QString AppConstants::normalizeOllamaBaseUrl(const QString &input)
{
    return normalizeServerBaseUrl(input, ollamaDefaultPort, defaultOllamaBaseUrl());
}

ServerEndpoint AppConstants::parseServerEndpoint(const QString &input, int defaultPort)
{
    const ServerEndpoint fallback {u"http"_s, u"127.0.0.1"_s, defaultPort, {}};
    const QString trimmed = input.trimmed();
    if (trimmed.isEmpty())
        return fallback;
    const bool schemeTyped = hasHttpScheme(trimmed);
    const std::optional<ParsedUri> uri = parseTyped(trimmed, schemeTyped);
    if (!uri || !hasUsablePort(*uri))
        return fallback;
    const QString scheme = uri->scheme == u"https" ? u"https"_s : u"http"_s;
    const int impliedPort = schemeTyped ? standardPort(scheme) : defaultPort;
    return {scheme, uri->host, uri->port ? static_cast<int>(*uri->port) : impliedPort, uri->path};
}

ServerEndpointResolution AppConstants::resolveEndpointFromInputs(int defaultPort, const QString &hostInput,
                                                                 const QString &portInput)
{
    const QString host = hostInput.trimmed();
    const QString portText = portInput.trimmed();
    if (host.isEmpty())
        return failure(u"Bitte eine gültige IP-Adresse oder einen Hostnamen eingeben."_s);
    // parseUri would accept user information, a query or a fragment and drop it. Refusing the
    // characters here tells the user instead of ignoring part of the input.
    const bool hasForbidden = std::any_of(host.cbegin(), host.cend(), [](QChar c) {
        return c.isSpace() || c == u'@' || c == u'?' || c == u'#';
    });
    if (hasForbidden)
        return failure(u"Ungültige IP-Adresse oder Hostname."_s);

    // Checked before parsing so that another scheme gets its own message rather than the general
    // one for a malformed address.
    const QStringView scheme = ServerUrl::schemeBeforeAuthority(host);
    if (!scheme.isEmpty() && !isHttpScheme(scheme.toString().toLower()))
        return failure(u"Nur http:// oder https:// wird unterstützt."_s);
    const std::optional<ParsedUri> uri = parseUri(scheme.isEmpty() ? withHttpScheme(host) : host);
    if (!uri)
        return failure(u"Ungültige IP-Adresse oder Server-URL."_s);

    // A port that parseUri kept from the host field wins, and the port field is then not read. The
    // default applies when neither gives one.
    std::optional<qint64> port = uri->port;
    if (!port)
        port = portText.isEmpty() ? defaultPort : parseDecimal(portText);
    // One message covers text that is no number and numbers out of range, such as 0, -5 or 70000.
    if (!port || !isPortInRange(*port))
        return failure(u"Bitte einen gültigen Port (1–65535) eingeben."_s);
    return {ServerEndpoint {uri->scheme, uri->host, static_cast<int>(*port), uri->path}, std::nullopt};
}

bool AppConstants::isLoopbackUrl(const QString &address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return false;
    const std::optional<ParsedUri> uri = parseUri(trimmed);
    return uri && (uri->host == u"127.0.0.1" || uri->host == u"localhost" || uri->host == u"::1");
}
