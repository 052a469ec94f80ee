/*
 * Imports files through coroutines and keeps the results in one vector; the pending documents are
 * a separate list of ids into it. importPaths takes the paths one after another: importPath reuses
 * a document stored under the same resolved path or chooses a reader by extension, and store
 * merges the result. Other code can run while an import is suspended, so clear raises a generation
 * number that the import compares after each file. Each pending id must belong to a stored
 * document.
 */
#include "core/assistant/agent/agent_document_store.h"

#include "core/pdf/pdf_form_document.h"
#include "core/pdf/pdf_form_service.h"
#include "foundation/user_error.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The extension starts at the last dot; a leading dot (".notiz") belongs to the name.
qsizetype extensionDot(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // "brief.pdf" gives 5; ".notiz" gives 0 and "brief" gives -1, and both end as -1, meaning no
    // extension.
    return dot > 0 ? dot : -1;
}

QString titleOf(const QString &path)
{
    const QString fileName = QFileInfo(path).fileName();
    const qsizetype dot = extensionDot(fileName);
    // The last dot decides: "a.tar.gz" has the title "a.tar" and the extension "gz".
    return dot > 0 ? fileName.first(dot) : fileName;
}

QString lowerExtensionOf(const QString &path)
{
    const QString fileName = QFileInfo(path).fileName();
    const qsizetype dot = extensionDot(fileName);
    return dot > 0 ? fileName.sliced(dot + 1).toLower() : QString();
}

// The image type its first bytes show, whatever the file is called.
std::optional<QString> sniffImageType(const QByteArray &bytes)
{
    static const QByteArray pngSignature = QByteArrayLiteral("\x89PNG\r\n\x1a\n");
    static const QByteArray jpegSignature = QByteArrayLiteral("\xff\xd8\xff");
    // The size must exceed the signature, so a file made of nothing but the signature is not taken
    // for an image.
    if (bytes.size() > pngSignature.size() && bytes.startsWith(pngSignature))
        return u"image/png"_s;
    if (bytes.size() > jpegSignature.size() && bytes.startsWith(jpegSignature))
        return u"image/jpeg"_s;
    return std::nullopt;
}

// A template, so that find gets a const iterator while store and removePending get one they can
// assign through or erase. An unknown id gives end().
template <typename Documents>
auto positionOf(Documents &documents, const QString &id)
{
    return std::find_if(documents.begin(), documents.end(), [&id](const AgentDocument &stored) { return stored.id == id; });
}

QString newDocumentId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The store lets go of the form; whoever still holds it keeps a form nobody listens to.
void release(const AgentDocument &document)
{
    // Without arguments, disconnect cuts all connections to the form's signals, whoever made them,
    // so this must not be called for a form that stays in the store.
    if (document.form)
        document.form->disconnect();
}

} // namespace

AgentDocumentStore::AgentDocumentStore(PdfFormService &forms, FileReader readFile, QObject *parent)
    : QObject(parent)
    , m_forms(forms)
    , m_readFile(std::move(readFile))
{
}

AgentDocumentStore::~AgentDocumentStore() = default;

QList<AgentDocument> AgentDocumentStore::documents() const
{
    return QList<AgentDocument>(m_documents.begin(), m_documents.end());
}

QList<PdfFormDocument *> AgentDocumentStore::pdfs() const
{
    QList<PdfFormDocument *> forms;
    // The raw pointers do not keep the forms alive; once a document leaves the store, its pointer
    // is valid only while another shared owner remains.
    for (const AgentDocument &document : m_documents)
        if (document.form)
            forms.append(document.form.get());
    return forms;
}

QList<AgentDocument> AgentDocumentStore::pending() const
{
    QList<AgentDocument> documents;
    // Dereferenced without a check: an id is listed only when its document is stored, and removing
    // the document also takes its id off the list.
    for (const QString &id : m_pendingIds)
        documents.append(*find(id));
    return documents;
}

