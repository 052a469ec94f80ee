/*
 * Reads a PDF's form fields into descriptions and writes changed values back, both through qpdf.
 * Both directions parse the bytes anew and list the terminal fields with the same walk; a field's
 * position in that list is its index, so an index from reading fits writing only for the same
 * bytes. Writing stores the value in the field and its widgets, redraws text appearances where
 * needed and then saves the whole document to memory. qpdf's handles share the object they refer
 * to, so a change made through a copied handle reaches the document.
 */
#include "modules/pdf/qpdf_acro_form.h"

#include "foundation/log_categories.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QDebug>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// Field flags (PDF 32000-1, 12.7.3.1 and 12.7.4).
constexpr int readOnlyFlag = 1 << 0;
// The flags from here on have a meaning only for certain field types, so the code tests them after
// it knows the type.
constexpr int multilineFlag = 1 << 12;
constexpr int passwordFlag = 1 << 13;
constexpr int radioFlag = 1 << 15;
constexpr int pushButtonFlag = 1 << 16;
constexpr int comboFlag = 1 << 17;
constexpr int editFlag = 1 << 18;
constexpr int multiSelectFlag = 1 << 21;

// qpdf keeps the leading slash in names, so states are compared and written with it.
const std::string offState = "/Off";

// One terminal field of the form: its dictionary, its fully qualified name and the widgets it
// is shown by (the field itself when its widget is merged into it).
struct FormField {
    QPDFObjectHandle object;
    QString name;
    std::vector<QPDFObjectHandle> widgets;

    // The value of the field or of the nearest ancestor that has one; the chain of parents is
    // followed no further than a field tree may be deep.
    QPDFObjectHandle inherited(const std::string &key)
    {
        QPDFObjectHandle node = object;
        // Level 0 is the field itself, so at most maxFieldDepth ancestors are asked. The bound
        // also ends a chain of /Parent entries that leads back to itself.
        for (int level = 0; level <= PdfAcroForm::maxFieldDepth && node.isDictionary(); ++level) {
            QPDFObjectHandle value = node.getKey(key);
            if (!value.isNull())
                return value;
            node = node.getKey("/Parent");
        }
        return QPDFObjectHandle::newNull();
    }
    int flags()
    {
        QPDFObjectHandle value = inherited("/Ff");
        // Missing or malformed flags count as no flag set.
        return value.isInteger() ? value.getIntValueAsInt() : 0;
    }
    std::string type()
    {
        QPDFObjectHandle value = inherited("/FT");
        // The empty string matches none of the types in kindOf(), which makes such a field
        // unsupported.
        return value.isName() ? value.getName() : std::string();
    }
};

// Gives strings as Unicode whatever their encoding in the file, and names without their slash:
// /Yes becomes "Yes". Other objects, null included, give an empty text.
QString text(QPDFObjectHandle value)
{
    if (value.isString())
        return QString::fromStdString(value.getUTF8Value());
    if (value.isName())
        return QString::fromStdString(value.getName().substr(1));
    return {};
}

// Tells a child field from a mere widget: only a dictionary with a partial name of its own counts
// as a field.
bool hasName(QPDFObjectHandle object)
{
    return object.isDictionary() && object.hasKey("/T");
}

[[noreturn]] void refuseFieldTree(const QString &reason)
{
    throw PdfFormError(PdfFormError::Kind::format, reason);
}

