/*
 * Reads text snippets from JSON or variant lists and finds the one a dictated text calls for.
 * Variant maps are converted to JSON first, so they share one reader with JSON objects. Matching
 * drops snippets without a trigger or text, then compares either the whole utterance or only its
 * start, regardless of case and punctuation. The pattern that finds a trigger at the start also
 * strips it, so the two must stay in step.
 */
#include "foundation/dictation_text_snippets.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using JsonText::Json;
using JsonText::utf8;

namespace {

// Makes the whitespace class cover Unicode spaces such as the no-break space, not just the ASCII
// ones.
constexpr auto unicode = QRegularExpression::UseUnicodePropertiesOption;

const QRegularExpression &punctOrSymbol()
{
    static const QRegularExpression pattern(u"[\\p{P}\\p{S}]+"_s, unicode);
    return pattern;
}

const QRegularExpression &whitespace()
{
    static const QRegularExpression pattern(u"\\s+"_s, unicode);
    return pattern;
}

const QRegularExpression &leadingPunctuation()
{
    static const QRegularExpression pattern(u"^[.,:;!?]+\\s*"_s);
    return pattern;
}

// Declared ahead because the two converters call each other for nested maps.
Json jsonFromVariant(const QVariant &value);

template <typename Map>
Json jsonObjectFrom(const Map &map)
{
    // Starting from an explicit object keeps an empty map an object instead of a JSON null.
    Json object = Json::object();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object[utf8(it.key())] = jsonFromVariant(it.value());
    return object;
}

Json jsonFromVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QVariantMap:
        return jsonObjectFrom(value.toMap());
    case QMetaType::QVariantHash:
        return jsonObjectFrom(value.toHash());
    case QMetaType::QVariantList: {
        Json list = Json::array();
        for (const QVariant &element : value.toList())
            list.push_back(jsonFromVariant(element));
        return list;
    }
    default:
        // Types not listed above are stored as their text form; only a null variant becomes a JSON
        // null.
        if (value.isNull())
            return nullptr;
        return utf8(value.toString());
    }
}

bool isMap(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash;
}

} // namespace

DictationTextSnippet DictationTextSnippet::fromJson(const Json &object, int index)
{
    DictationTextSnippet snippet;
    snippet.id = JsonText::text(object, "id").trimmed();
    // The index counts from 0, so the first entry without an id becomes "snippet-1". It is the
    // position in the input list, with skipped entries counted.
    if (snippet.id.isEmpty())
        snippet.id = u"snippet-"_s + QString::number(index + 1);
    snippet.trigger = JsonText::text(object, "trigger");
    snippet.text = JsonText::text(object, "text");
    return snippet;
}

Json DictationTextSnippet::toJson() const
{
    return Json {{"id", utf8(id)}, {"trigger", utf8(trigger)}, {"text", utf8(text)}};
}

// An absent argument keeps the current value, while an empty string replaces it. The id carries
// over.
DictationTextSnippet DictationTextSnippet::copyWith(std::optional<QString> newTrigger, std::optional<QString> newText) const
{
    return {id, newTrigger.value_or(trigger), newText.value_or(text)};
}

const QRegularExpression &DictationTextSnippetsUtil::placeholderPattern()
{
    // Braces cannot nest and must close on the same line: "{}" is no placeholder, and in "{a{b}}"
    // only "{b}" is one.
    static const QRegularExpression pattern(u"\\{[^{}\\r\\n]+\\}"_s);
    return pattern;
}

QList<DictationTextSnippet> DictationTextSnippetsUtil::coerceDictationTextSnippets(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return coerceDictationTextSnippets(JsonText::parse(value.toString().toUtf8()));
    if (value.typeId() != QMetaType::QVariantList)
        return {};
    QList<DictationTextSnippet> snippets;
    const QVariantList list = value.toList();
    for (int i = 0; i < list.size(); ++i) {
        const QVariant &element = list.at(i);
        // A ready snippet is taken as it is, without the trimming and substitute id that
        // fromJson() applies.
        if (element.typeId() == qMetaTypeId<DictationTextSnippet>())
            snippets.append(element.value<DictationTextSnippet>());
        else if (isMap(element))
            snippets.append(DictationTextSnippet::fromJson(jsonFromVariant(element), i));
    }
    return snippets;
}

QList<DictationTextSnippet> DictationTextSnippetsUtil::coerceDictationTextSnippets(const Json &value)
{
    // Each pass removes one layer of quoting, so a list that was encoded as a string twice is
    // still unpacked.
    if (value.is_string())
        return coerceDictationTextSnippets(JsonText::parse(QByteArray::fromStdString(value.get<std::string>())));
    if (!value.is_array())
        return {};
    QList<DictationTextSnippet> snippets;
    for (int i = 0; i < int(value.size()); ++i) {
        if (value[i].is_object())
            snippets.append(DictationTextSnippet::fromJson(value[i], i));
    }
    return snippets;
}

