#include "core/pdf/pdf_form_service.h"

#include "support/await_task.h"
#include "support/file_mode.h"
#include "support/gate.h"
#include "support/qt_printers.h"
#include "support/test_pdf_builder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;
using testsupport::awaitTask;
using testsupport::TestPdfBuilder;
using testsupport::writeTestFile;

namespace {

QStringList optionValues(const PdfFormFieldData &field)
{
    QStringList values;
    for (const PdfFormOption &option : field.options)
        values << option.value + u'=' + option.label;
    return values;
}

const PdfFormFieldData &named(const PdfFormDocument &document, const QString &name)
{
    for (const PdfFormFieldData &field : document.fields())
        if (field.name == name)
            return field;
    throw std::runtime_error("no field " + name.toStdString());
}

// A value of qpdf's JSON with its strings decoded: "u:" carries the text, "b:" the bytes in hex
// (PDFDocEncoding, which matches Latin-1 for the letters used here, or UTF-16 with its mark).
Json decodeQpdfValue(const Json &value)
{
    if (value.is_array()) {
        Json decoded = Json::array();
        for (const Json &item : value)
            decoded.push_back(decodeQpdfValue(item));
        return decoded;
    }
    if (!value.is_string())
        return value;
    const std::string text = value.get<std::string>();
    if (text.rfind("u:", 0) == 0)
        return text.substr(2);
    if (text.rfind("b:", 0) == 0) {
        const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(text.substr(2)));
        if (bytes.startsWith("\xfe\xff"))
            return QString(QStringDecoder(QStringConverter::Utf16BE)(bytes.mid(2))).toStdString();
        return QString::fromLatin1(bytes).toStdString();
    }
    return text;
}

// The form fields as the qpdf program reads them: full name to value, strings decoded.
std::map<std::string, Json> qpdfFieldValues(const QString &path)
{
    QProcess qpdf;
    qpdf.start(u"qpdf"_s, {u"--json"_s, u"--json-key=acroform"_s, path});
    if (!qpdf.waitForFinished(30000) || qpdf.exitCode() != 0)
        throw std::runtime_error("qpdf --json failed: " + qpdf.readAllStandardError().toStdString());
    const Json json = Json::parse(qpdf.readAllStandardOutput().toStdString());
    std::map<std::string, Json> values;
    for (const Json &field : json.at("acroform").at("fields"))
        values[field.at("fullname").get<std::string>()] = decodeQpdfValue(field.value("value", Json()));
    return values;
}

// What the qpdf program reads from a PDF file: its objects, with stream data decoded and given
// inline, and its outline and attachments.
class QpdfReading final {
public:
    explicit QpdfReading(const QString &path)
    {
        QProcess qpdf;
        qpdf.start(u"qpdf"_s, {u"--json"_s, u"--json-stream-data=inline"_s, u"--decode-level=generalized"_s, path});
        if (!qpdf.waitForFinished(30000) || qpdf.exitCode() != 0)
            throw std::runtime_error("qpdf --json failed: " + qpdf.readAllStandardError().toStdString());
        m_json = Json::parse(qpdf.readAllStandardOutput().toStdString());
    }

    const Json &json() const { return m_json; }
    // The dictionary of an object, or of a stream; a direct dictionary is given as it is.
    Json dictionary(const Json &reference) const
    {
        if (reference.is_object())
            return reference;
        const Json &object = m_json.at("qpdf").at(1).at("obj:" + reference.get<std::string>());
        return object.contains("stream") ? object.at("stream").at("dict") : object.at("value");
    }
    QByteArray streamData(const Json &reference) const
    {
        const Json &object = m_json.at("qpdf").at(1).at("obj:" + reference.get<std::string>());
        return QByteArray::fromBase64(QByteArray::fromStdString(object.at("stream").at("data").get<std::string>()));
    }
    Json root() const { return dictionary(m_json.at("qpdf").at(1).at("trailer").at("value").at("/Root")); }
    Json acroForm() const { return dictionary(root().at("/AcroForm")); }
    Json firstPage() const { return dictionary(m_json.at("pages").at(0).at("object")); }

private:
    Json m_json;
};