// Walks /AcroForm /Fields depth first. A field is terminal when it has no kids or only kids
// without a name of their own (its widgets); qpdf's own list is ordered by object number and
// lists such widgets as fields, so it is not used. The walk keeps its own stack, since the tree
// comes from the file, and refuses a tree deeper than maxFieldDepth or with more than
// maxFieldObjects fields and widgets. A name is put together once, for a terminal field, from the
// partial names along its path.
class FieldWalker {
public:
    // Good for one walk per object: the seen objects and the count are not reset, and the result
    // is moved out.
    std::vector<FormField> walk(QPDF &pdf)
    {
        QPDFObjectHandle acroForm = pdf.getRoot().getKey("/AcroForm");
        QPDFObjectHandle fields = acroForm.isDictionary() ? acroForm.getKey("/Fields") : QPDFObjectHandle::newNull();
        // Fields of the form itself are taken even without a name; further down, pushChildren()
        // gets hasName as its filter.
        if (fields.isArray())
            pushChildren(fields.getArrayAsVector(), 1, [](QPDFObjectHandle) { return true; });
        while (!m_pending.empty()) {
            // Taken off the stack before the visit, which may push onto the same vector and move
            // its elements.
            const Pending next = std::move(m_pending.back());
            m_pending.pop_back();
            visit(next.field, next.depth);
        }
        return std::move(m_fields);
    }

private:
    struct Pending {
        QPDFObjectHandle field;
        int depth; // from 1 for the fields of the form itself
    };

    // Puts the accepted children on the stack. For A, B and C the order of pushing is C, B, A, so
    // A and everything below it is visited before B; the path in visit() relies on this.
    template <typename Filter>
    void pushChildren(const std::vector<QPDFObjectHandle> &children, int depth, Filter filter)
    {
        if (depth > PdfAcroForm::maxFieldDepth)
            refuseFieldTree(u"The form's field tree is nested deeper than %1 levels"_s.arg(PdfAcroForm::maxFieldDepth));
        // Pushed last to first, so that the first child is visited first.
        for (auto child = children.crbegin(); child != children.crend(); ++child)
            if (filter(*child))
                m_pending.push_back(Pending {*child, depth});
    }

    // Adds to a total for the whole walk, so many small fields reach the limit just as one field
    // with many widgets does.
    void count(size_t objects)
    {
        m_objects += objects;
        if (m_objects > PdfAcroForm::maxFieldObjects)
            refuseFieldTree(u"The form has more than %1 fields and widgets"_s.arg(PdfAcroForm::maxFieldObjects));
    }

    void visit(QPDFObjectHandle field, int depth)
    {
        // An object met a second time is skipped, which also ends a loop in /Kids and keeps a
        // field from being listed twice.
        if (!field.isDictionary() || !m_seen.insert(field.getObjGen()).second)
            return;
        count(1);
        // Cuts the path back to the ancestors of this field. After a field at depth 3 the path has
        // three entries; a next field at depth 2 keeps the first one and adds its own.
        m_path.resize(size_t(depth - 1));
        m_path.push_back(hasName(field) ? std::optional<QString>(text(field.getKey("/T"))) : std::nullopt);
        QPDFObjectHandle kids = field.getKey("/Kids");
        std::vector<QPDFObjectHandle> children = kids.isArray() ? kids.getArrayAsVector() : std::vector<QPDFObjectHandle> {};
        // True for an empty list as well, so a field without kids is terminal.
        const bool terminal = std::none_of(children.cbegin(), children.cend(), hasName);
        if (!terminal) {
            // When at least one kid has a name, the kids without one are passed over by the
            // filter.
            pushChildren(children, depth + 1, hasName);
            return;
        }
        std::vector<QPDFObjectHandle> widgets;
        for (QPDFObjectHandle child : children)
            if (child.isDictionary())
                widgets.push_back(child);
        // Only widgets among the kids are added here, as count(1) has covered the field. A radio
        // field with three buttons counts 4, a field merged with its widget counts 1.
        count(widgets.size());
        // Asks for the kids, not the widgets: a field whose kids are all something other than
        // dictionaries ends up with no widget, which later code has to allow for.
        if (children.empty())
            widgets.push_back(field);
        m_fields.push_back(FormField {field, pathName(), std::move(widgets)});
    }

    // Joins the names with dots and leaves out levels without one: "person", none, "city" gives
    // "person.city".
    QString pathName() const
    {
        QString name;
        for (const std::optional<QString> &partial : m_path)
            if (partial)
                name = name.isEmpty() ? *partial : QString(name + u'.' + *partial);
        return name;
    }

