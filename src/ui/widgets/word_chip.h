#pragma once

#include <QFrame>

class QToolButton;

// One word as a chip. An emphasised chip is semi-bold with a sparkle in the primary colour and
// cannot be removed; any other chip has a small remove button.
class WordChip final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WordChip)

public:
    WordChip(const QString &word, bool emphasised, QWidget *parent = nullptr);

    QString word() const { return m_word; }
    bool emphasised() const { return m_emphasised; }
    // None for an emphasised chip.
    QToolButton *removeButton() const { return m_remove; }

Q_SIGNALS:
    void removeRequested(const QString &word);

private:
    QString m_word;
    bool m_emphasised = false;
    QToolButton *m_remove = nullptr;
};
