/*
 * Runs the document store end to end: files written to a temporary folder go through importPaths,
 * which reads them, sorts them into PDFs, images and texts, and returns one error line for each
 * file it could not take. Accepted documents join the conversation's list and, unless told
 * otherwise, the pending list for the next message; the tests follow both lists, the changed
 * signal and the text a document contributes to a prompt. A gate that blocks the PDF engine
 * freezes an import halfway, which makes clearing and overlapping imports repeatable.
 */
#include "core/assistant/agent/agent_document_store.h"

#include "channels/binary_messenger.h"
#include "core/pdf/pdf_engine.h"
#include "core/pdf/pdf_form_document.h"
#include "core/pdf/pdf_form_service.h"
#include "core/platform/desktop_integration_service.h"
#include "core/platform/host_messenger_binding.h"
#include "core/platform/i18n_service.h"
#include "foundation/app_paths.h"
#include "foundation/json_text.h"
#include "foundation/user_error.h"

#include "support/await_task.h"
#include "support/gate.h"
#include "support/qt_printers.h"
#include "support/test_pdf_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

// Eight bytes. The hex escape ends before the P because P is not a hex digit, so no separator is
// needed.
const QByteArray pngSignature = QByteArrayLiteral("\x89PNG\r\n\x1a\n");
const QByteArray jpegSignature = QByteArrayLiteral("\xff\xd8\xff");

QStringList idsOf(const QList<AgentDocument> &documents)
{
    QStringList ids;
    for (const AgentDocument &document : documents)
        ids.append(document.id);
    return ids;
}

// The store over the real form service and the desktop's file reader, on files in a folder of
// its own.
class AgentDocumentStoreTest : public ::testing::Test {
protected:
    // Declaration order matters: members further down are built from those above them, and
    // destruction runs backwards, so the store goes before the form service and the file reader it
    // uses.
    QTemporaryDir folder;
    PdfEngine engine;
    PdfFormService forms {engine};
    halvix::BinaryMessenger messenger;
    HostMessengerBinding host {&messenger};
    I18nService texts {AppPaths::assetsDir()};
    DesktopIntegrationService desktop {folder.path(), host, texts, [](const QUrl &) { return false; }, {},
        &DesktopIntegrationService::sleep};
    AgentDocumentStore store {forms, [this](QString path) { return desktop.readImportedFile(std::move(path)); }};

    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder.filePath(name);
        testsupport::writeTestFile(path, bytes);
        return path;
    }

    QString link(const QString &name, const QString &target)
    {
        // QFile::link takes the existing file first and the new link's name second, the reverse of
        // this helper's own parameters.
        const QString path = folder.filePath(name);
        EXPECT_TRUE(QFile::link(target, path)) << path.toStdString();
        return path;
    }

    QStringList import(const QStringList &paths, bool addToPending = true)
    {
        // Waits for the whole import and hands back its error lines, so an empty list means that
        // no path was reported. An exception from the import comes out here as well.
        return awaitTask(store.importPaths(paths, addToPending));
    }

    // Holds the PDF engine until the gate opens: a PDF import waits in its reading meanwhile.
    QCoro::Task<> holdPdfEngine(testsupport::Gate &gate)
    {
        // The gate is closed before the job is queued, or the job could run straight through.
        // Returning only once the job is held guarantees that a later import finds the engine
        // busy. The caller must open the gate before awaiting the returned task, and the gate must
        // outlive it because the job holds a reference.
        gate.close();
        QCoro::Task<> holding = engine.run(PdfEngine::Priority::interactive, [&gate] { gate.pass(); });
        EXPECT_TRUE(QTest::qWaitFor([&gate] { return gate.held(); }));
        return holding;
    }
};

