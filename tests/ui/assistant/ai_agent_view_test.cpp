/*
 * Drives the assistant page offscreen with faked services and checks what its widgets show and
 * what reaches the conversation, the chat and the pending files. A test sets up the fakes first,
 * then builds the page through the fixture, acts by key, mouse, clipboard or direct call, and
 * looks widgets up by object name. Two ways in recur: writing a conversation into the settings,
 * which the page follows, and generating a text through the page's controller. Work that ends
 * later is awaited as a task or polled with qWaitFor, so a check placed before that wait would
 * read the old state.
 */
#include "ui/assistant/ai_agent_view.h"

#include "ui/assistant/chat_composer.h"
#include "ui/widgets/line_icons.h"

#include "support/find_widget.h"
#include "ui/assistant/ai_agent_fakes.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>

#include "ui/markup_check.h"

#include <algorithm>

namespace {

using testsupport::find;

// Adds to the services fixture what the page needs from outside: a copy target, a path prompt and
// short ways to read the page's state. The services and fakes belong to the fixture, so they
// outlive a view held by a test.
class AiAgentViewTest : public agenttest::AgentServicesFixture {
protected:
    // Takes hooks by value and sets the copy and import hooks itself, so values a test passes for
    // those two are overwritten. A hook such as pickChat passes through untouched.
    std::unique_ptr<AiAgentView> makeView(AiAgentView::Hooks hooks = {})
    {
        hooks.copyText = [this](const QString &text) { copied.append(text); };
        // Stands in for the import dialog: hands back the raw text through pathsText and its split
        // paths as the result. The text is read when the hook runs, so a test may set
        // nextImportText after building the view.
        hooks.askImportPaths = [this](QWidget *, const I18nService &, QString &pathsText) {
            pathsText = nextImportText;
            return std::optional<QStringList>(AgentImportDialog::splitPaths(nextImportText));
        };
        auto view = std::make_unique<AiAgentView>(services(), std::move(hooks));
        view->resize(1000, 700);
        // The view must be shown before a test looks at it: isVisible() on a child is false while
        // its window is hidden, whatever the child's own state.
        view->show();
        return view;
    }

    static ChatComposer *composer(const AiAgentView &view)
    {
        return find<ChatComposer>(view, QStringLiteral("ai-agent-composer"));
    }

    // Gives an empty string while the error label is hidden, even if it still holds a text. Tests
    // can therefore poll it for the moment an error appears.
    static QString errorLine(const AiAgentView &view)
    {
        const auto *label = find<QLabel>(view, QStringLiteral("ai-agent-error"));
        return label->isVisible() ? label->text() : QString();
    }

    // As the drop handler reports a drag and its drop.
    static void drop(AiAgentView &view, const QStringList &paths)
    {
        // The overlay has to appear while the drag is over the page. The drag is then reported as
        // ended before the files arrive, so a later check can expect the overlay to be gone.
        view.handleDragChanged(true);
        EXPECT_TRUE(find(view, QStringLiteral("ai-agent-drop-overlay"))->isVisible());
        view.handleDragChanged(false);
        view.handleDroppedFiles(paths);
    }

