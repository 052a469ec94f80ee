#include "core/practice/record/eakte_models.h"

#include "foundation/safe_file_name.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

QStringList searchTerms(const QString &query)
{
    static const QRegularExpression whiteSpace(u"\\s+"_s);
    return query.toLower().split(whiteSpace, Qt::SkipEmptyParts);
}

bool withinDays(const EAkteEntry &entry, const std::optional<QDate> &from, const std::optional<QDate> &to)
{
    if (!from && !to)
        return true;
    if (!entry.date())
        return false;
    const QDate day = entry.date()->date();
    return (!from || day >= *from) && (!to || day <= *to);
}

// The text searched besides the entry itself: the author's label when one stands in for the
// author, else the author name as the source gives it.
std::optional<QString> authorText(const EAkteEntry &entry, const QHash<QString, QString> &authorLabels)
{
    if (entry.authorId()) {
        const auto label = authorLabels.constFind(*entry.authorId());
        if (label != authorLabels.cend())
            return *label;
    }
    return entry.authorName();
}

QString trimDots(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start) == u'.')
        ++start;
    while (end > start && text.at(end - 1) == u'.')
        --end;
    return text.mid(start, end - start);
}

// The named character references that are decoded, and what each stands for.
struct NamedCharacter {
    QStringView name;
    QStringView character;
};

constexpr NamedCharacter namedCharacters[] = {
    {u"amp", u"&"},
    {u"lt", u"<"},
    {u"gt", u">"},
    {u"quot", u"\""},
    {u"apos", u"'"},
    {u"nbsp", u" "},
    {u"auml", u"ä"},
    {u"ouml", u"ö"},
    {u"uuml", u"ü"},
    {u"Auml", u"Ä"},
    {u"Ouml", u"Ö"},
    {u"Uuml", u"Ü"},
    {u"szlig", u"ß"},
    {u"euro", u"€"},
    {u"deg", u"°"},
    {u"micro", u"\u00B5"},
    {u"middot", u"\u00B7"},
    {u"ndash", u"\u2013"},
    {u"mdash", u"\u2014"},
};

std::optional<QString> namedCharacter(QStringView name)
{
    const auto found = std::find_if(std::cbegin(namedCharacters), std::cend(namedCharacters),
        [name](const NamedCharacter &named) { return named.name == name; });
    return found == std::cend(namedCharacters) ? std::nullopt : std::optional<QString>(found->character.toString());
}

