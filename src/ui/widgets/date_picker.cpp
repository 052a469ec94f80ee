/*
 * Runs a calendar dialog to its end and returns the selected day, or nothing when the dialog is
 * dismissed.
 */
#include "ui/widgets/date_picker.h"

#include "ui/widgets/widgets.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

std::optional<QDate> pickCalendarDate(QWidget *parent, QDate initial, QDate first, QDate last)
{
    QDialog dialog(parent);
    auto *calendar = new QCalendarWidget(&dialog);
    // The range comes before the selection, because the calendar moves a selected day outside its
    // current range to the nearer bound.
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(initial);
    calendar->setGridVisible(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    fillOnlyMainAction(buttons->buttons(), buttons->button(QDialogButtonBox::Ok));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The calendar emits this for the Enter key as well as for a double click.
    QObject::connect(calendar, &QCalendarWidget::activated, &dialog, &QDialog::accept);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(calendar);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // The calendar belongs to the dialog on the stack, so the day is copied out before both go.
    return calendar->selectedDate();
}
