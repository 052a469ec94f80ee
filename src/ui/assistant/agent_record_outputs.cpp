/*
 * Runs the agent screen's longer tasks as coroutines that wait on dialogs, exports and imports.
 * Since the user can close the screen or start something else during a wait, the tasks hold a
 * QPointer to this object and test it before touching members again; the excerpt task also
 * compares the controller's request generation with the one it started from. Opening an attachment
 * ends in the forms dialog task, while failures are mostly reported through the controller's error
 * text.
 */
#include "ui/assistant/agent_record_outputs.h"

#include "core/platform/i18n_service.h"
#include "core/practice/context/fhir_context_selection.h"
#include "core/settings/settings_store.h"
#include "foundation/log_categories.h"
#include "foundation/owner_only_folder.h"
#include "foundation/user_error.h"
#include "ui/assistant/ai_agent_controller.h"
#include "ui/assistant/ai_agent_ports.h"

#include <QDebug>
#include <QDir>
#include <QUuid>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

// Compares identifiers instead of pointers, so a newly loaded object for the same patient still
// matches. The same patient under another kontextId counts as different.
bool samePatient(const FhirPatientContext &one, const FhirPatientContext &other)
{
    return one.patientId == other.patientId && one.kontextId == other.kontextId;
}

} // namespace

AgentRecordOutputs::AgentRecordOutputs(Services services, QWidget *screen)
    : QObject(screen)
    , m_controller(services.controller)
    , m_settings(services.settings)
    , m_i18n(services.i18n)
    , m_documents(services.documents)
    , m_excerpt(services.excerpt)
    , m_pdfs(services.pdfs)
    , m_appDataDir(std::move(services.appDataDir))
    , m_screen(screen)
{
}

// Emits only on a real change, so repeated calls with the same value cause no extra refresh.
void AgentRecordOutputs::setLoading(bool loading)
{
    if (m_isLoadingEAkte == loading)
        return;
    m_isLoadingEAkte = loading;
    Q_EMIT changed();
}

