#pragma once

#include "foundation/dictation_text_snippets.h"

#include <QFrame>

class I18nService;
class PillBadge;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// One text snippet in its own card: its number, whether it is ready, and fields for its trigger and
// text. The fields are filled once, when the card is made, and keep their text and cursor while the
// card lives; every edit reports the whole snippet with the field's text as typed.
class SnippetEditorCard final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SnippetEditorCard)

public:
    SnippetEditorCard(int index, const DictationTextSnippet &snippet, bool isReady, I18nService &i18n,
                      QWidget *parent = nullptr);

    // A snippet is ready when its trigger has a word and its text is not blank.
    static bool isReady(const DictationTextSnippet &snippet);

    QString snippetId() const { return m_snippet.id; }
    int index() const { return m_index; }
    // The position, the stored snippet and its readiness, after the list changed; the fields stay.
    void setState(int index, const DictationTextSnippet &snippet, bool isReady);
    void retranslate();

    QLineEdit *triggerField() const { return m_trigger; }
    QPlainTextEdit *textField() const { return m_text; }
    PillBadge *numberBadge() const { return m_number; }
    PillBadge *statusBadge() const { return m_status; }
    QPushButton *removeButton() const { return m_remove; }

Q_SIGNALS:
    void changed(const DictationTextSnippet &snippet);
    void removeRequested(const QString &id);

private:
    QWidget *buildFields();
    void fitTextField();

    I18nService &m_i18n;
    int m_index = 0;
    DictationTextSnippet m_snippet;
    bool m_ready = false;
    PillBadge *m_number = nullptr;
    PillBadge *m_status = nullptr;
    QPushButton *m_remove = nullptr;
    QLabel *m_triggerLabel = nullptr;
    QLineEdit *m_trigger = nullptr;
    QLabel *m_textLabel = nullptr;
    QPlainTextEdit *m_text = nullptr;
};
