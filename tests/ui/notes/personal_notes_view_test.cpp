/*
 * Drives the notes screen with mouse and key events and compares three places: the widgets, the
 * note store and the database. Widgets are looked up by object name, so renaming one in the view
 * breaks the tests here. Most tests fill the store first, build the view on it and then act; the
 * helpers reduce the list and the folder filter to plain strings for comparison. Formatting tests
 * queue an answer on the fake server before pressing the button, because the request leaves with
 * the click.
 */
#include "ui/notes/personal_notes_view.h"

#include "ui/notes/new_folder_dialog.h"
#include "ui/shell/theme.h"

#include "ui/notes/notes_ui_fixture.h"

#include "support/contrast.h"
#include "support/database_write_lock.h"
#include "support/saved_look.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleHints>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using testsupport::FakeOllamaServer;

namespace {

// Looks through all descendants, not just direct children. ADD_FAILURE does not end the test, so
// the name is in the output before null goes back to the caller.
template <typename T = QWidget>
T *find(const QWidget &root, const QString &name)
{
    T *widget = root.findChild<T *>(name);
    if (!widget)
        ADD_FAILURE() << "no widget " << name.toStdString();
    return widget;
}

class PersonalNotesViewTest : public NotesUiFixture {
protected:
    // The view works on the fixture's own store and services, so a test can change a note behind
    // it and watch it follow. It is shown because isVisible() on a child is true only if its
    // window is visible too.
    std::unique_ptr<PersonalNotesView> makeView()
    {
        auto view = std::make_unique<PersonalNotesView>(
            PersonalNotesView::Services {notes, settings, i18n, reasoning, desktop});
        view->resize(1000, 640);
        view->show();
        return view;
    }

    static QStringList filterEntries(const PersonalNotesView &view)
    {
        const auto *filter = find<QComboBox>(view, u"folderFilter"_s);
        QStringList entries;
        for (int i = 0; i < filter->count(); ++i)
            entries << filter->itemText(i);
        return entries;
    }

    // One string per row in list order, with a star before the active one. {"Bericht", "*Visite"}
    // thus checks titles, order and selection in one comparison.
    static QStringList rowTitles(const PersonalNotesView &view)
    {
        QStringList titles;
        for (const QWidget *row : view.findChildren<QWidget *>(u"noteRow"_s)) {
            const auto *title = row->findChild<QLabel *>(u"noteRowTitle"_s);
            titles << (row->property("active").toBool() ? u"*"_s : QString()) + title->text();
        }
        return titles;
    }

    // Reads what the editor field shows, which can differ from what the database holds.
    static QString content(const PersonalNotesView &view) { return find<QPlainTextEdit>(view, u"noteContent"_s)->toPlainText(); }

    // Presses "KI-Formatierung" and waits until the formatting has ended.
    static void format(PersonalNotesView &view, const std::function<void()> &whileRunning = {})
    {
        // The hook runs between the click and the wait, before qWaitFor spins the event loop, so
        // it acts while the answer is still outstanding. The ASSERT leaves only this helper when
        // the wait times out; the calling test goes on.
        QTest::mouseClick(find<QPushButton>(view, u"enhanceButton"_s), Qt::LeftButton);
        if (whileRunning)
            whileRunning();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isEnhancing(); }));
    }
};

