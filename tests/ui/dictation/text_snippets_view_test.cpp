/*
 * Drives the text snippets view through its own buttons and fields and checks the result in two
 * places, the badges on the cards and the snippets in the settings. The tests share one path: put
 * snippets into the settings if some are needed, build the view, act on a card, then read both
 * sides back. Two rules run through them. What is typed reaches the settings untrimmed even while
 * a card is incomplete, and a card that stays keeps its widget, text and cursor when its
 * neighbours change.
 */
#include "ui/dictation/text_snippets_view.h"

#include "ui/dictation/snippet_editor_card.h"
#include "ui/widgets/pill_badge.h"

#include "ui/view_fixture.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;
using namespace viewtest;

namespace {

class TextSnippetsViewTest : public ViewFixture {
protected:
    // Stored snippets have to be in the settings before this call, because the view takes its
    // starting cards from there.
    TextSnippetsView &showView() { return show(m_view, std::make_unique<TextSnippetsView>(settings, i18n, clock)); }

    void add() { find<QPushButton>(*m_view, u"snippetsAdd"_s)->click(); }
    QList<SnippetEditorCard *> cards() const { return m_view->cards(); }

    // Each card as its number badge and status badge.
    QStringList badges() const
    {
        QStringList shown;
        for (SnippetEditorCard *card : cards())
            shown << QString(card->numberBadge()->text() + u" / " + card->statusBadge()->text());
        return shown;
    }

    // As a member of the derived class it is destroyed before the base fixture, and so before the
    // settings, texts and clock the view was handed.
    std::unique_ptr<TextSnippetsView> m_view;
};

TEST(SnippetReadiness, NeedsAWordInTheTriggerAndAText)
{
    struct Case {
        QString trigger;
        QString text;
        bool ready;
    };
    // Blanks and punctuation around a word do no harm, but "!!!" holds no word and so counts like
    // an empty trigger. A text of blanks and line breaks counts as no text.
    const Case cases[] = {
        {u"signatur"_s, u"Mit freundlichen Grüßen"_s, true},
        {u"  Normal Befund! "_s, u"Text"_s, true},
        {u"!!!"_s, u"Text"_s, false},
        {u""_s, u"Text"_s, false},
        {u"signatur"_s, u"   \n "_s, false},
        {u"signatur"_s, u""_s, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SnippetEditorCard::isReady({u"id"_s, c.trigger, c.text}), c.ready)
            << '"' << c.trigger.toStdString() << "\" / \"" << c.text.toStdString() << '"';
}

TEST_F(TextSnippetsViewTest, EmptyListThenOneIncompleteCard)
{
    showView();
    EXPECT_TRUE(find(*m_view, u"snippetsEmptyTitle"_s)->isVisible());
    EXPECT_TRUE(cards().isEmpty());
    add();
    EXPECT_FALSE(find(*m_view, u"snippetsEmptyTitle"_s)->isVisible());
    EXPECT_EQ(badges(), QStringList {u"Baustein 1 / Unvollständig"_s});
    ASSERT_EQ(settings.dictationTextSnippets().size(), 1);
    const DictationTextSnippet stored = settings.dictationTextSnippets().first();
    // The id is the prefix "snippet-" followed by the fixture clock's time in milliseconds, so it
    // can be predicted here.
    EXPECT_EQ(stored.id, QString(u"snippet-"_s + QString::number(clock.now().toMSecsSinceEpoch())));
    EXPECT_TRUE(stored.trigger.isEmpty() && stored.text.isEmpty());
}

TEST_F(TextSnippetsViewTest, TypingMakesTheSnippetReadyAndStoresItAsTyped)
{
    showView();
    add();
    SnippetEditorCard *card = cards().first();
    // The trigger is filled but has no word in it, so the card must stay incomplete although its
    // text is complete.
    QTest::keyClicks(card->triggerField(), u" !!! "_s);
    QTest::keyClicks(card->textField(), u"Befund fuer {patient}"_s);
    EXPECT_EQ(badges(), QStringList {u"Baustein 1 / Unvollständig"_s});
    EXPECT_EQ(card->statusBadge()->variant(), PillBadgeVariant::warning);

    card->triggerField()->clear();
    QTest::keyClicks(card->triggerField(), u" Normal "_s);
    EXPECT_EQ(badges(), QStringList {u"Baustein 1 / Bereit"_s});
    EXPECT_EQ(card->statusBadge()->variant(), PillBadgeVariant::success);
    const DictationTextSnippet stored = settings.dictationTextSnippets().first();
    EXPECT_EQ(stored.trigger, u" Normal "_s) << "not trimmed";
    EXPECT_EQ(stored.text, u"Befund fuer {patient}"_s);

    // Blanks at the end are stored too. Trimming on each keystroke would swallow the space between
    // two words while the user is still typing.
    QTest::keyClicks(card->textField(), u"  "_s);
    EXPECT_EQ(settings.dictationTextSnippets().first().text, u"Befund fuer {patient}  "_s);
}

TEST_F(TextSnippetsViewTest, TypingIntoOneCardLeavesTheOthersAlone)
{
    settings.setDictationTextSnippets({{u"a"_s, u"erster"_s, u"Eins"_s}, {u"b"_s, u"zweiter"_s, u"Zwei"_s}});
    showView();
    SnippetEditorCard *first = cards().at(0);
    SnippetEditorCard *second = cards().at(1);
    // Position 2 lies inside "erster". Setting the field's text again would move the cursor to the
    // end, so the check below notices a reload.
    first->triggerField()->setCursorPosition(2);
    second->textField()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->textField()->hasFocus(); }));
    second->textField()->moveCursor(QTextCursor::End);
    QTest::keyClicks(second->textField(), u" plus"_s);

    EXPECT_EQ(settings.dictationTextSnippets(), (QList<DictationTextSnippet> {{u"a"_s, u"erster"_s, u"Eins"_s},
                                                                              {u"b"_s, u"zweiter"_s, u"Zwei plus"_s}}));
    EXPECT_EQ(cards(), (QList<SnippetEditorCard *> {first, second})) << "the cards stay";
    EXPECT_EQ(first->triggerField()->cursorPosition(), 2);
    EXPECT_TRUE(second->textField()->hasFocus());
    // "Zwei" has 4 characters and " plus" adds 5, so the cursor stands at 9.
    EXPECT_EQ(second->textField()->textCursor().position(), 9);
}

