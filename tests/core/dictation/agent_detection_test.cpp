/*
 * Checks how a dictated utterance is recognised as addressed to the assistant and how the address
 * is cut off. Each row runs through both functions: detectAgentName decides, and
 * stripAgentInvocation returns what is left of the text.
 */
#include "core/dictation/agent_detection.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct Case {
    QString utterance;
    QString agentName;
    bool detected;
    QString stripped;
};

TEST(AgentDetection, AddressAtTheStartOrAfterOneGreeting)
{
    const QString halvix = u"Halvix"_s;
    // A detected name must end at a word boundary, but the strip does not repeat that check:
    // "Halvixs Notiz" is not detected and still loses six letters, so the stripped text counts
    // only after a detection. An address with nothing behind it comes back whole instead of empty.
    // The dot in "Dr. Who" is matched literally.
    const Case cases[] = {
        {u"Hey Halvix, fasse den Befund zusammen"_s, halvix, true, u"fasse den Befund zusammen"_s},
        {u"halvix: neuer Termin"_s, halvix, true, u"neuer Termin"_s},
        {u"Okay, Halvix — schreib einen Brief"_s, halvix, true, u"schreib einen Brief"_s},
        {u"  OK,,  HALVIX!  Brief an Dr. Weber "_s, halvix, true, u"Brief an Dr. Weber"_s},
        {u"Halvix. Notiz"_s, halvix, true, u"Notiz"_s},
        {u"Halvix-Notiz anlegen"_s, halvix, true, u"Notiz anlegen"_s},
        {u"Halvix"_s, halvix, true, u"Halvix"_s},
        {u"Hallo Halvix ..."_s, halvix, true, u"Hallo Halvix ..."_s},
        {u"Halvixs Notiz"_s, halvix, false, u"s Notiz"_s},
        {u"Halvix_2 Notiz"_s, halvix, false, u"_2 Notiz"_s},
        {u"Hallo zusammen, Halvix"_s, halvix, false, u"Hallo zusammen, Halvix"_s},
        {u"Hey, hey Halvix, los"_s, halvix, false, u"Hey, hey Halvix, los"_s},
        {u"HeyHalvix los"_s, halvix, false, u"HeyHalvix los"_s},
        {u"Der Befund ist unauffällig"_s, halvix, false, u"Der Befund ist unauffällig"_s},
        {u"  "_s, halvix, false, u""_s},
        {u"Halvix, los"_s, u"  "_s, false, u"Halvix, los"_s},
        {u"  Halvix, los "_s, u""_s, false, u"Halvix, los"_s},
        {u"Dr. Who, Brief"_s, u" Dr. Who "_s, true, u"Brief"_s},
        {u"Dr! Who, Brief"_s, u"Dr. Who"_s, false, u"Dr! Who, Brief"_s},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AgentDetection::detectAgentName(c.utterance, c.agentName), c.detected) << c.utterance.toStdString();
        EXPECT_EQ(AgentDetection::stripAgentInvocation(c.utterance, c.agentName), c.stripped) << c.utterance.toStdString();
    }
}

} // namespace
