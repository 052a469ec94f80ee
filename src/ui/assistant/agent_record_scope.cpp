/*
 * Turns the chosen record scope into a date range and checks the two dates typed for a custom
 * span. Setters store raw text without judging it; range() and customError() parse it anew on each
 * call, so their answers follow the current text, clock and interface language. Custom dates pass
 * through resolveCustomDates(), which parses each field and then compares the two.
 */
#include "ui/assistant/agent_record_scope.h"

#include "foundation/calendar_dates.h"
#include "foundation/clock.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// Day, month and year of a typed date, when it has one of the two accepted forms.
struct DateParts {
    int year = 0;
    int month = 0;
    int day = 0;
};

// Checks only the shape, not the calendar: "5.3.2024" and "2024-3-5" both give year 2024, month 3,
// day 5, and "99.99.2024" passes too. The captures are reordered because the German form starts
// with the day.
std::optional<DateParts> dateParts(const QString &text)
{
    static const QRegularExpression german(u"^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})$"_s);
    static const QRegularExpression iso(u"^(\\d{4})-(\\d{1,2})-(\\d{1,2})$"_s);
    if (const auto match = german.match(text); match.hasMatch())
        return DateParts {match.captured(3).toInt(), match.captured(2).toInt(), match.captured(1).toInt()};
    if (const auto match = iso.match(text); match.hasMatch())
        return DateParts {match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()};
    return std::nullopt;
}

} // namespace

AgentRecordScope::AgentRecordScope(Texts texts, const Clock &clock, QObject *parent)
    : QObject(parent)
    , m_texts(std::move(texts))
    , m_clock(clock)
{
}

// Like the two text setters, ignores an unchanged value, so a control that writes back what it was
// just given does not set off another round of signals. The value is stored before the signal, so
// listeners read the new one.
void AgentRecordScope::setScope(EAkteAgentScope scope)
{
    if (m_scope == scope)
        return;
    m_scope = scope;
    Q_EMIT changed();
}

void AgentRecordScope::setFromText(const QString &text)
{
    if (m_fromText == text)
        return;
    m_fromText = text;
    Q_EMIT changed();
}

void AgentRecordScope::setToText(const QString &text)
{
    if (m_toText == text)
        return;
    m_toText = text;
    Q_EMIT changed();
}

QString AgentRecordScope::text(const QString &key, const QString &german, const QString &english,
    const QVariantMap &params) const
{
    return m_texts(key, german, english, params);
}

QDate AgentRecordScope::today() const
{
    return m_clock.now().date();
}

// Fixed spans set only the start and leave the end open. On 15 May 2024, three months gives a
// start of 15 February 2024; the same call a day later gives 16 February. The automatic scope
// leaves both sides open.
EAkteScopeRange AgentRecordScope::range() const
{
    switch (m_scope) {
    case EAkteAgentScope::automatic:
        return {};
    case EAkteAgentScope::threeMonths:
        return {CalendarDates::addCalendarMonths(today(), -3), std::nullopt, std::nullopt};
    case EAkteAgentScope::oneYear:
        return {CalendarDates::addCalendarMonths(today(), -12), std::nullopt, std::nullopt};
    case EAkteAgentScope::twoYears:
        return {CalendarDates::addCalendarMonths(today(), -24), std::nullopt, std::nullopt};
    case EAkteAgentScope::fiveYears:
        return {CalendarDates::addCalendarMonths(today(), -60), std::nullopt, std::nullopt};
    case EAkteAgentScope::custom:
        return resolveCustomDates();
    }
    return {};
}

// Typed dates are kept when another scope is chosen, so a mistake in them must not count until the
// custom span is active again.
std::optional<QString> AgentRecordScope::customError() const
{
    if (m_scope != EAkteAgentScope::custom)
        return std::nullopt;
    return resolveCustomDates().error;
}