QList<DictationTextSnippet> DictationTextSnippetsUtil::normalizeDictationTextSnippets(const QList<DictationTextSnippet> &snippets)
{
    QList<DictationTextSnippet> usable;
    for (const DictationTextSnippet &snippet : snippets) {
        const QString trigger = snippet.trigger.trimmed();
        if (trigger.isEmpty() || snippet.text.trimmed().isEmpty())
            continue;
        // The trigger is stored trimmed, but the text keeps its outer spaces and line breaks;
        // trimming above only tests it for being blank.
        usable.append(snippet.copyWith(trigger, std::nullopt));
    }
    return usable;
}

QString DictationTextSnippetsUtil::normalizeSnippetTrigger(const QString &text)
{
    QString normalized = text.toLower();
    // Punctuation becomes a space before runs of spaces are collapsed; the other order would leave
    // gaps. "Hallo, Welt!" ends as "hallo welt", and text of only punctuation ends empty.
    normalized.replace(punctOrSymbol(), u" "_s);
    normalized.replace(whitespace(), u" "_s);
    return normalized.trimmed();
}

std::optional<DictationTextSnippet> DictationTextSnippetsUtil::matchDictationTextSnippet(
    const QString &text, const QList<DictationTextSnippet> &snippets)
{
    const QString utterance = normalizeSnippetTrigger(text);
    // Without this, an utterance of only punctuation would equal any trigger of only punctuation,
    // as both normalise to nothing.
    if (utterance.isEmpty())
        return std::nullopt;
    for (const DictationTextSnippet &snippet : normalizeDictationTextSnippets(snippets)) {
        if (normalizeSnippetTrigger(snippet.trigger) == utterance)
            return snippet;
    }
    return std::nullopt;
}

std::optional<DictationTextSnippet> DictationTextSnippetsUtil::matchDictationTextSnippetAtStart(
    const QString &text, const QList<DictationTextSnippet> &snippets)
{
    QList<DictationTextSnippet> candidates = normalizeDictationTextSnippets(snippets);
    // Longer triggers are tried first, so "Befund normal" is not cut short by "Befund". The stable
    // sort leaves triggers of equal length in list order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto &a, const auto &b) {
        return a.trigger.size() > b.trigger.size();
    });
    for (const DictationTextSnippet &snippet : candidates) {
        if (triggerPrefix(snippet.trigger).match(text).hasMatch())
            return snippet;
    }
    return std::nullopt;
}

QRegularExpression DictationTextSnippetsUtil::triggerPrefix(const QString &trigger)
{
    QStringList words = normalizeSnippetTrigger(trigger).split(u' ', Qt::SkipEmptyParts);
    for (QString &word : words)
        word = QRegularExpression::escape(word);
    // The words may be separated by any run of spaces, punctuation or symbols, so the trigger
    // "E-Mail" also finds "e mail". The closing condition demands a word end: "Befund" matches
    // "Befund: ok" but not "Befunde". Case is ignored because the words are lower-cased while the
    // text is not.
    const QString pattern = u"^[\\s\\p{P}\\p{S}]*"_s + words.join(u"[\\s\\p{P}\\p{S}]+"_s) + u"(?![\\p{L}\\p{N}])"_s;
    return QRegularExpression(pattern, unicode | QRegularExpression::CaseInsensitiveOption);
}

QString DictationTextSnippetsUtil::stripLeadingSnippetTrigger(const QString &text, const QString &trigger)
{
    QString rest = text;
    // A trigger of only punctuation or symbols has no words: its prefix is the leading run of
    // punctuation and symbols, the same text that made it match at the start.
    const QRegularExpressionMatch match = triggerPrefix(trigger).match(rest);
    if (match.hasMatch())
        rest.remove(match.capturedStart(), match.capturedLength());
    // Trimming comes first because the punctuation pattern is anchored at the very start: "Befund
    // : normal" leaves " : normal", then ": normal", then "normal". Without a match the text is
    // still trimmed and loses leading punctuation.
    rest = rest.trimmed();
    rest.remove(leadingPunctuation());
    return rest.trimmed();
}

QList<SnippetPlaceholderRange> DictationTextSnippetsUtil::findSnippetPlaceholders(const QString &text)
{
    QList<SnippetPlaceholderRange> ranges;
    auto matches = placeholderPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // The end lies one past the closing brace: "Puls {Wert}" gives 5 and 11, counted in UTF-16
        // units.
        ranges.append({int(match.capturedStart()), int(match.capturedEnd())});
    }
    return ranges;
}

QString DictationTextSnippetsUtil::newSnippetId(const QList<DictationTextSnippet> &existing, qint64 msSinceEpoch)
{
    const auto taken = [&existing](const QString &id) {
        return std::any_of(existing.cbegin(), existing.cend(),
                           [&id](const DictationTextSnippet &snippet) { return snippet.id == id; });
    };
    const QString base = u"snippet-"_s + QString::number(msSinceEpoch);
    QString id = base;
    // If "snippet-1000" is taken, "snippet-1000-2" is tried next, then "-3". The list is finite,
    // so a free id is found.
    for (int suffix = 2; taken(id); ++suffix)
        id = base + u'-' + QString::number(suffix);
    return id;
}
