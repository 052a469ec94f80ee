/*
 * Checks which texts count as a bridge host and the exact launch address built from a host and a
 * port. Both functions are called directly with literal inputs, so the tests share no state.
 */
#include "core/practice/fhir/t2med_launch_bridge.h"

#include <QList>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

TEST(T2medLaunchBridgeTest, OnlyAStandardIpv4AddressIsABridgeHost)
{
    const QList<std::pair<QString, bool>> cases {
        {u"127.0.0.1"_s, true},
        {u"192.168.0.10"_s, true},
        {u" 10.0.0.5 "_s, true},
        {u"1.2.3.4\t"_s, true},
        {u"0.0.0.0"_s, false},
        {u"255.255.255.255"_s, false},
        {u"010.0.0.1"_s, false},
        {u"10.0.0.01"_s, false},
        {u"256.1.1.1"_s, false},
        {u"10.1"_s, false},
        {u"10.0.0.1.5"_s, false},
        {u"0x7f.0.0.1"_s, false},
        {u"localhost"_s, false},
        {u"::1"_s, false},
        {u"::ffff:127.0.0.1"_s, false},
        {u"127.0.0.1:80"_s, false},
        {u""_s, false},
        {u"   "_s, false},
    };
    for (const auto &[text, valid] : cases)
        EXPECT_EQ(isValidT2medBridgeHost(text), valid) << '"' << text.toStdString() << '"';
}

TEST(T2medLaunchBridgeTest, TheDirectStartAddressKeepsItsMarkersLiteral)
{
    // The ${...} markers must come out unescaped; percent-encoding the braces would fail this
    // exact comparison.
    EXPECT_EQ(buildT2medDirectStartUrl(u"127.0.0.1"_s, 45224),
        u"http://127.0.0.1:45224/fhir-context?kontextId=${kontextId}&fhirBasisUrl=${fhirBasisUrl}&oAuthToken=${oAuthToken}"_s);
    EXPECT_EQ(buildT2medDirectStartUrl(u"192.168.0.10"_s, 8080),
        u"http://192.168.0.10:8080/fhir-context?kontextId=${kontextId}&fhirBasisUrl=${fhirBasisUrl}&oAuthToken=${oAuthToken}"_s);
}

} // namespace
