/*
 * Opens the chat history dialog on real history files in a temporary folder and checks its rows,
 * search, picking and deletion. The fixture saves three chats under a hand-set clock and patient,
 * then opens the dialog and waits for its list to load. Rows are painted by a delegate, so the
 * tests read them through item roles and click at positions in the list's viewport. Deleting goes
 * through a faked confirmation, then the history, then a callback and a reload; the tests wait for
 * the dialog to be idle before they look at the outcome.
 */
#include "ui/assistant/chat_history_dialog.h"

#include "ui/assistant/chat_history_row_delegate.h"

#include "core/platform/desktop_integration_service.h"
#include "core/platform/i18n_service.h"
#include "foundation/app_paths.h"
#include "ui/shell/theme.h"

#include "ui/markup_check.h"

#include "support/await_task.h"
#include "support/contrast.h"
#include "support/fakes/manual_clock.h"
#include "support/find_widget.h"
#include "support/saved_look.h"
#include "support/saved_picture.h"
#include "support/temp_app_data.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolTip>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;
using testsupport::find;

namespace {

// A confirmation that answers as the test says and notes what it asked.
struct FakeConfirmation {
    // Read at the moment of asking, so a test can change it between two deletions on the same
    // dialog.
    bool answer = true;
    QStringList asked;
    // Runs after the question is noted and before the answer is given, to let something happen
    // while the user is still deciding.
    std::function<void()> whileAsking;