TEST_F(AgentDocumentStoreTest, AFileAttachedAgainOrThroughALinkIsOneDocument)
{
    const QStringList kinds[] {
        {u"Befund.pdf"_s, u"Befund"_s},
        {u"Foto.png"_s, u"Foto"_s},
        {u"Notiz.txt"_s, u"Notiz"_s},
    };
    const QByteArray contents[] {testsupport::plainPdf({u"Befund"_s}), pngSignature + "Bilddaten", "Hallo Welt"};
    QStringList ids;
    for (int i = 0; i < 3; ++i) {
        const QString path = file(kinds[i][0], contents[i]);
        const QString through = link(u"Verweis-"_s + kinds[i][0], path);
        // The same file arrives three times: twice in one list, then through a link. A repeat is
        // not an error, and last() still yields the single document made from the first.
        EXPECT_EQ(import({path, path}), QStringList());
        EXPECT_EQ(import({through}), QStringList());
        const AgentDocument document = store.documents().last();
        EXPECT_EQ(document.title, kinds[i][1]);
        // The temporary folder may itself lie behind a link, so the expected path has to be
        // resolved too.
        EXPECT_EQ(document.path, QFileInfo(path).canonicalFilePath());
        ids.append(document.id);
    }

    EXPECT_EQ(idsOf(store.documents()), ids);
    EXPECT_EQ(idsOf(store.pending()), ids);
    ASSERT_EQ(store.pdfs().size(), 1);
    EXPECT_EQ(store.pdfs().first()->documentId(), ids.first()) << "a PDF is known by its form's id";
    EXPECT_FALSE(store.isImporting());
}

TEST_F(AgentDocumentStoreTest, ImagesAreKnownByTheirFirstBytesNotTheirName)
{
    // The last member serves both outcomes: a value starting with image/ is the type of an
    // accepted file, and anything else is the complete error line expected for a refused one.
    struct Case {
        QString name;
        QByteArray bytes;
        QString mimeTypeOrError;
    };
    // Foto.jpeg starts with the JPEG bytes and has the PNG ones behind them, so only the beginning
    // may decide and it becomes image/jpeg. The two nur-kopf files end right after their signature
    // and are refused: a signature alone is not an image.
    const QList<Case> cases {
        {u"Aufnahme.JPG"_s, pngSignature + "x", u"image/png"_s},
        {u"Scan.png"_s, jpegSignature + "x", u"image/jpeg"_s},
        {u"Foto.jpeg"_s, jpegSignature + pngSignature, u"image/jpeg"_s},
        {u"nur-kopf.png"_s, pngSignature, u"nur-kopf.png: Keine gültige PNG- oder JPEG-Bilddatei"_s},
        {u"nur-kopf.jpg"_s, jpegSignature, u"nur-kopf.jpg: Keine gültige PNG- oder JPEG-Bilddatei"_s},
        {u"Bild.png"_s, QByteArrayLiteral("GIF89a......"), u"Bild.png: Keine gültige PNG- oder JPEG-Bilddatei"_s},
        {u"leer.jpg"_s, QByteArray(), u"leer.jpg: Keine gültige PNG- oder JPEG-Bilddatei"_s},
    };
    for (const Case &c : cases) {
        const QStringList errors = import({file(c.name, c.bytes)});
        if (c.mimeTypeOrError.startsWith(u"image/"_s)) {
            EXPECT_EQ(errors, QStringList()) << c.name.toStdString();
            const AgentDocument document = store.documents().last();
            EXPECT_EQ(document.mimeType, c.mimeTypeOrError) << c.name.toStdString();
            EXPECT_EQ(document.imageBytes, c.bytes) << c.name.toStdString();
            EXPECT_EQ(document.text, QString());
            EXPECT_EQ(document.title, QFileInfo(c.name).completeBaseName());
        } else {
            EXPECT_EQ(errors, QStringList {c.mimeTypeOrError});
        }
    }
    // Three of the seven cases are accepted; the refused ones must leave no document behind.
    EXPECT_EQ(store.documents().size(), 3);
}

TEST_F(AgentDocumentStoreTest, ImagesUpTo20MiBAreTaken)
{
    // The limit is inclusive: a file of exactly this size passes, one byte more is refused.
    const qint64 limit = AgentDocumentStore::maxImageBytes;
    // The signatures, made long by the file system's zeros rather than written bytes.
    const QString fits = file(u"passt.png"_s, pngSignature);
    ASSERT_TRUE(QFile::resize(fits, limit));
    const QString tooLarge = file(u"zu-gross.jpg"_s, jpegSignature);
    ASSERT_TRUE(QFile::resize(tooLarge, limit + 1));

    // The refused file comes first, so the test also shows that the import goes on after it.
    EXPECT_EQ(import({tooLarge, fits}), QStringList {u"zu-gross.jpg: Das Bild ist größer als 20 MB"_s});
    ASSERT_EQ(store.documents().size(), 1);
    EXPECT_EQ(store.documents().first().imageBytes->size(), limit);
}