    // Encodes a real 8 by 8 picture in memory, so that code that decodes the bytes finds a valid
    // PNG. The buffer writes straight into the returned array.
    static QByteArray pngBytes()
    {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::green);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // Texts handed to the copy hook, in order. Copying in these tests ends here and leaves the
    // system clipboard alone.
    QStringList copied;
    // What the import prompt answers, as the user would have typed it, with line breaks and stray
    // spaces.
    QString nextImportText;
};

TEST_F(AiAgentViewTest, EmptyConversationShowsTheAgentNameTwiceAndNoNewChat)
{
    auto view = makeView();
    EXPECT_EQ(find<QLabel>(*view, QStringLiteral("ai-agent-title"))->text(), QStringLiteral("KI-Agent (Hala)"));
    EXPECT_TRUE(find(*view, QStringLiteral("ai-agent-empty"))->isVisible());
    // Joins the second and third labels of the empty state, skipping the first, and counts the
    // name over both. The count of 2 holds however the name is spread over the two texts.
    const QString shown = view->findChild<QWidget *>(QStringLiteral("ai-agent-empty"))->findChildren<QLabel *>().at(1)->text()
        + view->findChild<QWidget *>(QStringLiteral("ai-agent-empty"))->findChildren<QLabel *>().at(2)->text();
    EXPECT_EQ(shown.count(QStringLiteral("Hala")), 2) << shown.toStdString();
    EXPECT_FALSE(find(*view, QStringLiteral("ai-agent-new-chat"))->isVisible());
    // With an empty field and no pending file there is nothing to send, so the button stays
    // disabled.
    EXPECT_FALSE(find<QPushButton>(*view, QStringLiteral("ai-agent-send"))->isEnabled());
    EXPECT_EQ(composer(*view)->placeholderText(), QStringLiteral("Anweisung an Hala eingeben…"));
}

TEST_F(AiAgentViewTest, ANewLongAnswerIsScrolledFullyIntoView)
{
    auto view = makeView();
    QList<ReasoningMessage> messages;
    for (int i = 0; i < 6; ++i) {
        messages << ReasoningMessage(QStringLiteral("user"), QStringLiteral("Frage %1").arg(i))
                 << ReasoningMessage(QStringLiteral("assistant"), QStringLiteral("Antwort %1").arg(i));
    }
    // Puts twelve short messages in place first, so that the long answer arrives as an addition to
    // a shown list and not with its first filling.
    settings.setAiAgentConversation(messages);
    QStringList paragraphs;
    for (int i = 0; i < 40; ++i)
        paragraphs << QStringLiteral("Absatz %1 der langen Antwort, der über die Breite der Blase umbricht und die "
                                     "Höhe der Nachricht erst nach dem Umbruch kennt.").arg(i);
    // Forty wrapping paragraphs make the answer far taller than the 700 pixel window, so the end
    // is out of view unless the list scrolls to it.
    messages << ReasoningMessage(QStringLiteral("assistant"), paragraphs.join(QStringLiteral("\n\n")));

    settings.setAiAgentConversation(messages);

    auto *scroll = find<QScrollArea>(*view, QStringLiteral("ai-agent-messages"));
    QScrollBar *bar = scroll->verticalScrollBar();
    // Layout of wrapped text takes several passes, as one pass can post events for the next. Five
    // rounds of posted and pending events let it come to rest.
    const auto settle = [] {
        for (int round = 0; round < 5; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    // The check for a maximum above 0 matters: before layout both value and maximum can be 0,
    // which would look like being at the end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
    // Reaching the end once is not enough, since a later layout pass may raise the maximum and
    // leave the bar short of it. The position is compared again after the layout has settled.
    settle();
    EXPECT_EQ(bar->value(), bar->maximum()) << "the end of the answer is in view once laid out";

    // Moves away from the end, as a user reading older messages would, so that an unwanted jump
    // shows as a value other than 0.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    // Replaces the last message and keeps the number of messages at 13. The text differs in its
    // separators, so the page sees a change but no new message.
    messages.last() = ReasoningMessage(QStringLiteral("assistant"), paragraphs.join(QStringLiteral(" ")));
    settings.setAiAgentConversation(messages);
    settle();
    EXPECT_EQ(bar->value(), 0) << "a changed answer, not a new one, leaves the user's place alone";
}

// A new message and its answer join the list below the messages shown, which stay as they are
// (their selection and the user's place in them with them); a change to a shown message, or
// the language, shows the whole list anew.
TEST_F(AiAgentViewTest, NewMessagesJoinTheListBelowTheShownOnesAndTheListFollowsThem)
{
    auto view = makeView();
    auto *scroll = find<QScrollArea>(*view, QStringLiteral("ai-agent-messages"));
    QScrollBar *bar = scroll->verticalScrollBar();
    // The bubbles in the list's order from top to bottom.
    const auto bubbles = [&] {
        // QPointer turns null when its frame is deleted. The same list thus serves to compare
        // identity while bubbles live and to prove later that they are gone.
        QList<QPointer<QFrame>> shown;
        const QLayout *list = scroll->widget()->layout();
        for (int index = 0; index < list->count(); ++index) {
            const QWidget *line = list->itemAt(index)->widget();
            // A layout item without a widget, such as a spacer, gives null here and is passed over
            // with an empty list.
            for (QFrame *frame : line ? line->findChildren<QFrame *>() : QList<QFrame *>()) {
                // Labels are frames in Qt too, so findChildren also returns the texts inside a
                // bubble. The object names keep just the question and answer bubbles.
                if (frame->objectName() == QStringLiteral("ai-agent-user-message")
                    || frame->objectName() == QStringLiteral("ai-agent-answer"))
                    shown << frame;
            }
        }
        return shown;
    };
    const auto textOf = [](const QFrame *bubble) {
        // A bubble may have no text label, for instance when it holds only an attachment; it then
        // counts as an empty text.
        const auto *text = bubble->findChild<QLabel *>(QStringLiteral("ai-agent-message-text"));
        return text ? text->text() : QString();
    };
    QList<ReasoningMessage> messages;
    for (int i = 0; i < 20; ++i) {
        messages << ReasoningMessage(QStringLiteral("user"), QStringLiteral("Frage %1").arg(i))
                 << ReasoningMessage(QStringLiteral("assistant"), QStringLiteral("Antwort %1").arg(i));
    }
    settings.setAiAgentConversation(messages);
    const QList<QPointer<QFrame>> before = bubbles();
    // Twenty questions with twenty answers give 40 bubbles, indexes 0 to 39. The sizes are
    // asserted because the checks below index into these lists.
    ASSERT_EQ(before.size(), 40);
    // Starts from the top, so the bar can reach the end further down only if the list follows the
    // new messages.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);

    // The question and its answer arrive in two separate updates, as in a real exchange. Each one
    // must extend the list: 40 becomes 41, then 42, with the new bubbles at indexes 40 and 41.
    messages << ReasoningMessage(QStringLiteral("user"), QStringLiteral("Neue Frage"));
    settings.setAiAgentConversation(messages);
    messages << ReasoningMessage(QStringLiteral("assistant"), QStringLiteral("Neue Antwort"));
    settings.setAiAgentConversation(messages);

    const QList<QPointer<QFrame>> after = bubbles();
    ASSERT_EQ(after.size(), 42);
    // Compares the pointers and not the texts. A rebuilt list with the same words would fail here,
    // and with it a user's selection would be lost.
    EXPECT_EQ(after.mid(0, 40), before) << "the messages shown stay in place";
    EXPECT_EQ(textOf(after[40]), QStringLiteral("Neue Frage"));
    EXPECT_EQ(after[40]->objectName(), QStringLiteral("ai-agent-user-message"));
    EXPECT_EQ(textOf(after[41]), QStringLiteral("Neue Antwort"));
    EXPECT_EQ(after[41]->objectName(), QStringLiteral("ai-agent-answer"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }))
        << "the list follows the new messages";

    // Changes the first message and appends another in the same update. A longer list alone must
    // not be taken for a plain addition, or the changed text at index 0 would stay stale.
    messages[0] = ReasoningMessage(QStringLiteral("user"), QStringLiteral("Geänderte Frage"));
    messages << ReasoningMessage(QStringLiteral("user"), QStringLiteral("Letzte Frage"));
    settings.setAiAgentConversation(messages);
    const QList<QPointer<QFrame>> rebuilt = bubbles();
    ASSERT_EQ(rebuilt.size(), 43);
    // The test runs no event loop between the update and this check, so the old bubbles have to be
    // gone by the time the settings call returns. A pointer still set would mean an old bubble was
    // kept.
    EXPECT_TRUE(std::none_of(before.cbegin(), before.cend(), [](const QPointer<QFrame> &old) { return bool(old); }))
        << "a changed message shows the whole list anew";
    EXPECT_EQ(textOf(rebuilt.first()), QStringLiteral("Geänderte Frage"));
    EXPECT_EQ(textOf(rebuilt.last()), QStringLiteral("Letzte Frage"));

    // The language change is followed by one more message, 43 to 44. Appending alone would leave
    // the older bubbles with their German headings.
    testsupport::awaitTask(i18n.setLocale(QStringLiteral("en")));
    messages << ReasoningMessage(QStringLiteral("assistant"), QStringLiteral("Answer"));
    settings.setAiAgentConversation(messages);
    const QList<QPointer<QFrame>> english = bubbles();
    ASSERT_EQ(english.size(), 44);
    // The first label in a bubble is its heading, so the oldest message shows whether the whole
    // list was redone in English.
    EXPECT_EQ(english.first()->findChildren<QLabel *>().first()->text(), QStringLiteral("You"))
        << "another language shows every message in it";
    EXPECT_EQ(textOf(english.last()), QStringLiteral("Answer"));
}

// A message's text keeps the heights it was laid out at; a narrower or wider window still shows
// every line of it.
TEST_F(AiAgentViewTest, AMessageTextShowsWholeAtEveryWidth)
{
    auto view = makeView();
    QStringList sentences;
    for (int i = 0; i < 12; ++i)
        sentences << QStringLiteral("Satz %1 einer Antwort, die über die Breite der Blase umbricht.").arg(i);
    settings.setAiAgentConversation({ReasoningMessage(QStringLiteral("assistant"), sentences.join(u' '))});
    auto *text = find<QLabel>(*view, QStringLiteral("ai-agent-message-text"));
    const auto settle = [] {
        for (int round = 0; round < 5; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    settle();
    // Height at the starting width of 1000, kept as the measure for the narrow window at the end.
    const int wideHeight = text->height();
    // Goes narrow, wide and narrow again. The repeated 520 asks for a width that was laid out
    // before, where a wrongly kept height would show up.
    for (const int width : {520, 1000, 520}) {
        view->resize(width, 700);
        settle();
        // A new label with the same text, font and margins has no earlier heights to draw on. Its
        // heightForWidth is the reference for the label in the page; without equal margins the two
        // would wrap differently.
        QLabel fresh(text->text());
        fresh.setWordWrap(true);
        fresh.setFont(text->font());
        fresh.setContentsMargins(text->contentsMargins());
        EXPECT_EQ(text->height(), fresh.heightForWidth(text->width())) << "at " << width;
    }
    // The loop ends at 520, so this compares the narrow height with the wide one. It guards
    // against a label whose height never reacted to the width.
    EXPECT_GT(text->height(), wideHeight) << "the narrow window shows more lines";
}

// A pending photo's chip shows the photo's top left corner, cut from the photo decoded at the
// chip's size, and keeps that picture while other files join the pending ones.
TEST_F(AiAgentViewTest, APendingPhotosChipShowsItsCornerDecodedOnce)
{
    QImage photo(640, 480, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    // Paints the top left quarter, 320 by 240 of 640 by 480, red and leaves the rest blue. The
    // colour in the thumbnail then tells which part of the photo it starts from.
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x)
            photo.setPixel(x, y, qRgb(200, 30, 30));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // PNG stores pixels without loss, so the exact red can be compared after decoding.
    photo.save(&buffer, "PNG");
    documents.attach(writeFile(QStringLiteral("foto.png"), bytes));
    auto view = makeView();
    const auto thumbnail = [&] {
        const auto *chip = find<QFrame>(*view, QStringLiteral("ai-agent-pending-chip"));
        return chip->findChildren<QLabel *>().first()->pixmap();
    };
    const QPixmap shown = thumbnail();
    EXPECT_EQ(shown.size(), QSize(18, 18));
    // The point (3, 3) lies well inside the red area, away from its border with the blue, so
    // scaling does not blend the colours there.
    EXPECT_EQ(shown.toImage().pixelColor(3, 3), QColor(200, 30, 30));

    documents.attach(writeFile(QStringLiteral("notiz.txt")));
    // The second file adds a chip, which makes the page update its pending row; only then does the
    // next check say anything.
    ASSERT_EQ(view->findChildren<QFrame *>(QStringLiteral("ai-agent-pending-chip")).size(), 2);
    // Pixmaps share a cache key only while they share their data. A second decoding would give an
    // equal picture with a different key.
    EXPECT_EQ(thumbnail().cacheKey(), shown.cacheKey()) << "the photo is not decoded again";
}

TEST_F(AiAgentViewTest, DeletingTheCurrentChatInTheHistoryStartsANewOne)
{
    // A page without any chat yet offers no history button. The temporary view is destroyed at the
    // end of this statement.
    EXPECT_FALSE(find(*makeView(), QStringLiteral("ai-agent-chat-history"))->isVisible());
    std::optional<QString> shownCurrent;
    AiAgentView::Hooks hooks;
    // Plays the history dialog: it reports two deletions while still open and then returns no
    // choice. The hook captures locals by reference, so they are declared before the view that
    // keeps it.
    hooks.pickChat = [&](QWidget *, std::optional<QString> currentId, std::function<void(const QString &)> onDeleted) {
        shownCurrent = currentId;
        // Deleting some other chat must leave the shown conversation alone; this is checked before
        // the current one is deleted.
        onDeleted(QStringLiteral("anderer-chat"));
        EXPECT_FALSE(conversation().isEmpty());
        // Dereferencing works because a question was answered before the history opened, which
        // gave the conversation an id.
        onDeleted(*currentId);
        return std::optional<QString>();
    };
    auto view = makeView(std::move(hooks));
    view->controller().setComposerText(QStringLiteral("Frage"));
    testsupport::awaitTask(view->controller().generateText());
    // Read before the click, as the deletion inside the hook clears the id from the settings.
    const auto current = settings.aiAgentConversationId();
    QTest::mouseClick(find<QPushButton>(*view, QStringLiteral("ai-agent-chat-history")), Qt::LeftButton);
    EXPECT_EQ(shownCurrent, current);
    EXPECT_TRUE(conversation().isEmpty());
    EXPECT_FALSE(settings.aiAgentConversationId().has_value());
    EXPECT_TRUE(find(*view, QStringLiteral("ai-agent-empty"))->isVisible());
}

TEST_F(AiAgentViewTest, EnterSendsAndShiftEnterBreaksTheLine)
{
    chat.replies.push_back({QStringLiteral("Gern."), {}, {}, {}});
    auto view = makeView();
    ChatComposer *field = composer(*view);
    QTest::keyClicks(field, QStringLiteral("Zeile eins XX"));
    QTextCursor cursor = field->textCursor();
    // Selects the last three characters, the space and both X. The first Shift+Return has to
    // replace them, which leaves "Zeile eins" and a line break.
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 3);
    field->setTextCursor(cursor);
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    // The Enter key of the number pad sends a different key code and its own modifier, so it is
    // tried apart from Return. Together the two breaks give one blank line before "zwei".
    QTest::keyClick(field, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
    QTest::keyClicks(field, QStringLiteral("zwei"));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Zeile eins\n\nzwei"));
    EXPECT_TRUE(conversation().isEmpty());

    // The same key without Shift sends. Two messages in the conversation, question and answer,
    // mark the end of the exchange.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([this] { return conversation().size() == 2; }));
    EXPECT_EQ(conversation().first().displayContent(), QStringLiteral("Zeile eins\n\nzwei"));
    // Sending empties the field, while the stored message keeps its inner line breaks.
    EXPECT_TRUE(field->toPlainText().isEmpty());
    EXPECT_EQ(view->findChildren<QWidget *>(QStringLiteral("ai-agent-user-message")).size(), 1);
    EXPECT_EQ(view->findChildren<QWidget *>(QStringLiteral("ai-agent-answer")).size(), 1);
    EXPECT_TRUE(find(*view, QStringLiteral("ai-agent-new-chat"))->isVisible());
}

TEST_F(AiAgentViewTest, EnterDuringInputMethodCompositionDoesNotSend)
{
    auto view = makeView();
    ChatComposer *field = composer(*view);
    QTest::keyClicks(field, QStringLiteral("Frage"));
    // Opens a composition with the preliminary text "ka". While it is open, Return belongs to the
    // input method and confirms its text.
    QInputMethodEvent composing(QStringLiteral("ka"), {});
    QApplication::sendEvent(field, &composing);
    ASSERT_TRUE(field->isComposing());
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(conversation().isEmpty());
    // Looks at the chat as well as the conversation, so a request that had started without storing
    // a message would be noticed.
    EXPECT_TRUE(chat.turns.isEmpty());

    // A commit string with no preliminary text ends the composition. The field then holds "Frage"
    // plus the committed character and none of the preliminary "ka".
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("か"));
    QApplication::sendEvent(field, &committed);
    EXPECT_FALSE(field->isComposing());
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !chat.turns.isEmpty(); }));
    EXPECT_EQ(chat.turns.first().content, QStringLiteral("Frageか"));
}

