#pragma once

#include <QWidget>

class QLabel;

// A labelled settings row: the label and, when there is one, a description on the left, taking
// the width left, and the trailing control at its natural size at the right end.
class SettingsRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsRow)

public:
    SettingsRow(const QString &label, const QString &description, QWidget *trailing, QWidget *parent = nullptr);

    // Changes the texts in place; an empty description hides its line and its space.
    void setTexts(const QString &label, const QString &description = {});
    QString label() const;
    QString description() const;
    bool showsDescription() const;
    QWidget *trailing() const { return m_trailing; }

private:
    QLabel *m_label = nullptr;
    QLabel *m_description = nullptr;
    QWidget *m_trailing = nullptr;
};
