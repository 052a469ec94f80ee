/*
 * Runs the assistant's conversation: it turns the composer's text and the pending documents into a
 * request, awaits the chat turn, has PDF copies filled and stores the answer in the settings. A
 * request goes from generateText through runRequest, which reloads earlier attachments, picks the
 * PDFs and ends in storeAnswer or handleFailure. Because the coroutines resume after the user may
 * have moved on, a request carries the generation number and context key it began with, and
 * results are checked against the controller's present state before they are used. Leaving a chat
 * raises the generation, which makes a running request stale without waiting for it. The remaining
 * methods bring files and clipboard images into the pending documents and word the status line
 * shown during tool calls.
 */
#include "ui/assistant/ai_agent_controller.h"

#include "core/assistant/agent/agent_attachment_registry.h"
#include "core/assistant/agent/pdf_chat_tool_service.h"
#include "core/platform/file_transfer_service.h"
#include "core/platform/i18n_service.h"
#include "core/practice/context/fhir_context_selection.h"
#include "core/practice/record/eakte_document_cache.h"
#include "core/settings/settings_store.h"
#include "foundation/clock.h"
#include "foundation/log_categories.h"
#include "foundation/owner_only_folder.h"
#include "foundation/user_error.h"
#include "ui/assistant/agent_record_scope.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QUuid>

