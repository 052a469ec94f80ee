#pragma once

#include <QDate>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class Clock;

// The time span in which the language model's record tools may research the patient's record.
enum class EAkteAgentScope { automatic, threeMonths, oneYear, twoYears, fiveYears, custom };

// A resolved time span: either side may be open; `error` is the custom dates' validation
// message, which keeps the request from being sent.
struct EAkteScopeRange {
    std::optional<QDate> from;
    std::optional<QDate> to;
    std::optional<QString> error;
};

// A date the user typed: the date, or the message why it is none; both none for an empty field.
struct ParsedUserDate {
    std::optional<QDate> date;
    std::optional<QString> error;
};

// The agent screen's record scope: the chosen span and the two typed dates of a custom span,
// which live as long as the screen. Emits changed() after every change.
class AgentRecordScope final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgentRecordScope)

public:
    // The screen's text of "aiAgentView." + key in the interface language.
    using Texts = std::function<QString(const QString &key, const QString &german, const QString &english,
        const QVariantMap &params)>;

    static constexpr int firstYear = 1900;
    static constexpr int lastYear = 2100;

    AgentRecordScope(Texts texts, const Clock &clock, QObject *parent = nullptr);

    EAkteAgentScope scope() const { return m_scope; }
    const QString &fromText() const { return m_fromText; }
    const QString &toText() const { return m_toText; }
    void setScope(EAkteAgentScope scope);
    void setFromText(const QString &text);
    void setToText(const QString &text);

    // What the record tools of a request get: the span of today's scope, for a custom span the
    // two typed dates (none for a field with an error) and their validation message.
    EAkteScopeRange range() const;
    // The custom dates' validation message while the custom span is chosen.
    std::optional<QString> customError() const;
    // The two typed dates checked together: the first field's error wins, then the order.
    EAkteScopeRange resolveCustomDates() const;
    ParsedUserDate parseUserDate(const QString &text, const QString &fieldLabel) const;

    QString scopeLabel(EAkteAgentScope scope) const;
    QString fromLabel() const;
    QString toLabel() const;
    QDate today() const;

    static QString formatDisplayDate(QDate date);

    // The screen's text of "aiAgentView." + key.
    QString text(const QString &key, const QString &german, const QString &english,
        const QVariantMap &params = {}) const;

Q_SIGNALS:
    void changed();

private:

    Texts m_texts;
    const Clock &m_clock;
    EAkteAgentScope m_scope = EAkteAgentScope::automatic;
    QString m_fromText;
    QString m_toText;
};