// Creates only the shared "eakte" folder. The returned path below it has a fresh UUID as its name,
// so exports do not mix, and is not created here. The exception is turned into an error text by
// openEAkte().
QString AgentRecordOutputs::newExportFolder() const
{
    const QString exports = QDir(m_appDataDir).filePath(u"eakte"_s);
    if (!createOwnerOnlyFolder(exports))
        throw UserError(u"Der Ordner %1 konnte nicht angelegt werden."_s.arg(exports));
    return QDir(exports).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

QCoro::Task<> AgentRecordOutputs::openEAkte()
{
    const std::shared_ptr<const FhirPatientContext> patient = m_controller.selectedPatient();
    if (!m_excerpt || !patient || m_isLoadingEAkte || !m_controller.canAttach())
        co_return;
    // Remembers which request state this task belongs to; a different number after a wait means
    // the result is no longer wanted.
    const quint64 generation = m_controller.requestGeneration();
    const QPointer<AgentRecordOutputs> alive(this);
    const std::optional<EAkteSelection> selection = co_await m_excerpt->choose(m_screen, patient);
    if (!selection || !alive || m_controller.requestGeneration() != generation)
        co_return;
    // The dialog may have been open for long, so the patient and the right to attach are checked
    // again. Without this, one patient's entries could end up in a conversation about another.
    const std::shared_ptr<const FhirPatientContext> current = m_controller.selectedPatient();
    if (!current || !samePatient(*current, *patient) || !m_controller.canAttach())
        co_return;

    setLoading(true);
    m_controller.setErrorText(std::nullopt);
    std::optional<QString> failure;
    try {
        const QString folder = newExportFolder();
        const EAkteContextExport exported = co_await m_excerpt->exportSelection(*selection, folder, patient);
        if (!alive)
            co_return;
        // Cleared before the generation check, so that an export the user moved on from does not
        // leave the screen in its loading state.
        setLoading(false);
        if (m_controller.requestGeneration() != generation)
            co_return;
        const std::optional<quint64> importGeneration = generation;
        co_await m_controller.importAttachments(exported.paths, exported.rejected, importGeneration);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // Reached after success and after an exception alike, so the object's existence is checked
    // once more before members are used.
    if (!alive)
        co_return;
    // A failure is shown only while its request state is still current; otherwise it would
    // overwrite the error text of newer work, so it goes to the debug log.
    if (failure && m_controller.requestGeneration() == generation)
        m_controller.setErrorText(m_controller.agentText(u"eakte.exportFailed"_s,
            u"eAkte-Auszug konnte nicht übernommen werden: {{details}}"_s,
            u"Could not add the eAkte excerpt: {{details}}"_s, {{u"details"_s, *failure}}));
    else if (failure)
        qCDebug(lcUi).noquote() << "A record excerpt the user moved on from failed:" << *failure;
    // Ends the loading state when an exception skipped the earlier reset.
    setLoading(false);
}

QCoro::Task<> AgentRecordOutputs::openPdfForms(std::optional<QString> documentId)
{
    // Held while the dialog is open, whatever happens to the conversation's documents.
    QList<std::shared_ptr<PdfFormDocument>> held;
    AgentPdfFormsRequest request;
    QStringList context;
    for (const AgentDocumentEntry &document : m_documents.documents()) {
        // Forms go to the dialog as raw pointers, backed by the shared ones in the held list.
        // Other documents add their prompt text as context, except images, which are left out.
        if (document.form) {
            held.append(document.form);
            request.pdfs.append(document.form.get());
        } else if (!document.imageBytes) {
            context.append(document.promptContent);
        }
    }
    if (!m_pdfs || request.pdfs.isEmpty())
        co_return;
    request.contextText = context.join(u"\n\n"_s);
    request.conversation = m_settings.aiAgentConversation();
    request.initialDocumentId = std::move(documentId);
    request.instruction = m_controller.composerText();
    const QPointer<AgentRecordOutputs> alive(this);
    co_await m_pdfs->showForms(m_screen, std::move(request));
    if (alive)
        Q_EMIT changed();
}

// The attachment is taken by value because the coroutine still reads it after a wait, when a
// caller's object might be gone.
QCoro::Task<> AgentRecordOutputs::openPdfAttachment(ReasoningAttachment attachment)
{
    // Either the id or the path is enough for a match. An attachment without a source path can
    // match by id only, as an empty optional never equals a string.
    const auto isLoadedForm = [&attachment](const AgentDocumentEntry &document) {
        return document.form && (document.id == attachment.id || document.path == attachment.sourcePath);
    };
    std::optional<QString> found;
    for (const AgentDocumentEntry &document : m_documents.documents()) {
        if (!found && isLoadedForm(document))
            found = document.id;
    }
    const QPointer<AgentRecordOutputs> alive(this);
    if (!found && attachment.sourcePath) {
        const QStringList paths {*attachment.sourcePath};
        const QStringList errors = co_await m_documents.importPaths(paths, false);
        if (!alive)
            co_return;
        if (!errors.isEmpty()) {
            m_controller.setErrorText(errors.join(u'\n'));
            co_return;
        }
        // The freshly imported entry is looked up by path, since its id need not be the one stored
        // in the message.
        for (const AgentDocumentEntry &document : m_documents.documents()) {
            if (!found && document.path == *attachment.sourcePath)
                found = document.id;
        }
    }
    if (alive && found)
        co_await openPdfForms(found);
}

// Combines the loaded forms with the source files of all attachments in the conversation, because
// a file may be in only one of the two. Duplicates are kept.
QStringList AgentRecordOutputs::protectedPaths() const
{
    QStringList paths;
    for (const AgentDocumentEntry &document : m_documents.documents()) {
        if (document.form)
            paths.append(document.path);
    }
    for (const ReasoningMessage &message : m_settings.aiAgentConversation()) {
        for (const ReasoningAttachment &attachment : message.attachments()) {
            if (attachment.sourcePath)
                paths.append(*attachment.sourcePath);
        }
    }
    return paths;
}

QCoro::Task<> AgentRecordOutputs::saveGeneratedPdf(ReasoningAttachment attachment)
{
    if (!m_pdfs)
        co_return;
    m_message.reset();
    const QPointer<AgentRecordOutputs> alive(this);
    std::optional<QString> failure;
    try {
        // Thrown inside the try block so that a missing path is reported like any other failed
        // save.
        if (!attachment.sourcePath)
            throw UserError(u"Generated PDF has no file path"_s);
        QCoro::Task<std::optional<QString>> asking = m_pdfs->chooseSavePath(m_screen, attachment.title);
        const std::optional<QString> destination = co_await std::move(asking);
        if (!alive || !destination)
            co_return;
        // Collected after the user has chosen a name, so that documents loaded while the dialog
        // was open are covered as well.
        const QStringList protectedFiles = protectedPaths();
        co_await m_pdfs->saveCopy(*attachment.sourcePath, *destination, protectedFiles);
        if (alive) {
            m_message = m_i18n.t(u"pdfForms.saved"_s, u"Gespeichert unter {{path}}"_s, {{u"path"_s, *destination}});
            Q_EMIT changed();
        }
    } catch (const std::exception &error) {
        failure = m_pdfs->describeFailure(error);
    }
    if (alive && failure)
        m_controller.setErrorText(m_i18n.t(u"pdfForms.error"_s, u"Fehler: {{details}}"_s, {{u"details"_s, *failure}}));
}