TEST_F(AgentDocumentStoreTest, AFileThatCannotBeImportedIsReportedAndTheOthersStillCome)
{
    const QString empty = file(u"leer.txt"_s, QByteArray());
    // Not empty, but only whitespace, which must be reported just like a file of zero bytes.
    const QString blank = file(u"Leerzeilen.md"_s, "\n  \n");
    const QString missing = folder.filePath(u"fehlt.pdf"_s);
    const QString notPdf = file(u"kaputt.pdf"_s, "kein PDF");
    const QString note = file(u"Brief.txt"_s, "Sehr geehrte Frau Müller");
    QFile large(folder.filePath(u"riesig.pdf"_s));
    // One byte over the PDF limit. Resizing sets the length without writing 25 MB of content from
    // the test.
    ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(PdfFormService::maxPdfBytes + 1));
    large.close();

    const QStringList errors = import({empty, blank, missing, notPdf, large.fileName(), note});

    // Six paths give five errors, because the note succeeds. Errors keep the order of the paths,
    // which is what makes the indexes below meaningful.
    ASSERT_EQ(errors.size(), 5) << errors.join(u'\n').toStdString();
    EXPECT_EQ(errors[0], u"leer.txt: The file contains no text"_s);
    EXPECT_EQ(errors[1], u"Leerzeilen.md: The file contains no text"_s);
    EXPECT_EQ(errors[2], u"fehlt.pdf: Datei nicht gefunden"_s);
    // Only the file name prefix is pinned; the reason after it is left open.
    EXPECT_TRUE(errors[3].startsWith(u"kaputt.pdf: "_s)) << errors[3].toStdString();
    EXPECT_EQ(errors[4], u"riesig.pdf: PDF exceeds 25 MB"_s);
    ASSERT_EQ(store.documents().size(), 1);
    const AgentDocument letter = store.documents().first();
    EXPECT_EQ(letter.title, u"Brief"_s);
    EXPECT_EQ(letter.text, u"Sehr geehrte Frau Müller"_s);
    EXPECT_EQ(idsOf(store.pending()), QStringList {letter.id});
}

TEST_F(AgentDocumentStoreTest, ClearDuringAnImportKeepsNothingAndReportsNothingMore)
{
    // The PDF comes first so that the import stops there. The missing and the empty file behind it
    // would each add an error if the import still reported them after the clear.
    const QStringList paths {file(u"Erster.pdf"_s, testsupport::sampleFormPdf()), folder.filePath(u"fehlt.png"_s),
        file(u"leer.txt"_s, QByteArray())};
    testsupport::Gate gate;
    QCoro::Task<> holding = holdPdfEngine(gate);
    // Set up before the import starts, so that the notification for its start is counted.
    QSignalSpy changes(&store, &AgentDocumentStore::changed);

    QCoro::Task<QStringList> importing = store.importPaths(paths);
    // A QCoro task runs at once up to its first suspension, so the import is already under way
    // before anything awaits it.
    EXPECT_TRUE(store.isImporting());
    store.clear();
    gate.open();
    awaitTask(std::move(holding));

    EXPECT_EQ(awaitTask(std::move(importing)), QStringList());
    EXPECT_TRUE(store.documents().isEmpty());
    EXPECT_TRUE(store.pending().isEmpty());
    EXPECT_TRUE(store.pdfs().isEmpty());
    EXPECT_FALSE(store.isImporting());
    EXPECT_EQ(changes.size(), 3) << "the import's start, the clear and the import's end";

    EXPECT_EQ(import({paths.first()}), QStringList()) << "the store takes the file again afterwards";
    EXPECT_EQ(store.pdfs().size(), 1);
}