namespace {

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// The trimmed text under the key when it is a text that is not blank.
std::optional<QString> textArgument(const JsonText::Json &arguments, const char *key)
{
    // The checks build on each other: the key lookup needs an object and the conversion needs a
    // string. Tool arguments can arrive in any shape, so a wrong one counts as absent instead of
    // throwing.
    if (!arguments.is_object() || !arguments.contains(key) || !arguments[key].is_string())
        return std::nullopt;
    const QString text = JsonText::qtext(arguments[key].get<std::string>()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Anything but a list counts as 0, so describeToolCall can add two lists without asking whether
// either was given.
qsizetype listLength(const JsonText::Json &arguments, const char *key)
{
    if (!arguments.is_object() || !arguments.contains(key) || !arguments[key].is_array())
        return 0;
    return static_cast<qsizetype>(arguments[key].size());
}

// A heading "A:" with the lines x and y gives "A:", "- x" and "- y" on three lines. An empty list
// would leave the bare heading, so answerText asks for content first.
QString bulletLines(const QString &heading, const QStringList &lines)
{
    QStringList all {heading};
    for (const QString &line : lines)
        all.append(QStringLiteral("- ") + line);
    return all.join(QLatin1Char('\n'));
}

QString samePathKey(const QString &path)
{
    const QFileInfo info(path);
    // canonicalFilePath resolves symbolic links but is empty for a file that does not exist. The
    // cleaned absolute path then stands in, so a missing /a/b/../c.pdf still compares equal to
    // /a/c.pdf.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool isCancellation(const std::exception_ptr &failure)
{
    // An exception_ptr shows its type only when rethrown. The pointer must not be null, which
    // runRequest ensures by calling handleFailure just when it caught something.
    try {
        std::rethrow_exception(failure);
    } catch (const PdfChatToolCancelled &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// One request from its start to its end.
struct AiAgentController::Request {
    // The value of m_requestGeneration when the request began. Once the controller's counter has
    // moved on, this request may no longer touch the shown state or the conversation.
    quint64 number = 0;
    // Patient, servers, model and record switches as they stood at the start; isCurrent compares
    // them with the controller's key, so a change of any of them ends the request.
    ContextKey key;
    // Also the handle by which the request finds its place again in the stored conversation.
    ReasoningMessage userMessage;
    // The conversation before the new question was added, so that the turn's history does not
    // repeat the question.
    QList<ReasoningMessage> earlier;
    // Kept together with the typed text so that handleFailure can put the whole input back; the
    // typed text is the untrimmed original.
    QList<AgentDocumentEntry> pending;
    QString typedText;
    bool recordTools = false;
    // Turns null when the controller is destroyed. The request outlives it in the coroutine
    // frames, so this is checked after each wait before any member is used.
    QPointer<AiAgentController> controller;
};

AiAgentController::AiAgentController(Services services, QObject *parent)
    : QObject(parent)
    , m_settings(services.settings)
    , m_i18n(services.i18n)
    , m_documents(services.documents)
    , m_chat(services.chat)
    , m_forms(services.forms)
    , m_clipboard(services.clipboard)
    , m_attachments(services.attachments)
    , m_patient(std::move(services.patient))
    , m_appDataDir(std::move(services.appDataDir))
    , m_clock(services.clock)
    , m_loadChat(std::move(services.loadChat))
    , m_recordCache(std::make_shared<EAkteDocumentCache>())
{
    // Taken before the signals are connected, so the first update compares against the real
    // starting state and does not see a change where there is none.
    m_contextKey = currentContextKey();
    connect(&m_settings, &SettingsStore::practiceSystemChanged, this, &AiAgentController::updateContextKey);
    connect(&m_settings, &SettingsStore::serversChanged, this, &AiAgentController::updateContextKey);
    // The callback goes through agentText, so the scope's messages follow the interface language
    // at the time they are asked for.
    m_recordScope = new AgentRecordScope(
        [this](const QString &key, const QString &german, const QString &english, const QVariantMap &params) {
            return agentText(key, german, english, params);
        },
        m_clock, this);
    connect(m_recordScope, &AgentRecordScope::changed, this, &AiAgentController::changed);
}

AiAgentController::~AiAgentController() = default;

QString AiAgentController::describeFailure(const std::exception_ptr &failure)
{
    // UserError comes first so that its own message is shown rather than the text of what(). As
    // with any rethrow, the pointer must not be null.
    try {
        std::rethrow_exception(failure);
    } catch (const UserError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler");
    }
}

const QStringList &AiAgentController::supportedExtensions()
{
    // Entries are lower case and without a dot, because attachExternalFiles compares them with the
    // lower-cased suffix of the file name.
    static const QStringList extensions {QStringLiteral("pdf"), QStringLiteral("txt"), QStringLiteral("md"),
        QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("rtf"), QStringLiteral("png"),
        QStringLiteral("jpg"), QStringLiteral("jpeg")};
    return extensions;
}

void AiAgentController::setErrorText(std::optional<QString> text)
{
    if (m_errorText == text)
        return;
    m_errorText = std::move(text);
    Q_EMIT changed();
}

void AiAgentController::setSendingToFhir(bool sending)
{
    // A repeated value sends no signal. While the flag is set, canSend, attachingAllowed and
    // canAttach all refuse.
    if (m_isSendingToFhir == sending)
        return;
    m_isSendingToFhir = sending;
    Q_EMIT changed();
}

void AiAgentController::setComposerText(const QString &text)
{
    if (m_composerText == text)
        return;
    m_composerText = text;
    Q_EMIT changed();
}

// For text the controller itself puts into the composer, when sending empties it or a failure
// restores it. It emits its own signal, and does so even for equal text, unlike setComposerText.
void AiAgentController::emitComposer(const QString &text)
{
    m_composerText = text;
    Q_EMIT composerTextReplaced(text);
}

bool AiAgentController::canSend() const
{
    // Pending documents are enough without any typed text.
    const bool hasInput = !isBlank(m_composerText) || !m_documents.pending().isEmpty();
    return hasInput && !m_isGenerating && !m_isSendingToFhir && !m_documents.isImporting() && !recordScopeError();
}

bool AiAgentController::attachingAllowed() const
{
    // A running answer does not prevent attaching, so new pending documents can appear during a
    // request; handleFailure takes that into account before it restores the old ones.
    return m_documents.acceptsFiles() && !m_documents.isImporting() && !m_isSendingToFhir;
}

QString AiAgentController::agentText(const QString &key, const QString &german, const QString &english,
    const QVariantMap &params) const
{
    // German is used for every language other than "en" and also where no English text was given.
    // The key gets its prefix here: "eakteTools.sources" becomes "aiAgentView.eakteTools.sources".
    const bool english_ = m_settings.uiLanguage() == QStringLiteral("en") && !english.isEmpty();
    return m_i18n.t(QStringLiteral("aiAgentView.") + key, english_ ? english : german, params);
}

AiAgentController::ContextKey AiAgentController::currentContextKey() const
{
    // The patient callback is optional; without one the key holds no patient, and
    // recordToolsActive is then false as well.
    return {m_patient.selected ? m_patient.selected() : nullptr, m_settings.fhirBaseUrl(), m_settings.cleanupModel(),
        m_settings.ollamaBaseUrl(), m_settings.fhirEnabled(), m_settings.eakteAgentToolsEnabled()};
}

void AiAgentController::updateContextKey()
{
    const ContextKey key = currentContextKey();
    if (key == m_contextKey)
        return;
    // isCurrent reads the stored key, so a changed setting stops a running request from this point
    // on. The cache is emptied along with it, so that content cached under the previous patient,
    // server or model is not used under the new one. A running turn shares the same cache object
    // and sees it emptied too.
    m_contextKey = key;
    m_recordCache->clear();
}

std::shared_ptr<const FhirPatientContext> AiAgentController::selectedPatient() const
{
    return m_patient.selected ? m_patient.selected() : nullptr;
}

bool AiAgentController::recordToolsActive() const
{
    return m_settings.fhirEnabled() && m_settings.eakteAgentToolsEnabled() && selectedPatient() != nullptr;
}

std::optional<QString> AiAgentController::recordScopeError() const
{
    // An invalid custom scope matters only while the record tools are active; otherwise it must
    // not block sending.
    return recordToolsActive() ? m_recordScope->customError() : std::nullopt;
}

bool AiAgentController::isCurrent(const Request &request) const
{
    // Each condition covers another way to lose the request: a newer request or a left chat, a
    // cancel, a changed context, and a conversation that no longer holds the question. The other
    // members are read through the controller, so callers check that it still exists before
    // calling.
    return request.controller && m_requestGeneration == request.number && !m_cancelRequested
        && m_contextKey == request.key && m_settings.aiAgentConversation().contains(request.userMessage);
}

QString AiAgentController::nowTimestamp() const
{
    return m_clock.now().toString(Qt::ISODateWithMs);
}

ReasoningMessage AiAgentController::buildUserMessage(const QList<AgentDocumentEntry> &pending) const
{
    // The typed text and each document's prompt text are joined by blank lines: "Hi " with one
    // document "T" gives the content "Hi", an empty line and "T". The trimmed typed text is also
    // passed on its own, so it stays separable from the document texts.
    const QString typed = m_composerText.trimmed();
    QStringList parts;
    if (!typed.isEmpty())
        parts.append(typed);
    QList<ReasoningAttachment> attachments;
    for (const AgentDocumentEntry &document : pending) {
        parts.append(document.promptContent);
        attachments.append(document.metadata);
    }
    return ReasoningMessage(QStringLiteral("user"), parts.join(QStringLiteral("\n\n")), nowTimestamp(), typed,
        attachments);
}

QCoro::Task<> AiAgentController::generateText()
{
    // canSend is false for a scope error too, but silently. Asking first lets the user see the
    // reason.
    if (const std::optional<QString> scopeError = recordScopeError()) {
        setErrorText(scopeError);
        co_return;
    }
    if (!canSend())
        co_return;
    auto request = std::make_shared<Request>();
    // The request takes its copies before anything is cleared: buildUserMessage reads the
    // composer, and both the composer and the pending list are emptied below.
    request->earlier = m_settings.aiAgentConversation();
    request->pending = m_documents.pending();
    request->typedText = m_composerText;
    request->userMessage = buildUserMessage(request->pending);
    // Raising the counter gives this request its number and makes anything still running under an
    // earlier one stale.
    request->number = ++m_requestGeneration;
    request->key = m_contextKey;
    request->recordTools = recordToolsActive();
    request->controller = this;

    // Set before the first wait, so that a second call while this one is suspended stops at
    // canSend.
    m_isGenerating = true;
    m_cancelRequested = false;
    m_errorText.reset();
    Q_EMIT changed();

    QStringList attached;
    for (const AgentDocumentEntry &document : request->pending)
        attached.append(document.path);
    // Registers the paths as attached here; reloadEarlierAttachments later reads a file again only
    // if the registry contains its path.
    m_attachments.record(attached);
    m_documents.clearPending();
    // The question has to be in the stored conversation before runRequest starts, because
    // isCurrent looks for it there and would otherwise end the request at its first check.
    QList<ReasoningMessage> stored = request->earlier;
    stored.append(request->userMessage);
    m_settings.setAiAgentConversation(stored);
    emitComposer({});

    co_await runRequest(request);
    // The controller may be gone by now, or the user may have left the chat and sent again. In the
    // second case the generating flag belongs to the newer request and stays as it is.
    if (request->controller && m_requestGeneration == request->number) {
        m_isGenerating = false;
        m_activityText.reset();
        Q_EMIT changed();
    }
}

QCoro::Task<> AiAgentController::runRequest(std::shared_ptr<Request> request)
{
    // An exception from reloading, the chat or the form filling ends up here and is handled in one
    // place after the try block.
    std::exception_ptr failure;
    try {
        const QStringList reloadWarnings = co_await reloadEarlierAttachments(request);
        if (!request->controller || !isCurrent(*request))
            co_return;

        AgentTurn turn;
        turn.content = request->userMessage.content();
        turn.history = request->earlier;
        // Held until the request ends, whatever happens to the conversation's documents.
        const QList<std::shared_ptr<PdfFormDocument>> heldPdfs = choosePdfs(*request);
        // The turn carries plain pointers; the shared pointers in heldPdfs keep the forms alive
        // through the chat and the filling that follows.
        for (const auto &form : heldPdfs)
            turn.pdfs.append(form.get());
        turn.recordTools = request->recordTools;
        turn.recordPatient = request->key.context;
        const EAkteScopeRange range = m_recordScope->range();
        turn.recordScope = {range.from, range.to};
        turn.recordCache = m_recordCache;
        QStringList context;
        // Images travel as base64 and other documents without a form as text. Forms go through
        // turn.pdfs, so a form that choosePdfs left out is not passed on here either.
        for (const AgentDocumentEntry &document : m_documents.documents()) {
            if (document.imageBytes)
                turn.images.append(QString::fromLatin1(document.imageBytes->toBase64()));
            else if (!document.form)
                context.append(document.promptContent);
        }
        turn.context = context.join(QStringLiteral("\n\n"));
        // The callbacks hold the request weakly. If the chat keeps them beyond the end of the
        // request, they neither extend its life nor reach a destroyed controller: isCurrent
        // answers false and the other two do nothing.
        const auto weak = std::weak_ptr<Request>(request);
        turn.isCurrent = [weak] {
            const auto alive = weak.lock();
            return alive && alive->controller && alive->controller->isCurrent(*alive);
        };
        turn.onToolCall = [weak](const QString &tool, const JsonText::Json &arguments) {
            const auto alive = weak.lock();
            if (alive && alive->controller)
                alive->controller->setActivity(alive->number, alive->controller->describeToolCall(tool, arguments));
        };
        turn.onIndexingProgress = [weak](const QString &title, int document, int documents, int page, int pages) {
            const auto alive = weak.lock();
            if (alive && alive->controller && alive->controller->isCurrent(*alive))
                alive->controller->showIndexingProgress(title, document, documents, page, pages);
        };
        // Copied before the turn is moved away, because the form filling needs both afterwards.
        const QList<PdfFormDocument *> pdfs = turn.pdfs;
        const auto isCurrentNow = turn.isCurrent;
        const AgentReply reply = co_await m_chat.chat(std::move(turn));
        if (!request->controller || !isCurrent(*request))
            co_return;

        QList<ReasoningAttachment> copies;
        // Filling gets the same currency check as the chat, so it can notice a cancel or a change
        // of patient while it works.
        if (!reply.suggestions.empty())
            copies = co_await m_forms.fill(pdfs, isCurrentNow, reply.suggestions);
        // Only the controller's existence is asked here; storeAnswer checks the request number and
        // looks for the question itself.
        if (!request->controller)
            co_return;
        QStringList warnings = reply.warnings;
        warnings.append(reloadWarnings);
        const QString text = answerText(reply, copies, warnings);
        storeAnswer(*request, ReasoningMessage(QStringLiteral("assistant"), text, nowTimestamp(), text, copies));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        handleFailure(*request, failure);
}

QCoro::Task<QStringList> AiAgentController::reloadEarlierAttachments(std::shared_ptr<Request> request)
{
    // Starts with the documents already held and grows with each path looked at, so a file
    // attached in three messages is imported at most once.
    QSet<QString> loaded;
    for (const AgentDocumentEntry &document : m_documents.documents())
        loaded.insert(samePathKey(document.path));
    QStringList paths;
    for (const ReasoningMessage &message : request->earlier) {
        if (message.role() != QStringLiteral("user"))
            continue;
        for (const ReasoningAttachment &attachment : message.attachments()) {
            const QString mime = attachment.mimeType.value_or(QString());
            // Just PDFs and images are read again. The prompt text of other attachments is already
            // part of the stored message, where buildUserMessage put it.
            const bool reloadable = mime == QStringLiteral("application/pdf") || mime.startsWith(QStringLiteral("image/"));
            if (attachment.generated || !reloadable || !attachment.sourcePath || attachment.sourcePath->isEmpty())
                continue;
            const QString key = samePathKey(*attachment.sourcePath);
            if (loaded.contains(key))
                continue;
            loaded.insert(key);
            // The path comes from the stored conversation, which alone is not reason enough to
            // read a file; it must also have been recorded when a message was sent or an answer
            // stored.
            if (m_attachments.contains(*attachment.sourcePath))
                paths.append(*attachment.sourcePath);
            else
                qCDebug(lcUi) << "An earlier attachment this installation did not attach is not read again:"
                         << *attachment.sourcePath;
        }
    }
    if (paths.isEmpty())
        co_return QStringList {};
    // The false keeps these documents out of the pending list, so they do not become attachments
    // of the next message.
    co_return co_await m_documents.importPaths(paths, false);
}

QList<std::shared_ptr<PdfFormDocument>> AiAgentController::choosePdfs(const Request &request) const
{
    // A path can be in both sets. A copy the assistant generated is left out, so that its own
    // output is not offered for filling again, unless the user attached that copy to an earlier
    // message or to this one; then it counts like any other form.
    QSet<QString> generatedPaths;
    QSet<QString> userPaths;
    for (const ReasoningMessage &message : request.earlier) {
        for (const ReasoningAttachment &attachment : message.attachments()) {
            if (!attachment.sourcePath)
                continue;
            if (attachment.generated)
                generatedPaths.insert(samePathKey(*attachment.sourcePath));
            if (message.role() == QStringLiteral("user"))
                userPaths.insert(samePathKey(*attachment.sourcePath));
        }
    }
    for (const AgentDocumentEntry &document : request.pending)
        userPaths.insert(samePathKey(document.path));
    QList<std::shared_ptr<PdfFormDocument>> pdfs;
    for (const AgentDocumentEntry &document : m_documents.documents()) {
        const QString key = samePathKey(document.path);
        if (document.form && (!generatedPaths.contains(key) || userPaths.contains(key)))
            pdfs.append(document.form);
    }
    return pdfs;
}

QString AiAgentController::answerText(const AgentReply &reply, const QList<ReasoningAttachment> &copies,
    const QStringList &warnings) const
{
    const bool english = m_settings.uiLanguage() == QStringLiteral("en");
    // Parts that are empty are left out, and the rest follow in a fixed order: notice about new
    // files, the model's message, unreadable documents, sources.
    QStringList parts;
    if (!copies.isEmpty()) {
        // Sums the suggested changes over all documents: two forms with 3 and 2 changes give 5.
        qsizetype fields = 0;
        for (const auto &[documentId, changes] : reply.suggestions)
            fields += changes.size();
        const QVariantMap params {{QStringLiteral("count"), copies.size()}, {QStringLiteral("fields"), fields}};
        // Calls the translation service directly because this key lies under pdfForms, while
        // agentText would put it under aiAgentView.
        parts.append(m_i18n.t(QStringLiteral("pdfForms.chatGenerated"),
            english ? QStringLiteral("Generated {{count}} new PDF file(s) with {{fields}} filled form fields and attached "
                                     "them below. Please review their contents. Original files remain unchanged.")
                    : QStringLiteral("{{count}} neue PDF-Datei(en) mit {{fields}} befüllten Formularfeldern erzeugt und "
                                     "als Anhang bereitgestellt. Bitte die Inhalte fachlich prüfen. Die Originaldateien "
                                     "bleiben unverändert."),
            params));
    }
    if (!reply.message.isEmpty())
        parts.append(reply.message);
    if (!warnings.isEmpty())
        parts.append(bulletLines(agentText(QStringLiteral("eakteTools.incomplete"),
                                     QStringLiteral("Achtung: Die Dokumentensuche ist unvollständig. Nicht lesbar:"),
                                     QStringLiteral("Warning: Document search is incomplete. Could not read:")),
            warnings));
    if (!reply.sources.isEmpty())
        parts.append(bulletLines(agentText(QStringLiteral("eakteTools.sources"),
                                     QStringLiteral("Verwendete eAkte-Quellen:"), QStringLiteral("eAkte sources used:")),
            reply.sources));
    return parts.join(QStringLiteral("\n\n"));
}

void AiAgentController::storeAnswer(const Request &request, const ReasoningMessage &answer)
{
    // Read anew, since the conversation may have changed during the waits. The answer goes
    // directly after its question, so a question at index 3 gets its answer at 4; if the question
    // is gone, the answer is dropped.
    QList<ReasoningMessage> conversation = m_settings.aiAgentConversation();
    const auto index = conversation.lastIndexOf(request.userMessage);
    if (index < 0 || m_requestGeneration != request.number)
        return;
    QStringList generated;
    for (const ReasoningAttachment &copy : answer.attachments()) {
        if (copy.sourcePath)
            generated.append(*copy.sourcePath);
    }
    m_attachments.record(generated);
    conversation.insert(index + 1, answer);
    m_settings.setAiAgentConversation(conversation);
}

void AiAgentController::handleFailure(const Request &request, std::exception_ptr failure)
{
    // Without the controller there is no conversation or composer to restore, so the failure goes
    // to the log.
    if (!request.controller) {
        qCDebug(lcUi).noquote() << "Ollama-Chat-Anfrage fehlgeschlagen:" << describeFailure(failure);
        return;
    }
    QList<ReasoningMessage> conversation = m_settings.aiAgentConversation();
    const auto index = conversation.lastIndexOf(request.userMessage);
    if (index < 0 || m_requestGeneration != request.number)
        return;
    // The question goes back into the composer only when nothing new was typed or attached in the
    // meantime. Otherwise the newer input is kept and the question stays in the conversation.
    if (m_composerText.isEmpty() && m_documents.pending().isEmpty()) {
        conversation.removeAt(index);
        m_settings.setAiAgentConversation(conversation);
        emitComposer(request.typedText);
        m_documents.restorePending(request.pending);
    }
    // The error text is set directly rather than through setErrorText, so one signal at the end
    // announces all changes together.
    if (isCancellation(failure)) {
        m_errorText = agentText(QStringLiteral("eakteTools.cancelled"),
            QStringLiteral("Recherche abgebrochen oder Patient/Modell gewechselt. Es wurden keine PDF-Änderungen "
                           "übernommen."),
            QStringLiteral("Research cancelled or patient/model changed. No PDF changes were applied."));
    } else {
        const QString details = describeFailure(failure);
        m_errorText = m_i18n.t(QStringLiteral("aiAgentView.errors.chatFailed"),
            QStringLiteral("Antwort konnte nicht erzeugt werden. Prüfen Sie, ob Ollama läuft und ein Sprachmodell "
                           "ausgewählt ist. Details: ")
                + details,
            {{QStringLiteral("details"), details}});
    }
    Q_EMIT changed();
}

void AiAgentController::requestCancel()
{
    if (!m_isGenerating || m_cancelRequested)
        return;
    // Only raises a flag; the request notices it at its next isCurrent check. The generating state
    // stays on until the request has really ended, which keeps a new one from starting before
    // that. The next generateText clears the flag.
    m_cancelRequested = true;
    Q_EMIT changed();
}

void AiAgentController::leaveCurrentChat()
{
    m_documents.clear();
    if (m_patient.clear)
        m_patient.clear();
    // With the new number the running request can no longer store an answer or reset the state, so
    // generating can be switched off at once without waiting for it.
    ++m_requestGeneration;
    m_isGenerating = false;
    m_errorText.reset();
    m_activityText.reset();
    Q_EMIT changed();
    Q_EMIT chatLeft();
}

void AiAgentController::startNewChat()
{
    // The conversation is cleared first, so that listeners to chatLeft already find the new state.
    m_settings.clearAiAgentConversation();
    leaveCurrentChat();
}

void AiAgentController::setActivity(quint64 generation, const QString &text)
{
    // Drops status texts that arrive late from a request that has been superseded or whose chat
    // was left.
    if (m_requestGeneration != generation)
        return;
    m_activityText = text;
    Q_EMIT changed();
}

void AiAgentController::showIndexingProgress(const QString &title, int document, int documents, int page, int pages)
{
    // The current number is right here because the progress callback has just checked isCurrent.
    // The English text reads, for example, "Indexing document 2/5: Report, page 3/10 …".
    setActivity(m_requestGeneration,
        agentText(QStringLiteral("eakteTools.indexing"),
            QStringLiteral("Erfasst Dokument {{document}}/{{documents}}: {{title}}, Seite {{page}}/{{pages}} …"),
            QStringLiteral("Indexing document {{document}}/{{documents}}: {{title}}, page {{page}}/{{pages}} …"),
            {{QStringLiteral("title"), title}, {QStringLiteral("document"), document},
                {QStringLiteral("documents"), documents}, {QStringLiteral("page"), page},
                {QStringLiteral("pages"), pages}}));
}

QString AiAgentController::describeFilters(const JsonText::Json &arguments) const
{
    // The pieces are joined by a middle dot. With from 2024-01-01, to 2024-03-31, file types pdf
    // and image and the title Report, the English result is "2024-01-01–2024-03-31 · PDF, Images ·
    // Report".
    QStringList pieces;
    const auto from = textArgument(arguments, "from");
    const auto to = textArgument(arguments, "to");
    if (from && to)
        pieces.append(*from + QStringLiteral("–") + *to);
    else if (from)
        pieces.append(agentText(QStringLiteral("eakteTools.filterFrom"), QStringLiteral("ab {{date}}"),
            QStringLiteral("from {{date}}"), {{QStringLiteral("date"), *from}}));
    else if (to)
        pieces.append(agentText(QStringLiteral("eakteTools.filterTo"), QStringLiteral("bis {{date}}"),
            QStringLiteral("until {{date}}"), {{QStringLiteral("date"), *to}}));

    // An empty list counts as no file types, so onlyWithDocuments can still be shown. Named types
    // take precedence over that switch, which in turn must be a real JSON true; a text "true" does
    // not count.
    const bool hasTypes = arguments.is_object() && arguments.contains("fileTypes") && arguments["fileTypes"].is_array()
        && !arguments["fileTypes"].empty();
    if (hasTypes) {
        QStringList types;
        for (const auto &item : arguments["fileTypes"]) {
            // Entries that are not text are skipped; if none remain, no piece is added.
            if (!item.is_string())
                continue;
            const QString type = JsonText::qtext(item.get<std::string>());
            const QString lower = type.toLower();
            if (lower == QStringLiteral("pdf"))
                types.append(QStringLiteral("PDF"));
            else if (lower == QStringLiteral("image"))
                types.append(agentText(QStringLiteral("eakteTools.filterImages"), QStringLiteral("Bilder"),
                    QStringLiteral("Images")));
            else if (lower == QStringLiteral("text"))
                types.append(QStringLiteral("Text"));
            else
                types.append(type);
        }
        if (!types.isEmpty())
            pieces.append(types.join(QStringLiteral(", ")));
    } else if (arguments.is_object() && arguments.contains("onlyWithDocuments")
        && arguments["onlyWithDocuments"] == JsonText::Json(true)) {
        pieces.append(agentText(QStringLiteral("eakteTools.filterOnlyFiles"), QStringLiteral("nur Dateien"),
            QStringLiteral("files only")));
    }
    for (const char *key : {"kind", "title", "author"}) {
        if (const auto value = textArgument(arguments, key))
            pieces.append(*value);
    }
    return pieces.join(QStringLiteral(" · "));
}

QString AiAgentController::describeToolCall(const QString &tool, const JsonText::Json &arguments) const
{
    if (tool == QStringLiteral("read_eakte")) {
        // Three entries and two documents are reported as 5.
        const auto count = listLength(arguments, "entries") + listLength(arguments, "documents");
        return agentText(QStringLiteral("eakteTools.reading"),
            QStringLiteral("Liest {{count}} Einträge/Dokumente aus der eAkte …"),
            QStringLiteral("Reading {{count}} entries/documents from the eAkte …"), {{QStringLiteral("count"), count}});
    }
    const QString filters = describeFilters(arguments);
    const auto query = textArgument(arguments, "query");
    const QVariantMap params {{QStringLiteral("query"), query.value_or(QString())}, {QStringLiteral("filters"), filters}};
    // The cases go from the most specific to the most general: a list call with query and filters,
    // a search with a query, filters alone, and finally the plain browsing text.
    if (query && tool == QStringLiteral("list_eakte") && !filters.isEmpty())
        return agentText(QStringLiteral("eakteTools.filteringWithQuery"),
            QStringLiteral("Filtert eAkte nach „{{query}}“ ({{filters}}) …"),
            QStringLiteral("Filtering eAkte for “{{query}}” ({{filters}}) …"), params);
    if (query && tool != QStringLiteral("list_eakte")) {
        if (!filters.isEmpty())
            return agentText(QStringLiteral("eakteTools.searchingFiltered"),
                QStringLiteral("Durchsucht die eAkte nach „{{query}}“ ({{filters}}) …"),
                QStringLiteral("Searching the eAkte for “{{query}}” ({{filters}}) …"), params);
        return agentText(QStringLiteral("eakteTools.searching"), QStringLiteral("Durchsucht die eAkte nach „{{query}}“ …"),
            QStringLiteral("Searching the eAkte for “{{query}}” …"), params);
    }
    if (!filters.isEmpty())
        return agentText(QStringLiteral("eakteTools.filtering"), QStringLiteral("Filtert eAkte ({{filters}}) …"),
            QStringLiteral("Filtering eAkte ({{filters}}) …"), params);
    return agentText(QStringLiteral("eakteTools.browsing"), QStringLiteral("Sieht die neuesten eAkte-Einträge durch …"),
        QStringLiteral("Browsing the latest eAkte entries …"));
}

QCoro::Task<> AiAgentController::openStoredChat(QString id)
{
    // Reopening the chat that is already open would clear its documents and stop its running
    // request, so it does nothing.
    if (!m_loadChat || id == m_settings.aiAgentConversationId())
        co_return;
    const QPointer<AiAgentController> alive(this);
    std::exception_ptr failure;
    try {
        const QList<ReasoningMessage> messages = co_await m_loadChat(id);
        if (!alive)
            co_return;
        // Nothing is changed until the messages have loaded, so a failed load leaves the current
        // chat as it was. The stored chat is opened before leaveCurrentChat announces the change.
        m_settings.openAiAgentConversation(id, messages);
        leaveCurrentChat();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !alive)
        co_return;
    const QString details = describeFailure(failure);
    setErrorText(agentText(QStringLiteral("history.openFailed"), QStringLiteral("Chat konnte nicht geöffnet werden: {{details}}"),
        QStringLiteral("Could not open the chat: {{details}}"), {{QStringLiteral("details"), details}}));
}

bool AiAgentController::canAttach()
{
    // The counterpart of attachingAllowed for an attempt already made: it tells the user why
    // attaching has to wait.
    if (!m_documents.isImporting() && !m_isSendingToFhir)
        return true;
    setErrorText(agentText(QStringLiteral("errors.attachBusy"),
        QStringLiteral("Bitte warten, bis der laufende Vorgang abgeschlossen ist."),
        QStringLiteral("Please wait until the current operation has finished.")));
    return false;
}

QCoro::Task<> AiAgentController::importAttachments(QStringList paths, QStringList rejected,
    std::optional<quint64> generation)
{
    // Without paths there is nothing to import, so rejected files are still reported while another
    // operation is running.
    if (!paths.isEmpty() && !canAttach())
        co_return;
    // Fixed before the wait. If the chat is left during the import, the messages belong to the old
    // chat and go to the log instead of the new chat's error line.
    const quint64 expected = generation.value_or(m_requestGeneration);
    QStringList messages = rejected;
    if (!paths.isEmpty()) {
        const QPointer<AiAgentController> alive(this);
        const QStringList errors = co_await m_documents.importPaths(paths, true);
        if (!alive) {
            if (!errors.isEmpty())
                qCDebug(lcUi).noquote() << "Document import failed:" << errors.join(QLatin1Char('\n'));
            co_return;
        }
        messages.append(errors);
    }
    if (m_requestGeneration == expected) {
        // Rejections come before import errors, one per line. With no messages an older error text
        // is removed.
        setErrorText(messages.isEmpty() ? std::nullopt : std::optional<QString>(messages.join(QLatin1Char('\n'))));
    } else if (!messages.isEmpty()) {
        qCDebug(lcUi).noquote() << "Document import failed:" << messages.join(QLatin1Char('\n'));
    }
}

QCoro::Task<> AiAgentController::attachExternalFiles(QStringList paths)
{
    QStringList accepted;
    QStringList rejected;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // Asked before the file type, because a remote file can carry a supported extension as
        // well.
        if (const auto remote = FileTransferService::nonLocalFileName(path))
            rejected.append(agentText(QStringLiteral("errors.notLocalFile"),
                QStringLiteral("{{name}}: Datei liegt nicht lokal vor"),
                QStringLiteral("{{name}}: the file is not stored locally"), {{QStringLiteral("name"), *remote}}));
        else if (supportedExtensions().contains(info.suffix().toLower()))
            accepted.append(path);
        else
            rejected.append(agentText(QStringLiteral("errors.unsupportedFile"),
                QStringLiteral("{{name}}: Dateityp wird nicht unterstützt"),
                QStringLiteral("{{name}}: file type is not supported"), {{QStringLiteral("name"), info.fileName()}}));
    }
    co_await importAttachments(accepted, rejected);
}

QCoro::Task<bool> AiAgentController::pasteFromClipboard()
{
    const QPointer<AiAgentController> alive(this);
    const std::optional<AgentClipboardContents> contents = co_await m_clipboard.read();
    if (!alive)
        co_return true;
    // The result tells the caller whether the paste was dealt with here; false leaves it to the
    // ordinary text paste. Files take precedence over an image, and a reported error also counts
    // as dealt with.
    if (contents && !contents->files.isEmpty()) {
        co_await attachExternalFiles(contents->files);
        co_return true;
    }
    // An image that comes together with text is not taken, so that copied text is pasted as text.
    if (!contents || !contents->image || contents->hasText)
        co_return false;
    // Checked before saving, so that no image file is written that could not be attached
    // afterwards.
    if (!canAttach())
        co_return true;
    QString path;
    try {
        path = saveClipboardImage(*contents->image);
    } catch (const UserError &error) {
        setErrorText(agentText(QStringLiteral("errors.clipboardImage"),
            QStringLiteral("Bild aus der Zwischenablage konnte nicht gespeichert werden: {{details}}"),
            QStringLiteral("Could not save the image from the clipboard: {{details}}"),
            {{QStringLiteral("details"), error.message()}}));
        co_return true;
    }
    const QStringList saved {path};
    co_await importAttachments(saved);
    co_return true;
}

QString AiAgentController::saveClipboardImage(const QByteArray &bytes) const
{
    // Decoding first means unreadable bytes fail before a folder is created. The image is written
    // anew as PNG, whatever format it arrived in.
    QImage image;
    if (!image.loadFromData(bytes))
        throw UserError(QStringLiteral("Die Zwischenablage enthält kein lesbares Bild."));
    // Each image gets a folder of its own with a random name, so two pastes within the same second
    // can share a file name without colliding.
    const QString folder = QDir(m_appDataDir)
                               .filePath(QStringLiteral("agent-clipboard/")
                                   + QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!createOwnerOnlyFolder(folder))
        throw UserError(QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.").arg(folder));
    const QDateTime now = m_clock.now();
    // Gives, for example, "Zwischenablage 2024-03-05 14-07-09.png". The time uses hyphens because
    // Windows does not allow colons in file names.
    const QString name = QStringLiteral("Zwischenablage %1-%2 %3.png")
                             .arg(now.date().year())
                             .arg(now.toString(QStringLiteral("MM-dd")), now.toString(QStringLiteral("HH-mm-ss")));
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    // NewOnly refuses an existing file, and the permissions given at opening limit the new file to
    // its owner from the start. The flush brings write errors to light before the path is handed
    // out.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || !image.save(&file, "PNG") || !file.flush())
        throw UserError(file.errorString());
    file.close();
    return path;
}