TEST_F(AiAgentViewTest, DroppingAPdfAndAnExeAttachesThePdfAndNamesTheExe)
{
    auto view = makeView();
    const QString pdf = writeFile(QStringLiteral("Antrag.pdf"), "%PDF-1.4");
    // Both files come in one drop. The refused one must not take the accepted one with it, so a
    // chip and an error line are expected together.
    drop(*view, {pdf, writeFile(QStringLiteral("tool.exe"), "MZ")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errorLine(*view).isEmpty(); }));
    EXPECT_EQ(errorLine(*view), QStringLiteral("tool.exe: Dateityp wird nicht unterstützt"));
    EXPECT_FALSE(find(*view, QStringLiteral("ai-agent-drop-overlay"))->isVisible());
    const auto chips = view->findChildren<QWidget *>(QStringLiteral("ai-agent-pending-chip"));
    ASSERT_EQ(chips.size(), 1);
    // The chip's last label holds the file name without its extension; the error line above names
    // the refused file in full.
    EXPECT_TRUE(chips.first()->findChildren<QLabel *>().last()->text() == QStringLiteral("Antrag"));
    // A pending file is enough to send: the field is still empty here.
    EXPECT_TRUE(find<QPushButton>(*view, QStringLiteral("ai-agent-send"))->isEnabled());
}

