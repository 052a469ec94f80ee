/*
 * Sends chosen chat messages and PDF files to t2med for the selected patient. The first send opens
 * a selection, the page's marks fill it through toggleMessage and selectPdf, and the second send
 * checks it, prepares the PDFs, asks for confirmation and writes. The views read their state from
 * the getters and refresh on the changed signal. The selection closes after a successful write, on
 * closeSelection or when the chat is left; after an error it stays open for another attempt. The
 * sending flag and the error text live in the page controller.
 */
#include "ui/assistant/agent_transfer_controller.h"

#include "core/platform/date_formatting.h"
#include "core/platform/i18n_service.h"
#include "core/practice/context/fhir_context_selection.h"
#include "core/settings/settings_store.h"
#include "foundation/user_error.h"
#include "ui/assistant/ai_agent_controller.h"

#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

namespace {

const QString kPdfMime = QStringLiteral("application/pdf");

// A PDF is identified by its path alone, so two attachments that point to the same file count as
// one choice.
bool containsPath(const AgentTransferController::PdfChoices &choices, const QString &path)
{
    return std::any_of(choices.cbegin(), choices.cend(), [&](const auto &choice) { return choice.first == path; });
}

} // namespace

AgentTransferController::AgentTransferController(Services services, AiAgentController &page, QObject *parent)
    : QObject(parent)
    , m_settings(services.settings)
    , m_i18n(services.i18n)
    , m_documents(services.documents)
    , m_writer(services.writer)
    , m_pdfFiles(services.pdfFiles)
    , m_selectedPatient(std::move(services.selectedPatient))
    , m_confirm(std::move(services.confirm))
    , m_page(page)
{
    // The selection holds messages of the current chat, so it is dropped when that chat is left.
    connect(&m_page, &AiAgentController::chatLeft, this, &AgentTransferController::closeSelection);
}

// The list is static, so the returned reference stays valid for the life of the program. The first
// string of each entry is the key, the second the translation key, followed by the German and
// English labels.
const QList<AgentTransferController::WriteTarget> &AgentTransferController::writeTargets()
{
    static const QList<WriteTarget> targets {
        {QStringLiteral("observationBefund"), QStringLiteral("targetFindings"), QStringLiteral("Befund"),
            QStringLiteral("Findings")},
        {QStringLiteral("observationAnamnese"), QStringLiteral("targetHistory"), QStringLiteral("Anamnese"),
            QStringLiteral("Medical history")},
        {QStringLiteral("observationFreitext"), QStringLiteral("targetFreeText"), QStringLiteral("Freitext"),
            QStringLiteral("Free text")},
        {QStringLiteral("documentReferenceFreitext"), QStringLiteral("targetTextDocument"),
            QStringLiteral("Textdokument"), QStringLiteral("Text document")},
    };
    return targets;
}

QString AgentTransferController::modeKey(FhirTransferMode mode)
{
    switch (mode) {
    case FhirTransferMode::text:
        return QStringLiteral("text");
    case FhirTransferMode::pdf:
        return QStringLiteral("pdf");
    // Leaving the switch here lets the return below serve this mode and also give the function a
    // result for a value outside the enum.
    case FhirTransferMode::textAndPdf:
        break;
    }
    return QStringLiteral("textAndPdf");
}

bool AgentTransferController::includesText(FhirTransferMode mode)
{
    return mode != FhirTransferMode::pdf;
}

bool AgentTransferController::includesPdf(FhirTransferMode mode)
{
    return mode != FhirTransferMode::text;
}

// Puts a message on a single line, since transferText uses line breaks to separate messages. Lines
// are trimmed, blank ones dropped and the rest joined by spaces: "Pain\n\n  since Monday" becomes
// "Pain since Monday", with the formatted time in front if there is one.
QString AgentTransferController::formatMessageForFhirTransfer(const ReasoningMessage &message)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    QStringList lines;
    for (const QString &line : message.renderableText().split(lineBreak)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    // Returning before the timestamp is added keeps a blank message from being sent as a bare
    // time.
    if (lines.isEmpty())
        return {};
    const QString text = lines.join(QLatin1Char(' '));
    const QString time = DateFormatting::formatFhirMessageTimestamp(message.timestamp().value_or(QString()));
    return time.isEmpty() ? text : time + QLatin1Char(' ') + text;
}