    std::vector<Pending> m_pending;
    // The partial names from the form's field to the one visited; none for a field without one.
    std::vector<std::optional<QString>> m_path;
    // In the order of the walk; the positions become the field indexes.
    std::vector<FormField> m_fields;
    std::set<QPDFObjGen> m_seen;
    size_t m_objects = 0;
};

std::vector<FormField> formFields(QPDF &pdf)
{
    return FieldWalker().walk(pdf);
}

// The page number (from 1) of every annotation and every page object.
class PageIndex {
public:
    // Walks the pages once, so that pageOf() needs only lookups. emplace() keeps the first entry:
    // an annotation listed on pages 2 and 5 stays with page 2.
    explicit PageIndex(QPDF &pdf)
    {
        int number = 0;
        for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            ++number;
            m_pages.emplace(page.getObjectHandle().getObjGen(), number);
            QPDFObjectHandle annotations = page.getObjectHandle().getKey("/Annots");
            if (!annotations.isArray())
                continue;
            for (QPDFObjectHandle annotation : annotations.getArrayAsVector())
                m_annotations.emplace(annotation.getObjGen(), number);
        }
    }

    // The first widget that can be placed decides, by a page's /Annots before its own /P. A field
    // that no widget places is put on page 1.
    int pageOf(FormField &field)
    {
        for (QPDFObjectHandle widget : field.widgets) {
            if (const auto found = m_annotations.find(widget.getObjGen()); found != m_annotations.end())
                return found->second;
            QPDFObjectHandle page = widget.getKey("/P");
            // Only a reference can name a page object, so a missing or direct /P is not accepted.
            if (const auto found = m_pages.find(page.getObjGen()); page.isIndirect() && found != m_pages.end())
                return found->second;
        }
        return 1;
    }

private:
    std::map<QPDFObjGen, int> m_annotations;
    std::map<QPDFObjGen, int> m_pages;
};

// The name of a check box's or radio button's "on" appearance.
std::string onState(QPDFObjectHandle widget)
{
    // The normal appearance is asked first, and the pressed one only when the normal one names no
    // state besides /Off.
    for (const char *kind : {"/N", "/D"}) {
        QPDFObjectHandle states = widget.getKey("/AP").getKey(kind);
        if (!states.isDictionary())
            continue;
        // The keys come sorted, so the result is the same on every call: /1 and /Off give /1.
        // Reading and writing depend on that to agree on a button's state.
        for (const std::string &key : states.getKeys())
            if (key != offState)
                return key;
    }
    // A widget without appearance states still needs a name with which it can be switched on.
    return "/Yes";
}

// The options of a choice field from /Opt, which may hold texts or [export value, display
// text] pairs (qpdf's own list drops the pairs).
QList<PdfFormOption> choiceOptions(FormField &field)
{
    QList<PdfFormOption> options;
    QPDFObjectHandle list = field.inherited("/Opt");
    if (!list.isArray())
        return options;
    for (QPDFObjectHandle item : list.getArrayAsVector()) {
        if (item.isArray() && item.getArrayNItems() >= 2) {
            const QString exported = text(item.getArrayItem(0));
            const QString display = text(item.getArrayItem(1));
            // The pair [DE, Germany] gives the value "DE" and the label "Germany"; with an empty
            // export text, "Germany" serves as both.
            options.append({exported.isEmpty() ? display : exported, display});
        } else {
            const QString value = text(item);
            options.append({value, value});
        }
    }
    return options;
}

// One item per radio button, in widget order: its value (its entry of /Opt when the field has
// one per button, else its "on" state) and its "on" state.
struct RadioItem {
    QString value;
    std::string state;
};

