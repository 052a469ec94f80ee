#include "ui/settings/language_selector_dropdown.h"

#include <algorithm>

using namespace Qt::StringLiterals;

LanguageSelectorDropdown::LanguageSelectorDropdown(const QString &value, Changed onChanged,
                                                   const QList<LanguageOption> &options, QWidget *parent)
    : QComboBox(parent)
    , m_onChanged(std::move(onChanged))
{
    for (const LanguageOption &option : options)
        addItem(option.flag + u"  "_s + option.label, option.code);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Flags are wider than the width the menu reckons for them: room for the widest item.
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(i)));
    setMinimumWidth(widest + 48);
    setValue(value);
    connect(this, &QComboBox::activated, this, &LanguageSelectorDropdown::choose);
}

void LanguageSelectorDropdown::setValue(const QString &value)
{
    m_value = value;
    setCurrentIndex(std::max(0, findData(value)));
}

QString LanguageSelectorDropdown::shownCode() const
{
    return currentData().toString();
}

// The shown item goes back to the value unless the owner set a new one meanwhile.
void LanguageSelectorDropdown::choose(int index)
{
    const QString code = itemData(index).toString();
    if (m_onChanged)
        m_onChanged(code);
    setValue(m_value);
}
