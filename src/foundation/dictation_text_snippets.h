#pragma once

#include "foundation/json_text.h"

#include <QList>
#include <QMetaType>
#include <QRegularExpression>
#include <QString>
#include <QVariant>

#include <optional>

// A text snippet: a spoken trigger and the text it inserts, which may hold placeholders.
struct DictationTextSnippet {
    QString id;
    QString trigger; // as the user typed it
    QString text;

    // "id" trimmed, or "snippet-" + (index + 1) when that is empty; "trigger" and "text" as
    // they are.
    static DictationTextSnippet fromJson(const JsonText::Json &object, int index);
    JsonText::Json toJson() const;
    DictationTextSnippet copyWith(std::optional<QString> trigger, std::optional<QString> text) const;

    friend bool operator==(const DictationTextSnippet &, const DictationTextSnippet &) = default;
};
Q_DECLARE_METATYPE(DictationTextSnippet)

// A placeholder in a snippet text: offsets in UTF-16 code units, `end` just after the brace.
struct SnippetPlaceholderRange {
    int start = 0;
    int end = 0;

    friend bool operator==(const SnippetPlaceholderRange &, const SnippetPlaceholderRange &) = default;
};

// Reading stored snippets and recognising a spoken trigger in an utterance.
class DictationTextSnippetsUtil final {
public:
    static const QRegularExpression &placeholderPattern();

    // Whatever the preference store returned: JSON text, a list of snippets or of maps.
    static QList<DictationTextSnippet> coerceDictationTextSnippets(const QVariant &value);
    static QList<DictationTextSnippet> coerceDictationTextSnippets(const JsonText::Json &value);
    // The usable snippets: triggers trimmed; blank triggers and blank texts left out.
    static QList<DictationTextSnippet> normalizeDictationTextSnippets(const QList<DictationTextSnippet> &snippets);
    static QString normalizeSnippetTrigger(const QString &text);

    // The snippet whose trigger is the whole utterance (case, punctuation and spacing aside).
    static std::optional<DictationTextSnippet> matchDictationTextSnippet(
        const QString &text, const QList<DictationTextSnippet> &snippets);
    // The snippet whose trigger opens the utterance; longer triggers are tried first.
    static std::optional<DictationTextSnippet> matchDictationTextSnippetAtStart(
        const QString &text, const QList<DictationTextSnippet> &snippets);
    static QString stripLeadingSnippetTrigger(const QString &text, const QString &trigger);
    static QList<SnippetPlaceholderRange> findSnippetPlaceholders(const QString &text);

    // A new snippet's id: "snippet-" and the milliseconds since 1970 (UTC) of the creation, with
    // "-2", "-3", … appended when a listed snippet already has that id, so that two snippets made
    // within one millisecond never share an id.
    static QString newSnippetId(const QList<DictationTextSnippet> &existing, qint64 msSinceEpoch);

private:
    static QRegularExpression triggerPrefix(const QString &trigger);
};
