/*
 * Checks a dialog for filling PDF forms against real form documents, with a fake language model
 * server, a recorded PDF opener and a scripted save picker around it. The fixture writes two PDFs
 * to a temporary folder and opens them; a test then builds a dialog over them, drives it through
 * named widgets or its own methods, and reads the result back from the documents, the labels and
 * the saved file. Dialog and test share the same document objects, so an edit in one is seen by
 * the other. The parameterized tests at the end use the real save dialog instead and run once for
 * each way a dialog can end.
 */
#include "ui/pdf/pdf_forms_dialog.h"

#include "core/assistant/language_model/reasoning_service.h"
#include "core/pdf/external_pdf_viewer_service.h"
#include "core/pdf/pdf_form_service.h"
#include "core/platform/desktop_integration_service.h"
#include "core/platform/i18n_service.h"
#include "foundation/app_paths.h"
#include "ui/assistant/ai_agent_adapters.h"
#include "ui/pdf/pdf_form_field_editor.h"
#include "ui/widgets/save_file_picker.h"
#include "ui/widgets/widgets.h"

#include "support/await_task.h"
#include "support/qt_printers.h"
#include "support/servers/fake_ollama_server.h"
#include "support/test_pdf_builder.h"
#include "ui/answered_save_picker.h"
#include "ui/real_dialogs.h"
#include "ui/wheel_notch.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;
using testsupport::FakeOllamaServer;

namespace {

// Looks through all descendants for both the object name and the type T, and throws instead of
// returning null. Callers can therefore use the result at once, and a missing or renamed widget
// fails the test with its name rather than with a crash.
template <typename T = QWidget>
T *find(const QWidget &root, const QString &name)
{
    T *widget = root.findChild<T *>(name);
    if (!widget)
        throw std::runtime_error("no widget " + name.toStdString());
    return widget;
}

// Members are built from top to bottom, and later ones hold references to earlier ones, for
// example forms to engine and viewer to noHost. Keep that order when adding a service.
class PdfFormsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The address can be set this late because reasoning asks its settings function for
        // reasoningSettings instead of receiving them in its constructor.
        reasoningSettings.ollamaBaseUrl = server.baseUrl();
        // The order matters: Anamnese.pdf becomes documents[0] and Antrag.pdf documents[1]. Both
        // have the same content and so the same fields, which leaves the document id to tell their
        // editors apart.
        for (const QString &name : {u"Anamnese.pdf"_s, u"Antrag.pdf"_s}) {
            const QString path = folder.filePath(name);
            testsupport::writeTestFile(path, testsupport::sampleFormPdf());
            documents.push_back(awaitTask(forms.openFile(path)));
        }
    }

    // The dialog gets plain pointers while the fixture keeps ownership, so a dialog must be gone
    // before documents is. The tests ensure this by holding it in a local variable. Without
    // arguments there is no preferred document and no instruction.
    std::unique_ptr<PdfFormsDialog> makeDialog(std::optional<QString> initialId = std::nullopt, QString instruction = {})
    {
        QList<PdfFormDocument *> pdfs;
        for (const auto &document : documents)
            pdfs.append(document.get());
        return std::make_unique<PdfFormsDialog>(
            PdfFormsDialogServices {i18n, forms, reasoning, viewer, desktop, save.picker}, pdfs, u"Kontext"_s,
            QList<ReasoningMessage> {}, initialId, instruction);
    }

    // Editors are found by an object name made of document id, field index and revision, such as
    // "<id>:field_0:1". The revision starts at 0 and is 1 after one reset or one applied fill, so
    // asking for 1 also proves that the editors were rebuilt.
    PdfFormFieldEditor *editor(const PdfFormsDialog &dialog, const PdfFormDocument &document, int index, int revision = 0)
    {
        return find<PdfFormFieldEditor>(dialog, document.documentId() + u":field_"_s + QString::number(index) + u':' + QString::number(revision));
    }

    // Reduces the recorded URLs to file names, because the temporary folder has a different path
    // in each run. Order and repetitions are kept.
    QStringList openedFiles() const
    {
        QStringList files;
        for (const QUrl &url : opened)
            files << QFileInfo(url.toLocalFile()).fileName();
        return files;
    }

    QTemporaryDir folder;
    I18nService i18n {AppPaths::assetsDir()};
    PdfEngine engine;
    PdfFormService forms {engine};
    FakeOllamaServer server;
    ReasoningSettings reasoningSettings;
    ReasoningService reasoning {i18n, ReasoningService::Dependencies {.client = {.settings = [this] { return reasoningSettings; }}}};
    QList<QUrl> opened;
    // What the fake PDF opener reports back; tests change it while a dialog is open, since the
    // opener reads it on every call.
    bool pdfProgramInstalled = true;
    HostMessengerBinding noHost;
    // The URL is recorded before the outcome is returned, so failed attempts count in opened too.
    ExternalPdfViewerService viewer {noHost, [this](const QUrl &url) {
                                         opened << url;
                                         return pdfProgramInstalled;
                                     }};
    // The last argument stands in for waiting: the coroutine finishes at once, so a delay
    // requested through it costs the test no time.
    DesktopIntegrationService desktop {folder.path(), noHost, i18n, [](const QUrl &) { return true; }, {},
        [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; }};
    // Scripted by the tests: answer is what the picker returns, with an empty optional for a
    // cancelled dialog, and starts collects the paths it was asked to begin at.
    agenttest::AnsweredSavePicker save;
    // Declared last so that the documents are destroyed first, while the form service and the
    // engine still exist.
    std::vector<std::unique_ptr<PdfFormDocument>> documents;
};

