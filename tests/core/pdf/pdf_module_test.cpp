#include "core/pdf/pdf_module.h"

#include "foundation/app_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QString failureOf(const QString &path)
{
    try {
        PdfModule::load(path);
    } catch (const PdfFormError &error) {
        return userText(error);
    }
    return u"(no failure)"_s;
}

// Without its PDF module the program still runs; every PDF then fails with a German reason
// that names the module.
TEST(PdfModule, ThatCannotBeLoadedFailsWithAGermanReason)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString notALibrary = folder.filePath(u"libhalvix_pdf.so"_s);
    QFile file(notALibrary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("kein ELF") > 0);
    file.close();

    const struct {
        const char *label;
        QString path;
    } cases[] = {
        {"missing", folder.filePath(u"fehlt/libhalvix_pdf.so"_s)},
        {"no library", notALibrary},
        {"a library without the module's entry", QDir(AppPaths::libraryDir()).filePath(u"libhalvix_core.so"_s)},
    };
    for (const auto &[label, path] : cases) {
        SCOPED_TRACE(label);
        const QString failure = failureOf(path);
        EXPECT_TRUE(failure.startsWith(u"Exception: Die PDF-Funktionen des Programms konnten nicht geladen werden ("_s))
            << failure.toStdString();
    }
}

TEST(PdfModule, OpensPagesAndFormsFromBesideTheCore)
{
    const PdfModuleFunctions &module = PdfModule::functions();
    EXPECT_EQ(&module, &PdfModule::load(PdfModule::defaultPath()));
    EXPECT_THROW(module.openPages(QByteArrayLiteral("kein PDF")), PdfFormError);
    EXPECT_THROW(module.readForm(QByteArrayLiteral("kein PDF")), PdfFormError);
}

} // namespace
