#pragma once

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace uitest {

// The three ways a user ends a dialog.
enum class DialogEnd { confirm, cancel, closeWindow };

inline std::string dialogEndName(const ::testing::TestParamInfo<DialogEnd> &info)
{
    switch (info.param) {
    case DialogEnd::confirm:
        return "Confirm";
    case DialogEnd::cancel:
        return "Cancel";
    case DialogEnd::closeWindow:
        return "CloseWindow";
    }
    return {};
}

inline const auto allDialogEnds = ::testing::Values(DialogEnd::confirm, DialogEnd::cancel, DialogEnd::closeWindow);

// The dialog of type D that is open now, once it shows; none after the wait.
template <typename D>
D *shownDialog()
{
    D *shown = nullptr;
    const bool appeared = QTest::qWaitFor([&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<D *>(widget); dialog && dialog->isVisible())
                shown = dialog;
        }
        return shown != nullptr;
    });
    return appeared ? shown : nullptr;
}

// Cancels with Escape or closes the window as the window manager would.
inline void dismiss(QDialog &dialog, DialogEnd end)
{
    if (end == DialogEnd::cancel)
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        dialog.close();
}

// Ends the open file dialog as a user would: types the path and presses Return, or dismisses it.
inline void answerFileDialog(DialogEnd end, const QString &path = {})
{
    QFileDialog *dialog = shownDialog<QFileDialog>();
    ASSERT_NE(dialog, nullptr) << "no file dialog opened";
    if (end != DialogEnd::confirm) {
        dismiss(*dialog, end);
        return;
    }
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(path);
    QTest::keyClick(name, Qt::Key_Return);
}

// Whether the dialog is gone once control is back in the event loop.
inline bool deletedLater(const QPointer<QDialog> &dialog)
{
    return QTest::qWaitFor([&] { return dialog.isNull(); }, 2000);
}

} // namespace uitest
