#pragma once

#include <QWidget>

class QLabel;

// The heading of a group of settings: a title and, when there is one, a description below it.
class SettingsSectionHeader final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsSectionHeader)

public:
    explicit SettingsSectionHeader(const QString &title, const QString &description = {}, QWidget *parent = nullptr);

    // Changes the texts in place; an empty description hides its line and its space.
    void setTexts(const QString &title, const QString &description = {});
    QString title() const;
    QString description() const;
    bool showsDescription() const;

private:
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
};