QCoro::Task<QStringList> AgentDocumentStore::importPaths(QStringList paths, bool addToPending)
{
    // Thrown inside a coroutine, so the caller meets the error when awaiting the task, not at the
    // call itself.
    if (m_isImporting)
        throw UserError(u"A document import is already running"_s);
    // Taken before the first suspension; a different value later means that clear ran in between.
    const quint64 generation = m_generation;
    QStringList errors;
    m_isImporting = true;
    Q_EMIT changed();
    // Runs on every way out of the body, so the importing flag cannot stay set. store emits
    // nothing, so this signal also announces the documents the loop added.
    const auto finish = qScopeGuard([this] {
        m_isImporting = false;
        Q_EMIT changed();
    });
    for (const QString &path : paths) {
        std::optional<Imported> imported;
        QString failure;
        try {
            QCoro::Task<Imported> importing = importPath(path);
            imported = co_await std::move(importing);
        } catch (const std::exception &error) {
            // Just the message is noted here, so one bad file does not end the import, and success
            // and failure both pass the generation check below.
            failure = QString::fromUtf8(error.what());
        }
        // A clear meanwhile wins: nothing of this import is kept or reported from here on.
        if (m_generation != generation) {
            // A freshly read form never entered the store, so clear could not release it; a reused
            // one was already the store's own.
            if (imported && !imported->reused)
                release(imported->document);
            // Errors of files handled before the clear are still returned.
            break;
        }
        if (imported)
            store(imported->document, addToPending);
        else
            errors.append(QFileInfo(path).fileName() + u": "_s + failure);
    }
    co_return errors;
}

QCoro::Task<AgentDocumentStore::Imported> AgentDocumentStore::importPath(QString path)
{
    const QFileInfo info(path);
    const QString resolved = info.canonicalFilePath();
    // The canonical path is empty for a missing file or a dangling link; isFile also turns folders
    // away.
    if (resolved.isEmpty() || !info.isFile())
        throw UserError(u"Datei nicht gefunden"_s);
    // The pointer leads into the vector, so the document is copied out at once, before anything
    // can suspend.
    if (const AgentDocument *existing = findByPath(resolved))
        co_return Imported {*existing, true};
    // Taken from the path as given, not from a link's target: a link "a.pdf" to a file "scan" is
    // opened as a PDF.
    const QString extension = lowerExtensionOf(path);
    if (extension == u"pdf"_s) {
        QCoro::Task<AgentDocument> reading = readPdf(path, resolved);
        AgentDocument document = co_await std::move(reading);
        co_return Imported {std::move(document), false};
    }
    // The extension only selects the image reader. The bytes decide the type, so a PNG named
    // "foto.jpg" is stored as "image/png".
    if (extension == u"png"_s || extension == u"jpg"_s || extension == u"jpeg"_s)
        co_return Imported {readImage(path, resolved), false};
    QCoro::Task<AgentDocument> reading = readOtherFile(path, resolved);
    AgentDocument document = co_await std::move(reading);
    co_return Imported {std::move(document), false};
}

QCoro::Task<AgentDocument> AgentDocumentStore::readPdf(QString path, QString resolved)
{
    QCoro::Task<std::unique_ptr<PdfFormDocument>> opening = m_forms.openFile(path);
    std::shared_ptr<PdfFormDocument> form = co_await std::move(opening);
    AgentDocument document;
    document.id = form->documentId();
    document.title = titleOf(path);
    document.path = resolved;
    document.text = form->text();
    // Moved in last, because the id and the text above are read through the same pointer.
    document.form = std::move(form);
    co_return document;
}

