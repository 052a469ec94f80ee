#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace testsupport {

// What every kind of test field may carry.
struct TestPdfFieldOptions {
    int page = 1; // from 1
    QString tooltip;
    bool readOnly = false;
};

// One page of a test PDF.
struct TestPdfPage {
    QString text; // one line at the top of the page (Latin-1 characters only)
    QSizeF size {595, 842}; // in points; A4 unless given
    // A grey picture in the middle of the page and no text layer, as a scanner writes a page.
    bool scan = false;
};

// Writes PDF forms for tests with qpdf: pages with a line of text each, and AcroForm fields of
// every kind with their widgets and appearances, as a form designer would write them.
class TestPdfBuilder final {
public:
    // One page per text; the text is drawn at the top of its page (Latin-1 characters only).
    explicit TestPdfBuilder(QStringList pageTexts = {QStringLiteral("Formular")});
    explicit TestPdfBuilder(QList<TestPdfPage> pages);

    // An empty name writes a field without /T.
    TestPdfBuilder &text(const QString &name, const QString &value, int maxLength = 0, bool multiline = false,
        bool password = false, TestPdfFieldOptions common = {});
    // `onState` is the name of the checked appearance.
    TestPdfBuilder &checkbox(const QString &name, bool checked, const QString &onState = QStringLiteral("Yes"),
        TestPdfFieldOptions common = {});
    // One button per state; `selected` names the chosen state, empty for none.
    TestPdfBuilder &radio(const QString &name, const QStringList &states, const QString &selected, TestPdfFieldOptions common = {});
    // Options are (export value, display text) pairs; an empty export value writes the display
    // text alone.
    TestPdfBuilder &combo(const QString &name, const QList<QPair<QString, QString>> &options, const QString &value,
        bool editable = false, TestPdfFieldOptions common = {});
    TestPdfBuilder &list(const QString &name, const QList<QPair<QString, QString>> &options,
        const QList<int> &selected, bool multiSelect = false, TestPdfFieldOptions common = {});
    TestPdfBuilder &signature(const QString &name, bool isSigned, TestPdfFieldOptions common = {});
    // A field "<parent>.<child>": a named parent without a widget of its own, holding a text
    // field.
    TestPdfBuilder &nestedText(const QString &parent, const QString &child, const QString &value, TestPdfFieldOptions common = {});

    QByteArray build() const;

private:
    struct Field;
    TestPdfBuilder &add(Field field);

    QList<TestPdfPage> m_pages;
    std::shared_ptr<std::vector<Field>> m_fields;
};

// A form with one field of every kind on two pages, in this order: "Name" (text, max length
// 20, tooltip "Name des Patienten"), "Befund" (multi-line text), "Geheim" (password, value
// "1234"), "Einwilligung" (check box, on state "Ja"), "Geschlecht" (radio m/w/d, none chosen),
// "Versicherung" (combo: GKV "Gesetzlich", PKV "Privat", "Selbstzahler"; value "GKV"), "Ort"
// (editable combo: Berlin, Hamburg), "Allergien" (multi-select list: Pollen, Nuesse, Latex;
// Latex chosen), "Unterschrift" (unsigned signature), "Status" (read-only text "fest"),
// "Seite2" (text on page 2). Page texts: "Anmeldung Müller" and "Seite zwei".
QByteArray sampleFormPdf();
// The same kinds of field, plus a signed signature.
QByteArray signedFormPdf();
// A PDF with pages and no form.
QByteArray plainPdf(const QStringList &pageTexts);

// A PDF with pages of any size, with text or scanned, and no form.
QByteArray pagesPdf(const QList<TestPdfPage> &pages);
// The PDF made exactly `size` bytes long by a comment after its end, followed by a second copy
// of its closing lines, so that readers still find the whole document.
QByteArray paddedPdf(const QByteArray &pdf, qint64 size);

// A one-page PDF whose page draws "x" over and over: its content unpacks to `unpackedBytes`
// bytes and is packed in the file to a small part of that.
QByteArray heavyContentPdf(qint64 unpackedBytes);
// A form whose one text field "f.f.….f" (value "tief") is the end of a chain of `depth` named
// fields, each the only kid of the one above.
QByteArray nestedFieldsPdf(int depth);
// A form of `count` text fields "f1", "f2", …, each its own widget.
QByteArray manyFieldsPdf(int count);
// The PDF with what a filled copy must keep beside its fields: a text annotation "Notiz" on the
// first page, an outline entry "Befund", an embedded file "anhang.txt" ("Anhang"), XMP metadata
// holding "Halvix-Testdokument", and an XFA form in the form dictionary.
QByteArray withDocumentExtras(const QByteArray &pdf);

// Writes bytes to a file; throws when it cannot.
void writeTestFile(const QString &path, const QByteArray &bytes);

} // namespace testsupport
