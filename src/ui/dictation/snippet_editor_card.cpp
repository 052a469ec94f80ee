/*
 * Shows one text snippet as an editable card and reports what the user does to it. The constructor
 * builds the fields and fills them once; from then on text only leaves the card, through changed
 * and removeRequested. In the other direction setState brings the position, the stored snippet and
 * its readiness, which retranslate turns into badge texts. m_snippet is the base that an edit of
 * either field starts from, so the owner has to call setState after storing a change.
 */
#include "ui/dictation/snippet_editor_card.h"

#include "core/platform/i18n_service.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/pill_badge.h"
#include "ui/widgets/pixel_font.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/text_field_height.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int triggerWidth = 220;
constexpr int minimumTextLines = 3;
constexpr int maximumTextLines = 6;

QLabel *fieldLabel(QWidget *parent)
{
    auto *label = new PlainLabel(parent);
    setPixelFont(label, 12, QFont::Medium);
    return label;
}

} // namespace

SnippetEditorCard::SnippetEditorCard(int index, const DictationTextSnippet &snippet, bool isReady, I18nService &i18n,
                                     QWidget *parent)
    : QFrame(parent)
    , m_i18n(i18n)
    , m_index(index)
    , m_snippet(snippet)
    , m_ready(isReady)
    , m_number(new PillBadge(PillBadgeVariant::outline, this))
    , m_status(new PillBadge(PillBadgeVariant::warning, this))
    , m_remove(new QPushButton(this))
{
    setObjectName(u"snippetCard"_s);
    m_number->setObjectName(u"snippetNumber"_s);
    m_status->setObjectName(u"snippetStatus"_s);
    m_remove->setObjectName(u"snippetRemove"_s);
    m_remove->setFlat(true);
    m_remove->setIcon(lineIcon(LineIcon::trash, palette().color(QPalette::Highlight)));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(m_number);
    top->addWidget(m_status);
    top->addStretch();
    top->addWidget(m_remove);
    column->addLayout(top);
    // buildFields creates the labels, m_trigger and m_text, so it has to run before the fields are
    // filled and before retranslate, which writes to all four.
    column->addWidget(buildFields());

    // Filled ahead of the connections below, so putting the stored text in runs no edit handler.
    m_trigger->setText(snippet.trigger);
    m_text->setPlainText(snippet.text);
    fitTextField();
    // textEdited reports typing and not setText, so this field needs no comparison with the stored
    // text.
    connect(m_trigger, &QLineEdit::textEdited, this, [this](const QString &text) {
        Q_EMIT changed(m_snippet.copyWith(text, std::nullopt));
    });
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        fitTextField();
        const QString text = m_text->toPlainText();
        // textChanged also fires when code sets the text or only its formatting changes. Comparing
        // with the stored text keeps such signals from being reported as edits.
        if (text != m_snippet.text)
            Q_EMIT changed(m_snippet.copyWith(std::nullopt, text));
    });
    connect(m_remove, &QPushButton::clicked, this, [this] { Q_EMIT removeRequested(m_snippet.id); });
    retranslate();
}

// The trigger is judged after normalising, so one that normalises to nothing counts as missing.
// The text is judged after trimming: a text of two spaces and a line break is not ready.
bool SnippetEditorCard::isReady(const DictationTextSnippet &snippet)
{
    return !DictationTextSnippetsUtil::normalizeSnippetTrigger(snippet.trigger).isEmpty()
        && !snippet.text.trimmed().isEmpty();
}

QWidget *SnippetEditorCard::buildFields()
{
    auto *fields = new QWidget(this);
    auto *row = new QHBoxLayout(fields);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);

    auto *triggerColumn = new QVBoxLayout;
    triggerColumn->setSpacing(6);
    m_triggerLabel = fieldLabel(fields);
    m_trigger = new QLineEdit(fields);
    m_trigger->setObjectName(u"snippetTrigger"_s);
    m_trigger->setFixedWidth(triggerWidth);
    triggerColumn->addWidget(m_triggerLabel);
    triggerColumn->addWidget(m_trigger);
    // Keeps label and trigger at the top when the text column beside them grows.
    triggerColumn->addStretch();

    auto *textColumn = new QVBoxLayout;
    textColumn->setSpacing(6);
    m_textLabel = fieldLabel(fields);
    m_text = new QPlainTextEdit(fields);
    m_text->setObjectName(u"snippetText"_s);
    // Tab moves on to the next field, so it cannot be typed into a snippet here.
    m_text->setTabChangesFocus(true);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textColumn->addWidget(m_textLabel);
    textColumn->addWidget(m_text);

    row->addLayout(triggerColumn);
    row->addLayout(textColumn, 1);
    return fields;
}

// The fields are left alone even if the snippet's text differs from theirs. Replacing m_snippet
// matters for the next edit, which is compared with it and built from it.
void SnippetEditorCard::setState(int index, const DictationTextSnippet &snippet, bool isReady)
{
    m_index = index;
    m_snippet = snippet;
    m_ready = isReady;
    retranslate();
}

// Also the refresh step of setState: number and readiness are rewritten here along with the
// translated texts.
void SnippetEditorCard::retranslate()
{
    // Positions count from 0 and badges from 1, so index 0 reads "Baustein 1".
    m_number->setText(m_i18n.t(u"settingsPage.textSnippets.snippetBadge"_s, u"Baustein {{index}}"_s,
                               {{u"index"_s, m_index + 1}}));
    m_status->setVariant(m_ready ? PillBadgeVariant::success : PillBadgeVariant::warning);
    m_status->setText(m_ready ? m_i18n.t(u"settingsPage.textSnippets.ready"_s, u"Bereit"_s)
                              : m_i18n.t(u"settingsPage.textSnippets.incomplete"_s, u"Unvollständig"_s));
    m_remove->setText(m_i18n.t(u"settingsPage.textSnippets.remove"_s, u"Entfernen"_s));
    m_triggerLabel->setText(m_i18n.t(u"settingsPage.textSnippets.triggerLabel"_s, u"Auslöser-Wort oder Phrase"_s));
    m_trigger->setPlaceholderText(m_i18n.t(u"settingsPage.textSnippets.triggerPlaceholder"_s, u"signatur"_s));
    m_textLabel->setText(m_i18n.t(u"settingsPage.textSnippets.textLabel"_s, u"Einzufügender Text"_s));
    m_text->setPlaceholderText(m_i18n.t(u"settingsPage.textSnippets.textPlaceholder"_s,
                                        u"Befund für {patient}: Unauffälliger Status."_s));
}

// Three to six lines high, following the text.
void SnippetEditorCard::fitTextField()
{
    m_text->setFixedHeight(fittedTextFieldHeight(m_text, minimumTextLines, maximumTextLines));
}
