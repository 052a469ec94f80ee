/*
 * Stacks a title over an optional description, with the space to the panel below as bottom margin.
 * The constructor passes its texts through setTexts, so an empty description is hidden from the
 * start.
 */
#include "ui/settings/settings_section_header.h"

#include "ui/shell/text_styles.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

SettingsSectionHeader::SettingsSectionHeader(const QString &title, const QString &description, QWidget *parent)
    : QWidget(parent)
    , m_title(createStyledLabel(this, TextStyle::title))
    , m_description(createStyledLabel(this, TextStyle::small, true))
{
    m_title->setObjectName(u"sectionTitle"_s);
    m_description->setObjectName(u"sectionDescription"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(2);
    layout->addWidget(m_title);
    layout->addWidget(m_description);
    setTexts(title, description);
}

void SettingsSectionHeader::setTexts(const QString &title, const QString &description)
{
    m_title->setText(title);
    m_description->setText(description);
    // A hidden label takes no room in the layout, so the title stands alone without the spacing
    // below it.
    m_description->setVisible(!description.isEmpty());
    layout()->invalidate();
}

QString SettingsSectionHeader::title() const
{
    return m_title->text();
}

QString SettingsSectionHeader::description() const
{
    return m_description->text();
}

bool SettingsSectionHeader::showsDescription() const
{
    // Asks for the label's own flag, so the answer does not depend on whether the dialog is
    // already shown.
    return !m_description->isHidden();
}
