#pragma once

#include "core/pdf/pdf_form_document.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class I18nService;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

// The editor of one form field in the forms dialog, chosen by the field's kind: a check box, a
// choice list, a set of check boxes for a list with several selections, a text input, or a
// locked row for fields that cannot be edited here. It reports every change the user makes and
// is updated in place, so that focus and cursor survive.
class PdfFormFieldEditor final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PdfFormFieldEditor)

public:
    PdfFormFieldEditor(const PdfFormFieldData &field, const I18nService &i18n, QWidget *parent = nullptr);

    // Shows the value, whether it may be changed, and the error of its last change (empty for
    // none).
    void refresh(const PdfFieldValue &value, bool changeable, const QString &error);

    // The options as value to label, in option order: equal values give one entry, at the place
    // of the first, with the label of the last.
    static QList<QPair<QString, QString>> choiceEntries(const QList<PdfFormOption> &options);

Q_SIGNALS:
    void edited(const PdfFieldValue &value);

private:
    enum class Form { checkBox, choice, multiSelection, text, locked };

    static Form formOf(const PdfFormFieldData &field);
    QString hint() const;
    void buildCheckBox();
    void buildChoice();
    void buildMultiSelection();
    void buildText();
    void buildLocked();
    void refreshChoice(const QString &current);
    void emitChoice();
    void emitMultiSelection(const QString &value, bool ticked);
    void emitText();

    const PdfFormFieldData &m_field;
    const I18nService &m_i18n;
    const Form m_form;
    QList<QPair<QString, QString>> m_entries;
    QCheckBox *m_check = nullptr;
    QComboBox *m_choice = nullptr;
    QList<QCheckBox *> m_optionChecks;
    QStringList m_selection;
    QLineEdit *m_line = nullptr;
    QPlainTextEdit *m_lines = nullptr;
    QLabel *m_counter = nullptr;
    QLabel *m_error = nullptr;
    bool m_updating = false;
};