// Four openings are expected: Anamnese when the dialog is shown, Antrag when it is first selected,
// and Antrag twice more for the two clicks. Going back to a PDF that was already opened adds none,
// but the button opens it again each time.
TEST_F(PdfFormsDialogTest, StartsWithTheFirstPdfForAnUnknownIdAndOpensEachPdfOnce)
{
    const auto dialog = makeDialog(u"unbekannt"_s);
    EXPECT_EQ(dialog->selected(), documents[0].get());
    dialog->show();
    // The first opening happens some time after show(), so the test waits for it before selecting
    // another PDF; otherwise the recorded order would not be settled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 1; }));
    EXPECT_EQ(find<QLabel>(*dialog, u"pdf-forms-fields"_s)->text(), u"11 Felder auf 2 Seiten"_s);

    dialog->select(documents[1]->documentId());
    dialog->select(documents[0]->documentId());
    dialog->select(documents[1]->documentId());
    find<QPushButton>(*dialog, u"pdf-forms-open-original"_s)->click();
    find<QPushButton>(*dialog, u"pdf-forms-open-original"_s)->click();

    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 4; }));
    EXPECT_EQ(openedFiles(), (QStringList {u"Anamnese.pdf"_s, u"Antrag.pdf"_s, u"Antrag.pdf"_s, u"Antrag.pdf"_s}));
    const auto known = makeDialog(documents[1]->documentId());
    EXPECT_EQ(known->selected(), documents[1].get());
}

// Without a program for PDF files the dialog says so and what to do; a later try opens it.
TEST_F(PdfFormsDialogTest, WithoutAPdfProgramOpeningSaysSo)
{
    // Must be set before the dialog is shown, because showing it already tries to open the first
    // PDF.
    pdfProgramInstalled = false;
    const auto dialog = makeDialog(std::nullopt);
    dialog->show();
    const auto *error = find<QLabel>(*dialog, u"pdf-forms-error"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }));
    EXPECT_EQ(error->text(), u"Das PDF kann nicht angezeigt werden: Auf diesem Rechner ist kein Programm für PDF-Dateien "
                             u"installiert oder als Standard festgelegt. Installieren Sie z. B. Evince oder Okular. "
                             u"Ausfüllen und Speichern funktionieren auch ohne."_s);

    pdfProgramInstalled = true;
    find<QPushButton>(*dialog, u"pdf-forms-open-original"_s)->click();
    // Two, because the failed attempt at showing was recorded as well; the second entry comes from
    // the click.
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.size() == 2; }));
}