TEST_F(AiAgentViewTest, ClipboardTextBesideAnImageIsPastedAsText)
{
    auto view = makeView();
    QGuiApplication::clipboard()->setText(QStringLiteral("Blutdruck 120/80"));
    // Describes a clipboard with text and a picture. The flag in the middle says that text is
    // present and carries none itself, so the pasted words come from the system clipboard set
    // above.
    clipboard.contents = AgentClipboardContents {{}, true, pngBytes()};

    ChatComposer *field = composer(*view);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !field->toPlainText().isEmpty(); }));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Blutdruck 120/80"));
    // The picture must be left out and not attached in addition to the text.
    EXPECT_TRUE(documents.pending().isEmpty());
}

TEST_F(AiAgentViewTest, AClipboardImageBecomesAPendingPng)
{
    auto view = makeView();
    QGuiApplication::clipboard()->setText(QStringLiteral("nicht einfügen"));
    // The same picture as in the previous test with the text flag off, which is what turns the
    // paste into an attachment. The text on the system clipboard is a decoy that must not reach
    // the field.
    clipboard.contents = AgentClipboardContents {{}, false, pngBytes()};

    QTest::keyClick(composer(*view), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return documents.pending().size() == 1; }));
    // The name is built from a fixed word and the time of the paste, with dashes in place of
    // colons, which Windows forbids in file names. An exact match is possible because the
    // fixture's time stands still.
    EXPECT_TRUE(documents.pending().first().path.endsWith(QStringLiteral("/Zwischenablage 2026-03-05 09-07-02.png")));
    EXPECT_TRUE(composer(*view)->toPlainText().isEmpty());
    EXPECT_EQ(view->findChildren<QWidget *>(QStringLiteral("ai-agent-pending-chip")).size(), 1);
}

