/*
 * Shows the custom word list as a page and writes each change back to the settings store. The page
 * edits no list of its own: adding, removing and resetting each derive a new list from the store's
 * current one or from the assistant's name and pass it to storeWords. The display follows the
 * other way round, since the store's dictionaryChanged signal and the translation service's
 * changed signal both run refresh, which reads the store again. What the page remembers of the
 * words serves only to tell whether the chips are out of date.
 */
#include "ui/dictation/dictionary_view.h"

#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "ui/shell/theme.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/pill_badge.h"
#include "ui/widgets/pixel_font.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/row_panel.h"
#include "ui/widgets/view_column.h"
#include "ui/widgets/widgets.h"
#include "ui/widgets/word_chip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int chipSpacing = 8;

} // namespace

// The first refresh comes last because it writes to the widgets that the build functions create;
// run any earlier it would go through null pointers. Both signals share this one slot, so a change
// of words and a change of texts take the same path.
DictionaryView::DictionaryView(SettingsStore &settings, I18nService &i18n, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_i18n(i18n)
{
    QVBoxLayout *column = createViewColumn(this);
    column->addWidget(buildHeader());
    column->addSpacing(4);
    m_description = new PlainLabel(this);
    m_description->setObjectName(u"dictionaryDescription"_s);
    m_description->setWordWrap(true);
    setPixelFont(m_description, 13);
    AppTheme::setRole(m_description, ThemeRole::secondaryText);
    column->addWidget(m_description);
    column->addSpacing(16);
    m_saveError = createErrorLine(this);
    m_saveError->setObjectName(u"dictionarySaveError"_s);
    column->addWidget(m_saveError);

    auto *panel = new RowPanel(this);
    panel->addRow(buildInputRow());
    m_chips = new QWidget(panel);
    m_chips->setObjectName(u"dictionaryWords"_s);
    m_chipFlow = new FlowLayout(m_chips, chipSpacing, chipSpacing);
    panel->addRow(m_chips);
    panel->addRow(buildExplanationRow());
    column->addWidget(panel);
    column->addStretch();

    connect(&m_settings, &SettingsStore::dictionaryChanged, this, &DictionaryView::refresh);
    connect(&m_i18n, &I18nService::changed, this, &DictionaryView::refresh);
    refresh();
}

// Splits at commas, trims each part and drops empty parts and those already listed. The comparison
// is exact, including case. With the words "EKG" listed, typing "Sono, , EKG" splits into three
// parts: "Sono" is kept, the blank one is empty after trimming, and "EKG" is already there, so the
// result is just "Sono".
QStringList DictionaryView::newTerms(const QString &typed, const QStringList &words)
{
    QStringList terms;
    for (const QString &part : typed.split(u',')) {
        const QString term = part.trimmed();
        if (!term.isEmpty() && !words.contains(term))
            terms.append(term);
    }
    return terms;
}

QWidget *DictionaryView::buildHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_title = new PlainLabel(header);
    m_title->setObjectName(u"dictionaryTitle"_s);
    setPixelFont(m_title, 20, QFont::DemiBold);
    m_count = new PillBadge(PillBadgeVariant::outline, header);
    m_count->setObjectName(u"dictionaryCount"_s);
    m_reset = new QPushButton(header);
    m_reset->setObjectName(u"dictionaryReset"_s);
    m_reset->setFlat(true);
    row->addWidget(m_title);
    row->addWidget(m_count, 0, Qt::AlignVCenter);
    row->addStretch();
    row->addWidget(m_reset);
    // Reset leaves the assistant's name in the list instead of emptying it, in line with remove,
    // which refuses to drop that name.
    connect(m_reset, &QPushButton::clicked, this, [this] { storeWords({m_settings.agentName()}); });
    return header;
}

