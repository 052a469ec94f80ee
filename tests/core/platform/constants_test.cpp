#include "core/platform/constants.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

void PrintTo(const ServerEndpoint &endpoint, std::ostream *out)
{
    *out << endpoint.scheme.toStdString() << ' ' << endpoint.host.toStdString() << ' ' << endpoint.port << ' '
         << endpoint.path.toStdString();
}

namespace {

const QString ollamaFallback = u"http://127.0.0.1:11434"_s;
const QString portError = u"Bitte einen gültigen Port (1–65535) eingeben."_s;
const QString hostRequired = u"Bitte eine gültige IP-Adresse oder einen Hostnamen eingeben."_s;
const QString invalidHost = u"Ungültige IP-Adresse oder Hostname."_s;
const QString onlyHttp = u"Nur http:// oder https:// wird unterstützt."_s;
const QString invalidAddress = u"Ungültige IP-Adresse oder Server-URL."_s;

TEST(ServerAddresses, NormalizeServerBaseUrl)
{
    struct Case {
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {u""_s, ollamaFallback},
        {u"   "_s, ollamaFallback},
        {u"192.168.1.5"_s, u"http://192.168.1.5:11434"_s},
        {u"  server.local  "_s, u"http://server.local:11434"_s},
        {u"10.0.0.2:8080/"_s, u"http://10.0.0.2:8080"_s},
        {u"HTTP://LocalHost"_s, u"http://localhost"_s},
        {u"https://10.0.0.2:443/api/"_s, u"https://10.0.0.2/api"_s},
        {u"http://10.0.0.2:80"_s, u"http://10.0.0.2"_s},
        {u"10.0.0.2:80"_s, u"http://10.0.0.2:11434"_s},
        {u"10.0.0.2:443"_s, u"http://10.0.0.2:443"_s},
        {u"https://host:8443//"_s, u"https://host:8443"_s},
        {u"::1"_s, u"http://[::1]:11434"_s},
        {u"[::1]:9000"_s, u"http://[::1]:9000"_s},
        {u"http://[FE80::1]/v1"_s, u"http://[fe80::1]/v1"_s},
        {u"http://user:secret@host:9000/x?y=1#z"_s, u"http://host:9000/x"_s},
        {u"ftp://10.0.0.2"_s, ollamaFallback},
        {u"http://"_s, ollamaFallback},
        {u"a b"_s, ollamaFallback},
        {u"[::1"_s, ollamaFallback},
        {u"10.0.0.2:70000"_s, ollamaFallback},
        {u"10.0.0.2:0"_s, ollamaFallback},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AppConstants::normalizeServerBaseUrl(c.input, 11434, ollamaFallback), c.expected)
            << "input: " << c.input.toStdString();
    }
}

TEST(ServerAddresses, ParseServerEndpoint)
{
    struct Case {
        QString input;
        ServerEndpoint expected;
    };
    const Case cases[] = {
        {u""_s, {u"http"_s, u"127.0.0.1"_s, 8178, {}}},
        {u"not a url"_s, {u"http"_s, u"127.0.0.1"_s, 8178, {}}},
        {u"https://10.0.0.2"_s, {u"https"_s, u"10.0.0.2"_s, 443, {}}},
        {u"http://10.0.0.2"_s, {u"http"_s, u"10.0.0.2"_s, 80, {}}},
        {u"HTTPS://Example.COM:443"_s, {u"https"_s, u"example.com"_s, 443, {}}},
        {u"10.0.0.2"_s, {u"http"_s, u"10.0.0.2"_s, 8178, {}}},
        {u"10.0.0.2:80"_s, {u"http"_s, u"10.0.0.2"_s, 8178, {}}},
        {u"http://[::1]:9000/api/"_s, {u"http"_s, u"::1"_s, 9000, u"/api"_s}},
        {u"::1"_s, {u"http"_s, u"::1"_s, 8178, {}}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AppConstants::parseServerEndpoint(c.input, 8178), c.expected)
            << "input: " << c.input.toStdString();
    }
}