// Pairs what callers see with what the file stores. Two buttons with the states /0 and /1 and an
// /Opt of [Red, Blue] give "Red" with /0 and "Blue" with /1; without /Opt the values are "0" and
// "1".
std::vector<RadioItem> radioItems(FormField &field)
{
    QPDFObjectHandle exports = field.inherited("/Opt");
    // With any other number of entries they could not be matched to the buttons by position, so
    // the states are used.
    const bool exportPerButton = exports.isArray() && size_t(exports.getArrayNItems()) == field.widgets.size();
    std::vector<RadioItem> items;
    for (size_t i = 0; i < field.widgets.size(); ++i) {
        const std::string state = onState(field.widgets[i]);
        const QString value = exportPerButton ? text(exports.getArrayItem(int(i))) : QString::fromStdString(state.substr(1));
        items.push_back({value, state});
    }
    return items;
}

// Accepts a single value or an array; a missing value gives an empty list.
QStringList textValues(QPDFObjectHandle value)
{
    QStringList values;
    if (value.isArray()) {
        for (QPDFObjectHandle item : value.getArrayAsVector())
            values.append(text(item));
    } else if (value.isString() || value.isName()) {
        values.append(text(value));
    }
    return values;
}

// A name in /V decides. Without one, the state shown by the first widget does, and a field without
// widgets is unchecked.
bool isChecked(FormField &field)
{
    QPDFObjectHandle value = field.inherited("/V");
    if (value.isName())
        return value.getName() != offState;
    QPDFObjectHandle state = field.widgets.empty() ? QPDFObjectHandle::newNull() : field.widgets.front().getKey("/AS");
    return state.isName() && state.getName() != offState;
}

// The list box's selected positions: /I when it holds valid positions, else the positions of
// the options whose values /V names.
QList<int> selectedPositions(FormField &field, const QList<PdfFormOption> &options)
{
    QList<int> positions;
    QPDFObjectHandle indices = field.inherited("/I");
    if (indices.isArray()) {
        // Positions that pass can index the options without another test, as describeField() does.
        for (QPDFObjectHandle item : indices.getArrayAsVector())
            if (item.isInteger() && item.getIntValue() >= 0 && item.getIntValue() < options.size())
                positions.append(item.getIntValueAsInt());
    }
    if (!positions.isEmpty())
        return positions;
    const QStringList values = textValues(field.inherited("/V"));
    // Labels are compared too, for a /V that holds the display text. The result follows the order
    // of the options, not that of /V.
    for (int i = 0; i < options.size(); ++i)
        if (values.contains(options.at(i).value) || values.contains(options.at(i).label))
            positions.append(i);
    return positions;
}

// An empty signature field, whose /V is missing, does not count as signed.
bool isSignedSignature(FormField &field)
{
    return field.type() == "/Sig" && field.inherited("/V").isDictionary();
}

PdfFormFieldKind kindOf(FormField &field)
{
    const std::string type = field.type();
    const int flags = field.flags();
    if (type == "/Tx")
        return PdfFormFieldKind::text;
    // Push buttons are sorted out before the radio flag is looked at; they hold no value and end
    // as unsupported.
    if (type == "/Btn" && !(flags & pushButtonFlag))
        return (flags & radioFlag) ? PdfFormFieldKind::radio : PdfFormFieldKind::checkbox;
    if (type == "/Ch")
        return (flags & comboFlag) ? PdfFormFieldKind::combo : PdfFormFieldKind::list;
    if (type == "/Sig")
        return PdfFormFieldKind::signature;
    return PdfFormFieldKind::unsupported;
}