    // The returned function refers to this object, so the object must outlive the dialog that
    // keeps the function.
    ChatHistoryDialog::ConfirmDelete function()
    {
        return [this](QWidget *, const ConfirmQuestion &question) {
            // Puts the four texts into one string, in the order title, text, cancel, confirm, so
            // one comparison covers the whole question.
            asked << QStringList {question.title, question.text, question.cancelText, question.confirmText}.join(u" | "_s);
            // Calling an empty std::function throws, hence the check for tests that set none.
            if (whileAsking)
                whileAsking();
            return answer;
        };
    }
};

// Keeps the history, its clock and the dialog's other services for one test. The saved chats are
// new for each test, as the data folder is a member.
class ChatHistoryDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        awaitTask(i18n.init());
        // Hands over a function and not a value: the history can ask for the patient at each save,
        // so changing the member before a save is enough.
        history.init([this] { return patient; });
        // Saved from oldest to newest, while the dialog is expected to list them the other way
        // round. The middle chat has no patient, which covers the shorter subtitle.
        saveChat(u"chat-old"_s, u"Arztbrief Knie"_s, QDateTime(QDate(2025, 5, 1), QTime(8, 15)), u"Mustermann, Erika"_s);
        saveChat(u"chat-mid"_s, u"Laborwerte erklären"_s, QDateTime(QDate(2025, 5, 4), QTime(16, 40)), std::nullopt);
        saveChat(u"chat-new"_s, u"Überweisung Kardiologie"_s, QDateTime(QDate(2025, 5, 5), QTime(9, 5)),
                 u"Musterfrau, Maria"_s);
    }

    // Writes one question and one answer under the given id; the question becomes the chat's title
    // and the pair makes its count of 2 messages.
    void saveChat(const QString &id, const QString &question, const QDateTime &at, std::optional<QString> label)
    {
        // Time and patient are set before the save, because the history takes both from its
        // surroundings. They stay as set until the next call.
        clock.setNow(at);
        patient = std::move(label);
        awaitTask(history.save(id, {ReasoningMessage(u"user"_s, question), ReasoningMessage(u"assistant"_s, u"Gern."_s)}));
    }

    // Shows the dialog with the middle chat as the current one unless told otherwise. It returns
    // after loading has ended, since rows and button positions do not exist before that.
    std::unique_ptr<ChatHistoryDialog> open(std::optional<QString> current = u"chat-mid"_s)
    {
        auto dialog = std::make_unique<ChatHistoryDialog>(
            ChatHistoryDialog::Services {history, i18n, desktop}, std::move(current),
            [this](const QString &id) { deleted << id; }, confirmation.function());
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isLoading(); }));
        return dialog;
    }

    // Reduces entries to their ids and keeps their order, so one comparison covers both content
    // and sorting.
    static QStringList ids(const QList<ChatHistoryEntry> &entries)
    {
        QStringList list;
        for (const ChatHistoryEntry &entry : entries)
            list << entry.id;
        return list;
    }

    // Reads the ids from the list widget itself, top to bottom, as against the entries the dialog
    // reports.
    static QStringList rowIds(const ChatHistoryDialog &dialog)
    {
        QStringList list;
        const auto *rows = find<QListWidget>(dialog, u"chatHistoryList"_s);
        for (int row = 0; row < rows->count(); ++row)
            list << rows->item(row)->data(ChatHistoryRowDelegate::idRole).toString();
        return list;
    }

    // What a row shows: its title, its subtitle, and "current" when it is marked so.
    static QStringList rowTexts(const ChatHistoryDialog &dialog, const QString &id)
    {
        const QListWidgetItem *row = dialog.rowOf(id);
        QStringList texts {row->data(ChatHistoryRowDelegate::titleRole).toString(),
                           row->data(ChatHistoryRowDelegate::subtitleRole).toString()};
        // The mark is added as a further text, so a row of the current chat has three entries and
        // any other row has two.
        if (row->data(ChatHistoryRowDelegate::currentRole).toBool())
            texts << u"current"_s;
        return texts;
    }

    static void clickDelete(const ChatHistoryDialog &dialog, const QString &id)
    {
        auto *rows = find<QListWidget>(dialog, u"chatHistoryList"_s);
        // The button is an area painted in the row and no widget of its own. Its rectangle is in
        // viewport coordinates, so the click goes to the viewport.
        const QRect button = dialog.deleteButtonOf(id);
        // An assertion in a helper leaves just the helper. The calling test carries on and fails
        // at its next check, with the id printed here as a hint.
        ASSERT_FALSE(button.isEmpty()) << id.toStdString();
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, button.center());
    }

    // The tooltip the list shows at the point of its viewport.
    static QString toolTipAt(const ChatHistoryDialog &dialog, const QPoint &point)
    {
        auto *rows = find<QListWidget>(dialog, u"chatHistoryList"_s);
        // Sends the event a resting pointer would cause, which avoids waiting for the tooltip
        // delay. It needs the same point in viewport and in screen coordinates.
        QHelpEvent help(QEvent::ToolTip, point, rows->viewport()->mapToGlobal(point));
        QApplication::sendEvent(rows->viewport(), &help);
        // Qt keeps one tooltip for the whole application, so this is the text shown last.
        return QToolTip::text();
    }

    // Members are built in this order and destroyed in reverse: the folder and the clock come
    // before the history that uses them, and the translations before the desktop service.
    testsupport::TempAppData appData;
    ManualClock clock;
    // The patient label given to the next save; empty when no patient is open.
    std::optional<QString> patient;
    I18nService i18n {AppPaths::assetsDir()};
    ChatHistoryService history {appData.path(), clock};
    HostMessengerBinding host;
    QList<QUrl> opened;
    // Notes the address instead of opening it and reports success, so no file manager starts
    // during a test.
    DesktopIntegrationService desktop {appData.path(), host, i18n, [this](const QUrl &url) {
                                           opened << url;
                                           return true;
                                       },
                                       {}, {}};
    FakeConfirmation confirmation;
    // Ids the dialog reported as deleted. A refused or failed deletion must leave it unchanged.
    QStringList deleted;
};