// The character of a numeric reference, or none for 0, code points beyond Unicode and the
// surrogate range, which names no character of its own.
std::optional<QString> numericCharacter(const QString &digits, int base)
{
    // Leading zeros do not count; more than eight digits are beyond Unicode in either base.
    qsizetype start = 0;
    while (start < digits.size() - 1 && digits.at(start) == u'0')
        ++start;
    bool ok = false;
    const qulonglong value = digits.size() - start <= 8 ? digits.mid(start).toULongLong(&ok, base) : 0;
    if (!ok || value == 0 || value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    const char32_t codePoint = char32_t(value);
    return QString::fromUcs4(&codePoint, 1);
}

// A character reference in a text: its length and what it decodes to (none when it names no
// character).
struct CharacterReference {
    qsizetype length = 0;
    std::optional<QString> decoded;
};

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The length of the run of characters from `from` on that pass the test.
template <typename Test>
qsizetype runLength(QStringView text, qsizetype from, Test test)
{
    qsizetype end = from;
    while (end < text.size() && test(text.at(end)))
        ++end;
    return end - from;
}

// The reference that begins with the "&" at `at`, as the pattern
// &(?:#[xX]([0-9A-Fa-f]+)|#([0-9]+)|([A-Za-z]+)); finds it; none when no reference begins there.
std::optional<CharacterReference> characterReferenceAt(QStringView text, qsizetype at)
{
    const auto endsAt = [text](qsizetype end) { return end < text.size() && text.at(end) == u';'; };
    const qsizetype name = at + 1;
    if (name < text.size() && text.at(name) == u'#') {
        const qsizetype marker = name + 1;
        const bool markedHex = marker < text.size() && (text.at(marker) == u'x' || text.at(marker) == u'X');
        const qsizetype hexDigits = markedHex ? runLength(text, marker + 1, isAsciiHexDigit) : 0;
        if (hexDigits > 0 && endsAt(marker + 1 + hexDigits))
            return CharacterReference {hexDigits + 4, numericCharacter(text.mid(marker + 1, hexDigits).toString(), 16)};
        const qsizetype digits = runLength(text, marker, isAsciiDigit);
        if (digits > 0 && endsAt(marker + digits))
            return CharacterReference {digits + 3, numericCharacter(text.mid(marker, digits).toString(), 10)};
        return std::nullopt;
    }
    const qsizetype letters = runLength(text, name, isAsciiLetter);
    if (letters == 0 || !endsAt(name + letters))
        return std::nullopt;
    return CharacterReference {letters + 2, namedCharacter(text.mid(name, letters))};
}

// Every character reference decoded in one pass: what a reference decodes to never starts
// another one.
QString decodeCharacterReferences(const QString &text)
{
    QString result;
    result.reserve(text.size());
    qsizetype done = 0;
    for (qsizetype at = text.indexOf(u'&'); at >= 0; at = text.indexOf(u'&', at)) {
        const std::optional<CharacterReference> reference = characterReferenceAt(text, at);
        if (!reference) {
            ++at;
            continue;
        }
        result += QStringView(text).mid(done, at - done);
        result += reference->decoded ? QStringView(*reference->decoded) : QStringView(text).mid(at, reference->length);
        done = at + reference->length;
        at = done;
    }
    result += QStringView(text).mid(done);
    return result;
}

// The markup removed by regular expressions, one kind of tag after the other: what the one-pass
// reading below cannot tell apart from this.
QString withoutAnyMarkup(QString html)
{
    using Option = QRegularExpression::PatternOption;
    constexpr auto ignoreCase = Option::CaseInsensitiveOption;
    static const QRegularExpression scriptOrStyle(
        u"<(script|style)\\b[^>]*>.*?</\\1\\s*>"_s, ignoreCase | Option::DotMatchesEverythingOption);
    static const QRegularExpression lineBreak(u"<br\\s*/?>"_s, ignoreCase);
    static const QRegularExpression listItem(u"<li\\b[^>]*>"_s, ignoreCase);
    static const QRegularExpression cellEnd(u"</t[dh]\\s*>"_s, ignoreCase);
    static const QRegularExpression blockEnd(u"</(?:p|div|tr|h[1-6]|table|ul|ol|blockquote|pre)\\s*>"_s, ignoreCase);
    static const QRegularExpression tag(u"<[^>]*>"_s);
    return html.remove(scriptOrStyle)
        .replace(lineBreak, u"\n"_s)
        .replace(listItem, u"\n• "_s)
        .replace(cellEnd, u"  "_s)
        .replace(blockEnd, u"\n"_s)
        .remove(tag);
}

bool startsWithName(QStringView text, QStringView name)
{
    return text.size() >= name.size() && text.first(name.size()).compare(name, Qt::CaseInsensitive) == 0;
}

// True when every tag ends before the next one begins, no script or style element is in it and
// no letter that a tag name's ASCII letter matches only under Unicode case folding (the long s
// and the Kelvin sign): then one pass over the tags gives what withoutAnyMarkup gives.
bool isPlainMarkup(const QString &html)
{
    bool inTag = false;
    for (qsizetype i = 0; i < html.size(); ++i) {
        const QChar c = html.at(i);
        if (c == u'\u017F' || c == u'\u212A')
            return false;
        if (c == u'>')
            inTag = false;
        if (c != u'<')
            continue;
        const QStringView name = QStringView(html).sliced(i + 1);
        if (std::exchange(inTag, true) || startsWithName(name, u"script") || startsWithName(name, u"style"))
            return false;
    }
    return true;
}

// The blanks of the regular expressions' \s: tab, line feed, vertical tab, form feed, carriage
// return and space.
bool isPatternBlank(QChar c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

bool isWordCharacter(QChar c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == u'_';
}

QStringView withoutTrailingBlanks(QStringView text)
{
    while (!text.isEmpty() && isPatternBlank(text.back()))
        text.chop(1);
    return text;
}

// "br", blanks and an optional "/" (the pattern <br\s*/?>).
bool isLineBreak(QStringView inner)
{
    if (!startsWithName(inner, u"br"))
        return false;
    QStringView rest = inner.sliced(2);
    if (rest.endsWith(u'/'))
        rest.chop(1);
    return withoutTrailingBlanks(rest).isEmpty();
}

// What a tag stands for in the text: a line feed, a bullet, a gap between cells, or nothing.
// `inner` is the tag without its angle brackets.
QStringView tagReplacement(QStringView inner)
{
    static constexpr QStringView blockNames[] = {u"p", u"div", u"tr", u"h1", u"h2", u"h3", u"h4", u"h5", u"h6",
        u"table", u"ul", u"ol", u"blockquote", u"pre"};
    // Comparing the lengths first spares most of the comparisons without case.
    const auto isNamed = [](QStringView name, QStringView tag) {
        return name.size() == tag.size() && name.compare(tag, Qt::CaseInsensitive) == 0;
    };
    if (isLineBreak(inner))
        return u"\n";
    if (startsWithName(inner, u"li") && (inner.size() == 2 || !isWordCharacter(inner.at(2))))
        return u"\n• ";
    if (!inner.startsWith(u'/'))
        return {};
    const QStringView name = withoutTrailingBlanks(inner).sliced(1);
    if (isNamed(name, u"td") || isNamed(name, u"th"))
        return u"  ";
    const bool endsBlock = std::any_of(std::cbegin(blockNames), std::cend(blockNames),
        [&isNamed, name](QStringView block) { return isNamed(name, block); });
    return endsBlock ? u"\n" : QStringView();
}

// withoutAnyMarkup for plain markup, in one pass.
QString withoutPlainMarkup(const QString &html)
{
    QString result;
    result.reserve(html.size());
    qsizetype done = 0;
    for (qsizetype open = html.indexOf(u'<'); open >= 0; open = html.indexOf(u'<', done)) {
        const qsizetype close = html.indexOf(u'>', open);
        if (close < 0)
            break;
        result += QStringView(html).mid(done, open - done);
        result += tagReplacement(QStringView(html).mid(open + 1, close - open - 1));
        done = close + 1;
    }
    result += QStringView(html).mid(done);
    return result;
}

QString withoutMarkup(const QString &html)
{
    return isPlainMarkup(html) ? withoutPlainMarkup(html) : withoutAnyMarkup(html);
}

// Runs of blanks, tabs and no-break spaces become one blank and every line is trimmed; more than
// one empty line in a row becomes one. "\r\n" ends a line as "\n" does. One pass: a trimmed line
// begins and ends with no line feed, so the line feeds in a row are the empty lines between two.
QString foldedLines(const QString &text)
{
    QString folded(text.size(), Qt::Uninitialized);
    QChar *out = folded.data();
    qsizetype lineFeeds = 0;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        const bool last = end < 0;
        if (last)
            end = text.size();
        const qsizetype lineEnd = !last && end > start && text.at(end - 1) == u'\r' ? end - 1 : end;
        const QStringView line = QStringView(text).mid(start, lineEnd - start).trimmed();
        if (start > 0 && ++lineFeeds <= 2)
            *out++ = u'\n';
        bool inBlanks = false;
        for (const QChar c : line) {
            const bool blank = c == u' ' || c == u'\t' || c == u'\u00A0';
            if (!blank || !inBlanks)
                *out++ = blank ? QChar(u' ') : c;
            inBlanks = blank;
            lineFeeds = 0;
        }
        start = end + 1;
    }
    folded.truncate(out - folded.constData());
    return folded.trimmed();
}

} // namespace

