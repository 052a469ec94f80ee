/*
 * Parses, compares and shortens server addresses. The checks on QUrl build on each other:
 * parsePlainHttps narrows what parse accepts, and sameOrigin relies on port. The functions that
 * take a plain string or view work on the characters alone, so they also handle text that QUrl
 * would reject.
 */
#include "foundation/server_url.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool inScheme(QChar c)
{
    return isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'.' || c == u'-';
}

} // namespace

namespace ServerUrl {

std::optional<QUrl> parse(const QString &text)
{
    const QUrl url(text);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> parsePlainHttps(const QString &text)
{
    const std::optional<QUrl> url = parse(text);
    if (!url || !isHttps(*url) || !url->userInfo().isEmpty() || url->hasQuery() || url->hasFragment())
        return std::nullopt;
    return url;
}

bool isHttps(const QUrl &url)
{
    return url.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0;
}

int port(const QUrl &url)
{
    return url.port(url.scheme().compare(u"http"_s, Qt::CaseInsensitive) == 0 ? 80 : 443);
}

// Since port fills in the default, an https address without a port matches the same host with port
// 443.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

QString redacted(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

// The result is a view into the caller's text, which must outlive it.
QStringView schemeBeforeAuthority(QStringView text)
{
    if (text.isEmpty() || !isAsciiLetter(text.front()))
        return {};
    const QStringView scheme = text.first(std::find_if_not(text.begin(), text.end(), inScheme) - text.begin());
    return text.sliced(scheme.size()).startsWith(u"://") ? scheme : QStringView();
}

QString withoutUserInfo(const QString &text)
{
    const QStringView scheme = schemeBeforeAuthority(text);
    if (scheme.isEmpty())
        return text;
    const qsizetype hostStart = scheme.size() + authorityMarkSize;
    const QStringView rest = QStringView(text).sliced(hostStart);
    const auto isAuthorityEnd = [](QChar c) { return c == u'/' || c == u'?' || c == u'#'; };
    // The search for "@" stops at the end of the authority, so one in the path or query stays. The
    // last "@" counts: the authority "u:p@q@h" is reduced to "h", with nothing of the password
    // left.
    const QStringView authority = rest.first(std::find_if(rest.begin(), rest.end(), isAuthorityEnd) - rest.begin());
    const qsizetype at = authority.lastIndexOf(u'@');
    return at < 0 ? text : text.first(hostStart) + rest.sliced(at + 1);
}

} // namespace ServerUrl
