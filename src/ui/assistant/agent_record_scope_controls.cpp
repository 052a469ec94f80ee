/*
 * Lets the user choose which time span of records the agent may use, with AgentRecordScope as the
 * only holder of that choice. Input from the list, the date fields and their buttons is written to
 * the scope, and refresh copies the scope's state back into the widgets. The constructor leaves
 * labels and list rows without text, so refresh has to run once before the controls are readable
 * and again after a change of scope or language. The date fields take part only while the scope is
 * custom.
 */
#include "ui/assistant/agent_record_scope_controls.h"

#include "ui/assistant/agent_record_scope.h"
#include "ui/widgets/plain_text.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

constexpr int kDateFieldWidth = 132;

// The order here is the order of the rows in the list. Each row carries its enum value as item
// data, so rows can be moved without touching the code that reads or sets the choice.
constexpr EAkteAgentScope kScopes[] = {EAkteAgentScope::automatic, EAkteAgentScope::threeMonths,
    EAkteAgentScope::oneYear, EAkteAgentScope::twoYears, EAkteAgentScope::fiveYears, EAkteAgentScope::custom};

QString sideName(AgentRecordScopeControls::Side side)
{
    return side == AgentRecordScopeControls::Side::from ? u"from"_s : u"to"_s;
}

} // namespace

AgentRecordScopeControls::AgentRecordScopeControls(AgentRecordScope &scope, DatePicker picker, QWidget *parent)
    : QWidget(parent)
    , m_scope(scope)
    , m_picker(std::move(picker))
{
    m_label = new PlainLabel(this);
    m_list = new QComboBox(this);
    m_list->setObjectName(u"ai-agent-eakte-scope"_s);
    for (EAkteAgentScope value : kScopes)
        m_list->addItem(QString(), static_cast<int>(value));
    // The activated signal comes only from a choice by the user, so the setCurrentIndex call in
    // refresh does not write the scope back to itself.
    connect(m_list, &QComboBox::activated, this,
        [this](int index) { m_scope.setScope(static_cast<EAkteAgentScope>(m_list->itemData(index).toInt())); });

    // Shown only for a custom range; hidden from the start, so the first layout does not make room.
    m_dates = new QWidget(this);
    m_dates->hide();
    auto *dates = new QHBoxLayout(m_dates);
    dates->setContentsMargins(0, 0, 0, 0);
    m_from = buildDateField(Side::from);
    m_to = buildDateField(Side::to);
    // Adding the widgets to this layout makes them children of m_dates, so showing or hiding that
    // one container covers both fields.
    for (const DateField *date : {&m_from, &m_to}) {
        dates->addWidget(date->label);
        dates->addWidget(date->edit);
        dates->addWidget(date->pick);
        dates->addWidget(date->clear);
    }

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_label);
    row->addWidget(m_list);
    row->addWidget(m_dates);
}

AgentRecordScopeControls::DateField AgentRecordScopeControls::buildDateField(Side side)
{
    const QString name = u"ai-agent-eakte-"_s + sideName(side);
    DateField date;
    date.label = new PlainLabel(this);
    date.edit = new QLineEdit(this);
    date.edit->setObjectName(name);
    date.edit->setPlaceholderText(u"TT.MM.JJJJ"_s);
    date.edit->setFixedWidth(kDateFieldWidth);
    date.edit->setInputMethodHints(Qt::ImhDate);
    // textEdited fires for typing but not for setText, so the text that refreshField puts in is
    // not sent to the scope a second time.
    connect(date.edit, &QLineEdit::textEdited, this, [this, side](const QString &text) {
        if (side == Side::from)
            m_scope.setFromText(text);
        else
            m_scope.setToText(text);
    });
    date.pick = new QToolButton(this);
    date.pick->setObjectName(name + u"-picker"_s);
    date.pick->setAutoRaise(true);
    date.pick->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    connect(date.pick, &QToolButton::clicked, this, [this, side] { pickDate(side); });
    date.clear = new QToolButton(this);
    date.clear->setObjectName(name + u"-clear"_s);
    date.clear->setAutoRaise(true);
    date.clear->setText(u"✕"_s);
    // Clearing empties the scope's text only; the line edit follows when refreshField next runs.
    connect(date.clear, &QToolButton::clicked, this, [this, side] { setFieldText(side, QString()); });
    return date;
}

const AgentRecordScopeControls::DateField &AgentRecordScopeControls::field(Side side) const
{
    return side == Side::from ? m_from : m_to;
}

void AgentRecordScopeControls::setFieldText(Side side, const QString &text)
{
    if (side == Side::from)
        m_scope.setFromText(text);
    else
        m_scope.setToText(text);
}

void AgentRecordScopeControls::refresh(bool enabled)
{
    m_label->setText(m_scope.text(u"eakteTools.scopeLabel"_s, u"eAkte-Filter (KI):"_s, u"eAkte filter (AI):"_s));
    for (int index = 0; index < m_list->count(); ++index)
        m_list->setItemText(index, m_scope.scopeLabel(static_cast<EAkteAgentScope>(m_list->itemData(index).toInt())));
    // A scope value with no row gives -1 here, which leaves the list without a current entry.
    m_list->setCurrentIndex(m_list->findData(static_cast<int>(m_scope.scope())));
    m_list->setEnabled(enabled);
    m_dates->setVisible(m_scope.scope() == EAkteAgentScope::custom);
    refreshField(Side::from, m_scope.fromLabel(), m_scope.fromText(), enabled);
    refreshField(Side::to, m_scope.toLabel(), m_scope.toText(), enabled);
}

void AgentRecordScopeControls::refreshField(Side side, const QString &label, const QString &text, bool enabled)
{
    const DateField &date = field(side);
    date.label->setText(label);
    date.pick->setToolTip(m_scope.text(u"eakteTools.pickDate"_s, u"Datum auswählen"_s, u"Pick date"_s));
    date.clear->setToolTip(m_scope.text(u"eakteTools.clearDate"_s, u"Datum leeren"_s, u"Clear date"_s));
    // Setting the text moves the cursor to the end, so it is skipped when the field already holds
    // what the user has just typed.
    if (date.edit->text() != text)
        date.edit->setText(text);
    date.edit->setEnabled(enabled);
    date.pick->setEnabled(enabled);
    date.clear->setEnabled(enabled);
    date.clear->setVisible(!text.trimmed().isEmpty());
}

// The picker opens on the typed date, or on today if the text does not parse. Its range runs from
// 1 January of firstYear to 31 December of next year: with today in 2025 the last day is
// 31.12.2026. A typed date before the range starts the picker on its first day.
void AgentRecordScopeControls::pickDate(Side side)
{
    const QString typed = side == Side::from ? m_scope.fromText() : m_scope.toText();
    const std::optional<QDate> parsed = m_scope.parseUserDate(typed, QString()).date;
    const QDate today = m_scope.today();
    const QDate first(AgentRecordScope::firstYear, 1, 1);
    const QDate last(today.year() + 1, 12, 31);
    // A typed date beyond the picker's last day starts the picker on that last day.
    const QDate initial = parsed ? std::clamp(*parsed, first, last) : today;
    // This widget may be destroyed while the picker is open, so the pointer is checked before the
    // result is written. An empty result, with no date picked, leaves the field as it was.
    const QPointer<AgentRecordScopeControls> alive(this);
    const std::optional<QDate> picked = m_picker(this, initial, first, last);
    if (alive && picked)
        setFieldText(side, AgentRecordScope::formatDisplayDate(*picked));
}
