#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>

class I18nService;
class QCheckBox;
class QComboBox;
class QPushButton;
class QWidget;

// Small controls the settings-like screens share.

// A switch that reports only the user's changes.
QCheckBox *createSwitch(QWidget *parent, std::function<void(bool)> onToggled);
// Shows a value without reporting it.
void showSwitch(QCheckBox *toggle, bool checked, bool enabled = true);

QPushButton *createOutlinedButton(QWidget *parent, std::function<void()> onClicked);
QPushButton *createFilledButton(QWidget *parent, std::function<void()> onClicked);

// A drop-down whose entries are (text, value) pairs. The entries are replaced only when they
// differ from those shown, so an open menu is not disturbed by an unrelated change.
using ComboEntries = QList<QPair<QString, QVariant>>;
QComboBox *createComboBox(QWidget *parent, std::function<void(const QVariant &)> onChosen);
void showComboEntries(QComboBox *combo, const ComboEntries &entries, const QVariant &selected);

// The German text, or the English one while the interface is English.
QString germanOrEnglish(const I18nService &i18n, const QString &german, const QString &english);