// Filter indexes follow the entries: 0 is all folders, 1 and 2 the start folders, 3 "Arbeit" and 4
// "Leer". "Bericht" was stored a minute after "Visite" and so comes first, although "Visite" is
// active.
TEST_F(PersonalNotesViewTest, ListsFoldersWithCountsAndTheNotesOfTheFilter)
{
    const FolderItem work = *notes.createFolder(u"Arbeit"_s);
    const FolderItem empty = *notes.createFolder(u"Leer"_s);
    addNote(u"Visite"_s, u"  Blutdruck 140/90  "_s);
    addNote(u"Bericht"_s, u""_s, work.id);
    const auto view = makeView();

    EXPECT_EQ(filterEntries(*view),
              (QStringList {u"Alle Ordner"_s, u"Persönlich (1)"_s, u"Aufnahmen (0)"_s, u"Arbeit (1)"_s, u"Leer (0)"_s}));
    // The first note loaded stays active while more notes arrive.
    EXPECT_EQ(rowTitles(*view), (QStringList {u"Bericht"_s, u"*Visite"_s}));
    // Previews come in row order: "Bericht" has no content and shows the placeholder, "Visite"
    // shows its text without the outer spaces.
    const QList<QLabel *> previews = view->findChildren<QLabel *>(u"noteRowPreview"_s);
    EXPECT_EQ(previews.at(0)->text(), u"Leere Notiz"_s);
    EXPECT_EQ(previews.at(1)->text(), u"Blutdruck 140/90"_s);

    auto *filter = find<QComboBox>(*view, u"folderFilter"_s);
    // The signal is emitted directly because setCurrentIndex does not emit activated, which stands
    // for a user's choice. Emitting it does not move the combo box either, so the later check for
    // index 4 tests that the view sets the index itself.
    filter->activated(4);
    EXPECT_EQ(notes.activeFolderId(), empty.id);
    EXPECT_EQ(rowTitles(*view), QStringList {});
    EXPECT_TRUE(find<QLabel>(*view, u"emptyList"_s)->isVisible());
    EXPECT_EQ(find<QLabel>(*view, u"emptyList"_s)->text(), u"Keine Notizen im Ordner"_s);
    // Page 0 is the one shown while no note is active; deleting the last note leads there as well.
    EXPECT_EQ(find<QStackedWidget>(*view, u"editorPages"_s)->currentIndex(), 0);

    // With a folder filter set, the new note goes into that folder, so the count of "Leer" rises
    // from 0 to 1 and the rebuilt filter must still stand on it.
    QTest::mouseClick(find<QPushButton>(*view, u"createNoteButton"_s), Qt::LeftButton);
    EXPECT_EQ(notes.activeNote()->folderId, empty.id);
    EXPECT_EQ(rowTitles(*view), QStringList {u"*Neue Notiz"_s});
    EXPECT_EQ(filterEntries(*view).last(), u"Leer (1)"_s);
    EXPECT_EQ(filter->currentIndex(), 4);
    EXPECT_EQ(find<QLineEdit>(*view, u"noteTitle"_s)->text(), u"Neue Notiz"_s);
}

TEST_F(PersonalNotesViewTest, TypingStoresEveryKeystrokeAndKeepsTheCursor)
{
    const qint64 id = addNote(u"Visite"_s, u"Puls"_s);
    const auto view = makeView();
    auto *contentField = find<QPlainTextEdit>(*view, u"noteContent"_s);
    contentField->setFocus();
    contentField->moveCursor(QTextCursor::End);
    // Keys arrive one by one, and each stored change comes back to the view. Were the field
    // refilled each time, the cursor would jump; it must end at 7, four characters of "Puls" plus
    // three typed.
    QTest::keyClicks(contentField, u" 72"_s);
    EXPECT_EQ(database.getNote(id)->content, u"Puls 72"_s);
    EXPECT_EQ(contentField->textCursor().position(), 7);
    // A widget has focus only in an active window, which a test run without a real desktop may not
    // have, so the check then passes on the second condition.
    EXPECT_TRUE(contentField->hasFocus() || !QApplication::activeWindow());

    auto *title = find<QLineEdit>(*view, u"noteTitle"_s);
    title->selectAll();
    // The selected title is replaced by a single space, so the row reads as a star and a space.
    // The content check afterwards shows that a title edit leaves the other field alone.
    QTest::keyClicks(title, u" "_s);
    EXPECT_EQ(database.getNote(id)->title, u" "_s) << "stored as typed, not trimmed";
    EXPECT_EQ(rowTitles(*view), QStringList {u"* "_s});
    EXPECT_EQ(content(*view), u"Puls 72"_s);
}

