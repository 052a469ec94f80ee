/*
 * Lays out a text column that takes the spare width and an optional control at its right. The
 * constructor only builds the widgets and leaves the texts to setTexts, so first display and later
 * changes follow the same path.
 */
#include "ui/settings/settings_row.h"

#include "ui/shell/text_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

SettingsRow::SettingsRow(const QString &label, const QString &description, QWidget *trailing, QWidget *parent)
    : QWidget(parent)
    , m_label(createStyledLabel(this, TextStyle::body))
    , m_description(createStyledLabel(this, TextStyle::small, true))
    , m_trailing(trailing)
{
    m_label->setObjectName(u"rowLabel"_s);
    m_description->setObjectName(u"rowDescription"_s);
    auto *texts = new QWidget(this);
    auto *textLayout = new QVBoxLayout(texts);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(2);
    textLayout->addWidget(m_label);
    textLayout->addWidget(m_description);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(texts, 1, Qt::AlignVCenter);
    // The trailing control may be null; the texts then fill the whole row.
    if (trailing)
        layout->addWidget(trailing, 0, Qt::AlignVCenter);
    setTexts(label, description);
}

void SettingsRow::setTexts(const QString &label, const QString &description)
{
    m_label->setText(label);
    m_description->setText(description);
    m_description->setVisible(!description.isEmpty());
    QWidget *texts = m_description->parentWidget();
    // Showing or hiding the description changes the height of the inner column, so the cached
    // sizes are dropped from the inside out: the column first, then the row around it.
    texts->layout()->invalidate();
    texts->updateGeometry();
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
    return !m_description->isHidden();
}
