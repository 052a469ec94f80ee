// The text of downloaded documents with scanned pages read by the agent's own language model.
#include "core/assistant/reasoning_service_fixture.h"

#include "core/assistant/agent/document_text_service.h"
#include "core/pdf/pdf_engine.h"

#include "support/test_pdf_builder.h"

#include <QImage>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;
using testsupport::FakeOllamaServer;
using testsupport::TestPdfPage;

namespace {

// Joins the real extraction to the recognition of the reasoning service, with a fake Ollama server
// answering both the capability question and the chats.
class DocumentTextRecognitionTest : public ReasoningServiceTest {
protected:
    void SetUp() override
    {
        ReasoningServiceTest::SetUp();
        // Set after the base set-up so that both values stand whatever that has chosen. The second
        // test replaces the capabilities again.
        values.chatIntelligenceModel = u"vision-model"_s;
        server.setDefault(u"/api/show"_s, FakeOllamaServer::capabilitiesAnswer({u"completion"_s, u"vision"_s}));
    }

    PdfEngine engine;
    bool current = true;
    // Made for one request: recognition asks whether the request is still wanted, as the
    // extraction does.
    DocumentTextService documents {engine, [this](QByteArray image) {
        // `service` is followed only when an image is recognised, so this member can be built
        // before SetUp has run.
        return service->recognizeDocumentImage(std::move(image), [this] { return current; });
    }};
};

TEST_F(DocumentTextRecognitionTest, ScannedPagesAreRenderedAndReadByTheModel)
{
    // Two replies for three pages: the first page has 45 visible characters of its own and uses
    // none up. The spaces around the first text are there to be trimmed, and `readable` false must
    // become the error of page 3 without failing the call.
    server.enqueueChatReplies({
        Json {{"text", " Labor: Kalium 4,1 mmol/l "}, {"readable", true}},
        Json {{"text", ""}, {"readable", false}},
    });
    const QString ownText = u"Arztbrief: Entlassung nach unauffaelligem Verlauf"_s;
    const QByteArray pdf = testsupport::pagesPdf({TestPdfPage {ownText}, TestPdfPage {{}, {595, 842}, true},
        TestPdfPage {{}, {595, 842}, true}});

    const QList<DocumentTextPage> pages =
        awaitTask(documents.extract(u"application/pdf"_s, pdf, [this] { return current; }));

    const QList<DocumentTextPage> expected {
        {1, ownText, false, std::nullopt},
        {2, u"Labor: Kalium 4,1 mmol/l"_s, true, std::nullopt},
        {3, QString(), false, u"Die KI konnte diese Seite nicht zuverlässig lesen."_s},
    };
    EXPECT_EQ(pages, expected);
    const QList<Json> chats = server.bodies(u"/api/chat"_s);
    ASSERT_EQ(chats.size(), 2) << "the page with its own text is not sent";
    // The second message of the chat carries the picture as base64, so it is decoded back to PNG
    // before it is measured.
    const QByteArray sent = QByteArray::fromBase64(QByteArray::fromStdString(chats[0]["messages"][1]["images"][0].get<std::string>()));
    // 595 / 72 * 200 gives 1652.8 and 842 / 72 * 200 gives 2338.9, each rounded to the nearest
    // pixel.
    EXPECT_EQ(QImage::fromData(sent, "PNG").size(), QSize(1653, 2339)) << "an A4 page at 200 dots per inch";
}

TEST_F(DocumentTextRecognitionTest, AModelWithoutImageRecognitionFailsAPhotoButOnlyThePagesOfAPdf)
{
    server.setDefault(u"/api/show"_s, FakeOllamaServer::capabilitiesAnswer({u"completion"_s}));
    const QString noVision = u"Das KI-Agent-Modell \"vision-model\" unterstützt keine Bilderkennung. Bitte in den "
                             "Einstellungen ein bildfähiges Ollama-Modell wählen."_s;

    // In a PDF the missing capability is kept as the error of the page and the call succeeds; the
    // photo below fails the call with the same text.
    const QList<DocumentTextPage> pages = awaitTask(documents.extract(u"application/pdf"_s,
        testsupport::pagesPdf({TestPdfPage {{}, {595, 842}, true}}), [this] { return current; }));
    EXPECT_EQ(pages, (QList<DocumentTextPage> {{1, QString(), false, noVision}}));
    EXPECT_EQ(failureOf(documents.extract(u"image/jpeg"_s, QByteArrayLiteral("\xff\xd8\xff Foto"), [this] { return current; })),
        noVision);
    // The capability is checked before anything is sent, so neither document costs a chat.
    EXPECT_TRUE(server.requests(u"/api/chat"_s).isEmpty());
}

} // namespace
