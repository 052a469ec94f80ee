/*
 * Places a label directly on the anchor's window, outside any layout, and removes it after the
 * duration. The object name finds an earlier toast and also selects the label in the style sheet.
 */
#include "ui/widgets/toast.h"

#include "ui/widgets/pixel_font.h"
#include "ui/widgets/plain_text.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

constexpr int bottomMargin = 24;
const auto toastName = u"toast"_s;

} // namespace

void Toast::show(QWidget *anchor, const QString &text, std::chrono::milliseconds duration)
{
    QWidget *window = anchor->window();
    // Deleting at once also ends the old label's timer; with no earlier toast this deletes null,
    // which does nothing.
    delete window->findChild<QLabel *>(toastName, Qt::FindDirectChildrenOnly);
    auto *label = new PlainLabel(text, window);
    label->setObjectName(toastName);
    setPixelFont(label, 13, QFont::Medium);
    const QPalette palette = window->palette();
    label->setStyleSheet(u"QLabel#toast { background: %1; color: %2; border-radius: 8px; padding: 8px 14px; }"_s.arg(
        palette.color(QPalette::WindowText).name(), palette.color(QPalette::Window).name()));
    // The size must be final before centring: a 200 by 40 label in an 800 by 600 window lands at
    // 300, 536.
    label->adjustSize();
    label->move((window->width() - label->width()) / 2, window->height() - label->height() - bottomMargin);
    label->show();
    label->raise();
    QTimer::singleShot(duration, label, [guard = QPointer<QLabel>(label)] {
        if (guard)
            guard->deleteLater();
    });
}
