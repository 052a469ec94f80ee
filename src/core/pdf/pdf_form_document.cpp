/*
 * Holds the values a user or a language model wants to put into a PDF's form fields, and checks
 * them before they are kept. A value of either origin goes through PdfFormFieldData::parseValue(),
 * typed values being turned into JSON first, so one set of rules covers both. Accepted values land
 * in the document's pending changes, which overlay the values read from the file until reset()
 * drops them. The field list is shared and constant; a field's index is its position there and the
 * key of its pending change.
 */
#include "core/pdf/pdf_form_document.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;
using JsonText::Json;
using JsonText::qtext;
using JsonText::utf8;

PdfFormError::PdfFormError(Kind kind, const QString &message)
    : UserError(message)
    , m_kind(kind)
{
}

QString PdfFormError::textForm() const
{
    switch (m_kind) {
    case Kind::general:
        return u"Exception: "_s + message();
    case Kind::format:
        return u"FormatException: "_s + message();
    case Kind::state:
        return u"Bad state: "_s + message();
    case Kind::argument:
        return u"Invalid argument(s): "_s + message();
    case Kind::index:
        return u"RangeError: "_s + message();
    }
    return message();
}

QString pdfFormFieldKindName(PdfFormFieldKind kind)
{
    switch (kind) {
    case PdfFormFieldKind::text:
        return u"text"_s;
    case PdfFormFieldKind::checkbox:
        return u"checkbox"_s;
    case PdfFormFieldKind::radio:
        return u"radio"_s;
    case PdfFormFieldKind::combo:
        return u"combo"_s;
    case PdfFormFieldKind::list:
        return u"list"_s;
    case PdfFormFieldKind::signature:
        return u"signature"_s;
    case PdfFormFieldKind::unsupported:
        break;
    }
    return u"unsupported"_s;
}

QString pdfFormFieldKindTextForm(PdfFormFieldKind kind)
{
    return u"PdfFormFieldKind."_s + pdfFormFieldKindName(kind);
}

// The inverse of parseValue() for a value the field accepts: text gives a string, a check a
// boolean, a selection an array, which stays an array when it is empty.
Json pdfFieldRawValue(const PdfFieldValue &value)
{
    if (const auto *text = std::get_if<PdfTextValue>(&value))
        return utf8(text->text);
    if (const auto *check = std::get_if<PdfCheckValue>(&value))
        return check->checked;
    Json values = Json::array();
    for (const QString &entry : std::get<PdfSelectionValue>(value).values)
        values.push_back(utf8(entry));
    return values;
}

// Keeps at most one entry per index. Setting 3, then 1, then 3 again leaves the order 3, 1 with
// the newer value for 3. The order counts in operator==, so the same values set in another order
// compare unequal.
void PdfFieldChanges::set(int index, PdfFieldValue value)
{
    const auto existing = std::find_if(m_entries.begin(), m_entries.end(), [index](const auto &entry) { return entry.first == index; });
    if (existing != m_entries.end())
        existing->second = std::move(value);
    else
        m_entries.emplace_back(index, std::move(value));
}

// The pointer leads into the entry vector, so a later set() that adds an index may leave it
// dangling; copy the value to keep it.
const PdfFieldValue *PdfFieldChanges::find(int index) const
{
    const auto entry = std::find_if(m_entries.cbegin(), m_entries.cend(), [index](const auto &e) { return e.first == index; });
    return entry == m_entries.cend() ? nullptr : &entry->second;
}

QString PdfFormFieldData::id() const
{
    return u"field_"_s + QString::number(index);
}

namespace {

[[noreturn]] void refuse(const QString &message)
{
    throw PdfFormError(PdfFormError::Kind::format, message);
}

// Compares with the option's value, not its label, and exactly, so a difference in case is no
// match.
bool isOptionValue(const QList<PdfFormOption> &options, const QString &value)
{
    return std::any_of(options.cbegin(), options.cend(), [&](const PdfFormOption &option) { return option.value == value; });
}

} // namespace

// Turns raw JSON into the kind of value this field holds, or throws; nothing is converted, so the
// string "true" is refused for a checkbox. The read-only test comes first and applies whatever the
// value is. Signature and unsupported fields take no value at all.
PdfFieldValue PdfFormFieldData::parseValue(const Json &raw) const
{
    if (readOnly)
        refuse(u"Read-only PDF field: "_s + name);
    const auto invalid = [this] { refuse(name + u": invalid value for "_s + pdfFormFieldKindName(kind)); };

    switch (kind) {
    case PdfFormFieldKind::checkbox:
        if (!raw.is_boolean())
            invalid();
        return PdfCheckValue {raw.get<bool>()};
    case PdfFormFieldKind::text:
    case PdfFormFieldKind::radio:
    case PdfFormFieldKind::combo: {
        if (!raw.is_string())
            invalid();
        const QString text = qtext(raw.get<std::string>());
        // A maxLength of 0 means no limit. The length is counted in UTF-16 units: with a limit of
        // 5, five plain letters pass, while three emoji outside the basic plane count as 6 and are
        // refused.
        if (maxLength > 0 && text.size() > maxLength)
            refuse(name + u": maximum length is "_s + QString::number(maxLength));
        // Radio fields and combos without free text accept just their listed options, plus the
        // empty string, which clears the choice. An editable combo takes other text too.
        const bool closedChoice = kind == PdfFormFieldKind::radio || (kind == PdfFormFieldKind::combo && !editableChoice);
        if (closedChoice && !text.isEmpty() && !isOptionValue(options, text))
            refuse(name + u": unknown option \""_s + text + u'"');
        return PdfTextValue {text};
    }
    case PdfFormFieldKind::list: {
        if (!raw.is_array() || !std::all_of(raw.begin(), raw.end(), [](const Json &item) { return item.is_string(); }))
            invalid();
        QStringList values;
        QSet<QString> seen;
        for (const Json &item : raw) {
            const QString value = qtext(item.get<std::string>());
            // A repeated value is refused rather than merged. An empty array never gets here and
            // is accepted as an empty selection.
            if (seen.contains(value) || !isOptionValue(options, value))
                refuse(name + u": invalid selection"_s);
            seen.insert(value);
            values.append(value);
        }
        if (values.size() > 1 && !multiSelect)
            refuse(name + u": invalid selection"_s);
        return PdfSelectionValue {values};
    }
    case PdfFormFieldKind::signature:
    case PdfFormFieldKind::unsupported:
        break;
    }
    invalid();
    // Not reached, since invalid() throws; the lambda is not marked noreturn, so the function
    // still needs a return here.
    return PdfTextValue {};
}

