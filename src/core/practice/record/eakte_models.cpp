#include "core/practice/record/eakte_models.h"

#include "foundation/safe_file_name.h"

#include <QRegularExpression>

#include <algorithm>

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

const QHash<QString, QString> &namedCharacters()
{
    static const QHash<QString, QString> table {
        {u"amp"_s, u"&"_s},
        {u"lt"_s, u"<"_s},
        {u"gt"_s, u">"_s},
        {u"quot"_s, u"\""_s},
        {u"apos"_s, u"'"_s},
        {u"nbsp"_s, u" "_s},
        {u"auml"_s, u"ä"_s},
        {u"ouml"_s, u"ö"_s},
        {u"uuml"_s, u"ü"_s},
        {u"Auml"_s, u"Ä"_s},
        {u"Ouml"_s, u"Ö"_s},
        {u"Uuml"_s, u"Ü"_s},
        {u"szlig"_s, u"ß"_s},
        {u"euro"_s, u"€"_s},
        {u"deg"_s, u"°"_s},
        {u"micro"_s, u"\u00B5"_s},
        {u"middot"_s, u"\u00B7"_s},
        {u"ndash"_s, u"\u2013"_s},
        {u"mdash"_s, u"\u2014"_s},
    };
    return table;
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

std::optional<QString> decodedReference(const QRegularExpressionMatch &match)
{
    if (match.hasCaptured(1))
        return numericCharacter(match.captured(1), 16);
    if (match.hasCaptured(2))
        return numericCharacter(match.captured(2), 10);
    const auto named = namedCharacters().constFind(match.captured(3));
    return named == namedCharacters().cend() ? std::nullopt : std::optional<QString>(*named);
}

// Every character reference decoded in one pass: what a reference decodes to never starts
// another one.
QString decodeCharacterReferences(const QString &text)
{
    static const QRegularExpression entity(u"&(?:#[xX]([0-9A-Fa-f]+)|#([0-9]+)|([A-Za-z]+));"_s);
    QString result;
    result.reserve(text.size());
    qsizetype done = 0;
    for (auto it = entity.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).mid(done, match.capturedStart() - done);
        result += decodedReference(match).value_or(match.captured());
        done = match.capturedEnd();
    }
    result += QStringView(text).mid(done);
    return result;
}

QString withoutMarkup(QString html)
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

QString foldedLines(const QString &text)
{
    static const QRegularExpression blanks(u"[ \\t\\x{00A0}]+"_s);
    static const QRegularExpression manyLineFeeds(u"\n{3,}"_s);
    QStringList lines = QString(text).replace(u"\r\n"_s, u"\n"_s).split(u'\n');
    for (QString &line : lines)
        line = line.replace(blanks, u" "_s).trimmed();
    return lines.join(u'\n').replace(manyLineFeeds, u"\n\n"_s).trimmed();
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
