/*
 * Turns a JSON argument object into an EAkteToolFilter and tests single documents against a set of
 * file types. EAkteToolFilter::parse reads the arguments mostly through small helpers; a missing
 * or null one falls back to a default, while a wrong one ends in fail, whose exception stops the
 * parse before a filter is returned. The checked days are then cut to the given scope and the
 * texts split into search terms. The type names accepted while parsing are the ones
 * matchesFileTypes looks up, so the two must change together.
 */
#include "core/practice/record/eakte_tool_filter.h"

#include "core/practice/fhir/fhir_error.h"

#include <QRegularExpression>

#include <limits>

using namespace Qt::StringLiterals;
using JsonText::Json;

namespace {

// Being noreturn, it lets parseSort end in a call to it without a return value.
[[noreturn]] void fail(const QString &message)
{
    throw FhirError(FhirError::Kind::format, message);
}

// A text argument: absent, null or blank give none; a text comes back trimmed.
std::optional<QString> optionalString(const Json &arguments, const char *key)
{
    const auto value = arguments.find(key);
    if (value == arguments.end() || value->is_null())
        return std::nullopt;
    // Other JSON types are refused rather than converted, so the number 5 as query fails instead
    // of searching for "5".
    if (!value->is_string())
        fail(QString::fromLatin1(key) + u" muss Text sein"_s);
    const QString text = JsonText::qtext(value->get<std::string>()).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

std::optional<QDate> parseDate(const Json &arguments, const char *key)
{
    const auto value = arguments.find(key);
    if (value == arguments.end() || value->is_null())
        return std::nullopt;
    const QString name = QString::fromLatin1(key);
    if (!value->is_string())
        fail(name + u" muss im Format JJJJ-MM-TT angegeben werden"_s);
    const QString text = JsonText::qtext(value->get<std::string>()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // The pattern checks only the shape and refuses short forms such as "2024-3-5". "2024-02-30"
    // passes it as 2024, 2 and 30 and is stopped by isValid below.
    static const QRegularExpression pattern(u"^([0-9]{4})-([0-9]{2})-([0-9]{2})$"_s);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        fail(name + u" muss im Format JJJJ-MM-TT angegeben werden"_s);
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    if (!day.isValid())
        fail(name + u" ist kein gültiges Datum"_s);
    return day;
}

// Trims, lowers and merges the names: ["PDF", " pdf ", ""] gives a set holding just "pdf". An
// empty set, also from [] or from blanks alone, means no restriction by type.
QSet<QString> parseFileTypes(const Json &arguments)
{
    const auto value = arguments.find("fileTypes");
    if (value == arguments.end() || value->is_null())
        return {};
    // Checked for the whole list up front, so that get<std::string> in the loop below cannot meet
    // another JSON type.
    const bool allTexts = value->is_array()
        && std::all_of(value->begin(), value->end(), [](const Json &element) { return element.is_string(); });
    if (!allTexts)
        fail(u"fileTypes muss eine Liste aus \"pdf\", \"image\" oder \"text\" sein"_s);
    static const QSet<QString> known {u"pdf"_s, u"image"_s, u"text"_s};
    QSet<QString> types;
    for (const Json &element : *value) {
        const QString given = JsonText::qtext(element.get<std::string>());
        const QString type = given.trimmed().toLower();
        if (type.isEmpty())
            continue;
        if (!known.contains(type))
            fail(u"Unbekannter Dateityp \""_s + given + u"\". Erlaubt: pdf, image, text."_s);
        types.insert(type);
    }
    return types;
}

// The comparison is exact, unlike that of fileTypes: "NewestFirst", a blank text or a number
// fails.
EAkteSort parseSort(const Json &arguments)
{
    const auto value = arguments.find("sort");
    if (value == arguments.end() || value->is_null())
        return EAkteSort::newestFirst;
    if (*value == "newestFirst")
        return EAkteSort::newestFirst;
    if (*value == "oldestFirst")
        return EAkteSort::oldestFirst;
    fail(u"sort muss \"newestFirst\" oder \"oldestFirst\" sein"_s);
}

// Zero, negative numbers and fractions fail, while a number that is too large is lowered: 200
// gives 50. The default is returned unchecked, so the caller has to keep it between 1 and
// maxLimit.
int parseLimit(const Json &arguments, int defaultLimit)
{
    const auto value = arguments.find("limit");
    if (value == arguments.end() || value->is_null())
        return defaultLimit;
    const std::optional<qint64> number = EAkteToolFilter::integerValue(*value);
    if (!number || *number < 1)
        fail(u"limit muss eine positive ganze Zahl sein"_s);
    // The minimum is taken in 64 bits before the cast, so a huge number cannot wrap around in int.
    return int(std::min<qint64>(*number, EAkteToolFilter::maxLimit));
}

} // namespace

// The first failure throws, so the order of the checks decides which message is seen when several
// arguments are wrong. A request whose from lies after its to is an error, whereas a range emptied
// by the scope is only flagged.
EAkteToolFilter EAkteToolFilter::parse(const Json &arguments, int defaultLimit,
    const std::optional<QDate> &scopeFrom, const std::optional<QDate> &scopeTo)
{
    const std::optional<QString> query = optionalString(arguments, "query");
    const std::optional<QString> kind = optionalString(arguments, "kind");
    const std::optional<QString> title = optionalString(arguments, "title");
    const std::optional<QString> author = optionalString(arguments, "author");
    const auto onlyWithDocuments = arguments.find("onlyWithDocuments");
    // A JSON value of another type never equals true, so this can run before the type check below,
    // which then refuses a text such as "true".
    const bool documentsOnly = onlyWithDocuments != arguments.end() && *onlyWithDocuments == true;
    if (onlyWithDocuments != arguments.end() && !onlyWithDocuments->is_null() && !onlyWithDocuments->is_boolean())
        fail(u"onlyWithDocuments muss boolesch sein"_s);
    const std::optional<QDate> from = parseDate(arguments, "from");
    const std::optional<QDate> to = parseDate(arguments, "to");
    if (from && to && *from > *to)
        fail(u"from darf nicht nach to liegen"_s);

    EAkteToolFilter filter;
    filter.fileTypes = parseFileTypes(arguments);
    filter.sort = parseSort(arguments);
    filter.limit = parseLimit(arguments, defaultLimit);
    // A request may narrow the scope, never leave it.
    filter.fromRestricted = scopeFrom && (!from || *from < *scopeFrom);
    // With a scope from 2024-03-01, a request from 2024-01-01 gets 2024-03-01 and the flag; one
    // from 2024-05-01 keeps its own day without it. The last day works the same way, with the
    // comparison turned round.
    filter.from = filter.fromRestricted ? scopeFrom : from;
    filter.toRestricted = scopeTo && (!to || *to > *scopeTo);
    filter.to = filter.toRestricted ? scopeTo : to;
    // For example, a scope ending on 2024-04-30 and a request from 2024-05-01 without to leave no
    // day.
    filter.outsideScope = filter.from && filter.to && *filter.from > *filter.to;
    filter.queryTerms = terms(query, 2);
    filter.kindTerms = terms(kind, 1);
    filter.titleTerms = terms(title, 1);
    filter.authorTerms = terms(author, 1);
    // An entry without documents cannot satisfy a file type, so naming one implies this flag.
    filter.onlyWithDocuments = documentsOnly || !filter.fileTypes.isEmpty();
    return filter;
}

std::optional<qint64> EAkteToolFilter::integerValue(const Json &value)
{
    // This test has to come first: is_number_integer also holds for unsigned values, and reading
    // one above the qint64 maximum as signed would not keep its value.
    if (value.is_number_unsigned())
        return qint64(std::min<std::uint64_t>(value.get<std::uint64_t>(), std::numeric_limits<qint64>::max()));
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

QStringList EAkteToolFilter::terms(const std::optional<QString> &text, int minLength)
{
    if (!text)
        return {};
    static const QRegularExpression separators(u"[\\s,;]+"_s);
    QStringList result;
    // With a minimum length of 2, "Blut a, blut;Labor" gives "blut" and "labor".
    for (const QString &part : text->toLower().split(separators, Qt::SkipEmptyParts)) {
        if (part.size() >= minLength && !result.contains(part))
            result.append(part);
    }
    return result;
}

// A content type decides wherever there is one; the ending of the label counts only without it. A
// document labelled "scan.pdf" with the type image/png is therefore an image and not a PDF.
bool EAkteToolFilter::matchesFileTypes(const EAkteDocumentRef &document, const QSet<QString> &types)
{
    if (types.isEmpty())
        return true;
    const QString contentType = document.contentType.value_or(QString()).toLower();
    const QString label = document.label().toLower();
    const bool untyped = contentType.isEmpty();
    const auto is = [&](const QString &type, bool byContentType, std::initializer_list<const char16_t *> endings) {
        if (!types.contains(type))
            return false;
        if (!untyped)
            return byContentType;
        return std::any_of(endings.begin(), endings.end(),
            [&label](const char16_t *ending) { return label.endsWith(QString::fromUtf16(ending)); });
    };
    return is(u"pdf"_s, contentType == u"application/pdf"_s, {u".pdf"})
        || is(u"image"_s, contentType.startsWith(u"image/"_s), {u".png", u".jpg", u".jpeg"})
        || is(u"text"_s, contentType == u"text/plain"_s, {u".txt"});
}
