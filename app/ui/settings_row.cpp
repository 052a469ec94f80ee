/*
 * Lays out one settings line: label above description on the left, an optional control on the
 * right. The constructor builds the grid and leaves the texts to setTexts(), which later changes
 * go through as well, so the description's visibility keeps matching its text.
 */
#include "ui/settings_row.h"

#include "ui/text_styles.h"

#include <QGridLayout>
#include <QLabel>

using namespace Qt::StringLiterals;

SettingsRow::SettingsRow(const QString &label, const QString &description, QWidget *trailing, QWidget *parent)
    : QWidget(parent)
    , m_label(createStyledLabel(this, TextStyle::body))
    , m_description(createStyledLabel(this, TextStyle::small, true))
    , m_trailing(trailing)
{
    m_label->setObjectName(u"rowLabel"_s);
    m_description->setObjectName(u"rowDescription"_s);
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(16);
    layout->setVerticalSpacing(2);
    layout->addWidget(m_label, 0, 0);
    layout->addWidget(m_description, 1, 0);
    layout->setColumnStretch(0, 1);
    // The control spans both rows, so it is centred against the whole line. Adding it to the
    // layout makes this row its parent.
    if (trailing)
        layout->addWidget(trailing, 0, 1, 2, 1, Qt::AlignVCenter);
    setTexts(label, description);
}

void SettingsRow::setTexts(const QString &label, const QString &description)
{
    m_label->setText(label);
    m_description->setText(description);
    // A hidden widget takes no space in the grid, so a row without a description shrinks to its
    // label.
    m_description->setVisible(!description.isEmpty());
    layout()->invalidate();
}

QString SettingsRow::label() const
{
    return m_label->text();
}

QString SettingsRow::description() const
{
    return m_description->text();
}

bool SettingsRow::showsDescription() const
{
    // isVisible() would be false until the window is shown; isHidden() reflects only what
    // setTexts() chose.
    return !m_description->isHidden();
}