TEST(ServerAddresses, ResolveEndpointFromInputs)
{
    struct Case {
        QString host;
        QString port;
        std::optional<ServerEndpoint> endpoint;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {u"10.0.0.2"_s, u""_s, ServerEndpoint {u"http"_s, u"10.0.0.2"_s, 8178, {}}, std::nullopt},
        {u" 10.0.0.2 "_s, u" 1234 "_s, ServerEndpoint {u"http"_s, u"10.0.0.2"_s, 1234, {}}, std::nullopt},
        {u"10.0.0.2:9000"_s, u"1234"_s, ServerEndpoint {u"http"_s, u"10.0.0.2"_s, 9000, {}}, std::nullopt},
        {u"10.0.0.2"_s, u"65535"_s, ServerEndpoint {u"http"_s, u"10.0.0.2"_s, 65535, {}}, std::nullopt},
        {u"HTTPS://Host:8443/api/"_s, u""_s, ServerEndpoint {u"https"_s, u"host"_s, 8443, u"/api"_s}, std::nullopt},
        {u"https://host"_s, u""_s, ServerEndpoint {u"https"_s, u"host"_s, 8178, {}}, std::nullopt},
        {u"https://host:443"_s, u"9000"_s, ServerEndpoint {u"https"_s, u"host"_s, 9000, {}}, std::nullopt},
        {u"::1"_s, u""_s, ServerEndpoint {u"http"_s, u"::1"_s, 8178, {}}, std::nullopt},
        {u"[::1]:9000"_s, u""_s, ServerEndpoint {u"http"_s, u"::1"_s, 9000, {}}, std::nullopt},
        {u"10.0.0.2"_s, u"0"_s, std::nullopt, portError},
        {u"10.0.0.2"_s, u"65536"_s, std::nullopt, portError},
        {u"10.0.0.2"_s, u"abc"_s, std::nullopt, portError},
        {u"10.0.0.2:70000"_s, u""_s, std::nullopt, portError},
        {u""_s, u"8178"_s, std::nullopt, hostRequired},
        {u"   "_s, u""_s, std::nullopt, hostRequired},
        {u"a b"_s, u""_s, std::nullopt, invalidHost},
        {u"user@host"_s, u""_s, std::nullopt, invalidHost},
        {u"host?x"_s, u""_s, std::nullopt, invalidHost},
        {u"host#x"_s, u""_s, std::nullopt, invalidHost},
        {u"ftp://x"_s, u""_s, std::nullopt, onlyHttp},
        {u"FTP://x"_s, u""_s, std::nullopt, onlyHttp},
        {u"http://"_s, u""_s, std::nullopt, invalidAddress},
        {u"[::1"_s, u""_s, std::nullopt, invalidAddress},
        {u"host:port"_s, u""_s, std::nullopt, invalidAddress},
    };
    for (const Case &c : cases) {
        const ServerEndpointResolution result = AppConstants::resolveEndpointFromInputs(8178, c.host, c.port);
        const std::string input = "host: " + c.host.toStdString() + ", port: " + c.port.toStdString();
        EXPECT_EQ(result.endpoint, c.endpoint) << input;
        EXPECT_EQ(result.error, c.error) << input;
    }
}

TEST(ServerAddresses, EndpointTexts)
{
    const ServerEndpoint ipv6 {u"http"_s, u"::1"_s, 8178, {}};
    EXPECT_EQ(ipv6.baseUrl(), u"http://[::1]:8178"_s);
    EXPECT_EQ(ipv6.displayHost(), u"::1"_s);

    const ServerEndpoint secure {u"https"_s, u"host"_s, 443, u"/api"_s};
    EXPECT_EQ(secure.baseUrl(), u"https://host:443/api"_s);
    EXPECT_EQ(secure.displayHost(), u"https://host/api"_s);
}

TEST(ServerAddresses, IsLoopbackUrl)
{
    for (const QString &address : {u"http://LOCALHOST:8178"_s, u"http://[::1]:11434"_s, u"http://127.0.0.1"_s,
                                   u" https://localhost/x "_s}) {
        EXPECT_TRUE(AppConstants::isLoopbackUrl(address)) << address.toStdString();
    }
    for (const QString &address : {u"http://127.0.0.2"_s, u""_s, u"localhost:8178"_s, u"127.0.0.1:8178"_s,
                                   u"http://example.com"_s, u"http://localhost.example.com"_s}) {
        EXPECT_FALSE(AppConstants::isLoopbackUrl(address)) << address.toStdString();
    }
}

} // namespace
