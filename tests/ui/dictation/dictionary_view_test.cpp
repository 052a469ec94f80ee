/*
 * Exercises the dictionary view together with its settings store: typed text becomes words in the
 * store, and the store's list comes back as chips, a count and a reset button. A typical test puts
 * a list into the store, shows the view, works its widgets and compares store and chips
 * afterwards. Replaced chips can outlive a change until deferred deletions are delivered, so tests
 * that compare chips after a change made in the view flush these where it matters. One test puts
 * the database behind the store to see a refused write.
 */
#include "ui/dictation/dictionary_view.h"

#include "core/dictation_wiring.h"

#include "ui/widgets/pill_badge.h"
#include "ui/widgets/word_chip.h"

#include "ui/view_fixture.h"

#include "support/database_write_lock.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace viewtest;

namespace {

// The text is split at commas, each part is trimmed, and empty parts and known words are dropped.
// The comparison minds case, so "halvix" is new beside "Halvix". Repeats within the typed text
// survive this step: "a,,b, a" gives a, b, a. In the field test below, "Aspirin, Aspirin" has
// become one word by the time the list is in the store.
TEST(DictionaryTerms, SplitTrimAndSkipKnownWords)
{
    struct Case {
        QString typed;
        QStringList words;
        QStringList expected;
    };
    const Case cases[] = {
        {u"Sonographie, L-Thyroxin"_s, {u"Halvix"_s}, {u"Sonographie"_s, u"L-Thyroxin"_s}},
        {u"  Ramipril  "_s, {u"Halvix"_s}, {u"Ramipril"_s}},
        {u"Halvix"_s, {u"Halvix"_s}, {}},
        {u"halvix"_s, {u"Halvix"_s}, {u"halvix"_s}},
        {u" , ,,  "_s, {u"Halvix"_s}, {}},
        {u"a,,b, a"_s, {}, {u"a"_s, u"b"_s, u"a"_s}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DictionaryView::newTerms(c.typed, c.words), c.expected) << c.typed.toStdString();
}

class DictionaryViewTest : public ViewFixture {
protected:
    // Puts a new view over the fixture's settings into m_view. The finders below dereference
    // m_view, so this has to run before them.
    DictionaryView &showView() { return show(m_view, std::make_unique<DictionaryView>(settings, i18n)); }

    QLineEdit *input() const { return find<QLineEdit>(*m_view, u"dictionaryInput"_s); }
    QPushButton *addButton() const { return find<QPushButton>(*m_view, u"dictionaryAdd"_s); }

    // The chips shown, in order; those that can be removed are marked with a trailing "×".
    QStringList chips() const
    {
        QStringList shown;
        for (WordChip *chip : m_view->findChildren<WordChip *>()) {
            // isVisibleTo leaves out chips that are hidden themselves, without depending on
            // whether the view's own window is on the screen.
            if (chip->isVisibleTo(m_view.get()))
                shown << chip->word() + (chip->removeButton() ? u" ×"_s : QString());
        }
        return shown;
    }

    // Finds a shown chip by its exact word, case included. A miss is recorded as a test failure
    // and gives null.
    WordChip *chip(const QString &word) const
    {
        for (WordChip *chip : m_view->findChildren<WordChip *>()) {
            if (chip->word() == word && chip->isVisibleTo(m_view.get()))
                return chip;
        }
        ADD_FAILURE() << "no chip " << word.toStdString();
        return nullptr;
    }

    std::unique_ptr<DictionaryView> m_view;
};

// With no list set, the store supplies the assistant's name by itself. There is nothing to reset
// then, so the reset button stays hidden.
TEST_F(DictionaryViewTest, OnlyTheAssistantsName)
{
    showView();
    EXPECT_EQ(chips(), QStringList {u"Halvix"_s}) << "no remove control on the assistant's name";
    EXPECT_EQ(find<PillBadge>(*m_view, u"dictionaryCount"_s)->text(), u"1"_s);
    EXPECT_FALSE(find(*m_view, u"dictionaryReset"_s)->isVisible());
}

// The field is emptied only when the input added a word. Input that adds nothing, such as the
// known "Ramipril" or " , , ", stays in the field as typed.
TEST_F(DictionaryViewTest, AddingThroughTheField)
{
    struct Case {
        const char *name;
        QString typed;
        bool pressReturn;
        QStringList words;
        QString fieldAfter;
    };
    const Case cases[] = {
        {"two terms with Return", u"Sonographie, L-Thyroxin"_s, true,
         {u"Halvix"_s, u"Ramipril"_s, u"Sonographie"_s, u"L-Thyroxin"_s}, {}},
        {"button", u" Metformin "_s, false, {u"Halvix"_s, u"Ramipril"_s, u"Metformin"_s}, {}},
        {"known word stays in the field", u"Ramipril"_s, true, {u"Halvix"_s, u"Ramipril"_s}, u"Ramipril"_s},
        {"another case is a new word", u"ramipril"_s, true, {u"Halvix"_s, u"Ramipril"_s, u"ramipril"_s}, {}},
        {"commas and blanks only", u" , , "_s, true, {u"Halvix"_s, u"Ramipril"_s}, u" , , "_s},
        {"typed twice keeps the first", u"Aspirin, Aspirin"_s, true, {u"Halvix"_s, u"Ramipril"_s, u"Aspirin"_s}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same two words and a new view, so no case sees the words or
        // the leftover text of the one before.
        settings.setCustomDictionary({u"Halvix"_s, u"Ramipril"_s});
        showView();
        input()->setText(c.typed);
        if (c.pressReturn)
            QTest::keyClick(input(), Qt::Key_Return);
        else
            addButton()->click();
        EXPECT_EQ(settings.customDictionary(), c.words);
        EXPECT_EQ(input()->text(), c.fieldAfter);
        // Deletions asked for with deleteLater are delivered here explicitly. Until then
        // findChildren could still return chips that the change has replaced, and the count below
        // would be too high.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(chips().size(), c.words.size());
        EXPECT_EQ(find<PillBadge>(*m_view, u"dictionaryCount"_s)->text(), QString::number(c.words.size()));
    }
}

// A word the database refuses is shown and said not to be saved; the next change stores the
// whole list and clears the line.
TEST_F(DictionaryViewTest, AListTheDatabaseRefusesIsShownAndSaidNotToBeSaved)
{
    // The link lets this store read its dictionary from the database, and followCustomDictionary
    // carries later changes back to it. The fixture's own settings are not used for the list in
    // this test.
    SettingsStoreLinks links = languageLinks();
    links.dictionaryTable = [this] { return database.getDictionary(); };
    SettingsStore linked(appData.filePath(u"linked-preferences.json"_s), links);
    followCustomDictionary(linked, database, &linked);
    testsupport::awaitTask(linked.init());
    show(m_view, std::make_unique<DictionaryView>(linked, i18n));
    const auto *saveError = find<QLabel>(*m_view, u"dictionarySaveError"_s);

    input()->setText(u"Ramipril"_s);
    {
        // Writes are refused for the length of this block alone. The key press inside it fails to
        // save, and the one after the block gets through.
        testsupport::RefusedDatabaseWrites refused(database.rawDb());
        QTest::keyClick(input(), Qt::Key_Return);
    }
    EXPECT_EQ(chips(), (QStringList {u"Halvix"_s, u"Ramipril ×"_s}));
    EXPECT_TRUE(saveError->isVisible());
    EXPECT_TRUE(saveError->text().startsWith(u"Das Wörterbuch konnte nicht gespeichert werden"_s))
        << saveError->text().toStdString();
    // The table still holds the old list while the view shows the new one. The two agree again
    // only after a later write succeeds.
    EXPECT_EQ(database.getDictionary(), QStringList {u"Halvix"_s});

    input()->setText(u"Metformin"_s);
    QTest::keyClick(input(), Qt::Key_Return);
    EXPECT_FALSE(saveError->isVisible());
    EXPECT_EQ(database.getDictionary(), (QStringList {u"Halvix"_s, u"Ramipril"_s, u"Metformin"_s}));
}

// The button looks at the trimmed text, not at the terms in it. So " , " enables it although
// adding that text yields no word.
TEST_F(DictionaryViewTest, AddButtonNeedsMoreThanBlanks)
{
    showView();
    const std::pair<QString, bool> cases[] = {{u""_s, false}, {u"   "_s, false}, {u" , "_s, true}, {u"x"_s, true}};
    for (const auto &[typed, enabled] : cases) {
        input()->setText(typed);
        EXPECT_EQ(addButton()->isEnabled(), enabled) << '"' << typed.toStdString() << '"';
    }
}

// Removing takes the word out of the store and leaves the others in their order. The reset button
// is visible at the start because the list holds more than the assistant's name.
TEST_F(DictionaryViewTest, RemovingAWordRemovesEveryEntryOfIt)
{
    settings.setCustomDictionary({u"Halvix"_s, u"Ramipril"_s, u"Metformin"_s});
    showView();
    EXPECT_TRUE(find(*m_view, u"dictionaryReset"_s)->isVisible());
    QTest::mouseClick(chip(u"Ramipril"_s)->removeButton(), Qt::LeftButton);
    EXPECT_EQ(settings.customDictionary(), (QStringList {u"Halvix"_s, u"Metformin"_s}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(chips(), (QStringList {u"Halvix"_s, u"Metformin ×"_s}));
}

// Two comparisons with the assistant's name differ here. For the stored list "HALVIX" counts as
// the name, so no "Halvix" is added beside it. For the chips only the exact spelling is protected,
// so "HALVIX" can be removed. Once it is gone the name is missing, and "Halvix" is put in at the
// front.
TEST_F(DictionaryViewTest, AnAssistantEntryInAnotherCaseIsAnOrdinaryWord)
{
    settings.setCustomDictionary({u"HALVIX"_s, u"Ramipril"_s});
    ASSERT_EQ(settings.customDictionary(), (QStringList {u"HALVIX"_s, u"Ramipril"_s}));
    showView();
    EXPECT_EQ(chips(), (QStringList {u"HALVIX ×"_s, u"Ramipril ×"_s}));
    QTest::mouseClick(chip(u"HALVIX"_s)->removeButton(), Qt::LeftButton);
    EXPECT_EQ(settings.customDictionary(), (QStringList {u"Halvix"_s, u"Ramipril"_s}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(chips(), (QStringList {u"Halvix"_s, u"Ramipril ×"_s}));
}

// The word that stays is the assistant's current name, here "Frieda" from the middle of the list,
// not a fixed "Halvix".
TEST_F(DictionaryViewTest, ResetKeepsTheAssistantsNameAlone)
{
    settings.setAgentName(u"Frieda"_s);
    settings.setCustomDictionary({u"Ramipril"_s, u"Frieda"_s, u"Metformin"_s});
    showView();
    find<QPushButton>(*m_view, u"dictionaryReset"_s)->click();
    EXPECT_EQ(settings.customDictionary(), QStringList {u"Frieda"_s});
    EXPECT_FALSE(find(*m_view, u"dictionaryReset"_s)->isVisible());
}

// A change of the store from elsewhere may renew the chips but must leave the field alone. The
// cursor is put at 3, inside "Metfor", because setting the text again would move it to the end and
// so be noticed.
TEST_F(DictionaryViewTest, TypingSurvivesAStoreChange)
{
    settings.setCustomDictionary({u"Halvix"_s, u"Ramipril"_s});
    showView();
    input()->setFocus();
    // Focus can arrive later than setFocus returns. Without this wait the focus check at the end
    // could fail for a reason unrelated to the store change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return input()->hasFocus(); }));
    QTest::keyClicks(input(), u"Metfor"_s);
    input()->setCursorPosition(3);
    settings.setCustomDictionary({u"Halvix"_s});
    EXPECT_EQ(input()->text(), u"Metfor"_s);
    EXPECT_EQ(input()->cursorPosition(), 3);
    EXPECT_TRUE(input()->hasFocus());
}

// The explanation is closed at first, and the same button opens and closes it.
TEST_F(DictionaryViewTest, ExplanationOpensAndCloses)
{
    showView();
    QWidget *detail = find(*m_view, u"dictionaryHowItWorksDetail"_s);
    auto *toggle = find<QPushButton>(*m_view, u"dictionaryHowItWorks"_s);
    EXPECT_FALSE(detail->isVisible());
    toggle->click();
    EXPECT_TRUE(detail->isVisible());
    toggle->click();
    EXPECT_FALSE(detail->isVisible());
}

} // namespace
