#include "foundation/server_url.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(ServerUrlTest, MessagesShowAnAddressWithoutItsUserNameAndPassword)
{
    const struct {
        QString address;
        QString shown;
    } cases[] = {
        {u"http://arzt:geheim@127.0.0.1:11434"_s, u"http://127.0.0.1:11434"_s},
        {u"HTTPS://a@b@host/pfad@x?q=@#@"_s, u"HTTPS://host/pfad@x?q=@#@"_s},
        {u"http://host/pfad@x"_s, u"http://host/pfad@x"_s},
        {u"svn+ssh://ich@host"_s, u"svn+ssh://host"_s},
        {u"ich@host:11434"_s, u"ich@host:11434"_s},
        {u"1http://ich@host"_s, u"1http://ich@host"_s},
        {u"mailto:ich@host"_s, u"mailto:ich@host"_s},
        {u""_s, u""_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ServerUrl::withoutUserInfo(c.address), c.shown) << c.address.toStdString();
}

} // namespace
