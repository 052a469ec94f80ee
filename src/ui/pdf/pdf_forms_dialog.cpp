/*
 * Shows the form fields of several attached PDFs one document at a time, has values entered by
 * hand or proposed by the language model, and saves the selected one as a copy. Values live in the
 * PdfFormDocument objects; the dialog holds only its selection, messages, field errors and
 * editors. Every action changes that state and ends in refresh(), which derives the widgets from
 * it and rebuilds the editors when the document or m_revision differs from what they were built
 * for. fill() and saveCopy() are coroutines that set m_busy, which locks the controls, and after
 * waiting they check that the dialog still exists before touching it.
 */
#include "ui/pdf/pdf_forms_dialog.h"

#include "channels/method_channel.h"
#include "core/assistant/language_model/reasoning_service.h"
#include "core/pdf/external_pdf_viewer_service.h"
#include "core/pdf/pdf_form_service.h"
#include "core/platform/desktop_integration_service.h"
#include "core/platform/i18n_service.h"
#include "foundation/async_tasks.h"
#include "foundation/user_error.h"
#include "ui/pdf/pdf_form_field_editor.h"
#include "ui/shell/theme.h"
#include "ui/widgets/count_text.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/save_file_picker.h"
#include "ui/widgets/widgets.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QLabel *wrappedLabel(QWidget *parent)
{
    auto *label = new PlainLabel(parent);
    label->setWordWrap(true);
    return label;
}

// Cuts at the last dot only: "a.b.pdf" gives "a.b". A name without a dot, or with its only dot in
// front such as ".pdf", comes back whole, so the result is empty only for an empty name.
QString withoutLastExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? fileName.first(dot) : fileName;
}

} // namespace