// A title that ends in .pdf, in upper or lower case, supplies the name; otherwise the path does.
// The title "Referral.PDF" is used as it is, while "Referral" with the path /forms/a.pdf gives
// "a.pdf". Folders in the title are cut off.
QString AgentTransferController::pdfFileName(const ReasoningAttachment &attachment, const QString &path)
{
    const QString title = attachment.title.trimmed();
    if (QFileInfo(title).suffix().toLower() == QStringLiteral("pdf"))
        return QFileInfo(title).fileName();
    return QFileInfo(path).fileName();
}

// The text handed to the translation service beside the key is English only if the interface
// language is "en" and an English text was given. Calls that pass no English text hand over the
// German one.
QString AgentTransferController::fhirText(const QString &key, const QString &german, const QString &english,
    const QVariantMap &params) const
{
    const bool useEnglish = m_settings.uiLanguage() == QStringLiteral("en") && !english.isEmpty();
    return m_i18n.t(QStringLiteral("fhirContext.") + key, useEnglish ? english : german, params);
}

QString AgentTransferController::modeLabel(FhirTransferMode mode) const
{
    switch (mode) {
    case FhirTransferMode::text:
        return fhirText(QStringLiteral("modeText"), QStringLiteral("Übertragung: Text"), QStringLiteral("Transfer: Text"));
    case FhirTransferMode::pdf:
        return fhirText(QStringLiteral("modePdf"), QStringLiteral("Übertragung: PDF-Datei"),
            QStringLiteral("Transfer: PDF file"));
    case FhirTransferMode::textAndPdf:
        break;
    }
    return fhirText(QStringLiteral("modeTextAndPdf"), QStringLiteral("Übertragung: Text + PDF"),
        QStringLiteral("Transfer: Text + PDF"));
}

QString AgentTransferController::targetLabel(const WriteTarget &target) const
{
    return QStringLiteral("t2med: ") + fhirText(target.labelKey, target.german, target.english);
}

bool AgentTransferController::hasVisibleText(const QList<ReasoningMessage> &conversation) const
{
    return std::any_of(conversation.cbegin(), conversation.cend(),
        [](const ReasoningMessage &message) { return !message.renderableText().trimmed().isEmpty(); });
}

// A mode set by the user or fixed by openSelection wins. Until then the mode follows the content:
// PDF if there is no visible text but at least one PDF, text in the other cases, including an
// empty chat.
FhirTransferMode AgentTransferController::effectiveMode() const
{
    if (m_transferMode)
        return *m_transferMode;
    if (hasVisibleText(m_settings.aiAgentConversation()) || availablePdfs().isEmpty())
        return FhirTransferMode::text;
    return FhirTransferMode::pdf;
}

bool AgentTransferController::isSending() const
{
    return m_page.isSendingToFhir();
}

// An open selection keeps the controls visible even if FHIR is switched off meanwhile, so it can
// still be cancelled. With neither text nor a PDF to send they are hidden regardless.
bool AgentTransferController::controlsVisible() const
{
    const bool somethingToSend = hasVisibleText(m_settings.aiAgentConversation()) || !availablePdfs().isEmpty();
    return somethingToSend && (m_settings.fhirEnabled() || m_isSelecting);
}

// The mode is locked while a selection is open, because the selected items were chosen under its
// rules.
bool AgentTransferController::modeListEnabled() const
{
    return !isSending() && !m_isSelecting;
}

bool AgentTransferController::targetListVisible() const
{
    return includesText(effectiveMode());
}

// The button has two meanings. With a selection open it needs at least one chosen item; before
// that it needs something the current mode could offer. A running transfer, a running answer or a
// document import blocks both.
bool AgentTransferController::sendEnabled() const
{
    if (isSending() || m_page.isGenerating() || m_documents.isImporting())
        return false;
    if (m_isSelecting)
        return selectionCount() > 0;
    const FhirTransferMode mode = effectiveMode();
    return (includesText(mode) && hasVisibleText(m_settings.aiAgentConversation()))
        || (includesPdf(mode) && !availablePdfs().isEmpty());
}