TEST_F(AgentDocumentStoreTest, ASecondImportWhileOneRunsIsRefusedAndChangesNothing)
{
    const QString first = file(u"Antrag.pdf"_s, testsupport::sampleFormPdf());
    const QString second = file(u"Notiz.txt"_s, "Notiz");
    testsupport::Gate gate;
    QCoro::Task<> holding = holdPdfEngine(gate);
    QCoro::Task<QStringList> importing = store.importPaths({first});

    // The refusal is a thrown UserError rather than an error line, and awaiting the task rethrows
    // it here.
    try {
        import({second});
        ADD_FAILURE() << "a second import ran";
    } catch (const UserError &error) {
        EXPECT_EQ(error.message(), u"A document import is already running"_s);
    }
    EXPECT_TRUE(store.isImporting()) << "the refusal does not end the running import";
    EXPECT_TRUE(store.documents().isEmpty());

    // The order is fixed: until the gate opens, the held job cannot finish, and the import waiting
    // behind it cannot either.
    gate.open();
    awaitTask(std::move(holding));
    EXPECT_EQ(awaitTask(std::move(importing)), QStringList());
    EXPECT_EQ(store.documents().size(), 1);
    EXPECT_EQ(store.documents().first().title, u"Antrag"_s);
}

TEST_F(AgentDocumentStoreTest, PendingDocumentsComeAndGoWhileTheDocumentsStay)
{
    const QString form = file(u"Antrag.pdf"_s, testsupport::sampleFormPdf());
    const QString note = file(u"Notiz.txt"_s, "Notiz");
    const QString photo = file(u"Foto.png"_s, pngSignature + "Bild");
    ASSERT_EQ(import({form, note}), QStringList());
    ASSERT_EQ(import({photo}, false), QStringList());
    const QList<AgentDocument> all = store.documents();
    ASSERT_EQ(all.size(), 3);
    // The extra parentheses are for the preprocessor, which would otherwise split the macro's
    // argument at the comma inside the braces.
    EXPECT_EQ(idsOf(store.pending()), (QStringList {all[0].id, all[1].id})) << "an import without pending stays out";
    QSignalSpy changes(&store, &AgentDocumentStore::changed);

    // With false the document leaves only the pending list; with true, as further down, it leaves
    // the store as well.
    store.removePending(all[0].id, false);
    EXPECT_EQ(idsOf(store.pending()), QStringList {all[1].id});
    EXPECT_EQ(store.documents().size(), 3) << "taken off the message, kept in the conversation";
    EXPECT_EQ(store.pdfs().size(), 1);

    try {
        store.restorePending({all[2]});
        ADD_FAILURE() << "restored over pending documents";
    } catch (const UserError &error) {
        EXPECT_EQ(error.message(), u"New attachments are already pending"_s);
    }
    EXPECT_EQ(idsOf(store.pending()), QStringList {all[1].id});

    store.clearPending();
    EXPECT_TRUE(store.pending().isEmpty());
    EXPECT_EQ(store.documents().size(), 3);

    // Nothing is pending any more at this point, yet the call still removes the document from the
    // store.
    store.removePending(all[1].id, true);
    // Traced through: all[2] is taken, all[1] was just removed and is skipped, all[0] is taken,
    // and the second all[2] is a duplicate. The result follows the order of the argument, while
    // documents() keeps the order of import.
    store.restorePending({all[2], all[1], all[0], all[2]});
    EXPECT_EQ(idsOf(store.pending()), (QStringList {all[2].id, all[0].id})) << "only documents still in the store";
    EXPECT_EQ(idsOf(store.documents()), (QStringList {all[0].id, all[2].id}));
    // The four are removePending, clearPending, the removePending that also drops the document,
    // and the successful restorePending.
    EXPECT_EQ(changes.size(), 4) << "every change notifies, the refused restore does not";
}