// Covers both guards on a text field: the input widget cuts off what is typed too long, and the
// document refuses a value that is too long however it arrives. The refusal locks both actions
// until a reset.
TEST_F(PdfFormsDialogTest, EditorsChangeTheDocumentAndARefusedValueBlocksFillAndSaveUntilReset)
{
    const auto dialog = makeDialog(std::nullopt, u"Bitte ausfüllen"_s);
    PdfFormDocument &document = *documents[0];
    auto *name = editor(*dialog, document, 0)->findChild<QLineEdit *>();
    ASSERT_NE(name, nullptr);
    name->clear();
    // Types 26 letters into a field that takes 20, so the text ends at "t", the twentieth letter.
    QTest::keyClicks(name, u"Abcdefghijklmnopqrstuvwxyz"_s);
    EXPECT_EQ(document.valueOf(document.fields()[0]), PdfFieldValue {PdfTextValue {u"Abcdefghijklmnopqrst"_s}})
        << "the input stops at the field's maximum length";
    EXPECT_TRUE(name->hasFocus() || !dialog->isVisible());

    // Sends the signal directly, because the line edit would never let 21 characters through. One
    // character over the limit is enough to be refused.
    Q_EMIT editor(*dialog, document, 0)->edited(PdfTextValue {QString(21, u'x')});

    const QList<QLabel *> labels = editor(*dialog, document, 0)->findChildren<QLabel *>();
    // Asks isHidden() and not isVisible(), since the dialog is not shown here and isVisible() is
    // false for children of a window that is not shown.
    EXPECT_TRUE(std::any_of(labels.cbegin(), labels.cend(), [](QLabel *label) {
        return label->text() == u"FormatException: Name: maximum length is 20"_s && !label->isHidden();
    }));
    EXPECT_FALSE(find<QPushButton>(*dialog, u"pdf-forms-fill"_s)->isEnabled());
    EXPECT_FALSE(find<QPushButton>(*dialog, u"pdf-forms-save"_s)->isEnabled());
    // The refused value has not replaced the last accepted one.
    EXPECT_EQ(document.valueOf(document.fields()[0]), PdfFieldValue {PdfTextValue {u"Abcdefghijklmnopqrst"_s}});

    dialog->resetSelected();

    EXPECT_TRUE(document.changes().isEmpty());
    EXPECT_TRUE(find<QPushButton>(*dialog, u"pdf-forms-fill"_s)->isEnabled());
    EXPECT_TRUE(find<QPushButton>(*dialog, u"pdf-forms-save"_s)->isEnabled());
    // The reset brings back "Erika", the value stored in the PDF, in an editor with revision 1.
    EXPECT_EQ(editor(*dialog, document, 0, 1)->findChild<QLineEdit *>()->text(), u"Erika"_s) << "fresh editors";
}

TEST_F(PdfFormsDialogTest, ChoiceListsOfferNoChoiceTheOptionsAndAnUnknownStoredValue)
{
    // The value is stored before the dialog is built and matches none of the field's options, GKV
    // and PKV. The list must still offer it, or the dialog could not show what the document holds.
    PdfFieldChanges values;
    values.set(5, PdfTextValue {u"Selbstzahler"_s});
    documents[0]->applyValues(values);
    const auto dialog = makeDialog();
    auto *choice = editor(*dialog, *documents[0], 5)->findChild<QComboBox *>();
    ASSERT_NE(choice, nullptr);

    QStringList items;
    for (int i = 0; i < choice->count(); ++i)
        items << choice->itemText(i) + u'=' + choice->itemData(i).toString();
    // The empty choice comes first, then the options as label and stored value, and last the
    // unknown value, which serves as its own label.
    EXPECT_EQ(items, (QStringList {u"Keine Auswahl="_s, u"Gesetzlich=GKV"_s, u"Privat=PKV"_s, u"Selbstzahler=Selbstzahler"_s}));
    EXPECT_EQ(choice->currentText(), u"Selbstzahler"_s);

    choice->setCurrentIndex(2);
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex(), so
    // the test emits it by hand. Index 2 is "Privat", which is stored as "PKV".
    Q_EMIT choice->activated(2);
    EXPECT_EQ(documents[0]->valueOf(documents[0]->fields()[5]), PdfFieldValue {PdfTextValue {u"PKV"_s}});
    // A repeated value gives one entry: "a" keeps its first place but takes the later label, "A2".
    EXPECT_EQ(PdfFormFieldEditor::choiceEntries({{u"a"_s, u"A1"_s}, {u"b"_s, u"B"_s}, {u"a"_s, u"A2"_s}}),
        (QList<QPair<QString, QString>> {{u"a"_s, u"A2"_s}, {u"b"_s, u"B"_s}}));
}