TEST_F(AiAgentViewTest, WithoutAClipboardChannelStrgVPastesText)
{
    auto view = makeView();
    QGuiApplication::clipboard()->setText(QStringLiteral("Diagnose"));
    // Leaves the reader with no contents at all, unlike contents with nothing in them. Ctrl+V then
    // has to fall back to the field's ordinary text paste.
    clipboard.contents.reset();
    QTest::keyClick(composer(*view), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !composer(*view)->toPlainText().isEmpty(); }));
    EXPECT_EQ(composer(*view)->toPlainText(), QStringLiteral("Diagnose"));
}

TEST_F(AiAgentViewTest, ADialogOverThePageTakesNoDrops)
{
    auto view = makeView();
    // The dialog is a child of the view but lives on the stack. Being declared after the view, it
    // is destroyed first and detaches, so the view does not delete it again.
    QDialog dialog(view.get());
    dialog.setModal(true);
    dialog.show();
    // Without an active modal widget the rest would test an ordinary drop, so the test stops here
    // if the platform did not make the dialog modal.
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    view->handleDragChanged(true);
    EXPECT_FALSE(find(*view, QStringLiteral("ai-agent-drop-overlay"))->isVisible());
    view->handleDroppedFiles({writeFile(QStringLiteral("brief.txt"))});
    dialog.close();
    // Lets queued work run after the dialog has closed, so an import that was merely postponed
    // would be seen too.
    QCoreApplication::processEvents();
    EXPECT_TRUE(documents.imports.isEmpty());
}

