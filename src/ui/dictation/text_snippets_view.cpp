/*
 * Lists the stored text snippets as editable cards and writes each change straight back to the
 * settings. The settings hold the only list: adding, editing and removing read it, change the copy
 * and store it, without touching a card. The dictationChanged signal then leads through refresh to
 * syncCards, which brings the cards in line with the list. Cards and their rows are kept in two
 * hashes under the snippet's id, so ids have to be unique and both hashes must change together.
 */
#include "ui/dictation/text_snippets_view.h"

#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "foundation/clock.h"
#include "ui/dictation/snippet_editor_card.h"
#include "ui/shell/theme.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/pixel_font.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/row_panel.h"
#include "ui/widgets/view_column.h"

#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <chrono>

using namespace Qt::StringLiterals;

TextSnippetsView::TextSnippetsView(SettingsStore &settings, I18nService &i18n, const Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_i18n(i18n)
    , m_clock(clock)
{
    QVBoxLayout *column = createViewColumn(this);
    m_title = new PlainLabel(this);
    m_title->setObjectName(u"snippetsTitle"_s);
    setPixelFont(m_title, 20, QFont::DemiBold);
    m_description = new PlainLabel(this);
    m_description->setWordWrap(true);
    setPixelFont(m_description, 13);
    AppTheme::setRole(m_description, ThemeRole::secondaryText);
    column->addWidget(m_title);
    column->addSpacing(4);
    column->addWidget(m_description);
    column->addSpacing(16);

    m_panel = new RowPanel(this);
    m_hint = new PlainLabel(m_panel);
    m_hint->setObjectName(u"snippetsHint"_s);
    m_hint->setWordWrap(true);
    setPixelFont(m_hint, 12.5);
    // The highlight colour is split into its channels so that it can be used with two opacities,
    // 0.08 for the background and 0.25 for the border. Each arg call fills both places that carry
    // its number.
    setPaletteStyleSheet(m_hint, [](const QPalette &colors) {
        const QColor primary = colors.color(QPalette::Highlight);
        return u"QLabel#snippetsHint { background: rgba(%1, %2, %3, 0.08); border: 1px solid rgba(%1, %2, %3, "
               "0.25); border-radius: 8px; padding: 10px 12px; }"_s.arg(primary.red())
            .arg(primary.green())
            .arg(primary.blue());
    });
    // The order of the rows is fixed from here on: hint at 0, empty row at 1, cards from 2, add
    // button last. syncCards counts on the first two, so another row above the cards means
    // changing its offset of 2.
    m_panel->addRow(m_hint);
    m_emptyRow = m_panel->addRow(buildEmptyRow());
    m_add = new QPushButton(m_panel);
    m_add->setObjectName(u"snippetsAdd"_s);
    AppTheme::setRole(m_add, ThemeRole::outlinedButton);
    followPalette(m_add, [add = m_add](const QPalette &colors) {
        add->setIcon(lineIcon(LineIcon::plus, colors.color(QPalette::Highlight)));
    });
    // The holder fills the row and its stretch takes the spare width, so the button keeps its own
    // width at the left.
    auto *addHolder = new QWidget(m_panel);
    auto *addLayout = new QHBoxLayout(addHolder);
    addLayout->setContentsMargins(0, 0, 0, 0);
    addLayout->addWidget(m_add);
    addLayout->addStretch();
    m_addRow = m_panel->addRow(addHolder);
    column->addWidget(m_panel);
    column->addStretch();

    connect(m_add, &QPushButton::clicked, this, &TextSnippetsView::addSnippet);
    // The view's own changes come back this way too; addSnippet, updateSnippet and removeSnippet
    // rely on this signal to update the cards.
    connect(&m_settings, &SettingsStore::dictationChanged, this, &TextSnippetsView::refresh);
    connect(&m_i18n, &I18nService::changed, this, &TextSnippetsView::retranslate);
    // Needs all widgets in place. It ends in refresh, so this one call sets the texts and also
    // makes the first cards.
    retranslate();
}

QWidget *TextSnippetsView::buildEmptyRow()
{
    auto *empty = new QWidget(this);
    auto *layout = new QVBoxLayout(empty);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_emptyTitle = new PlainLabel(empty);
    m_emptyTitle->setObjectName(u"snippetsEmptyTitle"_s);
    setPixelFont(m_emptyTitle, 13, QFont::DemiBold);
    m_emptyDescription = new PlainLabel(empty);
    m_emptyDescription->setWordWrap(true);
    setPixelFont(m_emptyDescription, 12.5);
    AppTheme::setRole(m_emptyDescription, ThemeRole::secondaryText);
    layout->addWidget(m_emptyTitle);
    layout->addWidget(m_emptyDescription);
    return empty;
}

// The hash has no useful order, so the stored list is walked and each card looked up. A snippet
// that has no card yet is left out.
QList<SnippetEditorCard *> TextSnippetsView::cards() const
{
    QList<SnippetEditorCard *> ordered;
    for (const DictationTextSnippet &snippet : m_settings.dictationTextSnippets()) {
        if (SnippetEditorCard *card = m_cards.value(snippet.id))
            ordered.append(card);
    }
    return ordered;
}

void TextSnippetsView::retranslate()
{
    m_title->setText(m_i18n.t(u"settingsPage.textSnippets.title"_s, u"Textbausteine"_s));
    m_description->setText(m_i18n.t(u"settingsPage.textSnippets.description"_s,
                                     u"Wenn ein vollständiges Diktat exakt einem Auslöser-Wort oder einer Phrase "
                                     "entspricht, wird der hinterlegte Textbaustein (inkl. {Platzhaltern}) eingefügt."_s));
    m_hint->setText(m_i18n.t(u"settingsPage.textSnippets.exactMatchHint"_s,
                             u"Exakte Übereinstimmung: Groß-/Kleinschreibung und Satzzeichen werden ignoriert. "
                             "Verwenden Sie {Platzhalter} in geschweiften Klammern für dynamische Felder."_s));
    m_emptyTitle->setText(m_i18n.t(u"settingsPage.textSnippets.emptyTitle"_s, u"Noch keine Textbausteine vorhanden"_s));
    m_emptyDescription->setText(m_i18n.t(u"settingsPage.textSnippets.emptyDescription"_s,
                                         u"Erstellen Sie z. B. den Auslöser \"normalbefund\" oder \"signatur\" und den "
                                         "zugehörigen Text."_s));
    m_add->setText(m_i18n.t(u"settingsPage.textSnippets.add"_s, u"Textbaustein hinzufügen"_s));
    for (SnippetEditorCard *card : std::as_const(m_cards))
        card->retranslate();
    // Runs after the existing cards were translated; cards made here take their texts in their own
    // constructor.
    refresh();
}

// The empty row is hidden rather than removed, so it keeps its place and the cards still start at
// row 2.
void TextSnippetsView::refresh()
{
    const QList<DictationTextSnippet> snippets = m_settings.dictationTextSnippets();
    m_emptyRow->setVisible(snippets.isEmpty());
    syncCards(snippets);
}

// Keeps the card of every listed snippet, makes cards for new ones, drops the cards of removed
// ones, and puts the rows into the stored order.
void TextSnippetsView::syncCards(const QList<DictationTextSnippet> &snippets)
{
    // Collects the ids that are still stored; the second loop drops the cards whose id is not
    // among them.
    QSet<QString> listed;
    for (qsizetype i = 0; i < snippets.size(); ++i) {
        const DictationTextSnippet &snippet = snippets.at(i);
        const int index = static_cast<int>(i);
        listed.insert(snippet.id);
        const bool ready = SnippetEditorCard::isReady(snippet);
        if (SnippetEditorCard *card = m_cards.value(snippet.id)) {
            card->setState(index, snippet, ready);
        } else {
            card = new SnippetEditorCard(index, snippet, ready, m_i18n, m_panel);
            // The position is asked of the card when the edit arrives, not captured now, because
            // it shifts with the list. A card made at index 3 sits at index 2 once an earlier
            // snippet is removed, and setState has told it so.
            connect(card, &SnippetEditorCard::changed, this,
                    [this, card](const DictationTextSnippet &edited) { updateSnippet(card->index(), edited); });
            connect(card, &SnippetEditorCard::removeRequested, this, &TextSnippetsView::removeSnippet);
            m_cards.insert(snippet.id, card);
            // The row is remembered apart from the card, since moving, hiding and deleting are
            // done on the row.
            m_cardRows.insert(snippet.id, m_panel->addRow(card));
        }
        // The hint and the empty row come first.
        m_panel->moveRow(m_cardRows.value(snippet.id), index + 2);
    }
    // The iterator advances either by the increment for a kept card or by what erase returns for a
    // dropped one; doing both would skip an entry.
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        // The card may be the sender of the change: it goes once its signal has returned.
        QWidget *row = m_cardRows.take(it.key());
        // Deletion waits for the event loop, so the row is hidden now to vanish at once.
        row->hide();
        row->deleteLater();
        // Forgetting the card right away keeps cards and later syncs from reaching it while it
        // waits for deletion.
        it = m_cards.erase(it);
    }
    // Behind the hint, the empty row and the cards: with three snippets the cards hold rows 2 to 4
    // and the button goes to 5.
    m_panel->moveRow(m_addRow, static_cast<int>(snippets.size()) + 2);
}