TEST_F(AgentDocumentStoreTest, ADocumentLeavingTheStoreReleasesItsForm)
{
    ASSERT_EQ(import({file(u"Antrag.pdf"_s, testsupport::sampleFormPdf())}), QStringList());
    // A copy that shares the form, which keeps the form alive after the store has let go of it.
    const AgentDocument kept = store.documents().first();
    int formChanges = 0;
    // The store is named as the receiver, so cutting the form's connections to the store silences
    // this lambda too. A counter that stays at 1 is how the release becomes visible.
    QObject::connect(kept.form.get(), &PdfFormDocument::changed, &store, [&formChanges] { ++formChanges; });
    kept.form->setValue(kept.form->fields().front(), PdfTextValue {u"Erika"_s});
    ASSERT_EQ(formChanges, 1);

    store.removePending(kept.id, true);
    EXPECT_TRUE(store.documents().isEmpty());
    kept.form->setValue(kept.form->fields().front(), PdfTextValue {u"Max"_s});
    EXPECT_EQ(formChanges, 1) << "nobody listens to a released form";
    EXPECT_EQ(kept.form->text(), kept.text) << "whoever still holds the form can read it";
}

TEST_F(AgentDocumentStoreTest, EachKindOfDocumentStandsForItselfInPromptAndMessage)
{
    const QString form = file(u"Antrag.pdf"_s, testsupport::sampleFormPdf());
    const QString note = file(u"Notiz.txt"_s, "Erste Zeile\nZweite Zeile");
    const QString photo = file(u"Foto.JPG"_s, pngSignature + "Bild");
    ASSERT_EQ(import({form, note, photo}), QStringList());
    const QList<AgentDocument> all = store.documents();
    const AgentDocument &pdf = all[0];
    // Set after the import, so the prompt must read the form's values when it is asked for and not
    // a copy taken at import.
    pdf.form->setValue(pdf.form->fields().front(), PdfTextValue {u"Erika Müller"_s});

    EXPECT_EQ(all[1].promptContent(), u"Datei: Notiz\nErste Zeile\nZweite Zeile"_s);
    EXPECT_EQ(all[2].promptContent(), u"Bild: Foto (als Bild beigefügt)"_s);

    const QString prompt = pdf.promptContent();
    ASSERT_TRUE(prompt.startsWith(u"Datei: Antrag\n{"_s)) << prompt.toStdString();
    // The first line is the heading; everything after its line break has to parse as one JSON
    // object.
    const JsonText::Json content = JsonText::parse(prompt.sliced(prompt.indexOf(u'\n') + 1).toUtf8());
    ASSERT_TRUE(content.is_object());
    std::vector<std::string> keys;
    for (const auto &[key, value] : content.items())
        keys.push_back(key);
    // The comparison includes the order of the keys. Sorted alphabetically, fields would come
    // before fileName and text.
    EXPECT_EQ(keys, (std::vector<std::string> {"documentId", "fileName", "text", "fields"}));
    EXPECT_EQ(content["documentId"], JsonText::utf8(pdf.id));
    EXPECT_EQ(content["fileName"], "Antrag.pdf");
    EXPECT_EQ(content["text"], JsonText::utf8(pdf.form->text()));
    const std::vector<PdfFormFieldData> &fields = pdf.form->fields();
    ASSERT_EQ(content["fields"].size(), fields.size()) << "read-only fields included";
    for (size_t i = 0; i < fields.size(); ++i) {
        JsonText::Json expected = fields[i].describe(pdf.form->valueOf(fields[i]));
        expected["readOnly"] = fields[i].readOnly;
        EXPECT_EQ(content["fields"][i], expected) << fields[i].name.toStdString();
    }
    EXPECT_EQ(content["fields"][0]["value"], "Erika Müller") << "the pending value, not the file's";

    // Members not set here keep their defaults, so comparing whole objects also catches metadata
    // that fills in something unexpected. A text note has no MIME type, hence the nullopt below.
    const auto attachment = [](const AgentDocument &document, std::optional<QString> mimeType) {
        ReasoningAttachment expected;
        expected.id = document.id;
        expected.title = document.title;
        expected.mimeType = std::move(mimeType);
        expected.sourcePath = document.path;
        return expected;
    };
    EXPECT_EQ(pdf.metadata(), attachment(pdf, u"application/pdf"_s));
    EXPECT_EQ(all[1].metadata(), attachment(all[1], std::nullopt));
    EXPECT_EQ(all[2].metadata(), attachment(all[2], u"image/png"_s));
    EXPECT_EQ(all[2].metadata().sourcePath, QFileInfo(photo).canonicalFilePath());
}

} // namespace