// Typing while the database refuses writes keeps the text on screen and says it was not saved;
// the next keystroke that is stored saves the whole text and clears the line.
TEST_F(PersonalNotesViewTest, TypingIntoARefusingDatabaseKeepsTheTextAndSaysSo)
{
    const qint64 id = addNote(u"Visite"_s, u"Puls"_s);
    const auto view = makeView();
    auto *contentField = find<QPlainTextEdit>(*view, u"noteContent"_s);
    auto *title = find<QLineEdit>(*view, u"noteTitle"_s);
    const auto *saveError = find<QLabel>(*view, u"notesSaveError"_s);
    contentField->moveCursor(QTextCursor::End);
    {
        // Writes are refused only until the end of this block. Typing in both fields, creating and
        // deleting all happen inside it, so each of the four actions meets the refusal.
        testsupport::RefusedDatabaseWrites refused(database.rawDb());
        QTest::keyClicks(contentField, u" 72"_s);
        // False moves the cursor without selecting, so " X" is appended and does not replace the
        // title.
        title->end(false);
        QTest::keyClicks(title, u" X"_s);
        QTest::mouseClick(find<QToolButton>(*view, u"newNoteButton"_s), Qt::LeftButton);
        QTest::mouseClick(view->findChild<QToolButton *>(u"deleteNoteButton"_s), Qt::LeftButton);
    }
    EXPECT_EQ(content(*view), u"Puls 72"_s);
    EXPECT_EQ(title->text(), u"Visite X"_s);
    EXPECT_TRUE(saveError->isVisible());
    EXPECT_TRUE(saveError->text().startsWith(u"Die Änderung konnte nicht gespeichert werden"_s))
        << saveError->text().toStdString();
    // Screen and storage now differ on purpose: the fields keep "Puls 72" and "Visite X", while
    // the database and the list keep "Puls" and "Visite". The single row also shows that neither
    // the new note nor the deletion went through.
    EXPECT_EQ(database.getNote(id)->content, u"Puls"_s);
    EXPECT_EQ(rowTitles(*view), QStringList {u"*Visite"_s});

    // The message is already on screen when the language changes, so it has to be translated again
    // in place.
    testsupport::awaitTask(i18n.setLocale(u"en"_s));
    EXPECT_TRUE(saveError->text().startsWith(u"The change could not be saved"_s)) << saveError->text().toStdString();

    // One more key is enough to store "Puls 72!", including the " 72" refused before, because the
    // field's whole text is written and not the single keystroke.
    QTest::keyClicks(contentField, u"!"_s);
    EXPECT_FALSE(saveError->isVisible());
    EXPECT_EQ(database.getNote(id)->content, u"Puls 72!"_s);
}

