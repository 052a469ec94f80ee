/*
 * Creates the switches, buttons and drop-downs of the settings screens and updates them without
 * reporting back. The create functions connect to signals that only user actions emit, and the
 * show functions block signals while they write, so displaying a stored value does not store it
 * again.
 */
#include "ui/settings/settings_controls.h"

#include "core/platform/i18n_service.h"
#include "ui/shell/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSignalBlocker>

using namespace Qt::StringLiterals;

QCheckBox *createSwitch(QWidget *parent, std::function<void(bool)> onToggled)
{
    auto *toggle = new QCheckBox(parent);
    AppTheme::setRole(toggle, ThemeRole::switchToggle);
    // clicked is not emitted by setChecked(), whereas toggled would be.
    QObject::connect(toggle, &QCheckBox::clicked, toggle, std::move(onToggled));
    return toggle;
}

void showSwitch(QCheckBox *toggle, bool checked, bool enabled)
{
    const QSignalBlocker blocker(toggle);
    toggle->setChecked(checked);
    toggle->setEnabled(enabled);
}

QPushButton *createOutlinedButton(QWidget *parent, std::function<void()> onClicked)
{
    // Starts as a filled button, which is a QPushButton without a role, and differs only by the
    // role set next.
    QPushButton *button = createFilledButton(parent, std::move(onClicked));
    AppTheme::setRole(button, ThemeRole::outlinedButton);
    return button;
}

QPushButton *createFilledButton(QWidget *parent, std::function<void()> onClicked)
{
    auto *button = new QPushButton(parent);
    QObject::connect(button, &QPushButton::clicked, button, std::move(onClicked));
    return button;
}

QComboBox *createComboBox(QWidget *parent, std::function<void(const QVariant &)> onChosen)
{
    auto *combo = new QComboBox(parent);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated also fires when the user picks the entry already shown, so the callback has to
    // cope with an unchanged value.
    QObject::connect(combo, &QComboBox::activated, combo,
                     [combo, onChosen = std::move(onChosen)](int index) { onChosen(combo->itemData(index)); });
    return combo;
}

void showComboEntries(QComboBox *combo, const ComboEntries &entries, const QVariant &selected)
{
    const QSignalBlocker blocker(combo);
    // The count is compared first, so the loop below never reads past the shorter list and stops
    // at the first difference.
    bool same = combo->count() == entries.size();
    for (int i = 0; same && i < entries.size(); ++i)
        same = combo->itemText(i) == entries[i].first && combo->itemData(i) == entries[i].second;
    if (!same) {
        combo->clear();
        for (const auto &[text, value] : entries)
            combo->addItem(text, value);
    }
    // A value that is not among the entries gives index -1, which leaves the box with no
    // selection.
    combo->setCurrentIndex(combo->findData(selected));
    combo->setEnabled(!entries.isEmpty());
}

QString germanOrEnglish(const I18nService &i18n, const QString &german, const QString &english)
{
    // The match is exact: every locale other than "en" gets the German text.
    return i18n.locale() == u"en"_s ? english : german;
}
