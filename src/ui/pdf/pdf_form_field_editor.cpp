/*
 * Builds the widgets for a single PDF form field and reports the user's changes as typed values.
 * The constructor derives a form from the field's kind and builds the widgets for it once; they
 * show no field value until refresh() passes one in. User input runs through the emit methods, or
 * the check box's own handler, into the edited signal. refresh() carries values the other way, and
 * m_updating, which both directions share, keeps its writes from coming back as edits. Ticks in a
 * multi-selection build on the selection of the last refresh(), so the owner has to refresh after
 * an edit before the next one is made.
 */
#include "ui/pdf/pdf_form_field_editor.h"

#include "core/platform/i18n_service.h"
#include "ui/shell/theme.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QLabel *secondaryLabel(const QString &text, QWidget *parent)
{
    auto *label = new PlainLabel(text, parent);
    label->setWordWrap(true);
    AppTheme::setRole(label, ThemeRole::secondaryText);
    return label;
}

// Brings text and selection values to one list form, so the callers need not tell them apart. A
// text gives a list of one, even when it is empty; any other value, such as a check state, gives
// an empty list.
QStringList currentValues(const PdfFieldValue &value)
{
    if (const auto *selection = std::get_if<PdfSelectionValue>(&value))
        return selection->values;
    if (const auto *text = std::get_if<PdfTextValue>(&value))
        return {text->text};
    return {};
}

} // namespace

PdfFormFieldEditor::PdfFormFieldEditor(const PdfFormFieldData &field, const I18nService &i18n, QWidget *parent)
    : QWidget(parent)
    , m_field(field)
    , m_i18n(i18n)
    , m_form(formOf(field))
    , m_entries(choiceEntries(field.options))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    switch (m_form) {
    case Form::checkBox:
        buildCheckBox();
        break;
    case Form::choice:
        buildChoice();
        break;
    case Form::multiSelection:
        buildMultiSelection();
        break;
    case Form::text:
        buildText();
        break;
    case Form::locked:
        buildLocked();
        break;
    }
}

// An editable combo becomes a plain text field, because its value need not be one of the options.
// A list becomes check boxes only when it allows several values.
PdfFormFieldEditor::Form PdfFormFieldEditor::formOf(const PdfFormFieldData &field)
{
    switch (field.kind) {
    case PdfFormFieldKind::checkbox:
        return Form::checkBox;
    case PdfFormFieldKind::list:
        return field.multiSelect ? Form::multiSelection : Form::choice;
    case PdfFormFieldKind::radio:
        return Form::choice;
    case PdfFormFieldKind::combo:
        return field.editableChoice ? Form::text : Form::choice;
    case PdfFormFieldKind::text:
        return Form::text;
    case PdfFormFieldKind::signature:
    case PdfFormFieldKind::unsupported:
        break;
    }
    // Reached by the kinds that break out of the switch; the locked form has no input and never
    // emits edited.
    return Form::locked;
}

// Merges options that share a value, so each value has one entry: the first occurrence sets the
// position, the last one the label. For example (a, One), (b, Two), (a, Three) gives (a, Three),
// (b, Two).
QList<QPair<QString, QString>> PdfFormFieldEditor::choiceEntries(const QList<PdfFormOption> &options)
{
    QList<QPair<QString, QString>> entries;
    for (const PdfFormOption &option : options) {
        const auto existing = std::find_if(entries.begin(), entries.end(), [&](const auto &e) { return e.first == option.value; });
        if (existing != entries.end())
            existing->second = option.label;
        else
            entries.append({option.value, option.label});
    }
    return entries;
}

QString PdfFormFieldEditor::hint() const
{
    QString text = m_field.name + u" · "_s + m_i18n.t(u"pdfForms.page"_s, u"Seite {{page}}"_s, {{u"page"_s, m_field.page}});
    // The flag only adds to the text here. Whether the input is enabled is decided by the
    // changeable argument of refresh().
    if (m_field.readOnly)
        text += u" · "_s + m_i18n.t(u"pdfForms.readOnly"_s, u"schreibgeschützt"_s);
    return text;
}

