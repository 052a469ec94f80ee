#include "core/platform/i18n_service.h"
#include "foundation/app_paths.h"
#include "ui/assistant/agent_import_dialog.h"
#include "ui/widgets/widgets.h"

#include "support/await_task.h"
#include "ui/real_dialogs.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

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
    auto parent = std::make_unique<QWidget>();
    parent->show();
    auto *dialog = new QDialog(parent.get());
    const auto ended = testsupport::startTask(awaitDialog(dialog));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }));

    parent.reset();

    ASSERT_TRUE(QTest::qWaitFor([&] { return ended->done; }, 5000)) << "the awaiting code resumes";
    EXPECT_EQ(*ended->value, QDialog::Rejected);
}

TEST(DialogHelpersTest, OnlyTheMainActionOfAQuestionOrTheImportDialogIsFilled)
{
    QStringList asked;
    QTimer::singleShot(0, [&asked] {
        QMessageBox *box = uitest::shownDialog<QMessageBox>();
        ASSERT_NE(box, nullptr);
        asked = filledButtons(*box);
        box->button(QMessageBox::Cancel)->click();
    });
    EXPECT_FALSE(askYesOrCancel(nullptr, u"Alle Daten zurücksetzen?"_s, u"Alle Notizen werden gelöscht."_s));
    EXPECT_EQ(asked.size(), 1) << asked.join(u", "_s).toStdString();

    I18nService i18n {AppPaths::assetsDir()};
    testsupport::awaitTask(i18n.init());
    AgentImportDialog importDialog(i18n, {}, [](QWidget *, const QString &) { return QStringList(); });
    EXPECT_EQ(filledButtons(importDialog), QStringList {u"Laden"_s});
}

} // namespace