PdfFormsDialog::PdfFormsDialog(PdfFormsDialogServices services, QList<PdfFormDocument *> pdfs, QString contextText,
    QList<ReasoningMessage> conversation, std::optional<QString> initialDocumentId, QString instruction, QWidget *parent)
    : QDialog(parent)
    , m_services(services)
    , m_contextText(std::move(contextText))
    , m_conversation(std::move(conversation))
{
    setObjectName(u"ai-agent/pdf-forms"_s);
    setModal(true);
    setWindowTitle(t(u"pdfForms.title"_s, u"PDF-Formulare"_s));
    keepReturnInFields(this);
    resize(960, 760);
    // The PDFs are held through QPointer, so one that is destroyed while the dialog is open turns
    // null; later loops test for that. The first PDF with the requested id becomes the selection.
    for (PdfFormDocument *pdf : pdfs) {
        m_pdfs.append(pdf);
        if (!m_selected && initialDocumentId && pdf->documentId() == *initialDocumentId)
            m_selected = pdf;
    }
    // An unknown or absent initial id falls back to the first PDF, so nothing is selected only
    // when the list is empty.
    if (!m_selected && !m_pdfs.isEmpty())
        m_selected = m_pdfs.constFirst();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);
    auto *title = new PlainLabel(windowTitle(), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    auto *review = wrappedLabel(this);
    review->setText(t(u"pdfForms.review"_s,
        u"Felder prüfen, von Hand ändern oder vom Sprachmodell vorschlagen lassen und als Kopie speichern."_s));
    AppTheme::setRole(review, ThemeRole::secondaryText);
    layout->addWidget(review);

    auto *pickerRow = new QHBoxLayout;
    m_picker = new QComboBox(this);
    for (const QPointer<PdfFormDocument> &pdf : std::as_const(m_pdfs))
        m_picker->addItem(pdf->fileName(), pdf->documentId());
    m_picker->setCurrentIndex(m_selected ? m_picker->findData(m_selected->documentId()) : -1);
    pickerRow->addWidget(m_picker, 1);
    m_openOriginal = new QPushButton(style()->standardIcon(QStyle::SP_DialogOpenButton),
        t(u"pdfForms.openOriginal"_s, u"Im PDF-Programm öffnen"_s), this);
    m_openOriginal->setObjectName(u"pdf-forms-open-original"_s);
    m_openOriginal->setToolTip(t(u"pdfForms.openOriginalHint"_s,
        u"Öffnet das Original in einem eigenen Fenster des PDF-Programms. Änderungen dort werden hier nicht übernommen."_s));
    AppTheme::setRole(m_openOriginal, ThemeRole::outlinedButton);
    pickerRow->addWidget(m_openOriginal);
    layout->addLayout(pickerRow);

    m_fieldsLine = new PlainLabel(this);
    m_signedLine = wrappedLabel(this);
    m_signedLine->setText(t(u"pdfForms.signed"_s, u"Dieses PDF ist signiert; seine Felder können nicht geändert werden."_s));
    m_emptyLine = wrappedLabel(this);
    m_emptyLine->setText(t(u"pdfForms.empty"_s, u"Dieses PDF hat keine bearbeitbaren Felder."_s));
    for (QLabel *line : {m_fieldsLine, m_signedLine, m_emptyLine})
        layout->addWidget(line);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_editorList = new QWidget(scroll);
    m_editorLayout = new QVBoxLayout(m_editorList);
    m_editorLayout->setSpacing(16);
    // This stretch stays the last item of the layout and keeps a few editors at the top;
    // buildEditors() inserts in front of it.
    m_editorLayout->addStretch();
    scroll->setWidget(m_editorList);
    layout->addWidget(scroll, 1);

    layout->addWidget(new PlainLabel(t(u"pdfForms.instruction"_s, u"Anweisung zum Ausfüllen"_s), this));
    m_instruction = new QPlainTextEdit(instruction, this);
    // The input grows from one to three text lines, with 16 pixels for its frame and margins: a
    // line spacing of 17 allows heights from 33 to 67.
    const int line = QFontMetrics(m_instruction->font()).lineSpacing();
    m_instruction->setMinimumHeight(line + 16);
    m_instruction->setMaximumHeight(3 * line + 16);
    layout->addWidget(m_instruction);
    m_errorLine = createErrorLine(this);
    layout->addWidget(m_errorLine);
    m_messageLine = wrappedLabel(this);
    m_messageLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_messageLine);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_close = new QPushButton(t(u"pdfForms.close"_s, u"Schließen"_s), this);
    m_reset = new QPushButton(t(u"pdfForms.reset"_s, u"Zurücksetzen"_s), this);
    m_fill = new QPushButton(t(u"pdfForms.fill"_s, u"Ausfüllen"_s), this);
    m_save = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), t(u"pdfForms.saveCopy"_s, u"Kopie speichern"_s), this);
    for (QPushButton *button : {m_close, m_reset}) {
        AppTheme::setRole(button, ThemeRole::outlinedButton);
        buttons->addWidget(button);
    }
    buttons->addWidget(m_fill);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);

    m_picker->setObjectName(u"pdf-forms-picker"_s);
    m_instruction->setObjectName(u"pdf-forms-instruction"_s);
    m_errorLine->setObjectName(u"pdf-forms-error"_s);
    m_messageLine->setObjectName(u"pdf-forms-message"_s);
    m_fieldsLine->setObjectName(u"pdf-forms-fields"_s);
    m_close->setObjectName(u"pdf-forms-close"_s);
    m_reset->setObjectName(u"pdf-forms-reset"_s);
    m_fill->setObjectName(u"pdf-forms-fill"_s);
    m_save->setObjectName(u"pdf-forms-save"_s);

    // The signal activated comes only from a choice by the user, so setting the index in code does
    // not run select().
    connect(m_picker, &QComboBox::activated, this, [this] { select(m_picker->currentData().toString()); });
    connect(m_openOriginal, &QPushButton::clicked, this, [this] { runDetached(openOriginal(m_selected, true), "Opening a PDF"); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_reset, &QPushButton::clicked, this, &PdfFormsDialog::resetSelected);
    connect(m_fill, &QPushButton::clicked, this, [this] { runDetached(fill(), "Filling PDF forms"); });
    connect(m_save, &QPushButton::clicked, this, [this] { runDetached(saveCopy(), "Saving a PDF copy"); });
    for (const QPointer<PdfFormDocument> &pdf : std::as_const(m_pdfs)) {
        // The raw pointer is only compared and not dereferenced. Changes to a PDF that is not
        // selected need no redraw, since select() refreshes when it is shown.
        connect(pdf, &PdfFormDocument::changed, this, [this, document = pdf.data()] {
            if (document == m_selected)
                refresh();
        });
    }
    refresh();
}

PdfFormsDialog::~PdfFormsDialog() = default;

QCoro::Task<> PdfFormsDialog::open(PdfFormsDialogServices services, QList<PdfFormDocument *> pdfs, QString contextText,
    QList<ReasoningMessage> conversation, std::optional<QString> initialDocumentId, QString instruction, QWidget *parent)
{
    auto *dialog = new PdfFormsDialog(services, std::move(pdfs), std::move(contextText), std::move(conversation),
        std::move(initialDocumentId), std::move(instruction), parent);
    co_await awaitDialog(dialog);
}

