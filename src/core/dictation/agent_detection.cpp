#include "core/dictation/agent_detection.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// The name comes first, or right after one greeting word followed by blanks or commas. The
// patterns are not in Unicode mode: a word boundary counts only ASCII letters, digits and the
// underscore.
QRegularExpression addressPattern(const QString &trimmedName, const QString &after)
{
    static const QString greetings = u"hey|hi|hello|hallo|ok|okay|yo"_s;
    return QRegularExpression(u"^(?:(?:"_s + greetings + u")[\\s,]+)?"_s + QRegularExpression::escape(trimmedName) + after,
        QRegularExpression::CaseInsensitiveOption);
}

} // namespace

bool AgentDetection::detectAgentName(const QString &utterance, const QString &agentName)
{
    const QString name = agentName.trimmed();
    const QString text = utterance.trimmed();
    if (name.isEmpty() || text.isEmpty())
        return false;
    return addressPattern(name, u"(?:\\b|[\\s,:!\\-\u2014.])"_s).match(text).hasMatch();
}

QString AgentDetection::stripAgentInvocation(const QString &utterance, const QString &agentName)
{
    const QString name = agentName.trimmed();
    const QString text = utterance.trimmed();
    if (name.isEmpty())
        return text;
    const QRegularExpressionMatch match = addressPattern(name, u"[\\s,:!\\-\u2014.]*"_s).match(text);
    if (!match.hasMatch())
        return text;
    const QString rest = text.mid(match.capturedEnd()).trimmed();
    return rest.isEmpty() ? text : rest;
}
