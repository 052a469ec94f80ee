#include "foundation/server_url.h"

using namespace Qt::StringLiterals;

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

} // namespace ServerUrl
