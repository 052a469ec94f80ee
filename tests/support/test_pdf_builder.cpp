/*
 * Collects pages and form field descriptions in memory and turns them into PDF bytes with qpdf.
 * The chained builder calls only record a Field; build() writes the pages first, then the form
 * dictionary, then the fields, because a widget has to be attached to a page that exists. Some of
 * the free functions return a builder's result directly, others reopen PDF bytes through
 * changed(), edit the objects and write them again, and paddedPdf works on the raw bytes. Copied
 * qpdf handles refer to the same array or dictionary, so a container may be placed in its parent
 * first and filled later.
 */
#include "support/test_pdf_builder.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QFile>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {

// PDF counts the positions of /Ff flags from 1, so position 13 (multi-line) is 1 << 12. The
// positions from 13 up have a meaning that depends on the field type, so each of those flags
// belongs only with its own /FT.
constexpr int readOnlyFlag = 1 << 0;
constexpr int multilineFlag = 1 << 12;
constexpr int passwordFlag = 1 << 13;
constexpr int noToggleToOffFlag = 1 << 14;
constexpr int radioFlag = 1 << 15;
constexpr int comboFlag = 1 << 17;
constexpr int editFlag = 1 << 18;
constexpr int multiSelectFlag = 1 << 21;

// toStdString gives UTF-8, which newUnicodeString expects, so umlauts survive in field names and
// values.
QPDFObjectHandle unicode(const QString &text)
{
    return QPDFObjectHandle::newUnicodeString(text.toStdString());
}

// qpdf wants the leading slash as part of a name, while callers pass the bare word: "Ja" becomes
// /Ja.
QPDFObjectHandle name(const QString &text)
{
    return QPDFObjectHandle::newName("/" + text.toStdString());
}

QByteArray written(QPDF &pdf)
{
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // A fixed /ID instead of one derived from the time keeps the output the same for the same
    // input.
    writer.setStaticID(true);
    writer.write();
    // The writer's memory belongs to this shared buffer, so it has to live until QByteArray has
    // made its copy.
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

// The bytes opened with qpdf, changed by `change`, and written again.
template <typename Change>
QByteArray changed(const QByteArray &bytes, Change change)
{
    QPDF pdf;
    // qpdf reads from the caller's memory without copying it and loads objects on demand, so
    // `bytes` must stay alive and unchanged until the result is written.
    pdf.processMemoryFile("test.pdf", bytes.constData(), size_t(bytes.size()));
    change(pdf);
    return written(pdf);
}

// A one-page PDF whose form holds the fields that `addFields` appends to /Fields.
template <typename AddFields>
QByteArray formWith(AddFields addFields)
{
    // The builder has already written an empty form dictionary; the new one replaces it, so the
    // result holds just the fields added by the callback.
    return changed(plainPdf({u"Formular"_s}), [&](QPDF &pdf) {
        QPDFObjectHandle fields = QPDFObjectHandle::newArray();
        QPDFObjectHandle acroForm = QPDFObjectHandle::newDictionary();
        acroForm.replaceKey("/Fields", fields);
        pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(acroForm));
        // `fields` is the same array that already sits in the form dictionary, so what is appended
        // here ends up in the file.
        addFields(pdf, fields);
    });
}

// Makes a bare field for the form tree: it gets no widget keys and is not put in a page's /Annots.
// It is an indirect object so that /Kids and /Parent can refer to it without nesting one
// dictionary in another.
QPDFObjectHandle textField(QPDF &pdf, const std::string &name, const QString &value)
{
    QPDFObjectHandle field = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    field.replaceKey("/T", QPDFObjectHandle::newString(name));
    field.replaceKey("/FT", QPDFObjectHandle::newName("/Tx"));
    field.replaceKey("/V", unicode(value));
    return field;
}