TEST_F(ChatHistoryDialogTest, ListsTheChatsNewestFirstWithTheCurrentOneSelected)
{
    const auto dialog = open();

    // Newest first, the reverse of the order in which they were saved.
    EXPECT_EQ(rowIds(*dialog), (QStringList {u"chat-new"_s, u"chat-mid"_s, u"chat-old"_s}));
    // Compares the item itself, which shows that the selection is on the current chat and not
    // simply on the first row.
    EXPECT_EQ(find<QListWidget>(*dialog, u"chatHistoryList"_s)->currentItem(), dialog->rowOf(u"chat-mid"_s));
    EXPECT_EQ(find<QLabel>(*dialog, u"chatHistoryLocation"_s)->text(),
              u"Gespeichert in: "_s + appData.filePath(u"Chatverlauf"_s));
    EXPECT_TRUE(rowTexts(*dialog, u"chat-mid"_s).contains(u"current"_s));
    EXPECT_FALSE(rowTexts(*dialog, u"chat-old"_s).contains(u"current"_s));
    // The pointer is over the delete area, so the tooltip names the action and not the chat's
    // title.
    EXPECT_EQ(toolTipAt(*dialog, dialog->deleteButtonOf(u"chat-old"_s).center()), u"Löschen"_s);
}

// Chat titles and patient labels come from the conversation and the practice system.
TEST_F(ChatHistoryDialogTest, TitlesAndPatientsThatLookLikeMarkupAreShownAsWritten)
{
    saveChat(u"chat-markup"_s, testsupport::hiddenAllergy, QDateTime(QDate(2025, 5, 6), QTime(9, 0)),
             testsupport::hiddenAllergy);
    const auto dialog = open();
    const QStringList texts = rowTexts(*dialog, u"chat-markup"_s);
    // The row data stays unescaped, because the delegate's texts are meant to be plain.
    EXPECT_EQ(texts[0], testsupport::hiddenAllergy);
    // The patient is the last part of the subtitle, after the separating dot.
    EXPECT_TRUE(texts[1].endsWith(u" · "_s + testsupport::hiddenAllergy)) << texts[1].toStdString();
    // The row's tooltip, its full title, is no markup either.
    const QString tip = toolTipAt(*dialog, find<QListWidget>(*dialog, u"chatHistoryList"_s)->visualItemRect(dialog->rowOf(u"chat-markup"_s)).center());
    // Tooltips are rendered as rich text when they look like it. The title therefore has to arrive
    // there escaped, with no opening tag left in it.
    EXPECT_FALSE(tip.contains(u"<span"_s)) << tip.toStdString();
    EXPECT_TRUE(tip.contains(u"&lt;span"_s)) << tip.toStdString();
}

TEST_F(ChatHistoryDialogTest, RowsShowTheDateMessageCountAndPatient)
{
    const auto dialog = open();
    // Compares whole entries: contains() on a string list matches complete elements, so a wrong
    // date or an extra part fails.
    const auto subtitles = [&](const QString &id) { return rowTexts(*dialog, id); };
    // The date groups follow the machine's day, so the rows of the past show their dates.
    EXPECT_TRUE(subtitles(u"chat-old"_s).contains(u"01.05.2025 08:15 · 2 Nachrichten · Mustermann, Erika"_s))
        << subtitles(u"chat-old"_s).join(u'/').toStdString();
    // Without a patient the subtitle ends after the count, with no trailing separator.
    EXPECT_TRUE(subtitles(u"chat-mid"_s).contains(u"04.05.2025 16:40 · 2 Nachrichten"_s))
        << subtitles(u"chat-mid"_s).join(u'/').toStdString();
}

// The second opening lists the unchanged chats from the history's index: the rows say what the
// files say, as at the first opening, which read them.
TEST_F(ChatHistoryDialogTest, RowsFromTheIndexShowWhatTheFilesSay)
{
    // This local name hides the fixture's function of the same name, hence the qualified call
    // inside. It collects the texts of all rows in list order.
    const auto rowTexts = [](const ChatHistoryDialog &dialog) {
        QStringList texts;
        for (const QString &id : rowIds(dialog))
            texts << ChatHistoryDialogTest::rowTexts(dialog, id);
        return texts;
    };
    // The dialog is a temporary and is gone after this statement, so the second opening starts
    // with a new one.
    const QStringList first = rowTexts(*open());
    // Without an index on disk the second opening would have to read the files again and the
    // comparison would prove nothing about it.
    ASSERT_TRUE(QFileInfo::exists(appData.filePath(u"Chatverlauf/.index.json"_s)));
    // Ties the first list to a known row, since two equally wrong or empty lists would also
    // compare as equal.
    EXPECT_TRUE(first.contains(u"01.05.2025 08:15 · 2 Nachrichten · Mustermann, Erika"_s)) << first.join(u'/').toStdString();

    EXPECT_EQ(rowTexts(*open()), first);
}

