/*
 * Drives the command search dialog the way a user does, typing into its field and clicking its
 * rows, and checks what it lists and which signal a choice emits. The fixture seeds seven
 * snippets, seven dictations and seven notes, more than the five rows a section shows for an empty
 * query. The visible list is read back as plain strings, headings included, and compared with the
 * expected rows. Note hits for a typed query arrive later through the event loop, so tests wait
 * for them; hits in the other sections are clicked straight after the text changes.
 */
#include "ui/shell/command_search_dialog.h"

#include "ui/notes/notes_ui_fixture.h"

#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Seven rows, the heading counted, that stay on top whatever the query is. Tests use this size as
// an offset: row 7 is the first section heading after them and row 8 its first entry.
const QStringList navigation {u"NAVIGATION"_s,    u"Home"_s,       u"Notizen"_s, u"Textbausteine"_s,
                              u"KI-Agent"_s,      u"Wörterbuch"_s, u"Einstellungen öffnen"_s};

class CommandSearchDialogTest : public NotesUiFixture {
protected:
    void SetUp() override
    {
        NotesUiFixture::SetUp();
        QList<DictationTextSnippet> snippets;
        for (int i = 1; i <= 6; ++i)
            snippets << DictationTextSnippet {u"s%1"_s.arg(i), u"Auslöser %1"_s.arg(i), u"Baustein Text %1"_s.arg(i)};
        // The trigger and the text share no word, so a test can tell a hit in the text ("grüße")
        // from a hit in the trigger ("SIGNATUR"). As the seventh snippet it is also the one an
        // empty query leaves out along with "Auslöser 6".
        snippets << DictationTextSnippet {u"sig"_s, u"signatur"_s, u"Mit freundlichen Grüßen\nDr. Berg"_s};
        settings.setDictationTextSnippets(snippets);
        for (int i = 1; i <= 6; ++i)
            database.saveTranscription({.text = u"Diktat %1"_s.arg(i)});
        database.saveTranscription({.text = u"Kaliumwert kontrollieren"_s});
        // The dictations above went straight into the database, so the store is loaded only after
        // the last of them.
        testsupport::awaitTask(transcriptions.initialize());
        for (int i = 1; i <= 6; ++i)
            addNote(u"Notiz %1"_s.arg(i), u"Inhalt %1"_s.arg(i));
        addNote(u"Labor"_s, u"Kalium niedrig\nKontrolle"_s);
    }

    // The caller owns the dialog. Held as a local of the test, it is destroyed before the
    // fixture's stores that it was built on.
    std::unique_ptr<CommandSearchDialog> open()
    {
        auto dialog = std::make_unique<CommandSearchDialog>(
            CommandSearchDialog::Services {notes, noteSearch, settings, transcriptions, i18n});
        dialog->show();
        return dialog;
    }

    static QListWidget *entries(const CommandSearchDialog &dialog)
    {
        return dialog.findChild<QListWidget *>(u"commandSearchEntries"_s);
    }

    // The first line of every entry, headings included.
    static QStringList lines(const CommandSearchDialog &dialog)
    {
        QStringList shown;
        for (int i = 0; i < entries(dialog)->count(); ++i)
            shown << entries(dialog)->item(i)->text().section(u'\n', 0, 0);
        return shown;
    }

    // Replaces the whole text in one change, so a query counts as one edit and not as one per
    // letter.
    static void type(CommandSearchDialog &dialog, const QString &text)
    {
        dialog.findChild<QLineEdit *>(u"commandSearchField"_s)->setText(text);
    }

