/*
 * Turns the JSON resources of a patient record into entries. Resources first collects Compositions
 * and DocumentReferences from the pages, then entries() maps the Compositions, looking up by id
 * the documents they name, and afterwards adds the documents that no Composition named as entries
 * of their own. SectionText gathers title and text, DocumentKeys the document ids, and Dates
 * remembers dates already read during one mapping. Members that are missing or of the wrong type
 * are treated as absent instead of raising an error, so one odd resource does not spoil the
 * record.
 */
#include "core/practice/record/fhir_eakte_mapping.h"

#include "core/practice/fhir/fhir_checks.h"

#include <QJsonValue>
#include <QSet>

#include <algorithm>
#include <functional>
#include <string_view>

using namespace Qt::StringLiterals;

namespace FhirEAkteMapping {

namespace {

// Both limits bound the recursion, so deeply nested input cannot exhaust the stack. Sections count
// from 0, which makes nine levels; what lies deeper is left out without a failure.
constexpr int deepestSection = 8;
constexpr int deepestScan = 16;

// The pointer leads into the object passed in and is valid only while that object is neither
// changed nor moved. A value that is not an object has no members, so calls can be chained without
// a check in between.
const Json *member(const Json &object, const char *name)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// Absent, not a string and blank all give the same empty text, because string() trims; callers
// test only isEmpty().
QString memberString(const Json &object, const char *name)
{
    const Json *value = member(object, name);
    return value ? string(*value) : QString();
}

bool isObjectMember(const Json &object, const char *name)
{
    const Json *value = member(object, name);
    return value && value->is_object();
}

// True when the text begins with a year, a month and a day in digits: "YYYY-MM-DD".
bool startsWithFullDate(QStringView text)
{
    constexpr QStringView shape = u"0000-00-00";
    if (text.size() < shape.size())
        return false;
    for (qsizetype i = 0; i < shape.size(); ++i) {
        const QChar c = text.at(i);
        // A "0" in the shape stands for any digit, a "-" for itself.
        if (shape.at(i) == u'-' ? c != u'-' : (c < u'0' || c > u'9'))
            return false;
    }
    return true;
}

// A date with year, month and day, optionally with a time and a zone; local time results.
std::optional<QDateTime> localDate(const QString &text)
{
    // Refuses "2024" and "2024-05", so that no day is made up for a date that names none.
    if (!startsWithFullDate(text))
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    // A text without a zone is already local time and stays as it is. With a zone it is converted:
    // "2024-05-31T22:30:00Z" becomes June 1, 00:30 where local time is two hours ahead of UTC.
    return parsed.timeSpec() == Qt::LocalTime ? parsed : parsed.toLocalTime();
}

// The dates of one record, each text read once: a record repeats its dates (the documents of a
// consultation, the entries of a day), and every reading in local time asks the system's time
// zone anew.
class Dates final {
public:
    std::optional<QDateTime> of(const Json &object, const char *name)
    {
        const QString text = memberString(object, name);
        // Texts that are no date are remembered too: an empty optional in the hash means "read,
        // but no date", which is different from not being found. A missing date is kept under the
        // empty text.
        auto known = m_read.constFind(text);
        if (known == m_read.cend())
            known = m_read.insert(text, localDate(text));
        return *known;
    }

private:
    QHash<QString, std::optional<QDateTime>> m_read;
};

std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// A reference names one of the types only where the type's name stands in its text, or where
// percent-encoding may hide it; most references of a record name other types, and reading
// them as addresses is what costs.
bool mayNameType(const QString &reference, const QSet<QString> &types)
{
    return reference.contains(u'%')
        || std::any_of(types.cbegin(), types.cend(), [&reference](const QString &type) { return reference.contains(type); });
}

// The cheap text test comes before referenceId(), which does the real reading; passing
// mayNameType() alone does not make a reference a match.
std::optional<QString> referenceIdOf(const Json &value, const QSet<QString> &types, const QString &baseUrl)
{
    if (!value.is_string())
        return std::nullopt;
    const QString reference = QString::fromStdString(value.get<std::string>());
    if (!mayNameType(reference, types))
        return std::nullopt;
    return FhirChecks::referenceId(QJsonValue(reference), types, baseUrl);
}

// Gives the first author whose reference leads to a Practitioner; authors of other types or
// without a reference are passed over.
std::optional<QString> authorId(const Json &resource, const QString &baseUrl)
{
    static const QSet<QString> practitioner {u"Practitioner"_s};
    const Json *authors = member(resource, "author");
    if (!authors || !authors->is_array())
        return std::nullopt;
    for (const Json &author : *authors) {
        const Json *reference = member(author, "reference");
        if (const auto id = reference ? referenceIdOf(*reference, practitioner, baseUrl) : std::nullopt)
            return id;
    }
    return std::nullopt;
}

std::optional<QString> authorName(const Json &resource)
{
    const Json *authors = member(resource, "author");
    if (!authors || !authors->is_array())
        return std::nullopt;
    for (const Json &author : *authors) {
        if (const auto name = nonEmpty(memberString(author, "display")))
            return name;
    }
    return std::nullopt;
}

// The type's text, else the display or code of its first coding that is not the generic
// "11503-0".
QString compositionType(const Json &composition)
{
    const Json *type = member(composition, "type");
    if (!type || !type->is_object())
        return {};
    const QString text = memberString(*type, "text");
    const Json *codings = member(*type, "coding");
    // Returns the text when there is one, and also when there are no codings to fall back on; the
    // result is then empty.
    if (!text.isEmpty() || !codings || !codings->is_array())
        return text;
    // With the codings "11503-0" and then "X" without a display, the result is "X"; a coding with
    // neither display nor code is skipped.
    for (const Json &coding : *codings) {
        const QString code = memberString(coding, "code");
        const QString display = memberString(coding, "display");
        if (coding.is_object() && code != u"11503-0"_s && (!display.isEmpty() || !code.isEmpty()))
            return display.isEmpty() ? code : display;
    }
    return {};
}

// The title and text that the sections of a Composition give it.
class SectionText final {
public:
    explicit SectionText(QString title)
        : m_title(std::move(title))
    {
    }