QString AgentTransferController::sendText() const
{
    if (!m_isSelecting)
        return fhirText(QStringLiteral("openSelection"), QStringLiteral("An t2med senden…"), QStringLiteral("Send to t2med…"));
    return fhirText(QStringLiteral("transferSelection"), QStringLiteral("Auswahl übertragen ({{count}})"),
        QStringLiteral("Transfer selection ({{count}})"), {{QStringLiteral("count"), selectionCount()}});
}

QString AgentTransferController::cancelText() const
{
    return m_i18n.t(QStringLiteral("common.cancel"), QStringLiteral("Abbrechen"));
}

QString AgentTransferController::selectionHint() const
{
    switch (effectiveMode()) {
    case FhirTransferMode::text:
        return fhirText(QStringLiteral("selectTextHint"),
            QStringLiteral("Text auswählen: Gewünschte Chatnachrichten anklicken."),
            QStringLiteral("Select text by clicking the desired chat messages."));
    case FhirTransferMode::pdf:
        return fhirText(QStringLiteral("selectPdfHint"), QStringLiteral("PDF auswählen: Es wird kein Chattext übertragen."),
            QStringLiteral("Select a PDF. No chat text will be transferred."));
    case FhirTransferMode::textAndPdf:
        break;
    }
    return fhirText(QStringLiteral("selectTextAndPdfHint"),
        QStringLiteral("Chatnachrichten und PDF-Dateien unabhängig auswählen."),
        QStringLiteral("Select chat messages and PDF files independently."));
}

// Only PDFs yield a path. The attachment's own source path comes first; without one, the loaded
// documents are searched for the same id, and only an entry with a form counts. An empty result
// means the PDF cannot be offered.
std::optional<QString> AgentTransferController::pdfPath(const ReasoningAttachment &attachment) const
{
    if (attachment.mimeType != kPdfMime)
        return std::nullopt;
    if (attachment.sourcePath && !attachment.sourcePath->isEmpty())
        return attachment.sourcePath;
    for (const AgentDocumentEntry &document : m_documents.documents()) {
        if (attachment.id && document.id == *attachment.id && document.form)
            return document.path;
    }
    return std::nullopt;
}

// Collects each PDF once, from the newest message to the oldest and then from the pending
// documents. The first hit for a path stays, so if a file was attached to messages 2 and 5, the
// list holds the attachment from message 5.
AgentTransferController::PdfChoices AgentTransferController::availablePdfs(
    const QList<ReasoningMessage> &conversation) const
{
    PdfChoices choices;
    const auto offer = [&](const ReasoningAttachment &attachment) {
        const std::optional<QString> path = pdfPath(attachment);
        if (path && !containsPath(choices, *path))
            choices.append({*path, attachment});
    };
    for (auto message = conversation.crbegin(); message != conversation.crend(); ++message) {
        for (const ReasoningAttachment &attachment : message->attachments())
            offer(attachment);
    }
    for (const AgentDocumentEntry &document : m_documents.pending())
        offer(document.metadata);
    return choices;
}

AgentTransferController::PdfChoices AgentTransferController::availablePdfs() const
{
    return availablePdfs(m_settings.aiAgentConversation());
}

// The folder is added only if another available PDF has the same name. With /a/report.pdf and
// /b/report.pdf both on offer, the labels read "report.pdf · /a" and "report.pdf · /b".
QString AgentTransferController::pdfChoiceLabel(const QString &path, const ReasoningAttachment &attachment,
    const PdfChoices &available) const
{
    const QString name = pdfFileName(attachment, path);
    QString label = name;
    if (attachment.generated)
        label += QStringLiteral(" · ") + fhirText(QStringLiteral("generatedPdf"), QStringLiteral("KI-PDF"), QStringLiteral("AI PDF"));
    const auto sameName = std::count_if(available.cbegin(), available.cend(),
        [&](const auto &choice) { return pdfFileName(choice.second, choice.first) == name; });
    // The count includes the PDF being labelled, so a single match is no clash.
    if (sameName > 1)
        label += QStringLiteral(" · ") + QFileInfo(path).path();
    return label;
}