TEST_F(ChatHistoryDialogTest, SearchFiltersByTitleAndPatient)
{
    const auto dialog = open();
    auto *search = find<QLineEdit>(*dialog, u"chatHistorySearch"_s);
    auto *empty = find<QLabel>(*dialog, u"chatHistoryEmpty"_s);
    struct Case {
        QString query;
        QStringList ids;
    };
    // Blanks around a query and its case do not count: "  KNIE " finds "Knie". "muster" matches
    // two patients and no title, "über" finds the capital "Ü", a query of blanks shows everything,
    // and the last one finds nothing.
    const QList<Case> cases {
        {u"  KNIE "_s, {u"chat-old"_s}},
        {u"muster"_s, {u"chat-new"_s, u"chat-old"_s}},
        {u"erika"_s, {u"chat-old"_s}},
        {u"über"_s, {u"chat-new"_s}},
        {u"   "_s, {u"chat-new"_s, u"chat-mid"_s, u"chat-old"_s}},
        {u"Dermatologie"_s, {}},
    };
    for (const Case &c : cases) {
        // Typed as an input method commits it: QTest's key clicks know no umlauts.
        QTest::keyClick(search, Qt::Key_A, Qt::ControlModifier);
        // The select-all before it makes the committed text replace the previous query; otherwise
        // the queries would pile up in the field.
        QInputMethodEvent typed;
        typed.setCommitString(c.query);
        QApplication::sendEvent(search, &typed);
        EXPECT_EQ(search->text(), c.query);
        EXPECT_EQ(ids(dialog->visibleEntries()), c.ids) << c.query.toStdString();
        // The dialog's entries and the rows of the list are separate, so both have to follow the
        // filter.
        EXPECT_EQ(rowIds(*dialog).size(), c.ids.size()) << c.query.toStdString();
    }
    // Depends on the last case having no hits, which leaves the notice for a fruitless search on
    // screen.
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), u"Keine passenden Chats gefunden."_s);
}

TEST_F(ChatHistoryDialogTest, ClickingARowPicksItsConversation)
{
    const auto dialog = open();
    auto *rows = find<QListWidget>(*dialog, u"chatHistoryList"_s);
    // The middle of the row lies beside the delete area, so the click counts as a choice.
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(dialog->rowOf(u"chat-old"_s)).center());

    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The choice is read from the dialog after it has been accepted.
    EXPECT_EQ(dialog->pickedConversationId(), u"chat-old"_s);
}

TEST_F(ChatHistoryDialogTest, CloseAndOpenFolder)
{
    const auto dialog = open();
    find<QPushButton>(*dialog, u"chatHistoryOpenFolder"_s)->click();
    // The opened address is the same folder the dialog shows as its location.
    EXPECT_EQ(opened, QList<QUrl> {QUrl::fromLocalFile(appData.filePath(u"Chatverlauf"_s))});

    find<QPushButton>(*dialog, u"chatHistoryClose"_s)->click();
    EXPECT_FALSE(dialog->isVisible());
    // Closing is a rejection without a pick, which a caller can tell from a chosen chat.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->pickedConversationId());
}

