#pragma once

#include <QIcon>
#include <QList>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QPushButton;

// A choice of one value among a few segments side by side. A choice is only reported; the
// segment shown changes when the owner sets a new value.
class SegmentedChoice final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SegmentedChoice)

public:
    SegmentedChoice(const QStringList &values, std::function<void(const QString &value)> onChosen,
                    QWidget *parent = nullptr);

    void setValue(const QString &value);
    void setLabel(const QString &value, const QString &label, const QIcon &icon = {});
    QString value() const { return m_value; }
    QPushButton *segment(const QString &value) const;

private:
    QStringList m_values;
    QList<QPushButton *> m_segments;
    QButtonGroup *m_group = nullptr;
    QString m_value;
};