// "Neu" is the top row but "Alt" was loaded first and is active, so the click on the top row is a
// real change of note.
TEST_F(PersonalNotesViewTest, RowsActivateAndDeleteNotes)
{
    const qint64 older = addNote(u"Alt"_s, u"eins"_s);
    const qint64 newer = addNote(u"Neu"_s, u"zwei"_s);
    const auto view = makeView();
    EXPECT_EQ(content(*view), u"eins"_s);

    QList<QWidget *> rows = view->findChildren<QWidget *>(u"noteRow"_s);
    QTest::mouseClick(rows.at(0), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(notes.activeNoteId(), newer);
    EXPECT_EQ(content(*view), u"zwei"_s);
    EXPECT_EQ(rowTitles(*view), (QStringList {u"*Neu"_s, u"Alt"_s}));

    // The active note is the one deleted, so the remaining note has to take its place in the
    // editor.
    QTest::mouseClick(rows.at(0)->findChild<QToolButton *>(u"deleteNoteButton"_s), Qt::LeftButton);
    EXPECT_FALSE(database.getNote(newer));
    EXPECT_EQ(notes.activeNoteId(), older);
    EXPECT_EQ(content(*view), u"eins"_s);
    EXPECT_EQ(rowTitles(*view), QStringList {u"*Alt"_s});

    // Looked up again because the list has shrunk from two rows to one.
    rows = view->findChildren<QWidget *>(u"noteRow"_s);
    QTest::mouseClick(rows.at(0)->findChild<QToolButton *>(u"deleteNoteButton"_s), Qt::LeftButton);
    EXPECT_EQ(find<QStackedWidget>(*view, u"editorPages"_s)->currentIndex(), 0);
    EXPECT_EQ(content(*view), QString());
}

// A left click on the widget's centre at the given time, as the window system sends it: the
// second click of a double click comes as a press and a double-click event.
void clickAt(QWidget *widget, ulong timestamp, bool secondOfDouble = false)
{
    const QPointF centre = QRectF(widget->rect()).center();
    const auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        // The fifth argument is the button state after the event: left is still held on a press or
        // double click, and nothing is held on release. A wrong state could make a button ignore
        // the click.
        QMouseEvent event(type, centre, widget->mapToGlobal(centre), Qt::LeftButton, buttons, Qt::NoModifier);
        // The time is set by hand so that a test can place clicks within or beyond the
        // double-click interval without waiting.
        event.setTimestamp(timestamp);
        QApplication::sendEvent(widget, &event);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    if (secondOfDouble)
        send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
}

// With an interval of 400 ms the clicks come at 1,000,000, 1,000,100 and 1,000,800. The notes go
// from 3 to 2, stay at 2, then drop to 1; the last click is 700 ms after the second, beyond the
// interval.
TEST_F(PersonalNotesViewTest, ADoubleClickOnTheTrashDeletesOneNoteAndALaterClickTheNext)
{
    addNote(u"Drei"_s, u"c"_s);
    addNote(u"Zwei"_s, u"b"_s);
    addNote(u"Eins"_s, u"a"_s);
    const auto view = makeView();
    ASSERT_EQ(rowTitles(*view).size(), 3);
    // This one button takes all three clicks, so the test relies on the first row outliving the
    // deletion of its note and then serving the next note.
    auto *trash = view->findChildren<QWidget *>(u"noteRow"_s).at(0)->findChild<QToolButton *>(u"deleteNoteButton"_s);
    const auto interval = ulong(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    const ulong start = 1'000'000;

    clickAt(trash, start);
    clickAt(trash, start + interval / 4, true);
    EXPECT_EQ(notes.notes().size(), 2) << "the second click of the double click deletes nothing";

    clickAt(trash, start + 2 * interval);
    EXPECT_EQ(notes.notes().size(), 1) << "a click after the double-click time deletes";
}

// The cases share one store and build on each other: the third creates "Privat" from a padded
// name, and the fourth gives the same name again and must add no second folder. No answer and a
// blank answer both leave the two start folders.
TEST_F(PersonalNotesViewTest, NewFolderDialogAnswersDecideTheFolder)
{
    const auto view = makeView();
    const struct {
        std::optional<QString> answer;
        QStringList folders;
    } cases[] = {
        {std::nullopt, {u"Personal"_s, u"Recordings"_s}},
        {u"   "_s, {u"Personal"_s, u"Recordings"_s}},
        {u"  Privat  "_s, {u"Personal"_s, u"Recordings"_s, u"Privat"_s}},
        {u"Privat"_s, {u"Personal"_s, u"Recordings"_s, u"Privat"_s}},
    };
    for (const auto &c : cases) {
        // Replaces the question to the user with a fixed answer, so no dialog has to be operated.
        // It is set anew in each round, before the click that asks it.
        view->setFolderNameQuestion([&c](QWidget *) { return c.answer; });
        QTest::mouseClick(find<QToolButton>(*view, u"newFolderButton"_s), Qt::LeftButton);
        QStringList names;
        for (const FolderItem &folder : notes.folders())
            names << folder.name;
        EXPECT_EQ(names, c.folders);
        // Creating a folder does not switch the filter to it; no value means all folders.
        EXPECT_EQ(notes.activeFolderId(), std::nullopt);
    }
    EXPECT_EQ(filterEntries(*view).last(), u"Privat (0)"_s);
}

// A name comes back only through the create button, trimmed from "  Arbeit  " to "Arbeit". Return
// in the name field neither creates nor closes, which is why that case expects an open dialog
// without a name.
TEST_F(PersonalNotesViewTest, NewFolderDialogGivesTheTrimmedNameOnlyWhenCreating)
{
    const struct {
        const char *how;
        std::function<void(NewFolderDialog &)> act;
        std::optional<QString> name;
        bool open;
    } cases[] = {
        {"Erstellen", [](NewFolderDialog &d) { QTest::mouseClick(find<QPushButton>(d, u"createButton"_s), Qt::LeftButton); },
         u"Arbeit"_s, false},
        {"Abbrechen", [](NewFolderDialog &d) { QTest::mouseClick(find<QPushButton>(d, u"cancelButton"_s), Qt::LeftButton); },
         std::nullopt, false},
        {"Escape", [](NewFolderDialog &d) { QTest::keyClick(find<QLineEdit>(d, u"folderName"_s), Qt::Key_Escape); },
         std::nullopt, false},
        {"Return", [](NewFolderDialog &d) { QTest::keyClick(find<QLineEdit>(d, u"folderName"_s), Qt::Key_Return); },
         std::nullopt, true},
    };
    for (const auto &c : cases) {
        // A fresh dialog per case, so an answer given in one round cannot show up in the next.
        NewFolderDialog dialog(i18n);
        dialog.show();
        auto *field = find<QLineEdit>(dialog, u"folderName"_s);
        EXPECT_EQ(field->placeholderText(), u"Ordnername…"_s);
        QTest::keyClicks(field, u"  Arbeit  "_s);
        c.act(dialog);
        EXPECT_EQ(dialog.name(), c.name) << c.how;
        EXPECT_EQ(dialog.isVisible(), c.open) << c.how;
    }
}

TEST_F(PersonalNotesViewTest, FormattingStoresTheAnswerOnlyOverTheTextThatWasSent)
{
    // Content is what the note ends up with, and storedEnhanced has a value only if the model's
    // answer was taken over. The notice belongs to the one case where the text changed during the
    // call; a blank answer is dropped without one.
    struct Case {
        const char *what;
        QString content;
        std::optional<QString> answer; // none: no request is made
        std::function<void(PersonalNotesView &)> whileRunning;
        QString storedContent;
        std::optional<QString> storedEnhanced;
        bool notice;
    };
    const Case cases[] = {
        {"the answer replaces the text", u"pat hat fieber"_s, u"Patient hat Fieber."_s, {}, u"Patient hat Fieber."_s,
         u"Patient hat Fieber."_s, false},
        {"typing during the call keeps the typed text", u"pat hat fieber"_s, u"Patient hat Fieber."_s,
         [](PersonalNotesView &view) { QTest::keyClicks(find<QPlainTextEdit>(view, u"noteContent"_s), u" 39"_s); },
         u"pat hat fieber 39"_s, std::nullopt, true},
        {"a blank answer changes nothing", u"pat hat fieber"_s, u"  \n"_s, {}, u"pat hat fieber"_s, std::nullopt, false},
        {"a blank note is not sent", u"   "_s, std::nullopt, {}, u"   "_s, std::nullopt, false},
    };
    for (const Case &c : cases) {
        // The test relies on createNote making the new note active, so that the view built
        // afterwards opens on it and not on a note from an earlier case.
        const qint64 id = notes.createNote()->id;
        notes.updateNote(id, {.content = c.content});
        const auto view = makeView();
        // The server's log runs across all cases, so only the difference counts: 1 if an answer
        // was queued, 0 for the blank note.
        const qsizetype requestsBefore = ollama.requests(u"/api/chat"_s).size();
        // Queued only where a request is expected, as a leftover answer could be served to a later
        // one.
        if (c.answer)
            ollama.enqueue(u"/api/chat"_s, FakeOllamaServer::chatAnswer(*c.answer));
        auto *field = find<QPlainTextEdit>(*view, u"noteContent"_s);
        // At the end, so that " 39" typed during the call gives "pat hat fieber 39".
        field->moveCursor(QTextCursor::End);
        format(*view, [&] {
            // A blank note starts no run, so there is no busy state to check in that case.
            if (c.answer) {
                EXPECT_TRUE(view->isEnhancing()) << c.what;
                EXPECT_EQ(find<QPushButton>(*view, u"enhanceButton"_s)->text(), u"Formatiert…"_s);
                EXPECT_FALSE(find<QPushButton>(*view, u"enhanceButton"_s)->isEnabled());
            }
            if (c.whileRunning)
                c.whileRunning(*view);
        });
        EXPECT_EQ(ollama.requests(u"/api/chat"_s).size() - requestsBefore, c.answer ? 1 : 0) << c.what;
        EXPECT_EQ(database.getNote(id)->content, c.storedContent) << c.what;
        EXPECT_EQ(database.getNote(id)->enhancedContent, c.storedEnhanced) << c.what;
        EXPECT_EQ(content(*view), c.storedContent) << c.what;
        EXPECT_EQ(find<QLabel>(*view, u"enhanceNotice"_s)->isVisible(), c.notice) << c.what;
        EXPECT_TRUE(find<QPushButton>(*view, u"enhanceButton"_s)->isEnabled());
        EXPECT_EQ(find<QPushButton>(*view, u"enhanceButton"_s)->text(), u"✨ KI-Formatierung"_s);
    }
    // The first body belongs to the first case: the note's text goes out unchanged as the last
    // message. The temperature is pinned here too, so changing it in the service fails this test.
    const auto request = ollama.bodies(u"/api/chat"_s).first();
    EXPECT_EQ(request["messages"].back()["content"], "pat hat fieber");
    EXPECT_EQ(request["options"]["temperature"], 0.3);
}

// The two folders every database starts with read in the interface's language; their stored
// names, which the note mirror uses, stay.
TEST_F(PersonalNotesViewTest, StartFoldersShowInTheInterfaceLanguage)
{
    // A single view stays open through both languages, so the filter entries must change in place
    // and not just on construction.
    const auto view = makeView();
    const struct {
        QString language;
        QStringList entries;
    } cases[] = {
        {u"de"_s, {u"Alle Ordner"_s, u"Persönlich (0)"_s, u"Aufnahmen (0)"_s}},
        {u"en"_s, {u"All folders"_s, u"Personal (0)"_s, u"Recordings (0)"_s}},
    };
    for (const auto &c : cases) {
        testsupport::awaitTask(i18n.setLocale(c.language));
        EXPECT_EQ(filterEntries(*view), c.entries) << c.language.toStdString();
    }
    QStringList stored;
    for (const FolderItem &folder : notes.folders())
        stored << folder.name;
    EXPECT_EQ(stored, (QStringList {u"Personal"_s, u"Recordings"_s}));
}

// A formatting the language model could not do is the offline clean-up, and the note says so.
TEST_F(PersonalNotesViewTest, FormattingWithoutTheLanguageModelSaysSo)
{
    const qint64 id = notes.createNote()->id;
    notes.updateNote(id, {.content = u"pat hat ähm fieber"_s});
    const auto view = makeView();
    // The server does answer, but with status 404 and an error body; this counts as the model
    // being unavailable, just as no connection would.
    ollama.enqueue(u"/api/chat"_s, FakeOllamaServer::jsonAnswer({{"error", "model not found"}}, 404));
    format(*view);
    // The clean-up drops "ähm", capitalises the first letter and adds a full stop, yet leaves
    // "fieber" in lower case, which tells it apart from the model's "Fieber".
    EXPECT_EQ(database.getNote(id)->content, u"Pat hat fieber."_s);
    auto *notice = find<QLabel>(*view, u"enhanceNotice"_s);
    EXPECT_TRUE(notice->isVisible());
    // The address in the notice is the one from the settings store, whereas the fixture points the
    // requests themselves at the fake server.
    EXPECT_EQ(notice->text(), u"Das Sprachmodell war nicht erreichbar ("_s + settings.ollamaBaseUrl()
                                  + u"). Die Notiz wurde nur offline bereinigt (Füllwörter, Leerzeichen, Satzanfang). "
                                    u"Prüfen Sie, ob Ollama läuft, und formatieren Sie erneut."_s);

    testsupport::awaitTask(i18n.setLocale(u"en"_s));
    EXPECT_TRUE(notice->text().startsWith(u"The language model was not reachable"_s)) << notice->text().toStdString();

    ollama.enqueue(u"/api/chat"_s, FakeOllamaServer::chatAnswer(u"Patient hat Fieber."_s));
    format(*view);
    EXPECT_FALSE(notice->isVisible()) << "a formatting by the model clears the notice";
}

TEST_F(PersonalNotesViewTest, FormattingGoesToTheNoteItStartedOn)
{
    const qint64 first = addNote(u"Erste"_s, u"pat hat fieber"_s);
    const qint64 second = addNote(u"Zweite"_s, u"anderer text"_s);
    // Set explicitly, so the start does not hang on which note the store chose while loading.
    notes.setActiveNoteId(first);
    const auto view = makeView();
    ollama.enqueue(u"/api/chat"_s, FakeOllamaServer::chatAnswer(u"Patient hat Fieber."_s));
    format(*view, [&] {
        // Pressing again while it runs starts nothing.
        QTest::mouseClick(find<QPushButton>(*view, u"enhanceButton"_s), Qt::LeftButton);
        // The switch happens while the answer is outstanding. The result has to go to the note
        // that was sent, not to the one on screen, where it would overwrite "anderer text".
        notes.setActiveNoteId(second);
    });
    EXPECT_EQ(ollama.requests(u"/api/chat"_s).size(), 1);
    EXPECT_EQ(database.getNote(first)->content, u"Patient hat Fieber."_s);
    EXPECT_EQ(content(*view), u"anderer text"_s);
    notes.setActiveNoteId(first);
    // Going back shows the formatted text, so the store's copy was updated too and not just the
    // database row.
    EXPECT_EQ(content(*view), u"Patient hat Fieber."_s);
}

TEST_F(PersonalNotesViewTest, CopyPutsTheFieldTextOnTheClipboard)
{
    addNote(u"Visite"_s, u"Blutdruck 140/90"_s);
    const auto view = makeView();
    QTest::mouseClick(find<QToolButton>(*view, u"copyNoteButton"_s), Qt::LeftButton);
    // Waits instead of comparing at once, since some platforms hand over the clipboard only while
    // events are processed.
    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text() == u"Blutdruck 140/90"_s; }));
}