// A line of page text in WinAnsi (Latin-1) with the string delimiters escaped, 42 points below
// the top of the page.
std::string textContent(const QString &text, double pageHeight)
{
    std::string escaped;
    for (const char c : text.toLatin1().toStdString()) {
        // An unescaped parenthesis or backslash would end or change the PDF string: "a(b)" is
        // written as "a\(b\)".
        if (c == '(' || c == ')' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    // PDF measures y upwards from the bottom edge, hence the subtraction: on a page 842 high the
    // baseline is at 800. The font name must be the /F1 that build() puts in the page resources.
    return "BT /F1 14 Tf 50 " + std::to_string(pageHeight - 42) + " Td (" + escaped + ") Tj ET\n";
}

// A small grey picture without any text, like a scanned page.
QPDFObjectHandle scanImage(QPDF &pdf)
{
    constexpr int side = 16;
    // One byte per pixel, row by row, so 16 x 16 gives the 256 bytes that width, height and 8 bits
    // per component below announce. The values run from 40 to 199; the last pixel is 40 + 180 %
    // 160 = 60.
    std::string pixels;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            pixels += char(40 + (x * 7 + y * 5) % 160);
    QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf, pixels);
    image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(side));
    image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(side));
    image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    return image;
}

// The picture covers the middle half of the page in both directions; the margins stay empty.
std::string scanContent(const QSizeF &size)
{
    // An image fills a unit square, which the matrix scales and moves. On 595 x 842 that is 297.5
    // x 421 points at (148.75, 210.5). The q and Q pair restores the old coordinates, so text
    // drawn afterwards is not scaled as well.
    return "q " + std::to_string(size.width() / 2) + " 0 0 " + std::to_string(size.height() / 2) + " "
        + std::to_string(size.width() / 4) + " " + std::to_string(size.height() / 4) + " cm /Scan Do Q\n";
}

QList<TestPdfPage> textPages(const QStringList &texts)
{
    QList<TestPdfPage> pages;
    for (const QString &text : texts)
        pages.append(TestPdfPage {text});
    return pages;
}

} // namespace

// One recorded field of any kind; members that a kind does not use keep their defaults. `value` is
// the text of a text or combo field and the chosen state of a radio group, while `selected` holds
// positions in `options`, counted from 0, for a list. For a nested field, `name` is the parent and
// `child` the inner field.
struct TestPdfBuilder::Field {
    enum class Kind { text, checkbox, radio, combo, list, signature, nested };
    Kind kind = Kind::text;
    QString name;
    QString value;
    int flags = 0;
    int maxLength = 0;
    bool checked = false;
    bool isSigned = false;
    QString onState;
    QStringList states;
    QList<QPair<QString, QString>> options;
    QList<int> selected;
    QString child;
    TestPdfFieldOptions common;
};

TestPdfBuilder::TestPdfBuilder(QStringList pageTexts)
    : TestPdfBuilder(textPages(pageTexts))
{
}

// The field list sits behind a shared pointer, so a copy of a builder adds to the same list as the
// one it was copied from, while each has its own list of pages.
TestPdfBuilder::TestPdfBuilder(QList<TestPdfPage> pages)
    : m_pages(std::move(pages))
    , m_fields(std::make_shared<std::vector<Field>>())
{
}

// Every field method ends here. The read-only flag is merged in with |=, so the flags already
// chosen for the kind stay set.
TestPdfBuilder &TestPdfBuilder::add(Field field)
{
    if (field.common.readOnly)
        field.flags |= readOnlyFlag;
    m_fields->push_back(std::move(field));
    return *this;
}

TestPdfBuilder &TestPdfBuilder::text(const QString &fieldName, const QString &value, int maxLength, bool multiline,
    bool password, TestPdfFieldOptions common)
{
    Field field;
    field.name = fieldName;
    field.value = value;
    field.maxLength = maxLength;
    field.flags = (multiline ? multilineFlag : 0) | (password ? passwordFlag : 0);
    field.common = common;
    return add(std::move(field));
}

TestPdfBuilder &TestPdfBuilder::checkbox(const QString &fieldName, bool checked, const QString &onState, TestPdfFieldOptions common)
{
    Field field;
    field.kind = Field::Kind::checkbox;
    field.name = fieldName;
    field.checked = checked;
    field.onState = onState;
    field.common = common;
    return add(std::move(field));
}

TestPdfBuilder &TestPdfBuilder::radio(const QString &fieldName, const QStringList &states, const QString &selected, TestPdfFieldOptions common)
{
    Field field;
    field.kind = Field::Kind::radio;
    field.name = fieldName;
    field.states = states;
    field.value = selected;
    // Both flags go together: radioFlag makes the button field a group instead of a check box, and
    // noToggleToOffFlag keeps a click on the chosen button from clearing it.
    field.flags = radioFlag | noToggleToOffFlag;
    field.common = common;
    return add(std::move(field));
}

