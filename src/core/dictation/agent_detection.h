#pragma once

#include <QString>

// Whether an utterance addresses the assistant by name ("Hey Halvix, ..."), and the utterance
// without that address.
class AgentDetection final {
public:
    static bool detectAgentName(const QString &utterance, const QString &agentName);
    // The instruction after the address; the trimmed utterance when there is no address or
    // nothing follows it.
    static QString stripAgentInvocation(const QString &utterance, const QString &agentName);
};
