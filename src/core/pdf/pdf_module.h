#pragma once

#include "core/pdf/pdf_acro_form.h"
#include "core/pdf/pdf_pages.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

// What the PDF module (libhalvix_pdf.so) does with Qt Pdf and qpdf, which the start of the
// program does not load: the module is loaded on the first PDF. Each function throws a
// PdfFormError with the reason when it fails.
struct PdfModuleFunctions {
    // Opens the bytes for their pages; refuses bytes that are no PDF Qt Pdf can open or whose
    // pages' content unpacks beyond PdfContentLimit.
    std::unique_ptr<PdfPages> (*openPages)(const QByteArray &bytes);
    // PdfAcroForm::read and PdfAcroForm::write.
    PdfFormInspection (*readForm)(const QByteArray &bytes);
    QByteArray (*writeForm)(const QByteArray &bytes, const PdfFieldChanges &changes,
        const std::vector<PdfFormFieldData> &fields);
};

using PdfModuleEntry = const PdfModuleFunctions *(*)();
inline constexpr char pdfModuleEntryName[] = "halvixPdfModule";

// The PDF module, loaded once for the process from the folder of the program's libraries and
// never unloaded; any thread may ask for it.
class PdfModule final {
public:
    PdfModule() = delete;

    // Loads the module on the first call; throws a PdfFormError when it cannot be loaded.
    static const PdfModuleFunctions &functions();
    // Loads the module at the path; throws a PdfFormError with a German reason when the file is
    // missing or no PDF module.
    static const PdfModuleFunctions &load(const QString &path);
    static QString defaultPath();
};