void PdfFormFieldEditor::buildCheckBox()
{
    m_check = new QCheckBox(buttonLabel(m_field.label), this);
    layout()->addWidget(m_check);
    layout()->addWidget(secondaryLabel(m_field.name + u" · "_s + m_i18n.t(u"pdfForms.page"_s, u"Seite {{page}}"_s,
                                                                   {{u"page"_s, m_field.page}}), this));
    connect(m_check, &QCheckBox::toggled, this, [this](bool checked) {
        if (!m_updating)
            Q_EMIT edited(PdfCheckValue {checked});
    });
}

void PdfFormFieldEditor::buildChoice()
{
    layout()->addWidget(new PlainLabel(m_field.label, this));
    m_choice = new QComboBox(this);
    layout()->addWidget(m_choice);
    layout()->addWidget(secondaryLabel(hint(), this));
    m_error = createErrorLine(this);
    layout()->addWidget(m_error);
    connect(m_choice, &QComboBox::activated, this, [this] { emitChoice(); });
}

void PdfFormFieldEditor::buildMultiSelection()
{
    auto *heading = new PlainLabel(m_field.label, this);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    layout()->addWidget(heading);
    for (const auto &[value, label] : m_entries) {
        auto *check = new QCheckBox(buttonLabel(label), this);
        // refresh() reads this property back to decide whether the box is ticked; the visible
        // label may differ from the value.
        check->setProperty("optionValue", value);
        layout()->addWidget(check);
        if (value != label)
            layout()->addWidget(secondaryLabel(value, this));
        m_optionChecks.append(check);
        connect(check, &QCheckBox::toggled, this, [this, value](bool ticked) { emitMultiSelection(value, ticked); });
    }
}

void PdfFormFieldEditor::buildText()
{
    layout()->addWidget(new PlainLabel(m_field.label, this));
    if (m_field.multiline) {
        m_lines = new QPlainTextEdit(this);
        const int line = QFontMetrics(m_lines->font()).lineSpacing();
        // The height is kept between two and five text lines plus a fixed margin: a line spacing
        // of 20 gives 56 to 116 pixels.
        m_lines->setMinimumHeight(2 * line + 16);
        m_lines->setMaximumHeight(5 * line + 16);
        layout()->addWidget(m_lines);
        // textChanged also fires when the program sets the text, so emitText() depends on
        // m_updating here. The textEdited signal of the single-line input fires for user edits
        // only.
        connect(m_lines, &QPlainTextEdit::textChanged, this, [this] { emitText(); });
    } else {
        m_line = new QLineEdit(this);
        if (m_field.maxLength > 0)
            m_line->setMaxLength(m_field.maxLength);
        layout()->addWidget(m_line);
        connect(m_line, &QLineEdit::textEdited, this, [this] { emitText(); });
    }
    auto *hintRow = new QHBoxLayout;
    hintRow->addWidget(secondaryLabel(hint(), this), 1);
    // A maxLength of zero or less means no limit, and then there is no counter; later code has to
    // test m_counter for null.
    if (m_field.maxLength > 0) {
        m_counter = secondaryLabel({}, this);
        hintRow->addWidget(m_counter);
    }
    static_cast<QVBoxLayout *>(layout())->addLayout(hintRow);
    m_error = createErrorLine(this);
    layout()->addWidget(m_error);
}

void PdfFormFieldEditor::buildLocked()
{
    auto *row = new QHBoxLayout;
    auto *icon = new PlainLabel(this);
    icon->setPixmap(glyphIcon(Glyph::lock, palette().color(QPalette::WindowText)).pixmap(20, 20));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->addWidget(new PlainLabel(m_field.label, this));
    texts->addWidget(secondaryLabel(m_i18n.t(u"pdfForms.unsupported"_s, u"Dieses Feld kann hier nicht bearbeitet werden."_s), this));
    row->addLayout(texts, 1);
    static_cast<QVBoxLayout *>(layout())->addLayout(row);
}