Json PdfFormFieldData::describe(const PdfFieldValue &current) const
{
    Json object = Json::object();
    object["id"] = utf8(id());
    object["name"] = utf8(name);
    object["label"] = utf8(label);
    object["page"] = page;
    object["type"] = utf8(pdfFormFieldKindName(kind));
    object["value"] = pdfFieldRawValue(current);
    // Limits and flags are listed just where they mean something, so a missing maxLength tells the
    // reader that there is no limit.
    if (maxLength > 0)
        object["maxLength"] = maxLength;
    if (kind == PdfFormFieldKind::combo)
        object["editableChoice"] = editableChoice;
    if (kind == PdfFormFieldKind::list)
        object["multiSelect"] = multiSelect;
    if (!options.isEmpty()) {
        Json list = Json::array();
        for (const PdfFormOption &option : options)
            list.push_back(Json {{"value", utf8(option.value)}, {"label", utf8(option.label)}});
        object["options"] = std::move(list);
    }
    return object;
}

PdfFormFields makePdfFormFields(std::vector<PdfFormFieldData> fields)
{
    return std::make_shared<const std::vector<PdfFormFieldData>>(std::move(fields));
}

// A null field list is replaced by an empty one, so the other methods can dereference m_fields
// without a test.
PdfFormDocument::PdfFormDocument(QByteArray bytes, PdfFormFields fields, QString fileName, bool isSigned,
    QString documentId, int pages, QString path, QString text, QObject *parent)
    : QObject(parent)
    , m_bytes(std::move(bytes))
    , m_fields(fields ? std::move(fields) : makePdfFormFields({}))
    , m_fileName(std::move(fileName))
    , m_signed(isSigned)
    , m_documentId(std::move(documentId))
    , m_pages(pages)
    , m_path(std::move(path))
    , m_text(std::move(text))
{
}

// The copy shares the field list and keeps the document id, so field references and answers
// addressed to the original fit the copy as well.
std::unique_ptr<PdfFormDocument> PdfFormDocument::copyWithoutChanges() const
{
    return std::make_unique<PdfFormDocument>(m_bytes, m_fields, m_fileName, m_signed, m_documentId, m_pages, m_path, m_text);
}

PdfFieldValue PdfFormDocument::valueOf(const PdfFormFieldData &field) const
{
    const PdfFieldValue *pending = m_changes.find(field.index);
    return pending ? *pending : field.value;
}

// The pointers lead into the shared field list and stay valid as long as this document or another
// holder keeps that list.
std::vector<const PdfFormFieldData *> PdfFormDocument::editableFields() const
{
    std::vector<const PdfFormFieldData *> editable;
    if (m_signed)
        return editable;
    for (const PdfFormFieldData &field : *m_fields) {
        if (!field.readOnly)
            editable.push_back(&field);
    }
    return editable;
}

void PdfFormDocument::requireUnsigned() const
{
    if (m_signed)
        throw PdfFormError(PdfFormError::Kind::format, u"Signed PDFs cannot be modified"_s);
}

void PdfFormDocument::setValue(const PdfFormFieldData &field, const PdfFieldValue &value)
{
    requireUnsigned();
    const std::vector<PdfFormFieldData> &fields = *m_fields;
    // The range is tested before the element is addressed. Comparing addresses, not contents,
    // refuses an equal-looking field of another file, whose index could point to a different field
    // here; fields of a copy made by copyWithoutChanges() pass because the list is shared.
    if (field.index < 0 || size_t(field.index) >= fields.size() || &fields[size_t(field.index)] != &field)
        throw PdfFormError(PdfFormError::Kind::argument, u"The field does not belong to this PDF"_s);
    m_changes.set(field.index, field.parseValue(pdfFieldRawValue(value)));
    Q_EMIT changed();
}

// Values are checked into a separate set first, so a throw at the third value leaves the pending
// changes as they were. The result is merged: pending values of indexes not named here stay. An
// empty set is accepted even for a signed document, and changed() is emitted once for the whole
// batch.
void PdfFormDocument::applyValues(const PdfFieldChanges &values)
{
    if (!values.isEmpty())
        requireUnsigned();
    const std::vector<PdfFormFieldData> &fields = *m_fields;
    PdfFieldChanges validated;
    for (const auto &[index, value] : values) {
        if (index < 0 || size_t(index) >= fields.size()) {
            throw PdfFormError(PdfFormError::Kind::index,
                u"Index out of range: "_s + QString::number(index) + u" is not a field of this PDF"_s);
        }
        validated.set(index, fields[size_t(index)].parseValue(pdfFieldRawValue(value)));
    }
    for (const auto &[index, value] : validated)
        m_changes.set(index, value);
    Q_EMIT changed();
}

// Emits changed() even if nothing was pending.
void PdfFormDocument::reset()
{
    m_changes = {};
    Q_EMIT changed();
}