QWidget *DictionaryView::buildInputRow()
{
    auto *inputRow = new QWidget(this);
    auto *row = new QHBoxLayout(inputRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_input = new QLineEdit(inputRow);
    m_input->setObjectName(u"dictionaryInput"_s);
    m_add = new QPushButton(inputRow);
    m_add->setObjectName(u"dictionaryAdd"_s);
    m_add->setIcon(lineIcon(LineIcon::plus, Qt::white));
    row->addWidget(m_input, 1);
    row->addWidget(m_add);
    // Return reaches add even while the button is disabled, so add has to cope with an empty input
    // itself.
    connect(m_input, &QLineEdit::textChanged, this, &DictionaryView::refreshAddButton);
    connect(m_input, &QLineEdit::returnPressed, this, &DictionaryView::add);
    connect(m_add, &QPushButton::clicked, this, &DictionaryView::add);
    return inputRow;
}

QWidget *DictionaryView::buildExplanationRow()
{
    auto *explanation = new QWidget(this);
    auto *column = new QVBoxLayout(explanation);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_howItWorks = new QPushButton(explanation);
    m_howItWorks->setObjectName(u"dictionaryHowItWorks"_s);
    m_howItWorks->setFlat(true);
    m_howItWorks->setCheckable(true);
    m_howItWorks->setIcon(lineIcon(LineIcon::info, palette().color(QPalette::Highlight)));
    setPixelFont(m_howItWorks, 13, QFont::DemiBold);
    m_howItWorks->setStyleSheet(u"QPushButton { text-align: left; padding-left: 0; }"_s);
    m_howItWorksDetail = new PlainLabel(explanation);
    m_howItWorksDetail->setObjectName(u"dictionaryHowItWorksDetail"_s);
    m_howItWorksDetail->setWordWrap(true);
    setPixelFont(m_howItWorksDetail, 13);
    AppTheme::setRole(m_howItWorksDetail, ThemeRole::secondaryText);
    // Starts hidden to match the unchecked button. From then on the toggled signal passes the
    // checked state straight to setVisible, so the two stay in step without a field of their own.
    m_howItWorksDetail->hide();
    column->addWidget(m_howItWorks, 0, Qt::AlignLeft);
    column->addWidget(m_howItWorksDetail);
    connect(m_howItWorks, &QPushButton::toggled, m_howItWorksDetail, &QWidget::setVisible);
    return explanation;
}

// Sets all texts again, not just the count, because the same slot serves a change of translations.
// It is safe to repeat: the typed input is left alone and the chips are rebuilt only on a
// difference.
void DictionaryView::refresh()
{
    const QStringList words = m_settings.customDictionary();
    m_title->setText(m_i18n.t(u"dictionary.title"_s, u"Eigenes Wörterbuch"_s));
    m_count->setText(QString::number(words.size()));
    m_reset->setText(m_i18n.t(u"dictionary.clearAll"_s, u"Alle zurücksetzen"_s));
    // Shown from two entries on, for example the assistant's name and one added word. With a
    // single entry or none the button stays hidden.
    m_reset->setVisible(words.size() > 1);
    m_description->setText(m_i18n.t(u"dictionary.description"_s,
                                     u"Fügen Sie medizinische Fachbegriffe, Medikamentennamen oder Eigennamen hinzu, um "
                                     "die Erkennungsgenauigkeit zu erhöhen."_s));
    m_input->setPlaceholderText(m_i18n.t(
        u"dictionary.addPlaceholder"_s,
        u"Wort oder kommagetrennte Begriffe eingeben (z. B. t2med, Sonographie, L-Thyroxin)…"_s));
    m_add->setText(m_i18n.t(u"dictionary.addWord"_s, u"Hinzufügen"_s));
    m_howItWorks->setText(m_i18n.t(u"dictionary.howItWorks"_s, u"Wie funktioniert das?"_s));
    m_howItWorksDetail->setText(m_i18n.t(
        u"dictionary.howItWorksDetail"_s,
        u"Wörter im Wörterbuch werden als Kontext-Prompt an die lokale Spracherkennung und den KI-Agenten übergeben, "
        "damit Fachvokabular und Eigennamen zuverlässig erkannt und korrekt geschrieben werden."_s));
    refreshAddButton();
    refreshChips();
}

// The chips are rebuilt only when the words or the assistant's name changed.
void DictionaryView::refreshChips()
{
    // The name counts as well as the words because each chip is told whether its word is that
    // name. If the list stays "A, B" while the name changes from A to B, the words are equal but
    // both chips need a new flag. The count check forces a rebuild if the layout does not hold one
    // chip per word.
    const QStringList words = m_settings.customDictionary();
    const QString agentName = m_settings.agentName();
    if (words == m_shownWords && agentName == m_shownAgentName && m_chipFlow->count() == words.size())
        return;
    m_shownWords = words;
    m_shownAgentName = agentName;
    // A chip may be the sender of the change: it goes once its signal has returned.
    while (QLayoutItem *item = m_chipFlow->takeAt(0)) {
        // Deletion waits for the event loop, so without hiding it first the old chip would remain
        // visible among the new ones.
        item->widget()->hide();
        item->widget()->deleteLater();
        // takeAt hands the layout item to the caller. Deleting the item does not delete the widget
        // it points to, which is why the chip needs its own deleteLater.
        delete item;
    }
    for (const QString &word : words) {
        auto *chip = new WordChip(word, word == agentName, m_chips);
        connect(chip, &WordChip::removeRequested, this, &DictionaryView::remove);
        m_chipFlow->addWidget(chip);
        // Qt does not show a child by itself when its parent is already visible, which is the case
        // for every rebuild while the page is open.
        chip->show();
    }
}

void DictionaryView::refreshAddButton()
{
    // Looks only for something other than white space. A lone comma therefore enables the button,
    // and add then finds no terms and leaves the list unchanged.
    m_add->setEnabled(!m_input->text().trimmed().isEmpty());
}

// New terms go to the end of the list in the order typed. When there is nothing new the input
// keeps its text, so the user can correct it.
void DictionaryView::add()
{
    const QStringList words = m_settings.customDictionary();
    const QStringList terms = newTerms(m_input->text(), words);
    if (terms.isEmpty())
        return;
    storeWords(words + terms);
    // Clearing emits textChanged, which disables the add button again through refreshAddButton.
    m_input->clear();
}

void DictionaryView::remove(const QString &word)
{
    // The assistant's name stays listed whichever chip sends the request.
    if (word == m_settings.agentName())
        return;
    QStringList words = m_settings.customDictionary();
    // Takes out every equal entry, so a word that stands in the list twice is gone after one
    // click.
    words.removeAll(word);
    storeWords(words);
}

// A list that could not be stored still holds for this run and is shown; the next change
// stores it whole again.
void DictionaryView::storeWords(const QStringList &words)
{
    // The chips are not touched here; they follow when the store emits dictionaryChanged. A
    // successful save passes an empty text to the error line, in place of the message of an
    // earlier failure.
    const bool stored = m_settings.setCustomDictionary(words);
    setErrorLine(m_saveError, stored ? QString()
        : m_i18n.t(u"dictionary.saveFailed"_s, u"Das Wörterbuch konnte nicht gespeichert werden (Datenbank gesperrt "
                                                "oder Datenträger voll). Die Wörter gelten bis zum Beenden und werden mit "
                                                "der nächsten Änderung erneut gespeichert."_s));
}
