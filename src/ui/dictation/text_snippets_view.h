#pragma once

#include "foundation/dictation_text_snippets.h"

#include <QHash>
#include <QWidget>

class Clock;
class I18nService;
class QLabel;
class QPushButton;
class RowPanel;
class SettingsStore;
class SnippetEditorCard;

// The text snippets: one card per snippet in the stored order, an add button, and every change
// stored at once. A card lives as long as its snippet, so a stored change never disturbs the field
// being typed in.
class TextSnippetsView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TextSnippetsView)

public:
    TextSnippetsView(SettingsStore &settings, I18nService &i18n, const Clock &clock, QWidget *parent = nullptr);

    // The cards in the stored order.
    QList<SnippetEditorCard *> cards() const;

private:
    QWidget *buildEmptyRow();
    void refresh();
    void retranslate();
    void syncCards(const QList<DictationTextSnippet> &snippets);
    void addSnippet();
    void updateSnippet(int position, const DictationTextSnippet &snippet);
    void removeSnippet(const QString &id);

    SettingsStore &m_settings;
    I18nService &m_i18n;
    const Clock &m_clock;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    RowPanel *m_panel = nullptr;
    QLabel *m_hint = nullptr;
    QWidget *m_emptyRow = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyDescription = nullptr;
    QPushButton *m_add = nullptr;
    QWidget *m_addRow = nullptr;
    QHash<QString, SnippetEditorCard *> m_cards;
    QHash<QString, QWidget *> m_cardRows;
};