TestPdfBuilder &TestPdfBuilder::combo(const QString &fieldName, const QList<QPair<QString, QString>> &options,
    const QString &value, bool editable, TestPdfFieldOptions common)
{
    Field field;
    field.kind = Field::Kind::combo;
    field.name = fieldName;
    field.options = options;
    field.value = value;
    // Without comboFlag a choice field is a list box, which is why list() sets no flag for its
    // kind.
    field.flags = comboFlag | (editable ? editFlag : 0);
    field.common = common;
    return add(std::move(field));
}

TestPdfBuilder &TestPdfBuilder::list(const QString &fieldName, const QList<QPair<QString, QString>> &options,
    const QList<int> &selected, bool multiSelect, TestPdfFieldOptions common)
{
    Field field;
    field.kind = Field::Kind::list;
    field.name = fieldName;
    field.options = options;
    field.selected = selected;
    field.flags = multiSelect ? multiSelectFlag : 0;
    field.common = common;
    return add(std::move(field));
}

TestPdfBuilder &TestPdfBuilder::signature(const QString &fieldName, bool isSigned, TestPdfFieldOptions common)
{
    Field field;
    field.kind = Field::Kind::signature;
    field.name = fieldName;
    field.isSigned = isSigned;
    field.common = common;
    return add(std::move(field));
}

TestPdfBuilder &TestPdfBuilder::nestedText(const QString &parent, const QString &child, const QString &value, TestPdfFieldOptions common)
{
    Field field;
    field.kind = Field::Kind::nested;
    field.name = parent;
    field.child = child;
    field.value = value;
    field.common = common;
    return add(std::move(field));
}

