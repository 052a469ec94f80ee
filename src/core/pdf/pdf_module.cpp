#include "core/pdf/pdf_module.h"

#include "foundation/app_paths.h"

#include <QDir>
#include <QLibrary>

using namespace Qt::StringLiterals;

namespace {

// The module's functions, or why it could not be loaded.
struct LoadedModule {
    const PdfModuleFunctions *functions = nullptr;
    QString failure;
};

LoadedModule loadModule(const QString &path)
{
    // The library stays loaded for the life of the process: pages it opened may outlive any owner.
    QLibrary library(path);
    const auto entry = reinterpret_cast<PdfModuleEntry>(library.resolve(pdfModuleEntryName));
    if (!entry)
        return {nullptr, library.errorString()};
    return {entry(), QString()};
}

const PdfModuleFunctions &require(const LoadedModule &loaded)
{
    if (!loaded.functions) {
        throw PdfFormError(PdfFormError::Kind::general,
            u"Die PDF-Funktionen des Programms konnten nicht geladen werden (%1)."_s.arg(loaded.failure));
    }
    return *loaded.functions;
}

} // namespace

PdfPages::~PdfPages() = default;

const PdfModuleFunctions &PdfModule::functions()
{
    static const LoadedModule loaded = loadModule(defaultPath());
    return require(loaded);
}

const PdfModuleFunctions &PdfModule::load(const QString &path)
{
    return require(loadModule(path));
}

QString PdfModule::defaultPath()
{
    return QDir(AppPaths::libraryDir()).filePath(u"libhalvix_pdf.so"_s);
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
