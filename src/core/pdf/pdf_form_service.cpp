/*
 * Opens PDFs for form filling, turns a language model's JSON answer into field values, and exports
 * or saves the filled result. Opening checks the size, reads the form fields on a worker and then
 * the page text on the PDF engine, and joins both in a PdfFormDocument. Saving first refuses
 * protected destinations, then builds the bytes through exportBytes(), then writes them on a
 * worker. Parsing suggestions changes no document: it returns checked values per document id for
 * the caller to apply. The engine is held by reference and must outlive the service.
 */
#include "core/pdf/pdf_form_service.h"

#include "core/pdf/pdf_acro_form.h"
#include "foundation/async_tasks.h"
#include "foundation/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using JsonText::Json;
using JsonText::qtext;

namespace {

[[noreturn]] void formatFailure(const QString &message)
{
    throw PdfFormError(PdfFormError::Kind::format, message);
}

// A file of exactly maxPdfBytes passes; one byte more is refused.
void requireSize(qint64 bytes)
{
    if (bytes > PdfFormService::maxPdfBytes)
        formatFailure(u"PDF exceeds 25 MB"_s);
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Where a save would land: an existing destination with its links resolved, else the resolved
// folder and the destination's name.
QString saveTarget(const QString &destination)
{
    const QFileInfo info(destination);
    if (info.exists())
        return info.canonicalFilePath();
    // The canonical path is empty when the folder does not exist, which is how a missing folder is
    // noticed before anything is written.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        throw PdfFormError(PdfFormError::Kind::general, u"The destination folder does not exist: "_s + info.absolutePath());
    return QDir(folder).filePath(info.fileName());
}

// Compares device and inode, so two hard links or a symbolic link and its target count as one file
// although their paths differ. If either path cannot be queried, the answer is false.
bool sameFile(const QString &a, const QString &b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 && ::stat(QFile::encodeName(b).constData(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void refuseProtected(const QString &destination, const QStringList &protectedPaths)
{
    const QString target = saveTarget(destination);
    const bool destinationExists = QFileInfo::exists(destination);
    for (const QString &path : protectedPaths) {
        // The target has its links resolved, but the protected path is just made absolute. If the
        // protected /a/link.pdf points to /a/src.pdf and the destination is /a/src.pdf, the texts
        // differ and the inode comparison below catches it. For a destination that does not exist
        // yet, the path comparison alone decides.
        const bool samePlace = QDir::cleanPath(QFileInfo(path).absoluteFilePath()) == QDir::cleanPath(target);
        if (samePlace || (destinationExists && QFileInfo::exists(path) && sameFile(path, destination)))
            throw PdfSaveRefused(PdfSaveRefused::Reason::sourceProtected, u"Choose a new file; source PDFs are never overwritten"_s);
    }
    // Tested on the name as given, in any letter case, so "Form.PDF" passes.
    if (!destination.endsWith(u".pdf"_s, Qt::CaseInsensitive))
        throw PdfSaveRefused(PdfSaveRefused::Reason::notPdf, u"The destination must have a .pdf extension"_s);
}

// Ids are compared as whole strings: "field_7" finds the field with index 7, "field_07" finds
// none. One unknown id or refused value throws and discards the values gathered so far. Fields the
// answer leaves out are simply absent from the result.
PdfFieldChanges parseDocumentFields(const Json &fields, const PdfFormTarget &target)
{
    PdfFieldChanges values;
    for (const auto &[key, raw] : fields.items()) {
        const QString id = qtext(key);
        const auto field = std::find_if(target.fields->cbegin(), target.fields->cend(),
            [&](const PdfFormFieldData &f) { return f.id() == id; });
        if (field == target.fields->cend())
            formatFailure(u"Unknown PDF field: "_s + id);
        values.set(field->index, field->parseValue(raw));
    }
    return values;
}

} // namespace

PdfSaveRefused::PdfSaveRefused(Reason reason, const QString &message)
    : PdfFormError(Kind::format, message)
    , m_reason(reason)
{
}

PdfFormService::PdfFormService(PdfEngine &engine)
    : m_engine(engine)
{
}

QCoro::Task<std::unique_ptr<PdfFormDocument>> PdfFormService::openFile(QString path)
{
    const QFileInfo info(path);
    // The size on disk is tested before reading, so an oversized file is not loaded into memory.
    // inspect() tests the bytes actually read again, as the file may have grown meanwhile and
    // callers can also hand it bytes directly.
    requireSize(info.size());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PdfFormError(PdfFormError::Kind::general, u"Cannot read "_s + path + u": "_s + file.errorString());
    QByteArray bytes = file.readAll();
    QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty())
        resolved = info.absoluteFilePath();
    QCoro::Task<std::unique_ptr<PdfFormDocument>> inspecting = inspect(std::move(bytes), info.fileName(), resolved);
    co_return co_await std::move(inspecting);
}

QCoro::Task<std::unique_ptr<PdfFormDocument>> PdfFormService::inspect(QByteArray bytes, QString name, QString path)
{
    requireSize(bytes.size());
    // The fields on a worker, the page text on the PDF engine, both from their own copies.
    QCoro::Task<PdfFormInspection> reading = runOnWorker([bytes] { return PdfAcroForm::read(bytes); });
    // Awaited before the text is requested, so bytes the form reader refuses never take up the PDF
    // engine.
    PdfFormInspection inspection = co_await std::move(reading);
    QCoro::Task<PdfDocumentText> extracting = m_engine.readText(bytes, PdfEngine::Priority::interactive);
    const PdfDocumentText text = co_await std::move(extracting);
    // A fresh id is made per inspection, so the same file opened twice gives two documents that an
    // answer can tell apart.
    co_return std::make_unique<PdfFormDocument>(bytes, makePdfFormFields(std::move(inspection.fields)), name,
        inspection.isSigned, newUuid(), text.pageCount, path, text.joined());
}

// Changes, bytes and fields are copied out of the document before the wait, so edits made during
// the writing do not reach this export. The worker gets those copies, not the document.
QCoro::Task<QByteArray> PdfFormService::exportBytes(const PdfFormDocument &document)
{
    const PdfFieldChanges changes = document.changes();
    const QByteArray bytes = document.bytes();
    // Tested before the signature, so an unchanged signed PDF can still be exported, byte for
    // byte. The constructor used makes a deep copy that shares no buffer with the document.
    if (changes.isEmpty())
        co_return QByteArray(bytes.constData(), bytes.size());
    if (document.isSigned())
        formatFailure(u"Signed PDFs cannot be modified"_s);
    const PdfFormFields fields = document.sharedFields();
    QCoro::Task<QByteArray> writing = runOnWorker([bytes, changes, fields] { return PdfAcroForm::write(bytes, changes, *fields); });
    co_return co_await std::move(writing);
}

QCoro::Task<> PdfFormService::saveCopy(
    const PdfFormDocument &document, QString destination, QStringList sourcePaths, FileAccess access)
{
    QStringList protectedPaths {document.path()};
    for (const QString &path : sourcePaths)
        if (!protectedPaths.contains(path))
            protectedPaths.append(path);
    // Runs before the export, so a refused destination costs no work and leaves the disk
    // untouched. The document's own path is protected even if the caller does not list it.
    refuseProtected(destination, protectedPaths);
    const QByteArray bytes = co_await exportBytes(document);
    // A new file beside the destination, renamed over it once complete; a failed write leaves no
    // temporary file, and what an earlier killed run left of its copies there goes first.
    QCoro::Task<> writing = runOnWorker([destination, bytes, access] {
        removeStaleTemporaryFiles(QFileInfo(destination).absolutePath(), u"*.[pP][dD][fF]"_s);
        replaceFileAtomically(destination, bytes, access);
    });
    try {
        co_await std::move(writing);
    } catch (const FileWriteError &error) {
        throw fileWriteFailure(u"Die Kopie konnte nicht gespeichert werden"_s, error);
    }
}

QList<PdfFormTarget> PdfFormService::targetsOf(const QList<const PdfFormDocument *> &documents)
{
    QList<PdfFormTarget> targets;
    for (const PdfFormDocument *document : documents)
        targets.append({document->documentId(), document->sharedFields()});
    return targets;
}

PdfFormSuggestions PdfFormService::parseSuggestions(const QString &json, const QList<const PdfFormDocument *> &documents)
{
    return parseSuggestions(json, targetsOf(documents));
}

PdfFormSuggestions PdfFormService::parseSuggestions(const QString &json, const QList<PdfFormTarget> &documents)
{
    Json answer;
    try {
        answer = JsonText::parseOrThrow(json.toUtf8());
    } catch (const JsonText::ParseError &error) {
        formatFailure(QString::fromUtf8(error.what()));
    }
    // The shape must match exactly: one key, "documents", holding an array, so {"documents": [],
    // "note": "x"} is refused for its second key. The object test comes first because the lookups
    // after it rely on it.
    if (!answer.is_object() || answer.size() != 1 || !answer.contains("documents") || !answer["documents"].is_array())
        formatFailure(u"Expected a PDF form JSON response"_s);

    PdfFormSuggestions result;
    for (const Json &element : answer["documents"]) {
        const bool wellFormed = element.is_object() && element.size() == 2 && element.contains("id")
            && element["id"].is_string() && element.contains("fields") && element["fields"].is_object();
        if (!wellFormed)
            formatFailure(u"Invalid PDF document response"_s);
        const QString id = qtext(element["id"].get<std::string>());
        const auto target = std::find_if(documents.cbegin(), documents.cend(), [&](const PdfFormTarget &t) { return t.documentId == id; });
        // An id may appear once per answer; otherwise it would be unclear which of two sets of
        // values counts.
        const bool repeated = std::any_of(result.cbegin(), result.cend(), [&](const auto &entry) { return entry.first == id; });
        if (target == documents.cend() || repeated)
            formatFailure(u"Unknown or duplicate PDF id: "_s + id);
        // Entries follow the order of the answer, not of the given documents, and documents it
        // does not mention get no entry. A failure in a later document throws, so the caller
        // receives no partial result.
        result.emplace_back(id, parseDocumentFields(element["fields"], *target));
    }
    return result;
}