// Creates the whole document anew from the recorded pages and fields on each call and changes
// neither, so it may be called again, also after more fields were added.
QByteArray TestPdfBuilder::build() const
{
    QPDF pdf;
    pdf.emptyPDF();
    // One indirect font object serves all pages and the form. Its WinAnsi encoding matches the
    // Latin-1 bytes from textContent for printable characters.
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFPageDocumentHelper pageHelper(pdf);
    for (const TestPdfPage &wanted : m_pages) {
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, wanted.size.width(), wanted.size.height())));
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        resources.replaceKey("/Font", fonts);
        std::string content;
        if (wanted.scan) {
            QPDFObjectHandle images = QPDFObjectHandle::newDictionary();
            images.replaceKey("/Scan", scanImage(pdf));
            resources.replaceKey("/XObject", images);
            content += scanContent(wanted.size);
        }
        // A page without a scan gets the text operators even for an empty text; a scanned page
        // gets them only when it has text, so by default it has no text layer.
        if (!wanted.scan || !wanted.text.isEmpty())
            content += textContent(wanted.text, wanted.size.height());
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        // False adds the page at the end, which keeps the order of m_pages.
        pageHelper.addPage(QPDFPageObjectHelper(page), false);
    }
    const std::vector<QPDFPageObjectHelper> pages = pageHelper.getAllPages();

    QPDFObjectHandle fields = QPDFObjectHandle::newArray();
    QPDFObjectHandle acroForm = QPDFObjectHandle::newDictionary();
    acroForm.replaceKey("/Fields", fields);
    // The default appearance names /Helv, so the same name has to exist in the form's /DR fonts
    // below. Size 0 lets the reader choose a size that fits.
    acroForm.replaceKey("/DA", QPDFObjectHandle::newString("/Helv 0 Tf 0 g"));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle formFonts = QPDFObjectHandle::newDictionary();
    formFonts.replaceKey("/Helv", font);
    resources.replaceKey("/Font", formFonts);
    acroForm.replaceKey("/DR", resources);
    pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(acroForm));

    // Counts the widgets placed on each page so far, so that the next one gets a free place.
    std::vector<int> rowsPerPage(pages.size(), 0);
    // Makes an object a widget annotation at the next free place of a page. Places fill from the
    // top in columns of 30 rows: widget 0 gets the rectangle (50, 750, 220, 770), widget 29 ends
    // at y = 25, and widget 30 starts the second column at x = 230. The grid ignores the page
    // size; three columns, or 90 widgets, fit on A4.
    const auto widget = [&](QPDFObjectHandle object, int pageNumber) {
        // Page numbers count from 1 and are pulled into range: with two pages, 0 means the first
        // and 5 the second. A form with fields needs at least one page, because clamp requires a
        // lower bound no greater than the upper one.
        const size_t index = size_t(std::clamp(pageNumber, 1, int(pages.size())) - 1);
        const int row = rowsPerPage[index]++;
        const int column = row / 30;
        const double top = 770 - (row % 30) * 25;
        QPDFObjectHandle page = pages[index].getObjectHandle();
        object.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
        object.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
        object.replaceKey("/Rect", QPDFObjectHandle::newFromRectangle(
            QPDFObjectHandle::Rectangle(50 + column * 180, top - 20, 220 + column * 180, top)));
        // 4 is the annotation flag Print; without it the widget is left out on paper.
        object.replaceKey("/F", QPDFObjectHandle::newInteger(4));
        object.replaceKey("/P", page);
        object.replaceKey("/DA", QPDFObjectHandle::newString("/Helv 10 Tf 0 g"));
        if (!page.hasKey("/Annots"))
            page.replaceKey("/Annots", QPDFObjectHandle::newArray());
        // The field is reachable from the page as well as from the form, and both must refer to
        // the same indirect object; a direct dictionary would be written twice.
        page.getKey("/Annots").appendItem(object);
    };
    // Builds the /AP dictionary of a button: under /N one drawing for the on state, a 12-point
    // black square in a 20-point box, and an empty one for "Off". A widget's /AS picks one of them
    // by name, so it has to be `onState` or "Off".
    const auto stateAppearance = [&](const QString &onState) {
        QPDFObjectHandle states = QPDFObjectHandle::newDictionary();
        for (const QString &state : {onState, u"Off"_s}) {
            QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, state == u"Off"_s ? "" : "0 g 4 4 12 12 re f\n");
            stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            stream.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 20 20]"));
            states.replaceKey("/" + state.toStdString(), stream);
        }
        QPDFObjectHandle appearance = QPDFObjectHandle::newDictionary();
        appearance.replaceKey("/N", states);
        return appearance;
    };
    // Writes /Opt in the two forms PDF allows: ("GKV", "Gesetzlich") becomes a pair of strings,
    // and an empty export value with "Berlin" becomes the single string "Berlin".
    const auto choiceOptions = [](const QList<QPair<QString, QString>> &options) {
        QPDFObjectHandle list = QPDFObjectHandle::newArray();
        for (const auto &[exported, display] : options) {
            if (exported.isEmpty()) {
                list.appendItem(unicode(display));
            } else {
                QPDFObjectHandle pair = QPDFObjectHandle::newArray();
                pair.appendItem(unicode(exported));
                pair.appendItem(unicode(display));
                list.appendItem(pair);
            }
        }
        return list;
    };
    // The text that /V must hold for a chosen option: the export value if there is one, otherwise
    // the display text.
    const auto optionValue = [](const QPair<QString, QString> &option) { return option.first.isEmpty() ? option.second : option.first; };

    for (const Field &wanted : *m_fields) {
        QPDFObjectHandle field = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        if (!wanted.name.isEmpty())
            field.replaceKey("/T", unicode(wanted.name));
        if (!wanted.common.tooltip.isEmpty())
            field.replaceKey("/TU", unicode(wanted.common.tooltip));
        // A missing /Ff means 0, so fields without flags leave it out.
        if (wanted.flags)
            field.replaceKey("/Ff", QPDFObjectHandle::newInteger(wanted.flags));
        fields.appendItem(field);

        switch (wanted.kind) {
        case Field::Kind::text:
            field.replaceKey("/FT", QPDFObjectHandle::newName("/Tx"));
            field.replaceKey("/V", unicode(wanted.value));
            if (wanted.maxLength > 0)
                field.replaceKey("/MaxLen", QPDFObjectHandle::newInteger(wanted.maxLength));
            // The field and its single widget are merged in one dictionary, which PDF allows. No
            // /AP is written for it, so drawing the value is left to the reader.
            widget(field, wanted.common.page);
            break;
        // The parent carries only the name, tooltip, flags and kids; the kid has the type, value
        // and widget. /Ff is inheritable, so a read-only parent makes the kid read-only too.
        case Field::Kind::nested: {
            QPDFObjectHandle kid = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            kid.replaceKey("/T", unicode(wanted.child));
            kid.replaceKey("/FT", QPDFObjectHandle::newName("/Tx"));
            kid.replaceKey("/V", unicode(wanted.value));
            kid.replaceKey("/Parent", field);
            field.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle> {kid}));
            widget(kid, wanted.common.page);
            break;
        }
        case Field::Kind::checkbox:
            field.replaceKey("/FT", QPDFObjectHandle::newName("/Btn"));
            field.replaceKey("/V", name(wanted.checked ? wanted.onState : u"Off"_s));
            // /V is the value of the field and /AS the appearance shown; they have to agree, or
            // the box would look different from what it holds.
            field.replaceKey("/AS", name(wanted.checked ? wanted.onState : u"Off"_s));
            field.replaceKey("/AP", stateAppearance(wanted.onState));
            widget(field, wanted.common.page);
            break;
        // The group holds the name and value, and each state becomes a kid with a widget but no
        // /T, so the kids are buttons of one field and not fields of their own. With states m, w,
        // d and "w" chosen, /V is /w and the kids' /AS are /Off, /w, /Off.
        case Field::Kind::radio: {
            field.replaceKey("/FT", QPDFObjectHandle::newName("/Btn"));
            field.replaceKey("/V", name(wanted.value.isEmpty() ? u"Off"_s : wanted.value));
            QPDFObjectHandle kids = QPDFObjectHandle::newArray();
            for (const QString &state : wanted.states) {
                QPDFObjectHandle kid = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
                kid.replaceKey("/Parent", field);
                kid.replaceKey("/AP", stateAppearance(state));
                kid.replaceKey("/AS", name(state == wanted.value ? state : u"Off"_s));
                // Each button takes a row of its own in the grid, so a group of three uses three
                // places.
                widget(kid, wanted.common.page);
                kids.appendItem(kid);
            }
            field.replaceKey("/Kids", kids);
            break;
        }
        case Field::Kind::combo:
        case Field::Kind::list: {
            field.replaceKey("/FT", QPDFObjectHandle::newName("/Ch"));
            field.replaceKey("/Opt", choiceOptions(wanted.options));
            if (wanted.kind == Field::Kind::combo) {
                field.replaceKey("/V", unicode(wanted.value));
            } else if (!wanted.selected.isEmpty()) {
                QPDFObjectHandle values = QPDFObjectHandle::newArray();
                QPDFObjectHandle indices = QPDFObjectHandle::newArray();
                for (const int position : wanted.selected) {
                    // Positions count from 0 and must lie within the options, since at() does not
                    // accept others.
                    values.appendItem(unicode(optionValue(wanted.options.at(position))));
                    indices.appendItem(QPDFObjectHandle::newInteger(position));
                }
                // A single choice is written as a plain string and several as an array. For
                // Pollen, Nuesse, Latex with {2} selected, /V is "Latex" and /I is [2]. The order
                // given is kept, so pass positions in ascending order, as PDF wants them in /I.
                field.replaceKey("/V", wanted.selected.size() == 1 ? values.getArrayItem(0) : values);
                field.replaceKey("/I", indices);
            }
            widget(field, wanted.common.page);
            break;
        }
        case Field::Kind::signature:
            field.replaceKey("/FT", QPDFObjectHandle::newName("/Sig"));
            // The presence of /V is what marks a signature field as signed. The dictionary has the
            // structure of a signature, but its byte range covers nothing, so it cannot be
            // verified.
            if (wanted.isSigned) {
                field.replaceKey("/V", pdf.makeIndirectObject(QPDFObjectHandle::parse(
                    "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] /Contents <00> >>")));
            }
            widget(field, wanted.common.page);
            break;
        }
    }

    return written(pdf);
}

