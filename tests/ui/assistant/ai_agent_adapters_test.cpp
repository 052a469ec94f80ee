#include "ui/assistant/ai_agent_adapters.h"

#include "core/assistant/agent/agent_document_store.h"
#include "core/pdf/pdf_engine.h"
#include "core/pdf/pdf_form_document.h"
#include "core/pdf/pdf_form_service.h"
#include "foundation/user_error.h"

#include "support/await_task.h"
#include "support/test_pdf_builder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

// The document store's documents as the agent screen sees them, over the real store and form
// service. Only PDFs and photos are attached, so no other file is read.
class StoreAgentDocumentsTest : public ::testing::Test {
protected:
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }

    QTemporaryDir folder;
    PdfEngine engine;
    PdfFormService forms {engine};
    AgentDocumentStore store {forms, [](QString) -> QCoro::Task<ImportedDocument> {
                                  throw UserError(u"nicht in diesem Test"_s);
                                  co_return {};
                              }};
    StoreAgentDocuments documents {store};
};

// The screen asks for the documents at every change of its state; a document's prompt text is
// made once and again only when the document or its form's values change.
TEST_F(StoreAgentDocumentsTest, APromptTextIsMadeOncePerChangeOfItsDocument)
{
    const QString form = file(u"Antrag.pdf"_s, testsupport::sampleFormPdf());
    const QString photo = file(u"Foto.png"_s, QByteArrayLiteral("\x89PNG\r\n\x1a\nBild"));
    ASSERT_EQ(awaitTask(documents.importPaths({form, photo}, true)), QStringList());
    const AgentDocument pdf = store.documents().front();

    const QString first = documents.pending().front().promptContent;
    EXPECT_EQ(first, pdf.promptContent());
    EXPECT_EQ(documents.documents().front().promptContent.constData(), first.constData()) << "made once";
    EXPECT_EQ(documents.pending().back().promptContent, u"Bild: Foto (als Bild beigefügt)"_s);

    pdf.form->setValue(pdf.form->fields().front(), PdfTextValue {u"Erika Müller"_s});
    const QString changed = documents.pending().front().promptContent;
    EXPECT_NE(changed, first);
    EXPECT_EQ(changed, pdf.promptContent()) << "the form's new value is in the prompt";

    documents.removePending(pdf.id, true);
    ASSERT_EQ(awaitTask(documents.importPaths({form}, true)), QStringList());
    EXPECT_EQ(documents.pending().back().promptContent, store.documents().back().promptContent())
        << "the form read again starts from the file's values";
}

} // namespace