// The index must be the field's position in the walk, since write() finds the field by it.
PdfFormFieldData describeField(FormField &field, int index, bool documentSigned, PageIndex &pages)
{
    PdfFormFieldData data;
    data.index = index;
    // Gives a nameless field a name from its index, such as "field_3".
    data.name = field.name.isEmpty() ? u"field_"_s + QString::number(index) : field.name;
    // Read from the field alone, without its ancestors, unlike the value and the flags.
    const QString tooltip = text(field.object.getKey("/TU"));
    data.label = tooltip.isEmpty() ? data.name : tooltip;
    data.kind = kindOf(field);
    data.page = pages.pageOf(field);
    const int flags = field.flags();
    // One signed signature locks every field, because saving rewrites the document and would break
    // the signature.
    data.readOnly = documentSigned || (flags & readOnlyFlag);

    switch (data.kind) {
    case PdfFormFieldKind::text: {
        const bool password = flags & passwordFlag;
        // A password's stored text is not handed out, and the field is made read-only.
        data.value = PdfTextValue {password ? QString() : text(field.inherited("/V"))};
        data.readOnly = data.readOnly || password;
        QPDFObjectHandle maxLength = field.inherited("/MaxLen");
        // A missing, malformed or negative length becomes 0.
        data.maxLength = maxLength.isInteger() ? std::max(0, maxLength.getIntValueAsInt()) : 0;
        data.multiline = flags & multilineFlag;
        break;
    }
    case PdfFormFieldKind::checkbox:
        data.value = PdfCheckValue {isChecked(field)};
        break;
    case PdfFormFieldKind::radio: {
        QPDFObjectHandle value = field.inherited("/V");
        QString chosen;
        for (const RadioItem &item : radioItems(field)) {
            data.options.append({item.value, item.value});
            // /V holds the state, not the value shown to callers. The first button with that state
            // wins; without a match the text stays empty, the same text that selectRadio() takes
            // for no selection.
            if (value.isName() && value.getName() == item.state && value.getName() != offState && chosen.isEmpty())
                chosen = item.value;
        }
        data.value = PdfTextValue {chosen};
        break;
    }
    case PdfFormFieldKind::combo:
        data.options = choiceOptions(field);
        // Of an array only the first entry is used; a missing value gives an empty text.
        data.value = PdfTextValue {textValues(field.inherited("/V")).value(0)};
        data.editableChoice = flags & editFlag;
        break;
    case PdfFormFieldKind::list: {
        data.options = choiceOptions(field);
        QStringList values;
        // Reports the export values even where /V held labels, so setList(), which compares values
        // only, finds them again.
        for (const int position : selectedPositions(field, data.options))
            values.append(data.options.at(position).value);
        data.value = PdfSelectionValue {values};
        data.multiSelect = flags & multiSelectFlag;
        break;
    }
    case PdfFormFieldKind::signature:
    case PdfFormFieldKind::unsupported:
        data.readOnly = true;
        break;
    }
    return data;
}

// The counterpart of text(): qpdf takes UTF-8 and picks the encoding of the PDF string.
QPDFObjectHandle unicode(const QString &value)
{
    return QPDFObjectHandle::newUnicodeString(value.toStdString());
}

void setChecked(FormField &field, bool checked)
{
    // The field has a single value, so the first widget's state stands for it; the fallback covers
    // a field without widgets.
    const std::string on = field.widgets.empty() ? std::string("/Yes") : onState(field.widgets.front());
    field.object.replaceKey("/V", QPDFObjectHandle::newName(checked ? on : offState));
    // Widgets may name their "on" state differently, so each gets its own. For a merged widget /V
    // and /AS land in the same dictionary.
    for (QPDFObjectHandle widget : field.widgets)
        widget.replaceKey("/AS", QPDFObjectHandle::newName(checked ? onState(widget) : offState));
}

// Selects the button whose value is the text; an empty text selects none.
bool selectRadio(FormField &field, const QString &value)
{
    std::string state = offState;
    if (!value.isEmpty()) {
        const std::vector<RadioItem> items = radioItems(field);
        const auto item = std::find_if(items.cbegin(), items.cend(), [&](const RadioItem &i) { return i.value == value; });
        // Leaves before anything is changed; writeValue() then reports the field as unsupported.
        if (item == items.cend())
            return false;
        state = item->state;
    }
    field.object.replaceKey("/V", QPDFObjectHandle::newName(state));
    // Each button shows its own state or /Off. With the states /A and /B, choosing /B sets /AS to
    // /Off on the first and /B on the second; buttons that share a state go on together.
    for (QPDFObjectHandle widget : field.widgets) {
        const std::string own = onState(widget);
        widget.replaceKey("/AS", QPDFObjectHandle::newName(own == state ? own : offState));
    }
    return true;
}