TEST_F(AiAgentViewTest, TheContextMenuPastesThroughThePage)
{
    auto view = makeView();
    // A copied file with text beside it, as file managers often provide. The file is expected to
    // win over the text.
    clipboard.contents = AgentClipboardContents {{writeFile(QStringLiteral("brief.txt"))}, true, std::nullopt};
    // The test owns the menu it receives and triggers its action without opening it, since exec()
    // would block.
    std::unique_ptr<QMenu> menu(composer(*view)->createComposerMenu());
    QStringList names;
    for (const QAction *action : menu->actions())
        names.append(action->objectName());
    // Qt's own paste action would put text straight into the field and bypass the page. It has to
    // be gone, with the page's action in the place right before "select all".
    EXPECT_FALSE(names.contains(QStringLiteral("edit-paste")));
    ASSERT_TRUE(names.contains(QStringLiteral("agent-paste")));
    EXPECT_EQ(names.indexOf(QStringLiteral("agent-paste")) + 1, names.indexOf(QStringLiteral("select-all")));
    menu->findChild<QAction *>(QStringLiteral("agent-paste"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return documents.pending().size() == 1; }));
    // The clipboard is read once per paste and not when the menu is built.
    EXPECT_EQ(clipboard.reads, 1);
}

TEST_F(AiAgentViewTest, ImportedPathsAreAttachedAndTheFieldKeepsItsText)
{
    auto view = makeView();
    const QString note = writeFile(QStringLiteral("verlauf.txt"));
    // Mixes leading spaces, a Windows line ending, a blank line and a final newline. Two paths
    // should remain, the existing note and a missing file.
    nextImportText = QStringLiteral("  ") + note + QStringLiteral("\r\n\n/nirgends/fehlt.txt\n");
    testsupport::awaitTask(view->promptFileImport());
    EXPECT_EQ(documents.imports.size(), 1);
    // The missing file does not hold back the one that exists, and the error names it without its
    // folder.
    EXPECT_EQ(documents.pending().size(), 1);
    EXPECT_EQ(errorLine(*view), QStringLiteral("fehlt.txt: Die Datei wurde nicht gefunden"));
}