    // A section comes before the sections nested in it, so the text keeps the reading order of the
    // document.
    void add(const Json &sections, int depth)
    {
        if (!sections.is_array() || depth > deepestSection)
            return;
        for (const Json &section : sections) {
            if (!section.is_object())
                continue;
            addOne(section);
            if (const Json *nested = member(section, "section"))
                add(*nested, depth + 1);
        }
    }

    const QString &title() const { return m_title; }
    QString text() const { return m_parts.join(u"\n\n"_s); }

private:
    void addOne(const Json &section)
    {
        const QString title = memberString(section, "title");
        const Json *narrative = member(section, "text");
        const Json *div = narrative ? member(*narrative, "div") : nullptr;
        const QString text
            = div && div->is_string() ? eakteHtmlToText(QString::fromStdString(div->get<std::string>())) : QString();
        // A Composition without a title takes the first section title found. This must happen
        // before the comparison below, which then leaves that title out of the text. Sections
        // "Anamnese" with "Husten" and "Befund" with "frei" give the title "Anamnese" and the text
        // "Husten", a blank line, "Befund:" and "frei" on the next line.
        if (m_title.isEmpty())
            m_title = title;
        if (!title.isEmpty() && title != m_title)
            m_parts.append(text.isEmpty() ? title : title + u":\n"_s + text);
        else if (!text.isEmpty())
            m_parts.append(text);
    }

    QString m_title;
    QStringList m_parts;
};

// The DocumentReferences a Composition names, by reference members anywhere in it or by mention
// in the markup of its narratives, in the order found and without repeats.
class DocumentKeys final {
public:
    explicit DocumentKeys(const QString &baseUrl)
        : m_baseUrl(baseUrl)
    {
    }

    // Arrays and objects each cost one level: the Composition is at 0, its section list at 1, a
    // section at 2 and that section's narrative at 3. Each further nesting of sections takes two
    // more levels.
    void scan(const Json &value, int depth)
    {
        if (depth > deepestScan)
            return;
        if (value.is_array()) {
            for (const Json &item : value)
                scan(item, depth + 1);
            return;
        }
        if (!value.is_object())
            return;
        for (const auto &[name, member] : value.items()) {
            // The value is taken as an address and not searched further; addReference() ignores it
            // unless it is text naming a DocumentReference.
            if (name == "reference")
                addReference(member);
            else if (name == "div" && member.is_string())
                addMentions(member.get_ref<const std::string &>());
            else
                scan(member, depth + 1);
        }
    }

    const QStringList &keys() const { return m_keys; }

private:
    // The list keeps the order of discovery, while the set answers quickly whether an id is
    // already in it.
    void add(const QString &id)
    {
        if (!m_seen.contains(id)) {
            m_seen.insert(id);
            m_keys.append(id);
        }
    }