TEST_F(ChatHistoryDialogTest, DeletingAsksFirstAndReloadsTheList)
{
    const auto dialog = open();

    // First round: the user says no. The question quotes the chat's title, and afterwards the
    // history still holds three chats.
    confirmation.answer = false;
    clickDelete(*dialog, u"chat-old"_s);
    ASSERT_EQ(confirmation.asked.size(), 1);
    EXPECT_EQ(confirmation.asked[0],
              u"Chat löschen? | „Arztbrief Knie“ wird endgültig aus dem Chatverlauf gelöscht. | Abbrechen | Löschen"_s);
    EXPECT_TRUE(deleted.isEmpty()) << "a no deletes nothing";
    // Asks the history and not the dialog, since a row that is still shown says nothing about the
    // file.
    EXPECT_EQ(awaitTask(history.list()).size(), 3);

    confirmation.answer = true;
    // The second round takes the current chat, the case in which the page behind the dialog has to
    // react.
    clickDelete(*dialog, u"chat-mid"_s);
    // Waits for the reload as well as for the end of the work, as the row disappears when the list
    // is read anew.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->isBusy() && rowIds(*dialog).size() == 2; }));
    EXPECT_EQ(deleted, QStringList {u"chat-mid"_s}) << "the screen hears of the deleted current chat";
    EXPECT_EQ(ids(awaitTask(history.list())), (QStringList {u"chat-new"_s, u"chat-old"_s}));
    EXPECT_TRUE(dialog->isVisible());
}

// In a list longer than the dialog, scrolled down, the delete button and a click on the row hit
// the chat of the row under the pointer.
TEST_F(ChatHistoryDialogTest, InALongScrolledListClicksHitTheirOwnRow)
{
    // Forty more chats, one minute apart and older than the three from the setup. In a list of 43
    // sorted newest first, number 3 has 36 of its own kind and those three above it, so it is the
    // fortieth row.
    for (int i = 0; i < 40; ++i)
        saveChat(u"chat-%1"_s.arg(i, 2, 10, QLatin1Char('0')), u"Frage %1"_s.arg(i),
                 QDateTime(QDate(2025, 4, 1), QTime(8, 0)).addSecs(i * 60), std::nullopt);
    const auto dialog = open();
    auto *rows = find<QListWidget>(*dialog, u"chatHistoryList"_s);
    // Centred, so the neighbouring row that is clicked later is in view as well.
    rows->scrollToItem(dialog->rowOf(u"chat-03"_s), QAbstractItemView::PositionAtCenter);
    // If the list fitted the dialog, nothing would be scrolled and rows and clicks could not get
    // out of step.
    ASSERT_GT(rows->verticalScrollBar()->value(), 0);

    confirmation.answer = false;
    clickDelete(*dialog, u"chat-03"_s);
    ASSERT_EQ(confirmation.asked.size(), 1);
    // The closing quote belongs to the check: "Frage 3" alone would also match "Frage 30".
    EXPECT_TRUE(confirmation.asked[0].contains(u"„Frage 3“"_s)) << confirmation.asked[0].toStdString();

    // The row of chat 4 is directly above that of chat 3, so an error of one row in the hit test
    // would show.
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(dialog->rowOf(u"chat-04"_s)).center());
    EXPECT_EQ(dialog->pickedConversationId(), u"chat-04"_s);
    EXPECT_EQ(confirmation.asked.size(), 1) << "a click beside the delete button deletes nothing";
}

// Without a mouse: Delete asks to delete the selected chat, Return opens it.
TEST_F(ChatHistoryDialogTest, TheKeyboardDeletesAndOpensTheSelectedChat)
{
    const auto dialog = open();
    auto *rows = find<QListWidget>(*dialog, u"chatHistoryList"_s);
    rows->setFocus();
    // The middle chat is selected on opening; one step down reaches the oldest.
    QTest::keyClick(rows, Qt::Key_Down);
    ASSERT_EQ(rows->currentItem(), dialog->rowOf(u"chat-old"_s));

    confirmation.answer = true;
    QTest::keyClick(rows, Qt::Key_Delete);
    // The list is rebuilt after a deletion, so row pointers from before must not be used again.
    // The next step looks its row up anew.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isBusy() && rowIds(*dialog).size() == 2; }));
    EXPECT_EQ(deleted, QStringList {u"chat-old"_s});

    rows->setCurrentItem(dialog->rowOf(u"chat-new"_s));
    QTest::keyClick(rows, Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->pickedConversationId(), u"chat-new"_s);
}