TEST_F(AiAgentViewTest, CopyPutsTheWholeContentOnTheClipboard)
{
    // Attached before the view is built, so the page also has to pick up files that were already
    // pending.
    documents.attach(writeFile(QStringLiteral("befund.txt")));
    chat.replies.push_back({QStringLiteral("Ok."), {}, {}, {}});
    auto view = makeView();
    testsupport::awaitTask(view->controller().generateText());
    const auto *bubble = view->findChild<QWidget *>(QStringLiteral("ai-agent-user-message"));
    ASSERT_NE(bubble, nullptr);
    // Nothing was typed, so the bubble has an attachment label and no text label. What the copy
    // button delivers below is therefore more than the bubble shows.
    EXPECT_EQ(bubble->findChildren<QLabel *>(QStringLiteral("ai-agent-message-text")).size(), 0);
    EXPECT_EQ(bubble->findChildren<QLabel *>(QStringLiteral("ai-agent-attachment")).size(), 1);
    auto *copy = bubble->findChild<QToolButton *>(QStringLiteral("ai-agent-copy"));
    const QColor iconColor = copy->palette().color(QPalette::ButtonText);
    // The reference icon is drawn in the button's own text colour and at the same size, since a
    // different colour would make equal shapes compare as different.
    EXPECT_EQ(copy->icon().pixmap(16, 16).toImage(), lineIcon(LineIcon::copy, iconColor).pixmap(16, 16).toImage())
        << "the copy button shows the copy icon";
    QTest::mouseClick(copy, Qt::LeftButton);
    // The copied text is the message's full content, with a heading line for the file and the
    // file's text under it.
    EXPECT_EQ(copied, QStringList {QStringLiteral("Datei: befund\nBefund: alles gut")});
}