TEST_F(PdfFormsDialogTest, TheWheelOverAFormFieldScrollsTheFormUntilTheFieldHasTheFocus)
{
    installWheelFocusGuard();
    const auto dialog = makeDialog();
    // Small enough that the form does not fit and gets a scroll range; the assertion on the
    // maximum below checks this.
    dialog->resize(720, 420);
    dialog->show();
    // A widget can only have the keyboard focus in the active window, which the second half of the
    // test relies on.
    QApplication::setActiveWindow(dialog.get());
    auto *choice = editor(*dialog, *documents[0], 5)->findChild<QComboBox *>();
    ASSERT_NE(choice, nullptr);
    QScrollArea *form = uitest::scrollAreaAround(choice);
    ASSERT_NE(form, nullptr);
    // Lets the layout run, because the scroll bar's range is not known before that.
    QCoreApplication::processEvents();
    ASSERT_GT(form->verticalScrollBar()->maximum(), 0) << "the form must be able to scroll";
    form->ensureWidgetVisible(choice);
    const PdfFieldValue stored = documents[0]->valueOf(documents[0]->fields()[5]);
    const int scrolled = form->verticalScrollBar()->value();

    // Picks the direction that still has room: down by default, up when the form already stands at
    // its end. Otherwise an unmoved scroll bar could simply mean that there was nowhere to go.
    uitest::wheelNotch(choice, scrolled < form->verticalScrollBar()->maximum() ? -1 : 1);
    EXPECT_EQ(documents[0]->valueOf(documents[0]->fields()[5]), stored);
    EXPECT_NE(form->verticalScrollBar()->value(), scrolled) << "the form scrolls instead";

    choice->setFocus();
    uitest::wheelNotch(choice, -1);
    EXPECT_NE(documents[0]->valueOf(documents[0]->fields()[5]), stored) << "with the focus the field takes the wheel";
}

// In a QDialog the Return key normally presses the default button, which could close the dialog or
// start an action while someone is still typing.
TEST_F(PdfFormsDialogTest, ReturnInAFormFieldKeepsTheDialogOpen)
{
    const auto dialog = makeDialog();
    dialog->show();
    QApplication::setActiveWindow(dialog.get());
    auto *text = editor(*dialog, *documents[0], 0)->findChild<QLineEdit *>();
    ASSERT_NE(text, nullptr);
    text->setFocus();
    QTest::keyClicks(text, u"Muster"_s);
    QTest::keyClick(text, Qt::Key_Return);
    // Handles pending events first, so that a close still waiting in the queue would show up in
    // the check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), u"PDF-Formulare"_s);
}