void PdfFormFieldEditor::refresh(const PdfFieldValue &value, bool changeable, const QString &error)
{
    // Setting a check box or a multi-line text below fires the same signals as user input; the
    // flag makes their handlers return without emitting.
    m_updating = true;
    switch (m_form) {
    case Form::checkBox:
        if (const auto *check = std::get_if<PdfCheckValue>(&value))
            m_check->setChecked(check->checked);
        m_check->setEnabled(changeable);
        break;
    case Form::choice:
        // value(0) yields an empty string for an empty list, which selects the "not selected"
        // entry. Of several values only the first is shown.
        refreshChoice(currentValues(value).value(0));
        m_choice->setEnabled(changeable);
        break;
    case Form::multiSelection: {
        m_selection = currentValues(value);
        for (QCheckBox *check : std::as_const(m_optionChecks)) {
            check->setChecked(m_selection.contains(check->property("optionValue").toString()));
            check->setEnabled(changeable);
        }
        break;
    }
    case Form::text: {
        const QString text = currentValues(value).value(0);
        // Text is set only when it differs. Writing back what the user has just typed would reset
        // the cursor and the undo history.
        if (m_lines && m_lines->toPlainText() != text)
            m_lines->setPlainText(text);
        if (m_line && m_line->text() != text)
            m_line->setText(text);
        (m_lines ? static_cast<QWidget *>(m_lines) : m_line)->setEnabled(changeable);
        if (m_counter)
            m_counter->setText(QString::number(text.size()) + u'/' + QString::number(m_field.maxLength));
        break;
    }
    case Form::locked:
        break;
    }
    // Only the choice and text forms create an error line; for the others the error is not shown.
    if (m_error)
        setErrorLine(m_error, error);
    m_updating = false;
}

void PdfFormFieldEditor::refreshChoice(const QString &current)
{
    QList<QPair<QString, QString>> items {{QString(), m_i18n.t(u"pdfForms.notSelected"_s, u"Keine Auswahl"_s)}};
    // An option with an empty value is left out, since the first entry already stands for the
    // empty value.
    for (const auto &entry : std::as_const(m_entries))
        if (!entry.first.isEmpty())
            items.append(entry);
    const bool known = std::any_of(items.cbegin(), items.cend(), [&](const auto &item) { return item.first == current; });
    // A value outside the options gets an entry of its own, or findData() would return -1 and the
    // box would show nothing. With options a and b and the current value x, the entries are empty,
    // a, b, x; once the value is a, the next refresh drops x.
    if (!known)
        items.append({current, current});
    // Compares values and labels in order, so the box is refilled only when its entries really
    // changed.
    bool same = m_choice->count() == items.size();
    for (int i = 0; same && i < items.size(); ++i)
        same = m_choice->itemData(i).toString() == items.at(i).first && m_choice->itemText(i) == items.at(i).second;
    if (!same) {
        m_choice->clear();
        for (const auto &[value, label] : items)
            m_choice->addItem(label, value);
    }
    m_choice->setCurrentIndex(m_choice->findData(current));
}

void PdfFormFieldEditor::emitChoice()
{
    if (m_updating)
        return;
    const QString value = m_choice->currentData().toString();
    // List fields report a selection, radio and combo fields a text. For a list, the empty entry
    // becomes an empty selection, not one holding an empty string.
    if (m_field.kind == PdfFormFieldKind::list)
        Q_EMIT edited(PdfSelectionValue {value.isEmpty() ? QStringList() : QStringList {value}});
    else
        Q_EMIT edited(PdfTextValue {value});
}

void PdfFormFieldEditor::emitMultiSelection(const QString &value, bool ticked)
{
    if (m_updating)
        return;
    // The current values in their order, a ticked option added at the end, an unticked one
    // removed.
    QStringList values = m_selection;
    // Removing first also keeps a value from appearing twice. From a, c, ticking b gives a, c, b,
    // and unticking a gives c. m_selection itself stays as it is until the next refresh().
    values.removeAll(value);
    if (ticked)
        values.append(value);
    Q_EMIT edited(PdfSelectionValue {values});
}

void PdfFormFieldEditor::emitText()
{
    if (m_updating)
        return;
    QString text = m_lines ? m_lines->toPlainText() : m_line->text();
    // QPlainTextEdit has no length limit of its own, so longer input is cut here: with a limit of
    // 5, "abcdefg" becomes "abcde". The single-line input already enforces its limit.
    if (m_lines && m_field.maxLength > 0 && text.size() > m_field.maxLength) {
        text.truncate(m_field.maxLength);
        // setPlainText() fires textChanged and so calls this method again; the flag ends that
        // nested call, and the shortened text is emitted once, below. The cursor is moved because
        // setting the text puts it back at the start.
        m_updating = true;
        m_lines->setPlainText(text);
        m_lines->moveCursor(QTextCursor::End);
        m_updating = false;
    }
    if (m_counter)
        m_counter->setText(QString::number(text.size()) + u'/' + QString::number(m_field.maxLength));
    Q_EMIT edited(PdfTextValue {text});
}