TEST_F(TextSnippetsViewTest, RemovingTheFirstRenumbersTheRest)
{
    settings.setDictationTextSnippets(
        {{u"a"_s, u"eins"_s, u"Eins"_s}, {u"b"_s, u"zwei"_s, u""_s}, {u"c"_s, u"drei"_s, u"Drei"_s}});
    showView();
    SnippetEditorCard *second = cards().at(1);
    // This differs from the trigger the card was loaded with, so a card that was rebuilt or filled
    // again after the removal would show.
    second->triggerField()->setText(u"zwei, ungespeichert"_s);
    QTest::mouseClick(cards().at(0)->removeButton(), Qt::LeftButton);
    EXPECT_EQ(settings.dictationTextSnippets().size(), 2);
    // Snippet b has no text and stays incomplete as it moves up to number 1, while c, which is
    // complete, becomes number 2.
    EXPECT_EQ(badges(), (QStringList {u"Baustein 1 / Unvollständig"_s, u"Baustein 2 / Bereit"_s}));
    EXPECT_EQ(cards().first(), second);
    EXPECT_EQ(second->triggerField()->text(), u"zwei, ungespeichert"_s) << "fields are loaded only once";
}

TEST_F(TextSnippetsViewTest, SnippetsMadeWithinOneMillisecondKeepApart)
{
    showView();
    add();
    // The clock is not moved between the two clicks, so an id made from the time alone would come
    // out the same twice.
    add();
    const QList<DictationTextSnippet> snippets = settings.dictationTextSnippets();
    ASSERT_EQ(snippets.size(), 2);
    EXPECT_NE(snippets.at(0).id, snippets.at(1).id);
    EXPECT_EQ(badges(), (QStringList {u"Baustein 1 / Unvollständig"_s, u"Baustein 2 / Unvollständig"_s}));

    // Removing the second card must leave exactly the first snippet, which needs ids that tell the
    // two apart.
    QTest::mouseClick(cards().at(1)->removeButton(), Qt::LeftButton);
    EXPECT_EQ(settings.dictationTextSnippets(), QList<DictationTextSnippet> {snippets.at(0)});
    EXPECT_EQ(cards().size(), 1);
}

TEST_F(TextSnippetsViewTest, EnglishTexts)
{
    settings.setDictationTextSnippets({{u"a"_s, u"eins"_s, u"Eins"_s}});
    showView();
    // The language changes after the view is shown, so the badges and the button have to follow
    // without a new view.
    useLanguage(u"en"_s);
    EXPECT_EQ(badges(), QStringList {u"Snippet 1 / Ready"_s});
    EXPECT_EQ(find<QPushButton>(*m_view, u"snippetsAdd"_s)->text(), u"Add text snippet"_s);
}

} // namespace