namespace {

// Returns a new builder with its own field list on each call, so the extra signature in
// signedFormPdf does not show up in sampleFormPdf. Tests may depend on names, values and order,
// which the header lists.
TestPdfBuilder sampleForm()
{
    TestPdfBuilder builder({u"Anmeldung Müller"_s, u"Seite zwei"_s});
    builder.text(u"Name"_s, u"Erika"_s, 20, false, false, {.page = 1, .tooltip = u"Name des Patienten"_s, .readOnly = false})
        .text(u"Befund"_s, u"Zeile eins"_s, 0, true)
        .text(u"Geheim"_s, u"1234"_s, 0, false, true)
        .checkbox(u"Einwilligung"_s, false, u"Ja"_s)
        .radio(u"Geschlecht"_s, {u"m"_s, u"w"_s, u"d"_s}, {})
        .combo(u"Versicherung"_s, {{u"GKV"_s, u"Gesetzlich"_s}, {u"PKV"_s, u"Privat"_s}, {{}, u"Selbstzahler"_s}}, u"GKV"_s)
        .combo(u"Ort"_s, {{{}, u"Berlin"_s}, {{}, u"Hamburg"_s}}, u"Berlin"_s, true)
        .list(u"Allergien"_s, {{{}, u"Pollen"_s}, {{}, u"Nuesse"_s}, {{}, u"Latex"_s}}, {2}, true)
        .signature(u"Unterschrift"_s, false)
        .text(u"Status"_s, u"fest"_s, 0, false, false, {.page = 1, .tooltip = {}, .readOnly = true})
        .text(u"Seite2"_s, {}, 0, false, false, {.page = 2, .tooltip = {}, .readOnly = false});
    return builder;
}

} // namespace