    // Clicks the first row whose first line equals the given text exactly. Because headings are
    // counted in lines(), an index there is also the row in the list widget. A missing line ends
    // only this helper with a failure; the calling test runs on to its own checks.
    static void choose(CommandSearchDialog &dialog, const QString &line)
    {
        const int row = lines(dialog).indexOf(line);
        ASSERT_GE(row, 0) << line.toStdString();
        QListWidget *list = entries(dialog);
        // visualItemRect is in viewport coordinates, so a row further down has to be scrolled into
        // view first or the click would land outside the viewport.
        list->scrollToItem(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    }
};

TEST_F(CommandSearchDialogTest, EmptyQueryListsEverySectionsFirstEntries)
{
    const auto dialog = open();
    QStringList expected = navigation;
    // Notes and dictations come newest first and are cut after five: "Labor" was added last and
    // leads, and "Notiz 2" and "Notiz 1" drop out. Snippets keep their stored order instead.
    expected << u"NOTIZEN"_s << u"Labor"_s << u"Notiz 6"_s << u"Notiz 5"_s << u"Notiz 4"_s << u"Notiz 3"_s;
    expected << u"TEXTBAUSTEINE"_s << u"Auslöser 1"_s << u"Auslöser 2"_s << u"Auslöser 3"_s << u"Auslöser 4"_s
             << u"Auslöser 5"_s;
    expected << u"VERLAUF"_s << u"Kaliumwert kontrollieren"_s << u"Diktat 6"_s << u"Diktat 5"_s << u"Diktat 4"_s
             << u"Diktat 3"_s;
    EXPECT_EQ(lines(*dialog), expected);
    // The preview is a second line of the same item. The line break inside the note becomes a
    // space, so an entry never grows beyond the title and one line of preview here.
    EXPECT_TRUE(entries(*dialog)->item(expected.indexOf(u"Labor"_s))->text().endsWith(u"\nKalium niedrig Kontrolle"_s));

    type(*dialog, u"   "_s);
    EXPECT_EQ(lines(*dialog), expected) << "blanks are an empty query";
}

TEST_F(CommandSearchDialogTest, QueriesFilterEachSection)
{
    const auto dialog = open();
    const struct {
        QString query;
        // A section without hits loses its heading too, so a query that matches nothing leaves the
        // navigation rows alone.
        QStringList extra; // after the navigation
    } cases[] = {
        {u"xyzzy"_s, {}},
        {u"KALIUM"_s, {u"NOTIZEN"_s, u"Labor"_s, u"VERLAUF"_s, u"Kaliumwert kontrollieren"_s}},
        {u"grüße"_s, {u"TEXTBAUSTEINE"_s, u"signatur"_s}},
        {u"SIGNATUR"_s, {u"TEXTBAUSTEINE"_s, u"signatur"_s}},
        // Each word is searched in the notes on its own: "Notiz 2" holds the word "2".
        {u"Diktat 2"_s, {u"NOTIZEN"_s, u"Notiz 2"_s, u"VERLAUF"_s, u"Diktat 2"_s}},
        {u"daten"_s, {u"EINSTELLUNGEN"_s, u"Datenschutz & Daten"_s}},
        // The sections read as in the settings' own list.
        {u"lokal"_s,
         {u"EINSTELLUNGEN"_s, u"Spracherkennung (Lokal)"_s, u"Lokale Sprachagent-Konfiguration"_s, u"Lokale KI-Modelle"_s}},
    };
    // One dialog serves all cases, so each query also has to clear away the rows of the one before
    // it.
    for (const auto &c : cases) {
        type(*dialog, c.query);
        EXPECT_EQ(dialog->query(), c.query.toLower());
        const QStringList expected = navigation + c.extra;
        EXPECT_TRUE(QTest::qWaitFor([&] { return lines(*dialog) == expected; }))
            << c.query.toStdString() << ": " << lines(*dialog).join(u" | "_s).toStdString();
    }
}

TEST_F(CommandSearchDialogTest, TypingQuicklyShowsOnlyTheNewestQuerysNotes)
{
    const auto dialog = open();
    auto *field = dialog->findChild<QLineEdit *>(u"commandSearchField"_s);
    field->setText(u"kalium"_s);
    // No event loop runs between the two edits, so the answer for "kalium" is still outstanding
    // when the query changes. If it were accepted late, "Labor" would turn up in the list.
    field->setText(u"notiz 3"_s);
    const QStringList expected = navigation + QStringList {u"NOTIZEN"_s, u"Notiz 6"_s, u"Notiz 5"_s, u"Notiz 4"_s,
                                                           u"Notiz 3"_s, u"Notiz 2"_s, u"Notiz 1"_s};
    // All six notes hold "notiz" and only one also holds "3", so the order among the other five is
    // left open and both sides are sorted before comparing. Six rows also show that the limit of
    // five for an empty query does not apply here.
    QStringList sortedExpected = expected;
    sortedExpected.sort();
    const auto sortedLines = [&] {
        QStringList shown = lines(*dialog);
        shown.sort();
        return shown;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return sortedLines() == sortedExpected; }))
        << lines(*dialog).join(u" | "_s).toStdString();
    // The ranking decides the order; "Notiz 3" holds both words and comes first.
    EXPECT_EQ(lines(*dialog).mid(navigation.size() + 1, 1), QStringList {u"Notiz 3"_s});
}

