#pragma once

#include "ui/widgets/date_picker.h"

#include <QDate>
#include <QWidget>

#include <optional>

class AgentRecordScope;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

// The record-scope controls of the agent screen's patient line: the list of spans and, for an
// exact span, the two date fields with their pick and clear buttons. They show the scope's
// state and update it in place, so typing keeps focus and cursor.
class AgentRecordScopeControls final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgentRecordScopeControls)

public:
    enum class Side { from, to };

    AgentRecordScopeControls(AgentRecordScope &scope, DatePicker picker, QWidget *parent = nullptr);

    // Follows the scope's state and the interface language; `enabled` is false while a request
    // or a transfer runs.
    void refresh(bool enabled);
    // Lets the user pick the field's date and writes it as DD.MM.YYYY.
    void pickDate(Side side);

private:
    struct DateField {
        QLabel *label = nullptr;
        QLineEdit *edit = nullptr;
        QToolButton *pick = nullptr;
        QToolButton *clear = nullptr;
    };

    DateField buildDateField(Side side);
    const DateField &field(Side side) const;
    void setFieldText(Side side, const QString &text);
    void refreshField(Side side, const QString &label, const QString &text, bool enabled);

    AgentRecordScope &m_scope;
    DatePicker m_picker;
    QLabel *m_label = nullptr;
    QComboBox *m_list = nullptr;
    QWidget *m_dates = nullptr;
    DateField m_from;
    DateField m_to;
};