void setCombo(FormField &field, const PdfFormFieldData &model, const QString &value)
{
    // An option's export value, or the typed text of an editable combo box; empty clears it.
    const auto option = std::find_if(model.options.cbegin(), model.options.cend(),
        [&](const PdfFormOption &o) { return o.value == value; });
    field.object.replaceKey("/V", unicode(option == model.options.cend() ? value : option->value));
    // The old positions could contradict the new value.
    field.object.removeKey("/I");
}

// Keeps /V and /I in step. With the options a, b, c and the values [c, a], the positions 2 and 0
// are sorted to 0 and 2, giving /V [a, c] and /I [0, 2]. Values that match no option are dropped.
void setList(FormField &field, const PdfFormFieldData &model, const QStringList &values, bool multiSelect)
{
    QList<int> positions;
    for (const QString &value : values) {
        for (int i = 0; i < model.options.size(); ++i) {
            if (model.options.at(i).value == value) {
                positions.append(i);
                // Of options with equal values the first one is selected.
                break;
            }
        }
    }
    // Cut before sorting, so the first requested value that matched stays: [c, a] keeps c.
    if (!multiSelect && positions.size() > 1)
        positions.resize(1);
    std::sort(positions.begin(), positions.end());
    QStringList chosen;
    for (const int position : positions)
        chosen.append(model.options.at(position).value);
    // No selection removes both entries instead of storing empty ones.
    if (positions.isEmpty()) {
        field.object.removeKey("/V");
        field.object.removeKey("/I");
        return;
    }
    // A single choice is stored as a plain string, several as an array; textValues() reads both
    // forms.
    if (chosen.size() == 1) {
        field.object.replaceKey("/V", unicode(chosen.front()));
    } else {
        QPDFObjectHandle array = QPDFObjectHandle::newArray();
        for (const QString &value : chosen)
            array.appendItem(unicode(value));
        field.object.replaceKey("/V", array);
    }
    QPDFObjectHandle indices = QPDFObjectHandle::newArray();
    for (const int position : positions)
        indices.appendItem(QPDFObjectHandle::newInteger(position));
    field.object.replaceKey("/I", indices);
}

// Does not return, which lets writeValue() end with this call.
[[noreturn]] void unsupported(const PdfFormFieldData &model)
{
    throw PdfFormError(PdfFormError::Kind::format, u"Unsupported PDF field: "_s + model.name);
}

// Writes one value; returns whether the field's text appearance has to be drawn anew.
bool writeValue(FormField &field, const PdfFormFieldData &model, const PdfFieldValue &value)
{
    // The kind comes from the file's field, not from the caller's description; a value of another
    // type than the kind needs falls through to unsupported().
    const PdfFormFieldKind kind = kindOf(field);
    const auto *textValue = std::get_if<PdfTextValue>(&value);
    if (kind == PdfFormFieldKind::text && textValue) {
        field.object.replaceKey("/V", unicode(textValue->text));
        return true;
    }
    if (const auto *check = std::get_if<PdfCheckValue>(&value); kind == PdfFormFieldKind::checkbox && check) {
        setChecked(field, check->checked);
        // Check boxes and radio buttons switch between existing appearances through /AS, so
        // nothing has to be drawn.
        return false;
    }
    if (kind == PdfFormFieldKind::combo && textValue) {
        setCombo(field, model, textValue->text);
        return true;
    }
    if (kind == PdfFormFieldKind::radio && textValue && selectRadio(field, textValue->text))
        return false;
    if (const auto *selection = std::get_if<PdfSelectionValue>(&value); kind == PdfFormFieldKind::list && selection) {
        setList(field, model, selection->values, field.flags() & multiSelectFlag);
        return true;
    }
    unsupported(model);
}