QString PdfFormsDialog::t(const QString &key, const QString &german, const QVariantMap &params) const
{
    return m_services.i18n.t(key, german, params);
}

// Joins document id and field id, as in "doc1:name", so that equal field ids in two PDFs keep
// separate errors. It needs a selected document.
QString PdfFormsDialog::fieldKey(const PdfFormFieldData &field) const
{
    return m_selected->documentId() + u':' + field.id();
}

// An id that matches no PDF leaves the selection as it is, but the old messages are cleared either
// way because they may concern another document.
void PdfFormsDialog::select(const QString &documentId)
{
    for (const QPointer<PdfFormDocument> &pdf : std::as_const(m_pdfs)) {
        if (pdf && pdf->documentId() == documentId)
            m_selected = pdf;
    }
    m_error.clear();
    m_message.clear();
    refresh();
    // Without force, a PDF already opened from this dialog is not opened again when the user
    // switches back to it.
    runDetached(openOriginal(m_selected, false), "Opening a PDF");
}

void PdfFormsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog can get several show events in its life; only the first may open the PDF.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // After the first frame: the selected PDF in the desktop's PDF program.
    QMetaObject::invokeMethod(this, [this] { runDetached(openOriginal(m_selected, false), "Opening a PDF"); }, Qt::QueuedConnection);
}

// Escape, the close button and closing the window end up here, so a running fill or save cannot be
// interrupted by them.
void PdfFormsDialog::reject()
{
    if (!m_busy)
        QDialog::reject();
}

// Accepting and rejecting both pass through here. The restore runs detached and may finish after
// the dialog has closed, so it must not depend on the dialog.
void PdfFormsDialog::done(int result)
{
    runDetached(m_services.viewer.restoreMainWindow(), "Restoring the main window");
    QDialog::done(result);
}

// Opens each path once by itself; force, used by the button, opens it again. A document without a
// path is skipped silently.
QCoro::Task<> PdfFormsDialog::openOriginal(PdfFormDocument *document, bool force)
{
    if (!document || document->path().isEmpty())
        co_return;
    const QString path = document->path();
    // The path is recorded before the wait, so a second unforced call made while the program is
    // still starting returns at once.
    const bool first = !m_opened.contains(path);
    m_opened.insert(path);
    if (!first && !force)
        co_return;
    const QPointer<PdfFormsDialog> alive(this);
    try {
        co_await m_services.viewer.openSideBySide(path);
    } catch (const halvix::ChannelError &error) {
        if (!alive)
            co_return;
        // After a failure the path counts as not opened, so selecting the PDF again makes a new
        // attempt. The check above comes first because m_opened belongs to the dialog.
        m_opened.remove(path);
        setError(t(u"pdfForms.openOriginalFailed"_s, u"Das PDF konnte nicht geöffnet werden: {{details}}"_s,
            {{u"details"_s, error.message().isEmpty() ? error.code() : error.message()}}));
    } catch (const NoPdfProgramError &) {
        if (!alive)
            co_return;
        m_opened.remove(path);
        setError(t(u"pdfForms.noPdfProgram"_s,
            u"Das PDF kann nicht angezeigt werden: Auf diesem Rechner ist kein Programm für PDF-Dateien installiert "
            u"oder als Standard festgelegt. Installieren Sie z. B. Evince oder Okular. Ausfüllen und Speichern "
            u"funktionieren auch ohne."_s));
    }
}

// Replaces all editors with new ones for the selected PDF and notes the document and revision they
// belong to, which refresh() compares. With no selection the list stays empty.
void PdfFormsDialog::buildEditors()
{
    // The old editors refer to field data kept alive by m_editorFields, so they are deleted before
    // that member is replaced.
    qDeleteAll(m_editors);
    m_editors.clear();
    m_editorsDocument = m_selected;
    m_editorsRevision = m_revision;
    m_editorFields = m_selected ? m_selected->sharedFields() : PdfFormFields();
    if (!m_selected)
        return;
    for (const PdfFormFieldData &field : m_selected->fields()) {
        auto *editor = new PdfFormFieldEditor(field, m_services.i18n, m_editorList);
        editor->setObjectName(fieldKey(field) + u':' + QString::number(m_revision));
        // The field is captured by reference and has to outlive the editor; m_editorFields keeps
        // the shared fields for that long.
        connect(editor, &PdfFormFieldEditor::edited, this, [this, &field](const PdfFieldValue &value) { update(field, value); });
        // With the stretch and two editors the count is 3, so the third editor goes to index 2,
        // just ahead of the stretch.
        m_editorLayout->insertWidget(m_editorLayout->count() - 1, editor);
        m_editors.append(editor);
    }
}