TEST_F(CommandSearchDialogTest, ANewQueryNeverShowsThePreviousQuerysNotes)
{
    const auto dialog = open();
    type(*dialog, u"kalium"_s);
    // The old hit has to be on screen first; otherwise its absence further down would prove
    // nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines(*dialog).contains(u"Labor"_s); }));

    type(*dialog, u"notiz 3"_s);
    // Read before the event loop runs again, so the old note rows must go with the text change
    // itself and not only when the new hits arrive.
    EXPECT_FALSE(lines(*dialog).contains(u"Labor"_s)) << "shown before the new query's answer";
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines(*dialog).contains(u"Notiz 3"_s); }));
    EXPECT_FALSE(lines(*dialog).contains(u"Labor"_s));
}

TEST_F(CommandSearchDialogTest, ChoosingAnEntryClosesAndNavigates)
{
    const struct {
        QString query;
        QString line;
        // Each case fills exactly one of the two optionals. The empty one demands that its signal
        // stays silent.
        std::optional<ControlPanelView> view;
        std::optional<SettingsSectionType> settingsSection;
    } cases[] = {
        {u""_s, u"Wörterbuch"_s, ControlPanelView::dictionary, std::nullopt},
        {u""_s, u"Home"_s, ControlPanelView::home, std::nullopt},
        {u""_s, u"Einstellungen öffnen"_s, std::nullopt, SettingsSectionType::general},
        {u"tasten"_s, u"Tastenkürzel"_s, std::nullopt, SettingsSectionType::hotkeys},
        {u"signatur"_s, u"signatur"_s, ControlPanelView::textSnippets, std::nullopt},
        {u"diktat 4"_s, u"Diktat 4"_s, ControlPanelView::home, std::nullopt},
    };
    for (const auto &c : cases) {
        // Choosing closes the dialog, so every case opens a fresh one.
        const auto dialog = open();
        type(*dialog, c.query);
        QSignalSpy navigated(dialog.get(), &CommandSearchDialog::navigate);
        QSignalSpy settingsOpened(dialog.get(), &CommandSearchDialog::openSettings);
        choose(*dialog, c.line);
        EXPECT_FALSE(dialog->isVisible()) << c.line.toStdString();
        // A fatal check, because first() below needs at least one recorded signal.
        ASSERT_EQ(navigated.count(), c.view ? 1 : 0) << c.line.toStdString();
        if (c.view) {
            EXPECT_EQ(navigated.first().first().value<ControlPanelView>(), *c.view);
        }
        ASSERT_EQ(settingsOpened.count(), c.settingsSection ? 1 : 0) << c.line.toStdString();
        if (c.settingsSection) {
            EXPECT_EQ(settingsOpened.first().first().value<SettingsSectionType>(), *c.settingsSection);
        }
    }
}

// The store holds the 200 most recently updated notes; the search reaches every note.
TEST_F(CommandSearchDialogTest, ChosenNoteBeyondTheLoadedOnesBecomesActive)
{
    // Going back a day gives the next note an update time before those of the notes from SetUp.
    clock.advance(-std::chrono::hours(24));
    const qint64 old = database.saveNote(u"Uralt"_s, 1).id;
    database.updateNote(old, {.content = u"Schilddrüse"_s});
    // These notes alone are enough to fill the store up to its limit.
    for (int i = 0; i < DatabaseService::noteListLimit; ++i)
        storeNote(u"Füller %1"_s.arg(i), QString());
    testsupport::awaitTask(notes.initialize());
    // Precondition of the test: the reloaded store no longer knows the note, so only the search
    // can find it.
    ASSERT_FALSE(notes.note(old));

    const auto dialog = open();
    QSignalSpy navigated(dialog.get(), &CommandSearchDialog::navigate);
    // "schild" is just the beginning of a word in the note's content, while the row to wait for
    // carries its title.
    type(*dialog, u"schild"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines(*dialog).contains(u"Uralt"_s); }));
    choose(*dialog, u"Uralt"_s);
    EXPECT_EQ(notes.activeNote()->title, u"Uralt"_s);
    ASSERT_EQ(navigated.count(), 1);
    EXPECT_EQ(navigated.first().first().value<ControlPanelView>(), ControlPanelView::personalNotes);
}

} // namespace