QString EAkteDocumentRef::label() const
{
    const QString trimmed = title.value_or(QString()).trimmed();
    return trimmed.isEmpty() ? u"Dokument "_s + key : trimmed;
}

EAkteEntry::EAkteEntry(Fields fields)
    : m_fields(std::move(fields))
{
}

const QString &EAkteEntry::haystack() const
{
    if (!m_haystack) {
        QStringList parts {m_fields.title, m_fields.kind, m_fields.text};
        for (const EAkteDocumentRef &document : m_fields.documents)
            parts.append(document.label());
        m_haystack = parts.join(u'\n').toLower();
    }
    return *m_haystack;
}

bool EAkteEntry::matchesTerms(const QStringList &terms, const std::optional<QString> &extra) const
{
    if (terms.isEmpty())
        return true;
    const QString lowerExtra = extra.value_or(QString()).toLower();
    return std::all_of(terms.cbegin(), terms.cend(),
        [&](const QString &term) { return haystack().contains(term) || lowerExtra.contains(term); });
}

EAkteDocumentFile::EAkteDocumentFile(const QByteArray &bytes, QString contentType, QString fileName)
    : m_fileName(std::move(fileName))
    , m_contentType(std::move(contentType))
    // A deep copy: the caller's array may only wrap a buffer that it overwrites later.
    , m_bytes(bytes.constData(), bytes.size())
{
}