AgentDocument AgentDocumentStore::readImage(const QString &path, const QString &resolved) const
{
    const QString tooLarge = u"Das Bild ist größer als 20 MB"_s;
    if (QFileInfo(resolved).size() > maxImageBytes)
        throw UserError(tooLarge);
    QFile file(resolved);
    if (!file.open(QIODevice::ReadOnly))
        throw UserError(u"Datei konnte nicht gelesen werden ("_s + file.errorString() + u')');
    // Never more than the limit, also when the file grew after the size was checked.
    const QByteArray bytes = file.read(maxImageBytes + 1);
    // The one extra byte requested tells a full-size image from one too large: 20971520 bytes
    // pass, 20971521 fail.
    if (bytes.size() > maxImageBytes)
        throw UserError(tooLarge);
    const std::optional<QString> mimeType = sniffImageType(bytes);
    if (!mimeType)
        throw UserError(u"Keine gültige PNG- oder JPEG-Bilddatei"_s);
    AgentDocument document;
    document.id = newDocumentId();
    document.title = titleOf(path);
    document.path = resolved;
    document.imageBytes = bytes;
    document.mimeType = mimeType;
    return document;
}

QCoro::Task<AgentDocument> AgentDocumentStore::readOtherFile(QString path, QString resolved)
{
    QCoro::Task<ImportedDocument> reading = m_readFile(path);
    const ImportedDocument imported = co_await std::move(reading);
    // A file without text counts as failed and appears among the import's errors instead of
    // becoming an empty document.
    if (imported.content.isEmpty())
        throw UserError(u"The file contains no text"_s);
    AgentDocument document;
    document.id = newDocumentId();
    document.title = imported.title;
    document.path = resolved;
    document.text = imported.content;
    co_return document;
}

void AgentDocumentStore::store(const AgentDocument &document, bool addToPending)
{
    const auto same = positionOf(m_documents, document.id);
    if (same == m_documents.end()) {
        m_documents.push_back(document);
    } else {
        // A reused document carries the very form already stored; releasing it would cut listeners
        // that are still needed. Only a form that is being replaced is let go, and the document
        // keeps its position.
        if (same->form != document.form)
            release(*same);
        *same = document;
    }
    if (addToPending && !m_pendingIds.contains(document.id))
        m_pendingIds.append(document.id);
}

void AgentDocumentStore::clearPending()
{
    m_pendingIds.clear();
    Q_EMIT changed();
}

void AgentDocumentStore::restorePending(const QList<AgentDocument> &documents)
{
    // Refused rather than merged, so restored attachments cannot mix with newly chosen ones.
    if (!m_pendingIds.isEmpty())
        throw UserError(u"New attachments are already pending"_s);
    // Matched by id alone: documents that have left the store are skipped, and a repeated one is
    // listed once.
    for (const AgentDocument &document : documents)
        if (find(document.id) && !m_pendingIds.contains(document.id))
            m_pendingIds.append(document.id);
    Q_EMIT changed();
}

void AgentDocumentStore::removePending(const QString &id, bool removeDocument)
{
    // The id goes even when the document stays; if the document goes too, no pending id is left
    // pointing at nothing.
    m_pendingIds.removeAll(id);
    if (removeDocument) {
        const auto removed = positionOf(m_documents, id);
        if (removed != m_documents.end()) {
            release(*removed);
            m_documents.erase(removed);
        }
    }
    Q_EMIT changed();
}

void AgentDocumentStore::clear()
{
    // This does not stop a running import: it notices the new number once its current file is
    // done, and until it ends further imports are still refused.
    ++m_generation;
    for (const AgentDocument &document : m_documents)
        release(document);
    m_documents.clear();
    m_pendingIds.clear();
    Q_EMIT changed();
}

const AgentDocument *AgentDocumentStore::find(const QString &id) const
{
    const auto found = positionOf(m_documents, id);
    // The pointer leads into the vector and holds only until the vector is next changed.
    return found == m_documents.end() ? nullptr : &*found;
}

const AgentDocument *AgentDocumentStore::findByPath(const QString &resolvedPath) const
{
    const auto found = std::find_if(m_documents.begin(), m_documents.end(),
        [&resolvedPath](const AgentDocument &stored) { return stored.path == resolvedPath; });
    return found == m_documents.end() ? nullptr : &*found;
}