void PdfFormsDialog::refresh()
{
    // Typing changes neither value, so the editors survive and keep focus and cursor. Filling and
    // resetting raise the revision to get new ones.
    if (m_editorsDocument != m_selected || m_editorsRevision != m_revision)
        buildEditors();
    // Errors of all PDFs count here, not only those of the selected one: a rejected value in one
    // document also blocks filling and saving while another is shown.
    const bool anyFieldError = !m_fieldErrors.isEmpty();
    const bool anyEditable = std::any_of(m_pdfs.cbegin(), m_pdfs.cend(), [](const QPointer<PdfFormDocument> &pdf) {
        return pdf && !pdf->editableFields().empty();
    });
    if (m_selected) {
        const std::vector<PdfFormFieldData> &fields = m_selected->fields();
        // Editors and fields are matched by position, which holds because buildEditors() adds one
        // editor per field in the same order. The second bound stops the loop if there are fewer
        // editors.
        for (size_t i = 0; i < fields.size() && i < size_t(m_editors.size()); ++i) {
            const PdfFormFieldData &field = fields[i];
            m_editors[qsizetype(i)]->refresh(m_selected->valueOf(field), !m_busy && !field.readOnly, m_fieldErrors.value(fieldKey(field)));
        }
        const I18nService &i18n = m_services.i18n;
        const QString fieldCount = countText(i18n, u"pdfForms.fieldCount"_s, qint64(fields.size()), u"1 Feld"_s, u"{{count}} Felder"_s);
        const QString pageCount = countText(i18n, u"pdfForms.pageCount"_s, m_selected->pages(), u"1 Seite"_s, u"{{count}} Seiten"_s);
        m_fieldsLine->setText(t(u"pdfForms.fields"_s, u"{{fields}} auf {{pages}}"_s,
            {{u"fields"_s, fieldCount}, {u"pages"_s, pageCount}}));
    }
    m_signedLine->setVisible(m_selected && m_selected->isSigned());
    m_emptyLine->setVisible(m_selected && m_selected->editableFields().empty());
    m_picker->setEnabled(!m_busy);
    m_instruction->setReadOnly(m_busy);
    m_close->setEnabled(!m_busy);
    m_reset->setEnabled(!m_busy);
    // Filling addresses all attached PDFs, so one editable field in any of them is enough, even if
    // the selected PDF has none.
    m_fill->setEnabled(!m_busy && !anyFieldError && anyEditable);
    m_save->setEnabled(!m_busy && !anyFieldError && m_selected);
    m_save->setText(m_busy ? t(u"pdfForms.busy"_s, u"Bitte warten …"_s) : t(u"pdfForms.saveCopy"_s, u"Kopie speichern"_s));
    setErrorLine(m_errorLine, m_error);
    m_messageLine->setText(m_message);
    m_messageLine->setVisible(!m_message.isEmpty());
}

// Runs inside the editor's own signal. It must not raise m_revision, or refresh() would delete the
// editor that is still emitting.
void PdfFormsDialog::update(const PdfFormFieldData &field, const PdfFieldValue &value)
{
    if (!m_selected)
        return;
    const QString key = fieldKey(field);
    try {
        m_selected->setValue(field, value);
        m_fieldErrors.remove(key);
        m_message.clear();
    } catch (const std::exception &error) {
        // The rejected value is reported at its field and not in the dialog's error line; the next
        // accepted value for the same field removes the entry.
        m_fieldErrors.insert(key, userText(error));
    }
    refresh();
}

void PdfFormsDialog::resetSelected()
{
    if (m_busy || !m_selected)
        return;
    // The colon belongs to the prefix: "doc1:" leaves the errors of "doc10:name" alone.
    const QString prefix = m_selected->documentId() + u':';
    m_fieldErrors.removeIf([&](const auto &entry) { return entry.key().startsWith(prefix); });
    // Raised before reset(), so that a refresh triggered by the document's change signal already
    // builds new editors instead of updating the old ones.
    ++m_revision;
    m_error.clear();
    m_message.clear();
    m_selected->reset();
    refresh();
}