    void addReference(const Json &value)
    {
        static const QSet<QString> documentReference {u"DocumentReference"_s};
        if (const auto id = referenceIdOf(value, documentReference, m_baseUrl))
            add(*id);
    }

    // Each "DocumentReference/" followed by an id: the longest run of at most 64 letters, digits,
    // "-" and "." there that ends in a letter, digit or "-" and is followed by none of these
    // three. A mention is looked for again after the end of the one before.
    void addMentions(const std::string &markup)
    {
        constexpr std::string_view prefix = "DocumentReference/";
        constexpr size_t longestId = 64;
        // The characters an id may end in. A dot may stand inside an id but not at its end, where
        // it is more likely a full stop.
        const auto endsId = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        };
        for (size_t at = markup.find(prefix); at != std::string::npos;) {
            const size_t start = at + prefix.size();
            size_t runEnd = start;
            while (runEnd < markup.size() && (endsId(markup[runEnd]) || markup[runEnd] == '.'))
                ++runEnd;
            // Starts at the longest allowed length and steps back to a proper end. "ab-1." loses
            // its dot and gives "ab-1". A run of 65 letters has no dot to end before, so it steps
            // back to the start and gives no id instead of one cut short.
            size_t end = std::min(runEnd, start + longestId);
            while (end > start && !(endsId(markup[end - 1]) && (end == runEnd || markup[end] == '.')))
                --end;
            if (end > start)
                add(QString::fromLatin1(markup.data() + start, qsizetype(end - start)));
            // After an id the search goes on behind it; without one it moves a single character
            // on, so the same place is not found again and the loop ends.
            at = markup.find(prefix, end > start ? end : at + 1);
        }
    }

    // Only a reference: the string given to the constructor must outlive this object.
    const QString &m_baseUrl;
    QStringList m_keys;
    QSet<QString> m_seen;
};

// Maps one Composition. Its documents are looked up through the callback, which gives null for an
// id the record does not contain; such a document is still listed, with its id alone.
EAkteEntry compositionEntry(const Json &composition, const QString &key, const QString &baseUrl, Dates &dates,
    const std::function<const Json *(const QString &)> &documentReference)
{
    SectionText sections(memberString(composition, "title"));
    if (const Json *list = member(composition, "section"))
        sections.add(*list, 0);
    DocumentKeys documentKeys(baseUrl);
    documentKeys.scan(composition, 0);

    const QString type = compositionType(composition);
    // Title and kind stand in for each other: without a title the type serves as both, without a
    // type the title does, and with neither both are "Eintrag".
    QString title = sections.title();
    if (title.isEmpty())
        title = type.isEmpty() ? u"Eintrag"_s : type;
    QList<EAkteDocumentRef> documents;
    for (const QString &id : documentKeys.keys())
        documents.append(documentRef(id, documentReference(id)));
    return EAkteEntry({
        .key = key,
        .date = dates.of(composition, "date"),
        .title = title,
        .kind = type.isEmpty() ? title : type,
        .text = sections.text(),
        .authorId = authorId(composition, baseUrl),
        .authorName = authorName(composition),
        .documents = std::move(documents),
    });
}

// Maps a document that no Composition named. The entry carries that document as its only one, and
// the prefix in its key sets it apart from a Composition's plain id.
EAkteEntry standAloneEntry(const QString &id, const Json &resource, const QString &baseUrl, Dates &dates)
{
    const EAkteDocumentRef document = documentRef(id, &resource);
    const Json *type = member(resource, "type");
    const QString kind = type ? memberString(*type, "text") : QString();
    return EAkteEntry({
        .key = u"DocumentReference/"_s + id,
        .date = dates.of(resource, "date"),
        .title = document.label(),
        .kind = kind.isEmpty() ? u"Dokument"_s : kind,
        .text = memberString(resource, "description"),
        .authorId = authorId(resource, baseUrl),
        .authorName = authorName(resource),
        .documents = {document},
    });
}

} // namespace

void Resources::addBundleEntries(Json entries)
{
    for (Json &item : entries) {
        if (!isObjectMember(item, "resource"))
            continue;
        // Not const, because the resource is moved out of the page below; its type has been copied
        // to a string before that.
        Json &resource = item.at("resource");
        const QString type = memberString(resource, "resourceType");
        if (type == u"Composition"_s)
            m_compositions.push_back(std::move(resource));
        else if (type == u"DocumentReference"_s)
            addDocumentReference(std::move(resource));
    }
}

