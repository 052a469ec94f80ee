/*
 * Builds one checkable button for each value and keeps m_values and m_segments in the same order,
 * so an index found in one serves the other. A click is passed to onChosen, and the owner makes it
 * count by calling setValue.
 */
#include "ui/widgets/segmented_choice.h"

#include "ui/shell/theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

using namespace Qt::StringLiterals;

SegmentedChoice::SegmentedChoice(const QStringList &values, std::function<void(const QString &value)> onChosen,
                                 QWidget *parent)
    : QWidget(parent)
    , m_values(values)
    , m_group(new QButtonGroup(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (const QString &value : values) {
        // The raw value is the button's text until setLabel replaces it.
        auto *segment = new QPushButton(value, this);
        segment->setObjectName(u"segment_"_s + value);
        segment->setCheckable(true);
        AppTheme::setRole(segment, ThemeRole::outlinedButton);
        m_group->addButton(segment);
        m_segments << segment;
        layout->addWidget(segment);
        connect(segment, &QPushButton::clicked, this, [this, value, onChosen] {
            onChosen(value);
            // Qt has already checked the clicked segment. If onChosen did not set a new value,
            // this puts the old segment back. The widget must therefore still exist when onChosen
            // returns.
            setValue(m_value);
        });
    }
}

void SegmentedChoice::setValue(const QString &value)
{
    m_value = value;
    for (qsizetype i = 0; i < m_values.size(); ++i) {
        const bool selected = m_values[i] == value;
        // The group is exclusive, so Qt refuses to uncheck its checked button; going from the
        // first segment to the second, the first goes out when the second is checked.
        m_segments[i]->setChecked(selected);
    }
}

void SegmentedChoice::setLabel(const QString &value, const QString &label, const QIcon &icon)
{
    if (QPushButton *button = segment(value)) {
        button->setText(label);
        button->setIcon(icon);
    }
}

QPushButton *SegmentedChoice::segment(const QString &value) const
{
    const qsizetype index = m_values.indexOf(value);
    return index < 0 ? nullptr : m_segments[index];
}
