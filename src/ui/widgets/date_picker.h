#pragma once

#include <QDate>

#include <functional>
#include <optional>

class QWidget;

// Asks for a day between `first` and `last`, starting at `initial`; none when the user cancels.
using DatePicker = std::function<std::optional<QDate>(QWidget *parent, QDate initial, QDate first, QDate last)>;

// The standard picker: a calendar in a modal dialog, where a double click or "OK" takes the day.
std::optional<QDate> pickCalendarDate(QWidget *parent, QDate initial, QDate first, QDate last);