QList<EAkteEntry> EAkteFilter::apply(
    const QList<EAkteEntry> &entries, const QHash<QString, QString> &authorLabels) const
{
    const QStringList terms = searchTerms(query);
    QList<EAkteEntry> kept;
    for (const EAkteEntry &entry : entries) {
        if ((kind && entry.kind() != *kind) || (authorId && entry.authorId() != authorId)
            || (onlyWithDocuments && entry.documents().isEmpty()) || !withinDays(entry, from, to)
            || !entry.matchesTerms(terms, authorText(entry, authorLabels))) {
            continue;
        }
        kept.append(entry);
    }
    const bool newestFirst = sort == EAkteSort::newestFirst;
    std::stable_sort(kept.begin(), kept.end(), [newestFirst](const EAkteEntry &a, const EAkteEntry &b) {
        if (!a.date() || !b.date())
            return a.date() && !b.date();
        return newestFirst ? *a.date() > *b.date() : *a.date() < *b.date();
    });
    return kept;
}

bool EAkteFilter::isActive() const
{
    return !query.trimmed().isEmpty() || from || to || kind || authorId || onlyWithDocuments;
}

QString formatEAkteDate(const QDateTime &date)
{
    const QDate day = date.date();
    QString text
        = u"%1.%2.%3"_s.arg(day.day(), 2, 10, QChar(u'0')).arg(day.month(), 2, 10, QChar(u'0')).arg(day.year());
    const QTime time = date.time();
    if (time.hour() != 0 || time.minute() != 0)
        text += u" %1:%2"_s.arg(time.hour(), 2, 10, QChar(u'0')).arg(time.minute(), 2, 10, QChar(u'0'));
    return text;
}

QString eakteSafeFileName(const QString &text)
{
    static const QRegularExpression whiteSpace(u"\\s+"_s);
    QString name = text;
    for (QChar &c : name) {
        if (c.unicode() < 0x20 || u"\\/:*?\"<>|"_s.contains(c))
            c = u' ';
    }
    name = trimDots(name.replace(whiteSpace, u" "_s).trimmed()).trimmed();
    name = leftUtf8Bytes(name, safeFileNameMaxBytes).trimmed();
    return name.isEmpty() ? u"Dokument"_s : name;
}

QString eakteHtmlToText(const QString &html)
{
    return foldedLines(decodeCharacterReferences(withoutMarkup(html)));
}