TEST_F(ChatHistoryDialogTest, AYesAfterTheDialogClosedDeletesNothing)
{
    const auto dialog = open();
    // Closes the dialog while the question is still open. The answer afterwards is yes, the
    // default of the fake, so it is the closed dialog that has to stop the deletion.
    confirmation.whileAsking = [&] { dialog->reject(); };
    // Closing hides the dialog but does not destroy it; the test still owns it when the answer
    // comes back.
    clickDelete(*dialog, u"chat-old"_s);

    EXPECT_TRUE(deleted.isEmpty());
    EXPECT_EQ(awaitTask(history.list()).size(), 3);
}

TEST_F(ChatHistoryDialogTest, WhileADeletionRunsNothingElseCanStart)
{
    // Filled in after construction. The callback captures the variable by reference and runs no
    // earlier than the first deletion, when the pointer is set.
    ChatHistoryDialog *dialog = nullptr;
    bool busyMeanwhile = false;
    bool rowsDisabledMeanwhile = false;
    // While the screen hears of the deletion, the deletion still runs: a second deletion and a
    // click on a row are tried then.
    const auto holder = std::make_unique<ChatHistoryDialog>(
        ChatHistoryDialog::Services {history, i18n, desktop}, std::nullopt,
        [&](const QString &id) {
            deleted << id;
            busyMeanwhile = dialog->isBusy();
            // The callback runs in the middle of the deletion, so the state seen here is the one
            // in which other actions must be blocked.
            auto *rows = find<QListWidget>(*dialog, u"chatHistoryList"_s);
            rowsDisabledMeanwhile = !rows->isEnabled();
            // Tries both ways to start something else, another deletion and a pick. The deletion
            // would show as a second question, the pick as a chosen id.
            clickDelete(*dialog, u"chat-new"_s);
            QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(dialog->rowOf(u"chat-new"_s)).center());
        },
        confirmation.function());
    dialog = holder.get();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isLoading(); }));

    clickDelete(*dialog, u"chat-old"_s);
    // Needs both conditions: before the deletion has got going the dialog might be idle too, with
    // nothing reported yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !deleted.isEmpty() && !dialog->isBusy(); }));

    EXPECT_TRUE(busyMeanwhile);
    EXPECT_TRUE(rowsDisabledMeanwhile);
    EXPECT_EQ(confirmation.asked.size(), 1) << "no second deletion was asked for";
    EXPECT_EQ(deleted, QStringList {u"chat-old"_s});
    EXPECT_FALSE(dialog->pickedConversationId());
    EXPECT_TRUE(dialog->isVisible());
    // The block must be lifted again, otherwise the dialog would be of no use after one deletion.
    EXPECT_TRUE(find<QListWidget>(*dialog, u"chatHistoryList"_s)->isEnabled());
}

TEST_F(ChatHistoryDialogTest, AFailedDeletionKeepsTheListAndSaysWhy)
{
    const auto dialog = open();
    // A folder with content where the file was cannot be removed as a file.
    const QString file = appData.filePath(u"Chatverlauf/chat-old.json"_s);
    // The file is replaced after the list has loaded, so the row is still there to be clicked
    // while its file can no longer be removed.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file + u"/inhalt"_s));

    clickDelete(*dialog, u"chat-old"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isBusy(); }));

    // Only the beginning is compared, because the reason after it comes from the system and
    // differs between platforms.
    EXPECT_TRUE(dialog->errorText().startsWith(u"Chat konnte nicht gelöscht werden: "_s)) << dialog->errorText().toStdString();
    EXPECT_TRUE(find<QLabel>(*dialog, u"chatHistoryError"_s)->isVisible());
    // The callback stands for a deletion that happened, so a failure must not reach it.
    EXPECT_TRUE(deleted.isEmpty());
    EXPECT_EQ(rowIds(*dialog).size(), 3);
    EXPECT_TRUE(dialog->isVisible());
}

