#pragma once

#include "core/pdf/pdf_engine.h"
#include "core/pdf/pdf_form_document.h"
#include "foundation/atomic_file.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

// The language model's values per document id, in the order of its answer.
using PdfFormSuggestions = std::vector<std::pair<QString, PdfFieldChanges>>;

// A destination that saveCopy refuses; the reason lets a screen word it for the user.
class PdfSaveRefused final : public PdfFormError {
public:
    enum class Reason { sourceProtected, notPdf };

    PdfSaveRefused(Reason reason, const QString &message);

    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

// A document as the language model was offered it: its id and its fields.
struct PdfFormTarget {
    QString documentId;
    PdfFormFields fields;
};

// Opens PDF files into form documents, writes their pending changes into new PDF bytes, saves
// such bytes beside (never over) the files they came from, and checks the language model's
// form answers. Keeps no state of its own: the page text comes from the PDF engine, the fields
// are read and written on a worker given its own copy of the bytes. Failures are PdfFormErrors
// with English messages, or the file system's and the PDF layer's own.
class PdfFormService final {
public:
    static constexpr qint64 maxPdfBytes = 26214400;

    explicit PdfFormService(PdfEngine &engine);

    // The caller owns the new document.
    QCoro::Task<std::unique_ptr<PdfFormDocument>> openFile(QString path);
    // Reads the fields, text and page count of the bytes; `name` and `path` are the document's.
    QCoro::Task<std::unique_ptr<PdfFormDocument>> inspect(QByteArray bytes, QString name, QString path);
    // The document's bytes with its pending changes written in; the document is not changed.
    QCoro::Task<QByteArray> exportBytes(const PdfFormDocument &document);
    // Writes the export to `destination`, which must be a new place: never the document's file
    // nor any of `sourcePaths`, also not through a link. A place the user chose gets the user's
    // normal file mode; the program's own folders pass FileAccess::ownerOnly. A failed write
    // throws a UserError with a German reason.
    QCoro::Task<> saveCopy(const PdfFormDocument &document, QString destination, QStringList sourcePaths,
                           FileAccess access = FileAccess::userDefault);

    static PdfFormSuggestions parseSuggestions(const QString &json, const QList<PdfFormTarget> &documents);
    static PdfFormSuggestions parseSuggestions(const QString &json, const QList<const PdfFormDocument *> &documents);
    static QList<PdfFormTarget> targetsOf(const QList<const PdfFormDocument *> &documents);

private:
    PdfEngine &m_engine;
};