// The new snippet has an empty trigger and an empty text, so its card starts out as incomplete.
void TextSnippetsView::addSnippet()
{
    QList<DictationTextSnippet> snippets = m_settings.dictationTextSnippets();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.systemNow().time_since_epoch());
    snippets.append({DictationTextSnippetsUtil::newSnippetId(snippets, ms.count()), {}, {}});
    m_settings.setDictationTextSnippets(snippets);
}

// Replaces the whole snippet at the position; the id inside it is not compared with the stored
// one. So the position must be current, which setState sees to. A position outside the list is
// ignored.
void TextSnippetsView::updateSnippet(int position, const DictationTextSnippet &snippet)
{
    QList<DictationTextSnippet> snippets = m_settings.dictationTextSnippets();
    if (position < 0 || position >= snippets.size())
        return;
    snippets[position] = snippet;
    m_settings.setDictationTextSnippets(snippets);
}

// Works by id, so it does not depend on the card's position. An unknown id leaves the list as it
// was.
void TextSnippetsView::removeSnippet(const QString &id)
{
    QList<DictationTextSnippet> snippets = m_settings.dictationTextSnippets();
    snippets.removeIf([&id](const DictationTextSnippet &snippet) { return snippet.id == id; });
    m_settings.setDictationTextSnippets(snippets);
}