TEST(ChatHistoryDialogWithoutFolder, ShowsNeitherLocationNorFolderButtonAndIsEmpty)
{
    testsupport::TempAppData appData;
    // A plain file where the data folder should be: no subfolder can be created beneath it, so the
    // history has nowhere to store chats.
    QFile blocker(appData.filePath(u"blocked"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ManualClock clock;
    I18nService i18n {AppPaths::assetsDir()};
    awaitTask(i18n.init());
    ChatHistoryService history(blocker.fileName(), clock);
    // Given an empty function for the patient; no chat is saved in this test.
    history.init({});
    HostMessengerBinding host;
    DesktopIntegrationService desktop(appData.path(), host, i18n, [](const QUrl &) { return true; }, {}, {});

    // The callback for deletions is empty as well, since there is no row to delete. The
    // confirmation takes any arguments because it is not expected to be asked.
    ChatHistoryDialog dialog({history, i18n, desktop}, std::nullopt, {}, [](auto &&...) { return true; });
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isLoading(); }));

    // Uses findChild, which returns null for a missing widget; that the widgets do not exist is
    // the point here.
    EXPECT_FALSE(dialog.findChild<QLabel *>(u"chatHistoryLocation"_s));
    EXPECT_FALSE(dialog.findChild<QPushButton *>(u"chatHistoryOpenFolder"_s));
    // A history without chats has its own text, different from the one for a search without hits.
    EXPECT_EQ(find<QLabel>(dialog, u"chatHistoryEmpty"_s)->text(), u"Noch keine gespeicherten Chats."_s);
    EXPECT_TRUE(find<QLabel>(dialog, u"chatHistoryEmpty"_s)->isVisible());
}

TEST_F(ChatHistoryDialogTest, EnglishTexts)
{
    // Changed before the dialog opens, so its texts are English from the start.
    awaitTask(i18n.setLocale(u"en"_s));
    const auto dialog = open();

    EXPECT_EQ(dialog->windowTitle(), u"Chat history"_s);
    EXPECT_EQ(find<QLineEdit>(*dialog, u"chatHistorySearch"_s)->placeholderText(), u"Search chats"_s);
    EXPECT_EQ(find<QPushButton>(*dialog, u"chatHistoryOpenFolder"_s)->text(), u"Open folder"_s);
    confirmation.answer = false;
    clickDelete(*dialog, u"chat-old"_s);
    ASSERT_EQ(confirmation.asked.size(), 1);
    // The quotation marks follow the language too: straight ones here, German ones in the earlier
    // deletion test.
    EXPECT_TRUE(confirmation.asked[0].startsWith(
        u"Delete chat? | \"Arztbrief Knie\" will be permanently deleted from the chat history. | "_s))
        << confirmation.asked[0].toStdString();
}

// Pictures of the dialog in both themes, saved next to the build for a person to look at; the
// current chat's row stays readable in both.
TEST_F(ChatHistoryDialogTest, ScreenshotsInBothThemes)
{
    const testsupport::SavedLook saved;
    const std::pair<QString, AppTheme> themes[] = {{u"light"_s, AppTheme::lightTheme()}, {u"dark"_s, AppTheme::darkTheme()}};
    for (const auto &[name, theme] : themes) {
        // The theme applies to the whole application, so it is set before the dialog is created
        // and the dialog takes its colours from it.
        theme.applyToApplication();
        const auto dialog = open();
        const QPalette rows = find<QListWidget>(*dialog, u"chatHistoryList"_s)->palette();
        // Text on the highlight colour is what the selected current row shows. A ratio of 4.5 is
        // the usual accessibility minimum for text of normal size.
        EXPECT_GE(testsupport::contrastRatio(rows.color(QPalette::Text), rows.color(QPalette::Highlight)), 4.5) << name.toStdString();
        // Renders the widget into a picture directly, so other windows on the screen do not get
        // into it.
        const QImage image = dialog->grab().toImage();
        // The theme's name goes into the file name; otherwise the dark picture would overwrite the
        // light one.
        const QString path = QDir(QString::fromUtf8(HALVIX_ARTEFACTS_DIR)).filePath(u"chat-history-"_s + name + u".png"_s);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(testsupport::savePicture(image, path)) << path.toStdString();
    }
}

} // namespace
