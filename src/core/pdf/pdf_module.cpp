/*
 * Fetches the PDF library's table of functions and passes form reading and writing on to it. A
 * path becomes a ModuleEntry, and require either calls that entry for the table or throws its
 * failure as a PdfFormError.
 */
#include "core/pdf/pdf_module.h"

#include "foundation/app_paths.h"
#include "foundation/module_entry.h"

using namespace Qt::StringLiterals;

namespace {

ModuleEntry loadModule(const QString &path)
{
    return ModuleEntry::resolve(path, pdfModuleEntryName);
}

const PdfModuleFunctions &require(const ModuleEntry &loaded)
{
    if (!loaded.function) {
        throw PdfFormError(PdfFormError::Kind::general,
            u"Die PDF-Funktionen des Programms konnten nicht geladen werden (%1)."_s.arg(loaded.failure));
    }
    return *reinterpret_cast<PdfModuleEntry>(loaded.function)();
}

} // namespace

PdfPages::~PdfPages() = default;

const PdfModuleFunctions &PdfModule::functions()
{
    // The static keeps the first lookup's result, a failure included, so a later call throws the
    // same error without looking again.
    static const ModuleEntry loaded = loadModule(defaultPath());
    return require(loaded);
}

const PdfModuleFunctions &PdfModule::load(const QString &path)
{
    return require(loadModule(path));
}

QString PdfModule::defaultPath()
{
    return AppPaths::libraryPath(u"libhalvix_pdf.so"_s);
}

PdfFormInspection PdfAcroForm::read(const QByteArray &bytes)
{
    return PdfModule::functions().readForm(bytes);
}

QByteArray PdfAcroForm::write(const QByteArray &bytes, const PdfFieldChanges &changes,
    const std::vector<PdfFormFieldData> &fields)
{
    return PdfModule::functions().writeForm(bytes, changes, fields);
}