void PdfFormsDialog::setBusy(bool busy)
{
    m_busy = busy;
    refresh();
}

void PdfFormsDialog::setError(const QString &error)
{
    m_error = error;
    refresh();
}

void PdfFormsDialog::setMessage(const QString &message)
{
    m_message = message;
    refresh();
}

// Sends the instruction with the context, the conversation and all attached PDFs to the language
// model and puts the proposed values into the documents. The selection plays no part.
QCoro::Task<> PdfFormsDialog::fill()
{
    if (m_busy)
        co_return;
    const QString instruction = m_instruction->toPlainText();
    if (instruction.trimmed().isEmpty()) {
        setError(t(u"pdfForms.instructionRequired"_s, u"Bitte eine Anweisung zum Ausfüllen eingeben."_s));
        co_return;
    }
    // Cleared before setBusy(), whose refresh then removes the old texts from view while the
    // request runs.
    m_error.clear();
    m_message.clear();
    setBusy(true);
    QList<const PdfFormDocument *> pdfs;
    for (const QPointer<PdfFormDocument> &pdf : std::as_const(m_pdfs))
        if (pdf)
            pdfs.append(pdf);
    const QPointer<PdfFormsDialog> alive(this);
    try {
        const PdfFormSuggestions suggestions
            = co_await m_services.reasoning.fillPdfForms(m_contextText, m_conversation, pdfs, instruction);
        if (!alive)
            co_return;
        // Counts the values of suggestions whose id belongs to an attached PDF: 3 for one and 2
        // for another give 5. Suggestions for other ids are ignored.
        qsizetype count = 0;
        for (const QPointer<PdfFormDocument> &pdf : std::as_const(m_pdfs)) {
            for (const auto &[id, values] : suggestions) {
                if (pdf && id == pdf->documentId()) {
                    pdf->applyValues(values);
                    count += values.size();
                }
            }
        }
        ++m_revision;
        m_message = count > 0 ? t(u"pdfForms.suggestions"_s, u"{{count}} Werte vorgeschlagen. Bitte prüfen."_s, {{u"count"_s, count}})
                              : t(u"pdfForms.noSuggestions"_s, u"Das Sprachmodell hat keine Werte vorgeschlagen."_s);
    } catch (const std::exception &error) {
        if (alive)
            m_error = t(u"pdfForms.error"_s, u"Fehler: {{details}}"_s, {{u"details"_s, userText(error)}});
    }
    // Also runs after a failure, so the controls are unlocked again; its refresh shows the message
    // or error set above.
    if (alive)
        setBusy(false);
}

QString PdfFormsDialog::saveFailure(const std::exception &error) const
{
    return describePdfSaveFailure(error, m_services.i18n, m_services.desktop);
}

// Asks for a target and writes the selected PDF there. Cancelling the picker writes nothing, sets
// no message and just unlocks the dialog.
QCoro::Task<> PdfFormsDialog::saveCopy()
{
    if (m_busy || !m_selected)
        co_return;
    m_error.clear();
    m_message.clear();
    setBusy(true);
    const QPointer<PdfFormsDialog> alive(this);
    // Fixes the document for the whole run, since m_selected could change during the waits; it
    // turns null if the document is destroyed.
    const QPointer<PdfFormDocument> document = m_selected;
    QStringList sources;
    for (const QPointer<PdfFormDocument> &pdf : std::as_const(m_pdfs))
        if (pdf)
            sources.append(pdf->path());
    try {
        // The proposed name for "Antrag.pdf" is "Antrag_ausgefuellt.pdf".
        QCoro::Task<std::optional<QString>> asking
            = m_services.savePicker.choosePdf(this, withoutLastExtension(document->fileName()) + u"_ausgefuellt.pdf"_s);
        const std::optional<QString> path = co_await std::move(asking);
        // The picker may have been open for long: dialog and document are checked again before the
        // document is dereferenced.
        if (path && alive && document) {
            co_await m_services.forms.saveCopy(*document, *path, sources);
            if (alive)
                m_message = t(u"pdfForms.saved"_s, u"Gespeichert unter {{path}}"_s, {{u"path"_s, *path}});
        }
    } catch (const std::exception &error) {
        if (alive)
            m_error = t(u"pdfForms.error"_s, u"Fehler: {{details}}"_s, {{u"details"_s, saveFailure(error)}});
    }
    if (alive)
        setBusy(false);
}