QByteArray sampleFormPdf()
{
    return sampleForm().build();
}

QByteArray signedFormPdf()
{
    // The added signature is the last field, so the ones before it keep their positions.
    return sampleForm().signature(u"Arztsignatur"_s, true).build();
}

QByteArray plainPdf(const QStringList &pageTexts)
{
    return TestPdfBuilder(pageTexts).build();
}

QByteArray pagesPdf(const QList<TestPdfPage> &pages)
{
    return TestPdfBuilder(pages).build();
}

QByteArray paddedPdf(const QByteArray &pdf, qint64 size)
{
    // The last match is the one that counts, as a PDF with appended updates has several.
    const qsizetype startXref = pdf.lastIndexOf("startxref");
    if (startXref < 0)
        throw std::runtime_error("no startxref in the PDF");
    // The copied lines hold the offset of the cross-reference table, which stays right because
    // nothing before it moves. The newline in front ends the filler comment; without it the copy
    // would be part of that comment.
    const QByteArray closing = "\n" + pdf.sliced(startXref).trimmed() + "\n";
    // The 1 is the '%' sign. For a PDF of 1000 bytes with 30 closing bytes and a size of 2000, the
    // fill is 969, and 1000 + 1 + 969 + 30 gives 2000 again.
    const qint64 fill = size - pdf.size() - 1 - closing.size();
    // Also reached when the size exceeds the PDF but leaves no room for the '%' and the closing
    // lines; a fill of 0 is accepted.
    if (fill < 0)
        throw std::runtime_error("the PDF is longer than the size asked for");
    return pdf + '%' + QByteArray(fill, 'x') + closing;
}

QByteArray heavyContentPdf(qint64 unpackedBytes)
{
    return changed(plainPdf({u"Schwer"_s}), [unpackedBytes](QPDF &pdf) {
        const std::string drawing = "BT /F1 1 Tf 10 10 Td (x) Tj ET\n";
        std::string content;
        content.reserve(size_t(unpackedBytes));
        // Only whole drawings are added, so no operator is cut in half; spaces, which mean nothing
        // in a content stream, make up the rest. With 31 bytes per drawing, 100 bytes are 3
        // drawings and 7 spaces.
        while (qint64(content.size() + drawing.size()) <= unpackedBytes)
            content += drawing;
        content.append(size_t(unpackedBytes) - content.size(), ' ');
        QPDFPageObjectHelper page = QPDFPageDocumentHelper(pdf).getAllPages().front();
        // The stream is added behind the page's own content, which stays, so the page as a whole
        // unpacks to slightly more than `unpackedBytes`. The writer compresses it when saving.
        page.addPageContents(QPDFObjectHandle::newStream(&pdf, content), false);
    });
}