// What the doctor typed and what the model answered are shown as written.
TEST_F(AiAgentViewTest, MessagesThatLookLikeMarkupAreShownAsWritten)
{
    // The same markup-like text serves as answer and as question, so both kinds of bubble are put
    // to the test.
    chat.replies.push_back({testsupport::hiddenAllergy, {}, {}, {}});
    auto view = makeView();
    view->controller().setComposerText(testsupport::hiddenAllergy);
    testsupport::awaitTask(view->controller().generateText());
    // Checks the question's bubble by itself first; the second check covers the whole page and so
    // includes the answer.
    testsupport::expectMarkupShownAsWritten(*find(*view, QStringLiteral("ai-agent-user-message")), "question");
    testsupport::expectMarkupShownAsWritten(*view, "conversation");
}

TEST_F(AiAgentViewTest, TheActivityRowOffersCancel)
{
    // Holds the turn open inside the fake chat, so the state in between can be examined for as
    // long as the test needs.
    testsupport::Latch hold;
    chat.hold = &hold;
    chat.cancelWhenStale = true;
    // Reports a tool call as soon as the turn begins, which gives the activity row something to
    // show.
    chat.onTurn = [](const AgentTurn &turn) { turn.onToolCall(QStringLiteral("list_eakte"), JsonText::Json::object()); };
    auto view = makeView();
    view->controller().setComposerText(QStringLiteral("Frage"));
    // The request has to be running before it is awaited: the checks below read the page while the
    // task is merely held in a variable.
    auto request = view->controller().generateText();
    auto *cancel = find<QPushButton>(*view, QStringLiteral("cancel-agent-research"));
    EXPECT_TRUE(find(*view, QStringLiteral("agent-tool-activity"))->isVisible());
    EXPECT_EQ(find<QPushButton>(*view, QStringLiteral("ai-agent-send"))->text(), QStringLiteral("Generiert…"));
    // The click asks for the end of the turn but cannot finish it while the latch holds. The
    // changed text and the disabled button show that state and prevent a second click.
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(cancel->text(), QStringLiteral("Wird abgebrochen …"));
    EXPECT_FALSE(cancel->isEnabled());
    // Must come before the wait, otherwise the turn could never end and awaitTask would not
    // return.
    hold.release();
    testsupport::awaitTask(std::move(request));
    EXPECT_FALSE(find(*view, QStringLiteral("agent-tool-activity"))->isVisible());
    // A cancelled question goes back into the field, so the user does not have to type it again.
    EXPECT_EQ(composer(*view)->toPlainText(), QStringLiteral("Frage"));
}

} // namespace