class PdfFormServiceTest : public ::testing::Test {
protected:
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder.filePath(name);
        writeTestFile(path, bytes);
        return path;
    }

    std::unique_ptr<PdfFormDocument> open(const QString &path) { return awaitTask(service.openFile(path)); }

    // Exports the document to a new file and opens that file.
    std::unique_ptr<PdfFormDocument> roundTrip(const PdfFormDocument &document, const QString &name = u"Kopie.pdf"_s)
    {
        awaitTask(service.saveCopy(document, folder.filePath(name), {}));
        return open(folder.filePath(name));
    }

    template <typename Task>
    QString failureOf(Task task)
    {
        try {
            awaitTask(std::move(task));
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return u"(no failure)"_s;
    }

    QTemporaryDir folder;
    PdfEngine engine;
    PdfFormService service {engine};
};

TEST_F(PdfFormServiceTest, OpensEveryKindOfFieldInFormOrder)
{
    const QString path = write(u"Anamnese.pdf"_s, testsupport::sampleFormPdf());
    const auto document = open(path);

    struct Expected {
        const char *name;
        PdfFormFieldKind kind;
        PdfFieldValue value;
        bool readOnly;
        int page;
        QStringList options;
    };
    const Expected expected[] = {
        {"Name", PdfFormFieldKind::text, PdfTextValue {u"Erika"_s}, false, 1, {}},
        {"Befund", PdfFormFieldKind::text, PdfTextValue {u"Zeile eins"_s}, false, 1, {}},
        {"Geheim", PdfFormFieldKind::text, PdfTextValue {}, true, 1, {}},
        {"Einwilligung", PdfFormFieldKind::checkbox, PdfCheckValue {false}, false, 1, {}},
        {"Geschlecht", PdfFormFieldKind::radio, PdfTextValue {}, false, 1, {u"m=m"_s, u"w=w"_s, u"d=d"_s}},
        {"Versicherung", PdfFormFieldKind::combo, PdfTextValue {u"GKV"_s}, false, 1,
            {u"GKV=Gesetzlich"_s, u"PKV=Privat"_s, u"Selbstzahler=Selbstzahler"_s}},
        {"Ort", PdfFormFieldKind::combo, PdfTextValue {u"Berlin"_s}, false, 1, {u"Berlin=Berlin"_s, u"Hamburg=Hamburg"_s}},
        {"Allergien", PdfFormFieldKind::list, PdfSelectionValue {{u"Latex"_s}}, false, 1,
            {u"Pollen=Pollen"_s, u"Nuesse=Nuesse"_s, u"Latex=Latex"_s}},
        {"Unterschrift", PdfFormFieldKind::signature, PdfTextValue {}, true, 1, {}},
        {"Status", PdfFormFieldKind::text, PdfTextValue {u"fest"_s}, true, 1, {}},
        {"Seite2", PdfFormFieldKind::text, PdfTextValue {}, false, 2, {}},
    };
    ASSERT_EQ(document->fields().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const PdfFormFieldData &field = document->fields()[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(field.index, int(i));
        EXPECT_EQ(field.name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(field.kind, expected[i].kind);
        EXPECT_EQ(field.value, expected[i].value);
        EXPECT_EQ(field.readOnly, expected[i].readOnly);
        EXPECT_EQ(field.page, expected[i].page);
        EXPECT_EQ(optionValues(field), expected[i].options);
    }
    EXPECT_EQ(document->fields()[0].label, u"Name des Patienten"_s);
    EXPECT_EQ(document->fields()[0].maxLength, 20);
    EXPECT_EQ(document->fields()[1].label, u"Befund"_s);
    EXPECT_TRUE(document->fields()[1].multiline);
    EXPECT_FALSE(document->fields()[5].editableChoice);
    EXPECT_TRUE(document->fields()[6].editableChoice);
    EXPECT_TRUE(document->fields()[7].multiSelect);
    EXPECT_FALSE(document->isSigned());
    EXPECT_EQ(document->pages(), 2);
    EXPECT_EQ(document->text(), u"Anmeldung Müller\r\nSeite zwei"_s);
    EXPECT_EQ(document->fileName(), u"Anamnese.pdf"_s);
    EXPECT_EQ(document->path(), QFileInfo(path).canonicalFilePath());
    EXPECT_EQ(document->editableFields().size(), 8u);
}

TEST_F(PdfFormServiceTest, NestedAndNamelessFieldsAreFieldsOfTheirOwn)
{
    const QByteArray bytes = TestPdfBuilder().nestedText(u"Patient"_s, u"Vorname"_s, u"Anna"_s).text({}, u"ohne"_s).build();
    const auto document = open(write(u"a.pdf"_s, bytes));

    ASSERT_EQ(document->fields().size(), 2u);
    EXPECT_EQ(document->fields()[0].name, u"Patient.Vorname"_s);
    EXPECT_EQ(document->fields()[0].value, PdfFieldValue {PdfTextValue {u"Anna"_s}});
    EXPECT_EQ(document->fields()[1].name, u"field_1"_s);
    EXPECT_EQ(document->fields()[1].label, u"field_1"_s);
}

struct RoundTripCase {
    const char *field;
    PdfFieldValue value;
    Json qpdfValue; // what the qpdf program reads from the copy
    std::optional<PdfFieldValue> reread = std::nullopt; // none: the value itself
};

TEST_F(PdfFormServiceTest, EveryKindSurvivesExportAndReopening)
{
    const RoundTripCase cases[] = {
        {"Name", PdfTextValue {u"Jürgen Groß"_s}, "Jürgen Groß"},
        {"Befund", PdfTextValue {u"Erste Zeile\nzweite Zeile"_s}, "Erste Zeile\nzweite Zeile"},
        {"Einwilligung", PdfCheckValue {true}, "/Ja"},
        {"Geschlecht", PdfTextValue {u"w"_s}, "/w"},
        {"Versicherung", PdfTextValue {u"PKV"_s}, "PKV"},
        {"Versicherung", PdfTextValue {u"Selbstzahler"_s}, "Selbstzahler"},
        {"Versicherung", PdfTextValue {}, ""},
        {"Ort", PdfTextValue {u"Köln"_s}, "Köln"},
        {"Allergien", PdfSelectionValue {{u"Nuesse"_s, u"Pollen"_s}}, Json::array({"Pollen", "Nuesse"}),
            PdfSelectionValue {{u"Pollen"_s, u"Nuesse"_s}}},
        {"Allergien", PdfSelectionValue {}, Json()},
        {"Seite2", PdfTextValue {u"zwei"_s}, "zwei"},
    };
    const auto original = open(write(u"Formular.pdf"_s, testsupport::sampleFormPdf()));
    int copy = 0;
    for (const RoundTripCase &c : cases) {
        const QString name = QString::fromUtf8(c.field);
        SCOPED_TRACE(c.field + std::string(" = ") + pdfFieldRawValue(c.value).dump());
        const auto document = original->copyWithoutChanges();
        document->setValue(named(*document, name), c.value);

        const QString copyName = u"Kopie"_s + QString::number(++copy) + u".pdf"_s;
        const auto reopened = roundTrip(*document, copyName);

        EXPECT_EQ(named(*reopened, name).value, c.reread.value_or(c.value)) << "selections come back in option order";
        EXPECT_EQ(qpdfFieldValues(folder.filePath(copyName))[c.field], c.qpdfValue);
        EXPECT_EQ(reopened->fields().size(), original->fields().size());
        EXPECT_EQ(named(*reopened, u"Name"_s).value, name == u"Name"_s ? c.value : named(*original, u"Name"_s).value)
            << "other fields keep their values";
    }
}

// Readers that prefer XFA would show its old values; everything else of the document stays.
TEST_F(PdfFormServiceTest, AFilledCopyDropsTheXfaFormAndKeepsEverythingElse)
{
    const QString source = write(u"Formular.pdf"_s, testsupport::withDocumentExtras(testsupport::sampleFormPdf()));
    ASSERT_TRUE(QpdfReading(source).acroForm().contains("/XFA"));
    const auto document = open(source);
    document->setValue(named(*document, u"Name"_s), PdfTextValue {u"Neuer Wert"_s});

    const auto reopened = roundTrip(*document);
    const QString copy = folder.filePath(u"Kopie.pdf"_s);
    const QpdfReading reading(copy);

    EXPECT_EQ(qpdfFieldValues(copy)["Name"], "Neuer Wert");
    EXPECT_FALSE(reading.acroForm().contains("/XFA"));
    EXPECT_EQ(reopened->text(), open(source)->text());
    const Json page = reading.firstPage();
    QByteArray pageContent;
    const Json contents = page.at("/Contents");
    for (const Json &stream : contents.is_array() ? contents : Json::array({contents}))
        pageContent += reading.streamData(stream);
    const QByteArray pageText = QByteArray("(Anmeldung M") + char(0xfc) + "ller)";
    EXPECT_TRUE(pageContent.contains(pageText)) << pageContent.toStdString();
    bool noteKept = false;
    for (const Json &annotation : page.at("/Annots")) {
        const Json dictionary = reading.dictionary(annotation);
        noteKept = noteKept || (dictionary.value("/Subtype", Json()) == "/Text" && dictionary.value("/Contents", Json()) == "u:Notiz");
    }
    EXPECT_TRUE(noteKept) << page.dump();
    ASSERT_EQ(reading.json().at("outlines").size(), 1u);
    EXPECT_EQ(reading.json().at("outlines").at(0).at("title"), "Befund");
    EXPECT_TRUE(reading.json().at("attachments").contains("anhang.txt")) << reading.json().at("attachments").dump();
    EXPECT_TRUE(reading.streamData(reading.root().at("/Metadata")).contains("Halvix-Testdokument"));
}

TEST_F(PdfFormServiceTest, ClearingAClosedComboKeepsItClosed)
{
    const auto document = open(write(u"Formular.pdf"_s, testsupport::sampleFormPdf()));
    document->setValue(named(*document, u"Versicherung"_s), PdfTextValue {});

    const auto reopened = roundTrip(*document);

    EXPECT_EQ(named(*reopened, u"Versicherung"_s).value, PdfFieldValue {PdfTextValue {}});
    EXPECT_FALSE(named(*reopened, u"Versicherung"_s).editableChoice);
}

TEST_F(PdfFormServiceTest, ExportWithoutChangesGivesTheBytesAsRead)
{
    const QByteArray plain = testsupport::plainPdf({u"Erste"_s, u"Zweite"_s, u"Dritte"_s});
    const QByteArray signedForm = testsupport::signedFormPdf();
    const auto withoutFields = open(write(u"plain.pdf"_s, plain));
    const auto signedDocument = open(write(u"signed.pdf"_s, signedForm));

    EXPECT_TRUE(withoutFields->fields().empty());
    EXPECT_EQ(withoutFields->pages(), 3);
    EXPECT_EQ(withoutFields->text(), u"Erste\r\nZweite\r\nDritte"_s);
    EXPECT_EQ(awaitTask(service.exportBytes(*withoutFields)), plain);

    EXPECT_TRUE(signedDocument->isSigned());
    EXPECT_TRUE(signedDocument->editableFields().empty());
    EXPECT_TRUE(std::all_of(signedDocument->fields().cbegin(), signedDocument->fields().cend(),
        [](const PdfFormFieldData &field) { return field.readOnly; }));
    EXPECT_EQ(awaitTask(service.exportBytes(*signedDocument)), signedForm);
}

TEST_F(PdfFormServiceTest, OpeningTwiceGivesTwoDocumentsWithEqualFields)
{
    const QString path = write(u"Formular.pdf"_s, testsupport::sampleFormPdf());
    const auto first = open(path);
    const auto second = open(path);

    EXPECT_NE(first->documentId(), second->documentId());
    EXPECT_EQ(first->fields(), second->fields());
    EXPECT_EQ(QUuid::fromString(first->documentId()).version(), QUuid::Random);
}

TEST_F(PdfFormServiceTest, RefusesWhatIsTooLargeOrNoPdf)
{
    const QString tooLarge = folder.filePath(u"gross.pdf"_s);
    QFile file(tooLarge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(PdfFormService::maxPdfBytes + 1));
    file.close();

    EXPECT_EQ(failureOf(service.openFile(tooLarge)), u"PDF exceeds 25 MB"_s);
    EXPECT_EQ(failureOf(service.inspect(QByteArray(PdfFormService::maxPdfBytes + 1, ' '), u"x.pdf"_s, {})),
        u"PDF exceeds 25 MB"_s);
    const QString atLimit = failureOf(service.inspect(QByteArray(PdfFormService::maxPdfBytes, ' '), u"x.pdf"_s, {}));
    EXPECT_NE(atLimit, u"PDF exceeds 25 MB"_s) << "the limit itself is allowed; this fails as no PDF";
    EXPECT_TRUE(atLimit.startsWith(u"The PDF could not be processed"_s)) << atLimit.toStdString();
    EXPECT_NE(failureOf(service.openFile(folder.filePath(u"fehlt.pdf"_s))), u"(no failure)"_s);
}

TEST_F(PdfFormServiceTest, SaveCopyNeverOverwritesASource)
{
    const QByteArray form = testsupport::sampleFormPdf();
    const QString source = write(u"Antrag.pdf"_s, form);
    const QString other = write(u"Anderes.pdf"_s, form);
    ASSERT_EQ(::symlink(QFile::encodeName(source).constData(), QFile::encodeName(folder.filePath(u"Link.pdf"_s)).constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(folder.filePath(u"Hart.pdf"_s)).constData()), 0);
    const auto document = open(source);
    document->setValue(document->fields()[0], PdfTextValue {u"neu"_s});
    const QString neverOverwritten = u"Choose a new file; source PDFs are never overwritten"_s;

    struct Case {
        const char *name;
        QString destination;
        QString failure;
    };
    const Case cases[] = {
        {"the document's own file", source, neverOverwritten},
        {"the same file by another spelling", folder.path() + u"/./Antrag.pdf"_s, neverOverwritten},
        {"a link to it", folder.filePath(u"Link.pdf"_s), neverOverwritten},
        {"a second hard link of it", folder.filePath(u"Hart.pdf"_s), neverOverwritten},
        {"another attached PDF", other, neverOverwritten},
        {"a text file", folder.filePath(u"Antrag.txt"_s), u"The destination must have a .pdf extension"_s},
        {"a missing folder", folder.filePath(u"fehlt/Antrag.pdf"_s), u"The destination folder does not exist: "_s + folder.filePath(u"fehlt"_s)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(failureOf(service.saveCopy(*document, c.destination, {other})), c.failure) << c.name;

    EXPECT_EQ(QFile(source).size(), form.size());
    EXPECT_EQ(QFile(other).size(), form.size());
    EXPECT_FALSE(QFile::exists(folder.filePath(u"Antrag.txt"_s)));

    const QString upperCase = folder.filePath(u"NEU.PDF"_s);
    awaitTask(service.saveCopy(*document, upperCase, {other}));
    EXPECT_EQ(named(*open(upperCase), u"Name"_s).value, PdfFieldValue {PdfTextValue {u"neu"_s}});
}

// A copy saved where the user chose: the user's normal file mode, a long name in another script
// fits, and what a killed save left in that folder goes while other files stay.
TEST_F(PdfFormServiceTest, ACopyInTheUsersFolderIsWrittenAsTheUserWould)
{
    const auto document = open(write(u"Antrag.pdf"_s, testsupport::sampleFormPdf()));
    document->setValue(document->fields()[0], PdfTextValue {u"neu"_s});
    QDir out(folder.filePath(u"Praxis"_s));
    ASSERT_TRUE(out.mkpath(u"."_s));
    const QString hex = u".tmp-0123456789abcdef0123456789abcdef"_s;
    const QStringList leftovers {u"Alt.pdf"_s + hex, u"\u75C5"_s.repeated(21) + hex};
    for (const QString &name : leftovers)
        writeTestFile(out.filePath(name), "halb");
    writeTestFile(out.filePath(u"Liste.txt"_s + hex), "fremd");

    const QString longName = u"\u75C5"_s.repeated(72) + u"_ausgefuellt.pdf"_s;
    const mode_t previous = ::umask(022);
    const QString failure = failureOf(service.saveCopy(*document, out.filePath(longName), {}));
    ::umask(previous);
    EXPECT_EQ(failure, u"(no failure)"_s);
    EXPECT_EQ(testsupport::fileModeOf(out.filePath(longName)), 0644u);
    QStringList expected {longName, u"Liste.txt"_s + hex};
    expected.sort();
    EXPECT_EQ(out.entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

// The reason of a failed save is German and names no folder.
TEST_F(PdfFormServiceTest, AFailedWriteIsExplainedWithoutThePath)
{
    const auto document = open(write(u"Antrag.pdf"_s, testsupport::sampleFormPdf()));
    const QString tooLong = folder.filePath(QString(260, u'x') + u".pdf"_s);
    EXPECT_EQ(failureOf(service.saveCopy(*document, tooLong, {})),
              u"Die Kopie konnte nicht gespeichert werden: Der Dateiname ist zu lang."_s);
}

TEST_F(PdfFormServiceTest, FailedSaveLeavesNoFileBehind)
{
    const auto opened = open(write(u"Formular.pdf"_s, testsupport::sampleFormPdf()));
    // Fields that the bytes do not have: writing the change fails.
    PdfFormDocument mismatched(testsupport::plainPdf({u"leer"_s}), opened->sharedFields(), u"x.pdf"_s, false, u"id"_s, 1,
        folder.filePath(u"x.pdf"_s), {});
    mismatched.setValue(mismatched.fields()[0], PdfTextValue {u"x"_s});
    QDir out(folder.filePath(u"out"_s));
    ASSERT_TRUE(out.mkpath(u"."_s));

    EXPECT_NE(failureOf(service.saveCopy(mismatched, out.filePath(u"Kopie.pdf"_s), {})), u"(no failure)"_s);
    EXPECT_TRUE(out.entryList(QDir::Files | QDir::Hidden).isEmpty()) << out.entryList(QDir::Files | QDir::Hidden).join(u", "_s).toStdString();

    // An existing copy stays as it was when the new one cannot be written.
    writeTestFile(out.filePath(u"Alt.pdf"_s), "alt");
    EXPECT_NE(failureOf(service.saveCopy(mismatched, out.filePath(u"Alt.pdf"_s), {})), u"(no failure)"_s);
    EXPECT_EQ(out.entryList(QDir::Files | QDir::Hidden), QStringList {u"Alt.pdf"_s});
    QFile old(out.filePath(u"Alt.pdf"_s));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArrayLiteral("alt"));
}

TEST_F(PdfFormServiceTest, ParseSuggestionsChecksTheShapeIdsFieldsAndValues)
{
    const auto document = open(write(u"Formular.pdf"_s, testsupport::sampleFormPdf()));
    const QString id = document->documentId();
    const QList<const PdfFormDocument *> offered {document.get()};
    struct Case {
        const char *name;
        QString json;
        QString failure; // empty: parsed
    };
    const auto answer = [&](const QString &fields) -> QString { return u"{\"documents\":[{\"id\":\""_s + id + u"\",\"fields\":"_s + fields + u"}]}"_s; };
    const Case cases[] = {
        {"empty documents", u"{\"documents\":[]}"_s, {}},
        {"empty fields", answer(u"{}"_s), {}},
        {"not JSON", u"{documents"_s, u"*"_s},
        {"empty object", u"{}"_s, u"Expected a PDF form JSON response"_s},
        {"second top-level key", u"{\"documents\":[],\"note\":1}"_s, u"Expected a PDF form JSON response"_s},
        {"documents not a list", u"{\"documents\":{}}"_s, u"Expected a PDF form JSON response"_s},
        {"third key in an element", u"{\"documents\":[{\"id\":\""_s + id + u"\",\"fields\":{},\"x\":1}]}"_s,
            u"Invalid PDF document response"_s},
        {"id not a string", u"{\"documents\":[{\"id\":1,\"fields\":{}}]}"_s, u"Invalid PDF document response"_s},
        {"fields missing", u"{\"documents\":[{\"id\":\""_s + id + u"\"}]}"_s, u"Invalid PDF document response"_s},
        {"unknown id", u"{\"documents\":[{\"id\":\"fremd\",\"fields\":{}}]}"_s, u"Unknown or duplicate PDF id: fremd"_s},
        {"same id twice", u"{\"documents\":[{\"id\":\""_s + id + u"\",\"fields\":{}},{\"id\":\""_s + id + u"\",\"fields\":{}}]}"_s,
            u"Unknown or duplicate PDF id: "_s + id},
        {"unknown field", answer(u"{\"field_99\":\"x\"}"_s), u"Unknown PDF field: field_99"_s},
        {"read-only field", answer(u"{\"field_9\":\"x\"}"_s), u"Read-only PDF field: Status"_s},
        {"wrong value", answer(u"{\"field_3\":\"true\"}"_s), u"Einwilligung: invalid value for checkbox"_s},
    };
    for (const Case &c : cases) {
        try {
            const PdfFormSuggestions result = PdfFormService::parseSuggestions(c.json, offered);
            EXPECT_TRUE(c.failure.isEmpty()) << c.name << ": parsed";
        } catch (const PdfFormError &error) {
            EXPECT_EQ(error.kind(), PdfFormError::Kind::format) << c.name;
            if (c.failure != u"*"_s) {
                EXPECT_EQ(error.message(), c.failure) << c.name;
            }
            EXPECT_FALSE(error.message().contains(u"{documents"_s)) << c.name << ": the reply is not echoed";
        }
    }

    const PdfFormSuggestions parsed = PdfFormService::parseSuggestions(
        answer(u"{\"field_7\":[\"Pollen\"],\"field_0\":\"Anna\",\"field_3\":true}"_s), offered);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].first, id);
    std::vector<int> order;
    for (const auto &[index, value] : parsed[0].second)
        order.push_back(index);
    EXPECT_EQ(order, (std::vector<int> {7, 0, 3})) << "in the order of the answer";
    EXPECT_EQ(*parsed[0].second.find(3), PdfFieldValue {PdfCheckValue {true}});
}

TEST(PdfEngine, ServesInteractiveJobsBeforeBackgroundOnesEachInTurn)
{
    PdfEngine engine;
    testsupport::Gate gate;
    gate.close();
    std::vector<int> order;
    std::mutex orderMutex;
    const auto job = [&](int id) {
        return [&, id] {
            const std::lock_guard lock(orderMutex);
            order.push_back(id);
        };
    };
    auto blocker = engine.run(PdfEngine::Priority::interactive, [&] { gate.pass(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.held(); }));
    auto b1 = engine.run(PdfEngine::Priority::background, job(1));
    auto i2 = engine.run(PdfEngine::Priority::interactive, job(2));
    auto b3 = engine.run(PdfEngine::Priority::background, job(3));
    auto i4 = engine.run(PdfEngine::Priority::interactive, job(4));
    gate.open();
    awaitTask(std::move(blocker));
    awaitTask(std::move(b1));
    awaitTask(std::move(i2));
    awaitTask(std::move(b3));
    awaitTask(std::move(i4));

    EXPECT_EQ(order, (std::vector<int> {2, 4, 1, 3}));
}

TEST(PdfEngine, ReportsBytesThatAreNoPdf)
{
    PdfEngine engine;
    try {
        awaitTask(engine.readText(QByteArrayLiteral("kein PDF")));
        ADD_FAILURE() << "read";
    } catch (const PdfFormError &error) {
        EXPECT_TRUE(error.message().startsWith(u"The PDF could not be opened"_s)) << error.message().toStdString();
    }
    const PdfDocumentText text = awaitTask(engine.readText(testsupport::plainPdf({u"Ä"_s}), PdfEngine::Priority::background));
    EXPECT_EQ(text.pages, QStringList {u"Ä"_s}) << "the engine still works after a failure";
}

} // namespace
