#pragma once

#include <QWidget>

// One key cap: a key's name in a small monospace font inside a rounded outline.
class KbdPill final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KbdPill)

public:
    explicit KbdPill(const QString &label, QWidget *parent = nullptr);

    QString label() const { return m_label; }
    void setLabel(const QString &label);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
};