TEST_F(PdfFormsDialogTest, FillAppliesTheModelsValuesToEveryPdfAndCountsThem)
{
    // An instruction of spaces only counts as empty: fill() ends with an error text and sends no
    // request to the model.
    const auto dialog = makeDialog(std::nullopt, u"   "_s);
    awaitTask(dialog->fill());
    EXPECT_EQ(find<QLabel>(*dialog, u"pdf-forms-error"_s)->text(), u"Bitte eine Anweisung zum Ausfüllen eingeben."_s);
    EXPECT_TRUE(server.requests(u"/api/chat"_s).isEmpty());

    find<QPlainTextEdit>(*dialog, u"pdf-forms-instruction"_s)->setPlainText(u"Name eintragen"_s);
    // The answer has to be queued before fill() asks for it. It names the second PDF first, so the
    // values must be matched by document id and not by position. Two values for one PDF and one
    // for the other make the 3 in the message.
    server.enqueue(u"/api/chat"_s,
        FakeOllamaServer::chatAnswer(u"{\"documents\":[{\"id\":\""_s + documents[1]->documentId()
            + u"\",\"fields\":{\"field_0\":\"Anna\",\"field_3\":true}},{\"id\":\""_s + documents[0]->documentId()
            + u"\",\"fields\":{\"field_0\":\"Ben\"}}]}"_s));
    awaitTask(dialog->fill());

    EXPECT_EQ(find<QLabel>(*dialog, u"pdf-forms-message"_s)->text(), u"3 Werte vorgeschlagen. Bitte prüfen."_s);
    EXPECT_EQ(find<QLabel>(*dialog, u"pdf-forms-error"_s)->text(), QString());
    EXPECT_EQ(documents[0]->valueOf(documents[0]->fields()[0]), PdfFieldValue {PdfTextValue {u"Ben"_s}});
    EXPECT_EQ(documents[1]->valueOf(documents[1]->fields()[3]), PdfFieldValue {PdfCheckValue {true}});
    // Revision 1 after two calls of fill(): the one with the blank instruction did not rebuild the
    // editors, the one that applied values did.
    EXPECT_EQ(editor(*dialog, *documents[0], 0, 1)->findChild<QLineEdit *>()->text(), u"Ben"_s);

    // An answer without documents is not an error; it gets a message of its own and leaves the
    // dialog ready for use.
    server.enqueue(u"/api/chat"_s, FakeOllamaServer::chatAnswer(u"{\"documents\":[]}"_s));
    awaitTask(dialog->fill());
    EXPECT_EQ(find<QLabel>(*dialog, u"pdf-forms-message"_s)->text(), u"Das Sprachmodell hat keine Werte vorgeschlagen."_s);
    EXPECT_FALSE(dialog->isBusy());
}

TEST_F(PdfFormsDialogTest, SaveCopyAsksWhereAndReportsInGerman)
{
    const auto dialog = makeDialog();
    documents[0]->setValue(documents[0]->fields()[0], PdfTextValue {u"Gespeichert"_s});
    // Both helpers look up the label on each call, so they give the text after the latest step.
    const auto error = [&] { return find<QLabel>(*dialog, u"pdf-forms-error"_s)->text(); };
    const auto message = [&] { return find<QLabel>(*dialog, u"pdf-forms-message"_s)->text(); };

    save.answer.reset();
    awaitTask(dialog->saveCopy());
    EXPECT_EQ(error(), QString()) << "a cancelled dialog shows nothing";
    EXPECT_EQ(message(), QString());
    ASSERT_EQ(save.starts.size(), 1);
    EXPECT_TRUE(save.starts[0].endsWith(u"/Anamnese_ausgefuellt.pdf"_s)) << save.starts[0].toStdString();

    // The chosen path belongs to the other PDF, not the one being saved. The refusal thus covers
    // the originals of all PDFs in the dialog.
    save.answer = documents[1]->path();
    awaitTask(dialog->saveCopy());
    EXPECT_EQ(error(), u"Fehler: Bitte eine neue Datei wählen: Die Original-PDFs werden nie überschrieben."_s);

    // A name without an ending is accepted and completed, so "Kopie" is written as "Kopie.pdf".
    save.answer = folder.filePath(u"Kopie"_s);
    awaitTask(dialog->saveCopy());
    EXPECT_EQ(error(), QString());
    EXPECT_EQ(message(), u"Gespeichert unter "_s + folder.filePath(u"Kopie.pdf"_s)) << "\".pdf\" is added";
    EXPECT_EQ(save.starts.last(), folder.filePath(u"Anamnese_ausgefuellt.pdf"_s)) << "the folder used last";
    // Opens the written file again, which proves that the value is in the PDF itself and not just
    // in the document in memory.
    const auto saved = awaitTask(forms.openFile(folder.filePath(u"Kopie.pdf"_s)));
    EXPECT_EQ(saved->fields()[0].value, PdfFieldValue {PdfTextValue {u"Gespeichert"_s}});
    EXPECT_FALSE(dialog->isBusy());
}

using uitest::DialogEnd;

// The dialogs as users meet them: the forms dialog opened and awaited as the chat opens it, with
// the real save dialog.
class PdfFormsDialogEndTest : public PdfFormsDialogTest, public ::testing::WithParamInterface<DialogEnd> {
protected:
    // The same services as in makeDialog(), except that the picker opens a real save dialog which
    // the test has to answer.
    PdfFormsDialogServices realServices() { return {i18n, forms, reasoning, viewer, desktop, realPicker}; }