void Resources::addDocumentReference(Json resource)
{
    const Json *idValue = member(resource, "id");
    if (!idValue || !idValue->is_string())
        return;
    // A copy, since idValue points into the resource, which is moved away below.
    const QString id = QString::fromStdString(idValue->get<std::string>());
    if (!FhirChecks::isFhirId(id))
        return;
    const auto known = m_documentIndex.constFind(id);
    if (known != m_documentIndex.cend()) {
        // When an id comes again, the later resource replaces the earlier one but keeps its place
        // in the order, so the index stays right.
        m_documentReferences[size_t(*known)].second = std::move(resource);
        return;
    }
    // The size before the append is the position of the new element: 0 for the first document.
    m_documentIndex.insert(id, qsizetype(m_documentReferences.size()));
    m_documentReferences.emplace_back(id, std::move(resource));
}

// Runs in two passes whose order matters: the Compositions fill namedDocuments, and only then is
// it known which documents are left to stand alone.
QList<EAkteEntry> Resources::entries(const QString &baseUrl) const
{
    // The pointers lead into m_documentReferences, which this const method does not change, so
    // they hold for the whole mapping.
    const auto documentReference = [this](const QString &id) -> const Json * {
        const auto found = m_documentIndex.constFind(id);
        return found == m_documentIndex.cend() ? nullptr : &m_documentReferences[size_t(*found)].second;
    };
    QList<EAkteEntry> result;
    result.reserve(qsizetype(m_compositions.size() + m_documentReferences.size()));
    QSet<QString> usedKeys;
    usedKeys.reserve(qsizetype(m_compositions.size()));
    QSet<QString> namedDocuments;
    namedDocuments.reserve(qsizetype(m_documentReferences.size()));
    Dates dates;
    int position = 0;
    for (const Json &composition : m_compositions) {
        // Counts each Composition, with or without an id, from 1. Ids "a", "a" and none give the
        // keys "a", "a-2" and "eintrag-3".
        ++position;
        QString key = memberString(composition, "id");
        if (key.isEmpty())
            key = u"eintrag-"_s + QString::number(position);
        else if (usedKeys.contains(key))
            key += u'-' + QString::number(position);
        usedKeys.insert(key);
        result.append(compositionEntry(composition, key, baseUrl, dates, documentReference));
        for (const EAkteDocumentRef &document : result.constLast().documents())
            namedDocuments.insert(document.key);
    }
    for (const auto &[id, resource] : m_documentReferences) {
        if (!namedDocuments.contains(id))
            result.append(standAloneEntry(id, resource, baseUrl, dates));
    }
    return result;
}

// Describes a document by its "description", else by the first attachment title, and by the first
// content type that can be read. Without a resource only the id is set.
EAkteDocumentRef documentRef(const QString &id, const Json *resource)
{
    QString title = resource ? memberString(*resource, "description") : QString();
    std::optional<QString> contentType;
    const Json *content = resource ? member(*resource, "content") : nullptr;
    if (content && content->is_array()) {
        for (const Json &item : *content) {
            if (!isObjectMember(item, "attachment"))
                continue;
            const Json &attachment = item.at("attachment");
            if (title.isEmpty())
                title = memberString(attachment, "title");
            // Goes on looking after an attachment whose type is missing or empty, as mimeType()
            // gives none for both.
            if (!contentType) {
                const Json *type = member(attachment, "contentType");
                contentType = type ? mimeType(*type) : std::nullopt;
            }
        }
    }
    return EAkteDocumentRef {id, nonEmpty(title), contentType};
}

std::optional<QString> mimeType(const Json &value)
{
    return value.is_string() ? mimeType(QString::fromStdString(value.get<std::string>())) : std::nullopt;
}

std::optional<QString> mimeType(const QString &text)
{
    // Without a ";" indexOf() gives -1, for which left() returns the whole text. "Image/JPG; q=1"
    // is cut to "Image/JPG", put in lower case and returned as "image/jpeg"; "; q=1" leaves
    // nothing and gives none.
    const QString type = text.left(text.indexOf(u';')).trimmed().toLower();
    if (type.isEmpty())
        return std::nullopt;
    // One spelling for JPEG, so comparisons elsewhere need to know only "image/jpeg".
    return type == u"image/jpg"_s ? u"image/jpeg"_s : type;
}

QString string(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()).trimmed() : QString();
}

} // namespace FhirEAkteMapping