bool AgentTransferController::canSelectMessage(const ReasoningMessage &message) const
{
    return m_isSelecting && includesText(effectiveMode()) && !message.renderableText().trimmed().isEmpty();
}

// Messages are compared by value, not by identity, so a message that changes in a compared field
// no longer counts as selected.
bool AgentTransferController::isMessageSelected(const ReasoningMessage &message) const
{
    return m_selectedMessages.contains(message);
}

bool AgentTransferController::isPdfSelected(const QString &path) const
{
    return containsPath(m_selectedPdfs, path);
}

bool AgentTransferController::choosesPdfs() const
{
    return m_isSelecting && includesPdf(effectiveMode());
}

void AgentTransferController::setTransferMode(FhirTransferMode mode)
{
    m_transferMode = mode;
    m_page.setErrorText(std::nullopt);
    Q_EMIT changed();
}

void AgentTransferController::setTargetKey(const QString &key)
{
    if (m_targetKey == key)
        return;
    m_targetKey = key;
    Q_EMIT changed();
}

// The first call only opens the selection and the next one transfers it. The check at the top
// repeats the button's condition, so a call from elsewhere cannot start a second transfer while
// one is running.
QCoro::Task<> AgentTransferController::send()
{
    if (!sendEnabled())
        co_return;
    if (!m_isSelecting) {
        openSelection();
        co_return;
    }
    const QList<ReasoningMessage> conversation = m_settings.aiAgentConversation();
    co_await sendSelectedMessagesToFhir(conversation, effectiveMode());
}

void AgentTransferController::openSelection()
{
    // Fixes the mode for the length of the selection. Otherwise a new message could turn a derived
    // PDF mode into text while PDFs are already ticked. The fixed mode stays in force after the
    // selection closes, until setTransferMode changes it.
    m_transferMode = effectiveMode();
    m_isSelecting = true;
    m_selectedMessages.clear();
    m_selectedPdfs.clear();
    m_page.setErrorText(std::nullopt);
    Q_EMIT changed();
}

void AgentTransferController::closeSelection()
{
    m_isSelecting = false;
    m_selectedMessages.clear();
    m_selectedPdfs.clear();
    Q_EMIT changed();
}

void AgentTransferController::toggleMessage(const ReasoningMessage &message)
{
    if (isSending() || !canSelectMessage(message))
        return;
    // removeOne reports whether the message was there, so one call both deselects and tells
    // whether to add it instead.
    if (!m_selectedMessages.removeOne(message))
        m_selectedMessages.append(message);
    Q_EMIT changed();
}

void AgentTransferController::selectPdf(const ReasoningAttachment &attachment, bool selected)
{
    const std::optional<QString> path = pdfPath(attachment);
    if (!path) {
        m_page.setErrorText(fhirText(QStringLiteral("missingPdfPath"), QStringLiteral("Der Pfad zur PDF-Datei ist nicht verfügbar."),
            QStringLiteral("The PDF file path is unavailable.")));
        return;
    }
    // Any earlier entry for the path is removed first, so ticking twice leaves one entry, holding
    // the latest attachment.
    m_selectedPdfs.removeIf([&](const auto &choice) { return choice.first == *path; });
    if (selected)
        m_selectedPdfs.append({*path, attachment});
    Q_EMIT changed();
}

void AgentTransferController::explainPdfChoice()
{
    m_page.setErrorText(fhirText(QStringLiteral("choosePdfMode"),
        QStringLiteral("Für eine PDF-Übertragung die Auswahl abbrechen und die Übertragungsart PDF-Datei oder Text + PDF "
                       "wählen."),
        QStringLiteral("To transfer a PDF, cancel the selection and choose PDF file or Text + PDF.")));
}