// A note the command search found beyond the loaded ones shows in the editor, while the list
// keeps the filtered folder.
TEST_F(PersonalNotesViewTest, NoteOutsideTheFilterIsShownInTheEditor)
{
    const FolderItem work = *notes.createFolder(u"Arbeit"_s);
    const qint64 other = addNote(u"Anderswo"_s, u"Kalium"_s);
    addNote(u"Hier"_s, u"Natrium"_s, work.id);
    notes.setActiveFolderId(work.id);
    const auto view = makeView();
    // "Anderswo" lies in the default folder and so has no row under the "Arbeit" filter. The one
    // listed title therefore carries no star, though a note is active.
    notes.setActiveNoteId(other);
    EXPECT_EQ(content(*view), u"Kalium"_s);
    EXPECT_EQ(rowTitles(*view), QStringList {u"Hier"_s});
}

// Both lines of every row, the selected one on the highlight included, are readable in both
// themes: 4.5:1 or more against the row's background.
TEST_F(PersonalNotesViewTest, RowTextsAreReadableOnTheirBackgroundInBothThemes)
{
    // Themes are applied to the whole application below. Declared before the view, this object is
    // destroyed after it.
    const testsupport::SavedLook saved;
    addNote(u"Visite"_s, u"Blutdruck 140/90"_s);
    addNote(u"Leer"_s, u""_s);
    const auto view = makeView();
    for (const AppTheme &theme : {AppTheme::lightTheme(), AppTheme::darkTheme()}) {
        theme.applyToApplication();
        // Making each note active in turn measures both rows selected and unselected: 2 themes, 2
        // active notes, 2 rows and 2 labels give 16 comparisons. The empty note brings in the
        // placeholder preview.
        for (const qint64 active : {notes.notes().first().id, notes.notes().last().id}) {
            notes.setActiveNoteId(active);
            for (const QWidget *row : view->findChildren<QWidget *>(u"noteRow"_s)) {
                // Colours are taken through each widget's own role, so a selected row is measured
                // against its highlight and not the plain list background.
                const QColor background = row->palette().color(row->backgroundRole());
                for (const QString &name : {u"noteRowTitle"_s, u"noteRowPreview"_s}) {
                    const auto *label = row->findChild<QLabel *>(name);
                    const QColor text = label->palette().color(label->foregroundRole());
                    EXPECT_GE(testsupport::contrastRatio(text, background), 4.5)
                        << name.toStdString() << " \"" << label->text().toStdString() << "\" "
                        << (row->property("active").toBool() ? "selected" : "not selected") << ": "
                        << qPrintable(text.name(QColor::HexArgb)) << " on " << qPrintable(background.name());
                }
            }
        }
    }
}

} // namespace