// Failures are caught per widget, so one that cannot be drawn stops neither the others nor the
// saving.
void drawAppearance(FormField &field)
{
    QPDFFormFieldObjectHelper helper(field.object);
    for (QPDFObjectHandle widget : field.widgets) {
        try {
            QPDFAnnotationObjectHelper annotation(widget);
            helper.generateAppearance(annotation);
        } catch (const std::exception &error) {
            // Viewers draw the field themselves (NeedAppearances).
            qCDebug(lcPdf) << "No appearance drawn for a PDF field:" << error.what();
        }
    }
}

// qpdf reads from the given memory without copying it, so the bytes must outlive the QPDF object.
void open(QPDF &pdf, const QByteArray &bytes)
{
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("PDF", bytes.constData(), size_t(bytes.size()));
}

// Runs a qpdf step; its failures become PdfFormErrors, ours pass unchanged.
template <typename Step>
auto guarded(Step step)
{
    try {
        return step();
    } catch (const PdfFormError &) {
        // Caught ahead of the general handler, so the error keeps its kind, such as format or
        // index.
        throw;
    } catch (const std::exception &error) {
        throw PdfFormError(PdfFormError::Kind::general, u"The PDF could not be processed: "_s + QString::fromUtf8(error.what()));
    }
}

} // namespace

PdfFormInspection QpdfAcroForm::read(const QByteArray &bytes)
{
    return guarded([&] {
        QPDF pdf;
        open(pdf, bytes);
        std::vector<FormField> fields = formFields(pdf);
        PageIndex pages(pdf);
        PdfFormInspection inspection;
        // Settled before the first description is built, as it decides whether the fields are
        // read-only.
        inspection.isSigned = std::any_of(fields.begin(), fields.end(), isSignedSignature);
        inspection.fields.reserve(fields.size());
        for (size_t i = 0; i < fields.size(); ++i)
            inspection.fields.push_back(describeField(fields[i], int(i), inspection.isSigned, pages));
        return inspection;
    });
}

QByteArray QpdfAcroForm::write(const QByteArray &bytes, const PdfFieldChanges &changes, const std::vector<PdfFormFieldData> &fields)
{
    return guarded([&] {
        QPDF pdf;
        open(pdf, bytes);
        std::vector<FormField> formFieldList = formFields(pdf);
        for (const auto &[index, value] : changes) {
            // The index must fit both lists, the caller's descriptions and the fields just found
            // in the bytes.
            if (index < 0 || size_t(index) >= fields.size() || size_t(index) >= formFieldList.size())
                throw PdfFormError(PdfFormError::Kind::index, u"Index out of range: "_s + QString::number(index));
            const PdfFormFieldData &model = fields[size_t(index)];
            // Parsed by the description before the field is touched. If this or a later step
            // throws, no bytes are returned, so a caller never gets a document with only some of
            // the changes.
            const PdfFieldValue checked = model.parseValue(pdfFieldRawValue(value));
            FormField &field = formFieldList[size_t(index)];
            if (writeValue(field, model, checked))
                drawAppearance(field);
        }
        QPDFObjectHandle acroForm = pdf.getRoot().getKey("/AcroForm");
        // The drawn appearances are single-line; viewers redraw multi-line and choice fields.
        acroForm.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
        // XFA data would still hold the old values, and readers that prefer it would show them:
        // without it every reader takes the fields.
        acroForm.removeKey("/XFA");
        QPDFWriter writer(pdf);
        // The output has to be chosen before write(), and the buffer is there only after it.
        writer.setOutputMemory();
        writer.write();
        const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        // Copies the data, since the buffer is released when this step ends.
        return QByteArray(reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize()));
    });
}