// Removes selected items that the conversation or the available PDFs no longer contain and reports
// whether there were any. The caller then stops, so the user sees the reduced selection before
// sending again.
bool AgentTransferController::pruneSelection(const QList<ReasoningMessage> &conversation, const PdfChoices &available)
{
    const auto messagesGone = m_selectedMessages.removeIf(
        [&](const ReasoningMessage &message) { return !conversation.contains(message); });
    const auto pdfsGone
        = m_selectedPdfs.removeIf([&](const auto &choice) { return !containsPath(available, choice.first); });
    return messagesGone + pdfsGone > 0;
}

// Goes through the conversation rather than the selection, so the lines follow the order of the
// chat and not the order of the taps. Ticking the third message before the first still puts the
// first on top.
QString AgentTransferController::transferText(const QList<ReasoningMessage> &conversation) const
{
    QStringList lines;
    for (const ReasoningMessage &message : conversation) {
        if (!isMessageSelected(message))
            continue;
        const QString line = formatMessageForFhirTransfer(message);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

// Announces a change along with the error, so marks and counts also follow a selection that was
// just pruned.
void AgentTransferController::fail(const QString &text)
{
    m_page.setErrorText(text);
    Q_EMIT changed();
}

// Checks the selection, the mode and the patient before it marks the page as sending, so a refusal
// at this stage has no flag to undo. The conversation is taken by value, because a reference might
// not outlive the coroutine's suspensions.
QCoro::Task<> AgentTransferController::sendSelectedMessagesToFhir(QList<ReasoningMessage> conversation,
    FhirTransferMode mode)
{
    const PdfChoices available = availablePdfs(conversation);
    if (pruneSelection(conversation, available)) {
        fail(fhirText(QStringLiteral("selectionChanged"),
            QStringLiteral("Die Auswahl hat sich geändert. Bitte Inhalt und Dateien erneut prüfen.")));
        co_return;
    }
    const QString text = transferText(conversation);
    const PdfChoices pdfs = m_selectedPdfs;
    if (text.isEmpty() && pdfs.isEmpty())
        co_return;
    // PDF mode must carry no text and text mode no PDFs. In the combined mode either part may be
    // missing, but not both, which the check above has already ruled out.
    if ((mode == FhirTransferMode::pdf && !text.isEmpty()) || (mode == FhirTransferMode::text && !pdfs.isEmpty())) {
        fail(fhirText(QStringLiteral("transferModeMismatch"),
            QStringLiteral("Die Auswahl passt nicht zur Übertragungsart. Bitte die Auswahl erneut treffen."),
            QStringLiteral("The selection does not match the transfer type. Please select again.")));
        co_return;
    }
    // The patient is read at the moment of sending and then passed along as this one context, so
    // the confirmation names the same patient that the write uses, even if another is selected
    // meanwhile.
    const std::shared_ptr<const FhirPatientContext> context = m_selectedPatient ? m_selectedPatient() : nullptr;
    if (!context) {
        fail(fhirText(QStringLiteral("selectPatientFirst"),
            QStringLiteral("Bitte zuerst einen Patienten als Übertragungsziel auswählen.")));
        co_return;
    }

    m_page.setErrorText(std::nullopt);
    m_page.setSendingToFhir(true);
    const QPointer<AgentTransferController> alive(this);
    // The exception is stored rather than handled in the catch block, so success and failure both
    // pass the alive check before the page is touched and both reset the sending flag.
    std::exception_ptr failure;
    try {
        co_await transfer(context, text, pdfs);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure)
        m_page.setErrorText(AiAgentController::describeFailure(failure));
    m_page.setSendingToFhir(false);
}

// Prepares the PDFs, asks the user and writes, in that order, so a file that cannot be prepared
// stops the transfer before the question appears. The controller may be destroyed during each
// wait, so alive is checked before members are used again.
QCoro::Task<> AgentTransferController::transfer(std::shared_ptr<const FhirPatientContext> context, QString text,
    PdfChoices pdfs)
{
    const QPointer<AgentTransferController> alive(this);
    const QList<PreparedPdf> prepared = co_await prepareFhirPdfs(pdfs);
    if (!alive)
        co_return;
    // Without a confirm callback the answer counts as no. A refusal ends quietly: no error is
    // shown and the selection stays open.
    const bool confirmed = m_confirm && m_confirm(confirmation(*context, text, prepared));
    if (!confirmed || !alive)
        co_return;

    QList<FhirPdfAttachment> attachments;
    for (const PreparedPdf &pdf : prepared)
        attachments.append(pdf.pdf);
    const QString targetKey = m_targetKey;
    const FhirWriteResult result = co_await m_writer.writeSelection(context, attachments, targetKey, text);
    if (!alive)
        co_return;
    // An unconfirmed certificate is reported on the page without an exception. The selection is
    // kept, so the user can confirm the certificate and send again.
    if (result.certificateTrust) {
        m_page.setErrorText(fhirText(QStringLiteral("untrustedCertificate"),
            QStringLiteral("FHIR-Zertifikat nicht bestätigt. Bitte im FHIR-Kontext-Dialog bestätigen."),
            QStringLiteral("FHIR certificate not confirmed. Confirm it in the FHIR context dialog.")));
        co_return;
    }
    // The exception ends up in sendSelectedMessagesToFhir, which shows it as the page's error
    // text; the selection stays open.
    if (!result.success)
        throw UserError(QStringLiteral("t2med hat die Übertragung nicht bestätigt."));
    closeSelection();
    Q_EMIT transferred(fhirText(QStringLiteral("transferSuccess"), QStringLiteral("Erfolgreich an t2med übertragen"),
        QStringLiteral("Successfully transferred to t2med")));
}

// A patient without a number still gets a complete line, with the "not available" text in place of
// the number.
QString AgentTransferController::patientLine(const FhirPatientContext &context) const
{
    const QString number = context.patientNumber.value_or(
        m_i18n.t(QStringLiteral("fhirContext.patientNumberUnavailable"), QStringLiteral("nicht verfügbar")));
    return fhirText(QStringLiteral("activePatient"), QStringLiteral("Aktuelles Übertragungsziel: {{patient}} · Patienten-ID {{id}}"),
        QStringLiteral("Current transfer target: {{patient}} · Patient ID {{id}}"),
        {{QStringLiteral("patient"), context.patientLabel}, {QStringLiteral("id"), number}});
}

FhirTransferConfirmation AgentTransferController::confirmation(const FhirPatientContext &context, const QString &text,
    const QList<PreparedPdf> &pdfs) const
{
    FhirTransferConfirmation summary;
    summary.title = fhirText(QStringLiteral("confirmTitle"), QStringLiteral("Übertragung an t2med bestätigen"));
    summary.patientLine = patientLine(context);
    // The text line is left out for a transfer of PDFs alone, so the dialog lists only what will
    // be sent.
    if (!text.isEmpty())
        summary.textLine = fhirText(QStringLiteral("confirmText"), QStringLiteral("{{count}} ausgewählte Textnachricht(en)"),
            {}, {{QStringLiteral("count"), m_selectedMessages.size()}});
    bool anyChanges = false;
    for (const PreparedPdf &pdf : pdfs) {
        FhirTransferConfirmation::Pdf line {QStringLiteral("PDF: ") + pdf.pdf.fileName, {}, {}};
        const auto sameName = std::count_if(pdfs.cbegin(), pdfs.cend(),
            [&](const PreparedPdf &other) { return other.pdf.fileName == pdf.pdf.fileName; });
        // The full path appears only where two files in this transfer share a name and could not
        // be told apart in the dialog.
        if (sameName > 1)
            line.fullPath = pdf.path;
        if (pdf.includesFormChanges)
            line.changesNote = fhirText(QStringLiteral("pdfIncludesChanges"), QStringLiteral("Aktuelle Formularänderungen enthalten"),
                QStringLiteral("Includes current form changes"));
        anyChanges = anyChanges || pdf.includesFormChanges;
        summary.pdfs.append(line);
    }
    // The explanation about the copy is given once for the whole transfer, while the short note
    // stands at each PDF concerned.
    if (anyChanges)
        summary.changesInfo = fhirText(QStringLiteral("pdfChangesInfo"),
            QStringLiteral("Formularänderungen werden in einer PDF-Kopie übertragen. Die Originaldatei bleibt unverändert."),
            QStringLiteral("Form changes are transferred in a PDF copy. The original file remains unchanged."));
    summary.cancelText = cancelText();
    summary.sendText = fhirText(QStringLiteral("confirmSend"), QStringLiteral("Jetzt übertragen"));
    return summary;
}

// Prepares the files one after another and keeps their order. The first failure leaves as an
// exception, so a transfer is never confirmed with some of the chosen files silently missing.
QCoro::Task<QList<AgentTransferController::PreparedPdf>> AgentTransferController::prepareFhirPdfs(PdfChoices chosen)
{
    QList<PreparedPdf> prepared;
    for (const auto &[path, attachment] : chosen) {
        const QString choicePath = path;
        const ReasoningAttachment choice = attachment;
        prepared.append(co_await preparePdf(choicePath, choice));
    }
    co_return prepared;
}

// Reads the file afresh and sends those bytes, unless the same file is loaded for editing with
// form changes; then the values go into a copy whose exported bytes are sent. The path and
// attachment are taken by value, because they are needed after the waits.
QCoro::Task<AgentTransferController::PreparedPdf> AgentTransferController::preparePdf(QString path,
    ReasoningAttachment attachment)
{
    const std::unique_ptr<PdfFormDocument> opened = co_await m_pdfFiles.openFile(path);
    const QVariantMap pathParam {{QStringLiteral("path"), path}};
    QList<std::shared_ptr<PdfFormDocument>> drafts;
    // Comparing QFileInfo objects rather than strings lets two spellings of a path to the same
    // file match.
    for (const AgentDocumentEntry &document : m_documents.documents()) {
        if (document.form && QFileInfo(document.form->path()) == QFileInfo(path))
            drafts.append(document.form);
    }
    // With two drafts of one file there is no way to tell which form values are meant, so the
    // transfer stops instead of picking one.
    if (drafts.size() > 1)
        throw UserError(fhirText(QStringLiteral("pdfMultipleDrafts"),
            QStringLiteral("Die PDF ist mehrfach zur Bearbeitung geladen: {{path}}"),
            QStringLiteral("The PDF is loaded more than once for editing: {{path}}"), pathParam));

    PreparedPdf result;
    result.path = path;
    QByteArray bytes = opened->bytes();
    // A draft without changes adds nothing, so the bytes just read are sent and the comparison
    // below is not needed.
    if (!drafts.isEmpty() && !drafts.first()->changes().isEmpty()) {
        const std::shared_ptr<PdfFormDocument> draft = drafts.first();
        // The draft's values belong to the bytes it was loaded with. If the file now differs,
        // filling would mix old entries with a new document, so the user has to sort it out first.
        if (opened->bytes() != draft->bytes())
            throw UserError(fhirText(QStringLiteral("pdfChangedOnDisk"),
                QStringLiteral("Die PDF wurde außerhalb von Halvix geändert. Speichern Sie Ihre Formularänderungen bei "
                               "Bedarf als neue PDF-Kopie und prüfen Sie diese vor der Übertragung: {{path}}"),
                QStringLiteral("The PDF was changed outside Halvix. If needed, save your form changes as a new PDF copy "
                               "and review it before transferring: {{path}}"),
                pathParam));
        // The values go into a separate copy, so exporting does not alter the draft that is still
        // open for editing.
        const std::unique_ptr<PdfFormDocument> filled = draft->copyWithoutChanges();
        filled->applyValues(draft->changes());
        bytes = co_await m_pdfFiles.exportBytes(*filled);
        result.includesFormChanges = true;
    }
    // Checked after filling, because the form values can enlarge the file. A PDF of exactly the
    // maximum size is still accepted.
    if (bytes.size() > PdfFormService::maxPdfBytes)
        throw UserError(fhirText(QStringLiteral("pdfTooLarge"), QStringLiteral("Die ausgefüllte PDF überschreitet 25 MiB: {{path}}"),
            QStringLiteral("The filled PDF exceeds 25 MiB: {{path}}"), pathParam));
    result.pdf = FhirPdfAttachment {pdfFileName(attachment, path), bytes};
    co_return result;
}