EAkteScopeRange AgentRecordScope::resolveCustomDates() const
{
    const ParsedUserDate from = parseUserDate(m_fromText, fromLabel());
    const ParsedUserDate to = parseUserDate(m_toText, toLabel());
    EAkteScopeRange range {from.date, to.date, from.error ? from.error : to.error};
    // Equal dates are allowed and mean a single day. A missing side skips the comparison. After an
    // order error both dates stay in the range, so callers must look at the error before using
    // them.
    if (!range.error && range.from && range.to && *range.from > *range.to)
        range.error = text(u"eakteTools.invalidDateOrder"_s, u"„Von“-Datum darf nicht nach dem „Bis“-Datum liegen."_s,
            u"“From” date must not be after “To” date."_s);
    return range;
}

ParsedUserDate AgentRecordScope::parseUserDate(const QString &typed, const QString &fieldLabel) const
{
    const QString trimmed = typed.trimmed();
    // An empty or blank field is no mistake: it leaves that side of the span open.
    if (trimmed.isEmpty())
        return {};
    const QVariantMap params {{u"field"_s, fieldLabel}};
    const std::optional<DateParts> parts = dateParts(trimmed);
    // Both year limits are inclusive. A well-formed date outside them, such as 01.01.1899, gets
    // the same message as a wrong format.
    if (!parts || parts->year < firstYear || parts->year > lastYear)
        return {std::nullopt,
            text(u"eakteTools.invalidDateFormat"_s, u"{{field}}: Datum bitte als TT.MM.JJJJ oder JJJJ-MM-TT eingeben."_s,
                u"{{field}}: Enter date as DD.MM.YYYY or YYYY-MM-DD."_s, params)};
    // The calendar check happens here: 29.02.2024 is accepted, while 29.02.2023 and 31.04.2024 are
    // rejected.
    const QDate date(parts->year, parts->month, parts->day);
    if (!date.isValid())
        return {std::nullopt,
            text(u"eakteTools.invalidCalendarDate"_s, u"{{field}}: Ungültiges Kalenderdatum."_s,
                u"{{field}}: Invalid calendar date."_s, params)};
    return {date, std::nullopt};
}

QString AgentRecordScope::scopeLabel(EAkteAgentScope scope) const
{
    struct Label {
        EAkteAgentScope scope;
        QString key;
        QString german;
        QString english;
    };
    // The table is built once and holds keys with both wordings, not finished texts. The lookup
    // below picks the language on each call, so a language change takes effect. A new scope needs
    // a row here, or its label is empty.
    static const Label labels[] = {
        {EAkteAgentScope::automatic, u"eakteTools.scopeAuto"_s, u"Automatisch (KI)"_s, u"Automatic (AI)"_s},
        {EAkteAgentScope::threeMonths, u"eakteTools.scopeThreeMonths"_s, u"Max. 3 Monate"_s, u"Max. 3 months"_s},
        {EAkteAgentScope::oneYear, u"eakteTools.scopeOneYear"_s, u"Max. 1 Jahr"_s, u"Max. 1 year"_s},
        {EAkteAgentScope::twoYears, u"eakteTools.scopeTwoYears"_s, u"Max. 2 Jahre"_s, u"Max. 2 years"_s},
        {EAkteAgentScope::fiveYears, u"eakteTools.scopeFiveYears"_s, u"Max. 5 Jahre"_s, u"Max. 5 years"_s},
        {EAkteAgentScope::custom, u"eakteTools.scopeCustom"_s, u"Genauer Zeitraum"_s, u"Exact date range"_s},
    };
    for (const Label &label : labels) {
        if (label.scope == scope)
            return text(label.key, label.german, label.english);
    }
    return {};
}

QString AgentRecordScope::fromLabel() const
{
    return text(u"eakteTools.fromLabel"_s, u"Von"_s, u"From"_s);
}

QString AgentRecordScope::toLabel() const
{
    return text(u"eakteTools.toLabel"_s, u"Bis"_s, u"To"_s);
}

// Writes a form that parseUserDate() can read back: 5 March 2024 becomes "05.03.2024". An invalid
// date gives an empty string.
QString AgentRecordScope::formatDisplayDate(QDate date)
{
    return date.toString(u"dd.MM.yyyy"_s);
}