// Builds the chain from the inside out: it starts with the text field and wraps it in one more
// parent per step. A depth of 3 takes two steps and gives "f.f.f"; a depth of 1 or less leaves the
// text field alone.
QByteArray nestedFieldsPdf(int depth)
{
    return formWith([depth](QPDF &pdf, QPDFObjectHandle fields) {
        QPDFObjectHandle field = textField(pdf, "f", u"tief"_s);
        for (int level = 1; level < depth; ++level) {
            QPDFObjectHandle parent = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            parent.replaceKey("/T", QPDFObjectHandle::newString("f"));
            parent.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle> {field}));
            // Both directions are linked, as a reader may go down through /Kids or build the full
            // name upwards through /Parent.
            field.replaceKey("/Parent", parent);
            field = parent;
        }
        // Only the outermost field belongs in /Fields; the others are reached through it.
        fields.appendItem(field);
    });
}

QByteArray manyFieldsPdf(int count)
{
    return formWith([count](QPDF &pdf, QPDFObjectHandle fields) {
        for (int number = 1; number <= count; ++number)
            fields.appendItem(textField(pdf, "f" + std::to_string(number), QString()));
    });
}

// Adds each extra and links it from the place where readers look for it: the first page or the
// document root. The input needs at least one page and a form dictionary, which build() writes
// even when there are no fields.
QByteArray withDocumentExtras(const QByteArray &pdf)
{
    return changed(pdf, [](QPDF &document) {
        QPDFObjectHandle root = document.getRoot();
        QPDFObjectHandle page = QPDFPageDocumentHelper(document).getAllPages().front().getObjectHandle();

        QPDFObjectHandle note = document.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] /Contents (Notiz) >>"));
        // A page without widgets has no annotation array yet; an existing one is extended, so its
        // widgets stay.
        if (!page.hasKey("/Annots"))
            page.replaceKey("/Annots", QPDFObjectHandle::newArray());
        page.getKey("/Annots").appendItem(note);

        QPDFObjectHandle outlines = document.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 1 >>"));
        QPDFObjectHandle entry = document.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Befund) >>"));
        entry.replaceKey("/Parent", outlines);
        entry.replaceKey("/Dest", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle> {
            page, QPDFObjectHandle::newName("/Fit")}));
        // With a single entry, first and last are the same object, in line with the /Count of 1.
        outlines.replaceKey("/First", entry);
        outlines.replaceKey("/Last", entry);
        root.replaceKey("/Outlines", outlines);

        QPDFObjectHandle content = QPDFObjectHandle::newStream(&document, "Anhang");
        content.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/EmbeddedFile"));
        QPDFObjectHandle fileSpec = document.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Filespec /F (anhang.txt) /UF (anhang.txt) >>"));
        QPDFObjectHandle streams = QPDFObjectHandle::newDictionary();
        streams.replaceKey("/F", content);
        fileSpec.replaceKey("/EF", streams);
        // A name tree lists keys and values in turn, so the file name is followed directly by its
        // file specification.
        QPDFObjectHandle names = QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle> {
            QPDFObjectHandle::newString("anhang.txt"), fileSpec});
        QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
        tree.replaceKey("/Names", names);
        QPDFObjectHandle nameDictionary = QPDFObjectHandle::newDictionary();
        nameDictionary.replaceKey("/EmbeddedFiles", tree);
        root.replaceKey("/Names", nameDictionary);

        QPDFObjectHandle metadata = QPDFObjectHandle::newStream(&document,
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
            "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
            "<dc:title>Halvix-Testdokument</dc:title></rdf:Description></rdf:RDF></x:xmpmeta>");
        metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        root.replaceKey("/Metadata", metadata);

        QPDFObjectHandle xfa = QPDFObjectHandle::newStream(&document,
            "<xdp:xdp xmlns:xdp='http://ns.adobe.com/xdp/'><xfa:datasets xmlns:xfa='http://www.xfa.org/schema/xfa-data/1.0/'>"
            "<xfa:data><Name>Alter Wert</Name></xfa:data></xfa:datasets></xdp:xdp>");
        // Changes the existing form dictionary in place, so the fields stay. The XFA data carries
        // its own value for "Name", separate from the /V of a field with that name.
        root.getKey("/AcroForm").replaceKey("/XFA", xfa);
    });
}

void writeTestFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // The file is opened first, so nothing is written after a failed open, and a short write
    // counts as a failure too. An existing file is overwritten.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace testsupport
