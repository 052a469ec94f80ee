/*
 * Runs real dialogs and checks how they end, which buttons they offer and which of these are
 * filled. The confirmations block until they are answered, so answer() queues the answer before it
 * opens one and hands back what the box showed together with the result. filledButtons() serves
 * both the confirmations and the import dialog. The awaited dialog is tested on its own, by
 * destroying its parent while it is open.
 */
#include "core/platform/i18n_service.h"
#include "foundation/app_paths.h"
#include "ui/assistant/agent_import_dialog.h"
#include "ui/shell/control_panel.h"
#include "ui/widgets/widgets.h"

#include "support/await_task.h"
#include "ui/real_dialogs.h"

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSet>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Goes by the button's settings and not by its pixels: one that is neither flat nor marked
// "outlined" counts as filled. A button without the property gives an empty string and so counts
// too.
QStringList filledButtons(const QWidget &dialog)
{
    QStringList filled;
    for (const QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->property("themeRole").toString() != u"outlined"_s && !button->isFlat())
            filled << button->text();
    }
    return filled;
}

TEST(DialogHelpersTest, AnAwaitedDialogGoneWithItsParentResumesAsRejected)
{
    // Held by a pointer so that the test can destroy it while the dialog is still open.
    auto parent = std::make_unique<QWidget>();
    parent->show();
    auto *dialog = new QDialog(parent.get());
    // Starts the task without waiting for its end, as the dialog closes only further down.
    const auto ended = testsupport::startTask(awaitDialog(dialog));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }));

    // Deletes the dialog along with its parent; the dialog pointer must not be used from here on.
    parent.reset();

    ASSERT_TRUE(QTest::qWaitFor([&] { return ended->done; }, 5000)) << "the awaiting code resumes";
    EXPECT_EQ(*ended->value, QDialog::Rejected);
}

// What a confirmation showed, and which button the user took.
struct AskedConfirmation {
    QStringList buttons;
    QStringList filled;
    // Stays empty when the box has no default button.
    QString defaultButton;
    bool plainText = false;
};

// Asks through the given confirmation and answers it with Return (the default button) or with a
// click on the confirming button.
std::pair<AskedConfirmation, bool> answer(const ConfirmAction &confirm, const ConfirmQuestion &question, bool click)
{
    AskedConfirmation asked;
    // Queued before the dialog opens, because confirm() returns only once it is answered; the
    // timer then fires in the dialog's own event loop. The references stay valid since this
    // function is still waiting in confirm().
    QTimer::singleShot(0, [&asked, &question, click] {
        QMessageBox *box = uitest::shownDialog<QMessageBox>();
        ASSERT_NE(box, nullptr);
        // Everything is recorded before the answer is given, as the box may be gone afterwards.
        for (const QAbstractButton *button : box->buttons())
            asked.buttons << button->text();
        asked.filled = filledButtons(*box);
        asked.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        asked.plainText = box->textFormat() == Qt::PlainText;
        if (click) {
            const QList<QAbstractButton *> buttons = box->buttons();
            // Looks for the button by its text, because the order of a message box's buttons
            // differs between platforms.
            const auto confirming = std::find_if(buttons.cbegin(), buttons.cend(), [&](const QAbstractButton *button) {
                return button->text() == question.confirmText;
            });
            ASSERT_NE(confirming, buttons.cend());
            (*confirming)->click();
        } else {
            QTest::keyClick(box, Qt::Key_Return);
        }
    });
    const bool confirmed = confirm(nullptr, question);
    return {asked, confirmed};
}

// Every confirmation of the program (the settings' reset and retention, the history's "clear
// all", a chat's deletion) asks through one helper: the texts given, the confirming button the
// only filled one, the cancel button the default.
TEST(DialogHelpersTest, AConfirmationFillsOnlyItsConfirmingButtonAndReturnCancels)
{
    // The text contains a tag on purpose: a box that reads it as rich text would swallow the tag,
    // while the plain-text check below makes sure it is shown as written.
    const ConfirmQuestion question {u"Alle löschen"_s, u"<b>Alle</b> Einträge löschen?"_s, u"Abbrechen"_s, u"Löschen"_s};
    const std::pair<const char *, ConfirmAction> confirmations[] = {
        {"the helper", &askToConfirm},
        {"the control panel's history", ControlPanelHooks().confirmClearHistory},
    };
    for (const auto &[name, confirm] : confirmations) {
        SCOPED_TRACE(name);
        const auto [returned, keptByReturn] = answer(confirm, question, false);
        EXPECT_FALSE(keptByReturn) << "Return takes the default, which cancels";
        // Compared as sets, since the order is the platform's affair. The extra parentheses keep
        // the comma in the braces from splitting the macro's arguments.
        EXPECT_EQ(QSet<QString>(returned.buttons.cbegin(), returned.buttons.cend()),
                  (QSet<QString> {u"Abbrechen"_s, u"Löschen"_s}));
        EXPECT_EQ(returned.filled, QStringList {u"Löschen"_s});
        EXPECT_EQ(returned.defaultButton, u"Abbrechen"_s);
        EXPECT_TRUE(returned.plainText);
        // Asks a second time with a click, as the first box has already been answered with Return.
        EXPECT_TRUE(answer(confirm, question, true).second) << "the confirming button goes on";
    }
}

// The import dialog fills only its main button and speaks the interface's language.
TEST(DialogHelpersTest, OnlyTheImportDialogsLoadButtonIsFilledInEitherLanguage)
{
    I18nService i18n {AppPaths::assetsDir()};
    testsupport::awaitTask(i18n.init());
    const std::pair<QString, QStringList> languages[] = {
        {u"de"_s, {u"Dateien auswählen …"_s, u"Abbrechen"_s, u"Laden"_s}},
        {u"en"_s, {u"Choose files …"_s, u"Cancel"_s, u"Load"_s}},
    };
    for (const auto &[language, texts] : languages) {
        SCOPED_TRACE(language.toStdString());
        // The language is set before the dialog is built, so each round gets a new dialog in its
        // own language.
        testsupport::awaitTask(i18n.setLocale(language));
        AgentImportDialog importDialog(i18n, {}, [](QWidget *, const QString &) { return QStringList(); });
        QStringList shown;
        for (const QPushButton *button : importDialog.findChildren<QPushButton *>())
            shown << button->text();
        // Both lists are sorted because only the texts matter here, not their order. The copy
        // leaves texts as it was.
        shown.sort();
        QStringList expected = texts;
        expected.sort();
        EXPECT_EQ(shown, expected);
        // Relies on the load button standing last in each row of the table.
        EXPECT_EQ(filledButtons(importDialog), QStringList {texts.last()});
        // Only the English round can fail here: a placeholder with the German word "Pfad" was left
        // untranslated.
        EXPECT_FALSE(importDialog.findChild<QPlainTextEdit *>()->placeholderText().contains(u"Pfad"_s) && language == u"en"_s);
    }
}

} // namespace