    SaveFilePicker realPicker;
};

TEST_P(PdfFormsDialogEndTest, SaveCopyEndsHoweverTheSaveDialogEndsAndTheFormsDialogCloses)
{
    QList<PdfFormDocument *> pdfs;
    for (const auto &document : documents)
        pdfs.append(document.get());
    // Starts the task without waiting for it. It finishes only when the dialog closes, so awaiting
    // it here would block the steps that close it.
    const auto closed = testsupport::startTask(
        PdfFormsDialog::open(realServices(), pdfs, u"Kontext"_s, {}, std::nullopt, {}, nullptr));
    PdfFormsDialog *shown = uitest::shownDialog<PdfFormsDialog>();
    ASSERT_NE(shown, nullptr);
    // Becomes null when the dialog is deleted, which lets the last check see the deletion without
    // touching a dangling pointer.
    const QPointer<QDialog> alive(shown);
    documents[0]->setValue(documents[0]->fields()[0], PdfTextValue {u"Gespeichert"_s});
    const QString copy = folder.filePath(u"Kopie.pdf"_s);

    QTest::mouseClick(find<QPushButton>(*shown, u"pdf-forms-save"_s), Qt::LeftButton);
    uitest::answerFileDialog(GetParam(), folder.filePath(u"Kopie"_s));

    // Saving is over only when the dialog is no longer busy; the labels and the button are read
    // after that, however the save dialog ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown->isBusy(); }, 10000)) << "the forms dialog is usable again";
    EXPECT_EQ(find<QPushButton>(*shown, u"pdf-forms-save"_s)->text(), u"Kopie speichern"_s);
    EXPECT_EQ(find<QLabel>(*shown, u"pdf-forms-error"_s)->text(), QString());
    if (GetParam() == DialogEnd::confirm) {
        EXPECT_EQ(find<QLabel>(*shown, u"pdf-forms-message"_s)->text(), u"Gespeichert unter "_s + copy);
        const auto saved = awaitTask(forms.openFile(copy));
        EXPECT_EQ(saved->fields()[0].value, PdfFieldValue {PdfTextValue {u"Gespeichert"_s}});
    } else {
        EXPECT_FALSE(QFileInfo::exists(copy));
    }

    // After a confirmed save the forms dialog is closed with its own button. In the other cases it
    // is ended the same way as the save dialog before it, so those ways are tested on both.
    if (GetParam() == DialogEnd::confirm)
        QTest::mouseClick(find<QPushButton>(*shown, u"pdf-forms-close"_s), Qt::LeftButton);
    else
        uitest::dismiss(*shown, GetParam());
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed->done; }, 5000)) << "the awaiting code resumes";
    EXPECT_TRUE(uitest::deletedLater(alive));
}

// Saving a PDF from a chat answer takes two separate steps: choosing a path, then copying to it. A
// save dialog that was not confirmed gives an empty path without an error, and nothing is copied.
TEST_P(PdfFormsDialogEndTest, SaveAsUnderAChatAnswerWritesWhereTheRealSaveDialogSays)
{
    DialogPdfOutputs outputs(realServices());
    const QString copy = folder.filePath(u"Antwort.pdf"_s);
    const auto chosen = testsupport::startTask(outputs.chooseSavePath(nullptr, u"Antwort.pdf"_s));
    uitest::answerFileDialog(GetParam(), folder.filePath(u"Antwort"_s));

    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen->done; }, 5000)) << "the awaiting code resumes";
    ASSERT_FALSE(chosen->error);
    if (GetParam() != DialogEnd::confirm) {
        EXPECT_FALSE(*chosen->value);
        return;
    }
    ASSERT_EQ(*chosen->value, copy);
    // The last argument lists the originals; the target differs from them, so the copy goes ahead.
    awaitTask(outputs.saveCopy(documents[0]->path(), copy, {documents[0]->path()}));
    EXPECT_TRUE(QFileInfo(copy).size() > 0);
}

// Runs both parameterized tests once per value in allDialogEnds, with the way of ending as part of
// the test name.
INSTANTIATE_TEST_SUITE_P(PdfFormsDialog, PdfFormsDialogEndTest, uitest::allDialogEnds, uitest::dialogEndName);

} // namespace
