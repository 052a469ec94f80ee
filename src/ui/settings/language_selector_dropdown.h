#pragma once

#include "core/platform/language_support.h"

#include <QComboBox>
#include <QList>

#include <functional>

// A compact drop-down of languages, each item its flag and label, standing for its code. The
// item shown is the option whose code equals the value, else the first one. A choice is only
// reported: the value changes when the owner sets a new one.
class LanguageSelectorDropdown final : public QComboBox {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LanguageSelectorDropdown)

public:
    using Changed = std::function<void(const QString &code)>;

    LanguageSelectorDropdown(const QString &value, Changed onChanged, const QList<LanguageOption> &options,
                             QWidget *parent = nullptr);

    void setValue(const QString &value);
    QString value() const { return m_value; }
    // The code of the item shown.
    QString shownCode() const;

private:
    void choose(int index);

    QString m_value;
    Changed m_onChanged;
};
