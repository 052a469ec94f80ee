/*
 * Fills forms in three stages: copies are built in memory, then written to a fresh folder, and
 * only after the last one is written do the values reach the attached documents. The request is
 * tested for being current between these steps, and documents are held through guarded pointers
 * and looked up by id again after the waits. WrittenFiles records what is on disk, so that a
 * failure at one stage can undo the earlier ones before the exception goes on to the caller.
 */
#include "core/assistant/agent/pdf_chat_tool_service.h"

#include "core/pdf/pdf_form_document.h"
#include "foundation/log_categories.h"
#include "foundation/owner_only_folder.h"
#include "foundation/safe_file_name.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString generatedFolderName = u"generated-pdfs"_s;
const QString filledSuffix = u"_ausgefuellt.pdf"_s;

void checkCurrent(const PdfChatToolService::IsCurrent &isCurrent)
{
    if (!isCurrent())
        throw PdfChatToolCancelled();
}

// A leading dot does not count as an extension: ".pdf" stays whole, while "a.b.pdf" becomes "a.b".
QString withoutLastExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? fileName.first(dot) : fileName;
}

// Documents destroyed in the meantime are skipped and so count as not attached. The whole list is
// searched, because an id held by two documents is ambiguous and refused. The reference should not
// be kept across a wait.
PdfFormDocument &attachedDocument(const QList<QPointer<PdfFormDocument>> &documents, const QString &id)
{
    PdfFormDocument *found = nullptr;
    for (const QPointer<PdfFormDocument> &document : documents) {
        if (!document || document->documentId() != id)
            continue;
        if (found)
            throw PdfFormError(PdfFormError::Kind::state, u"Several attached PDFs have the id "_s + id);
        found = document;
    }
    if (!found)
        throw PdfFormError(PdfFormError::Kind::state, u"No attached PDF has the id "_s + id);
    return *found;
}

// What a call wrote so far, removed again when the call fails.
struct WrittenFiles {
    QString folder;
    bool folderCreated = false;
    QStringList files;

    // Files go first, since rmdir removes only an empty folder. The shared parent folder stays.
    void remove() const
    {
        for (const QString &file : files)
            QFile::remove(file);
        if (folderCreated)
            QDir().rmdir(folder);
    }
};

} // namespace

PdfChatToolService::PdfChatToolService(QString appDataDir, PdfFormService &forms)
    : m_appDataDir(std::move(appDataDir))
    , m_forms(forms)
{
}

QString PdfChatToolService::copyFileName(int position, const QString &formFileName)
{
    const QString prefix = QString::number(position) + u'_';
    // Prefix and suffix are pure ASCII, so their lengths equal their byte counts. At position 1
    // they take 2 and 16 bytes, leaving the stem 18 fewer than the maximum; only the stem is
    // shortened, so number and extension survive.
    const qsizetype stemBytes = safeFileNameMaxBytes - prefix.size() - filledSuffix.size();
    return prefix + leftUtf8Bytes(withoutLastExtension(formFileName), stemBytes) + filledSuffix;
}

QCoro::Task<QList<ReasoningAttachment>> PdfChatToolService::execute(QList<PdfFormDocument *> documents,
    IsCurrent isCurrent, PdfFormSuggestions values) const
{
    checkCurrent(isCurrent);
    // One document without field values rejects the whole call, before anything is copied or
    // written.
    const bool anyEmpty = std::any_of(values.cbegin(), values.cend(), [](const auto &entry) { return entry.second.isEmpty(); });
    if (values.empty() || anyEmpty)
        throw PdfFormError(PdfFormError::Kind::format, u"PDF tool call contains no field updates"_s);

    // The attached documents may go away while copies are written; they are only read here.
    QList<QPointer<PdfFormDocument>> attached;
    QStringList sourcePaths;
    for (PdfFormDocument *document : documents) {
        attached.append(document);
        // Paths are collected before the first wait, while the documents are still known to exist.
        sourcePaths.append(document->path());
    }

    std::vector<std::unique_ptr<PdfFormDocument>> copies;
    WrittenFiles written;
    QList<ReasoningAttachment> attachments;
    try {
        // All copies are made before the folder is created, so an unknown or ambiguous id fails
        // without touching the disk.
        for (const auto &[id, fieldValues] : values) {
            const PdfFormDocument &source = attachedDocument(attached, id);
            std::unique_ptr<PdfFormDocument> copy = source.copyWithoutChanges();
            // Pending changes go in before the new values, the same order in which the attached
            // document receives them.
            copy->applyValues(source.changes());
            copy->applyValues(fieldValues);
            copies.push_back(std::move(copy));
        }

        // A random folder name keeps the copies of different calls apart.
        written.folder = QDir(m_appDataDir).filePath(generatedFolderName + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (!createOwnerOnlyFolder(written.folder)) {
            qCWarning(lcAssistant).noquote() << "The folder of the filled copies could not be created:" << written.folder;
            throw PdfFormError(PdfFormError::Kind::general, u"Der Ordner für die ausgefüllten Kopien konnte nicht angelegt werden."_s);
        }
        // Set only after success, so that clean-up never tries to remove a folder this call did
        // not create.
        written.folderCreated = true;
        checkCurrent(isCurrent);

        for (size_t i = 0; i < copies.size(); ++i) {
            const PdfFormDocument &copy = *copies[i];
            const QString path = QDir(written.folder).filePath(copyFileName(int(i) + 1, copy.fileName()));
            // Recorded before the write, so that a partly written file is removed too.
            written.files.append(path);
            co_await m_forms.saveCopy(copy, path, sourcePaths, FileAccess::ownerOnly);
            checkCurrent(isCurrent);
            ReasoningAttachment attachment;
            // The title carries no position number, unlike the file name on disk.
            attachment.title = withoutLastExtension(copy.fileName()) + filledSuffix;
            attachment.mimeType = u"application/pdf"_s;
            // Has to follow the save: the canonical path of a file that does not exist is empty.
            attachment.sourcePath = QFileInfo(path).canonicalFilePath();
            attachment.generated = true;
            attachments.append(attachment);
        }
        checkCurrent(isCurrent);

        // Every attached document must still be there before any of them changes.
        for (const auto &[id, fieldValues] : values)
            attachedDocument(attached, id);
        // No wait lies between the lookup loop above and this one, so the coroutine is not
        // suspended between check and change.
        for (const auto &[id, fieldValues] : values)
            attachedDocument(attached, id).applyValues(fieldValues);
    } catch (...) {
        copies.clear();
        written.remove();
        // Rethrown unchanged, so a cancellation keeps the type by which callers recognise it.
        throw;
    }
    co_return attachments;
}
