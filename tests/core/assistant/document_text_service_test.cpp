/*
 * Checks how documents become numbered pages of text, with a scripted recognition in place of a
 * language model. The fixture's `extract` runs the service to its end, passing it the `current`
 * flag and collecting progress, and `failure` turns an exception from it into its message. Tests
 * arrange `answer` and `current` first, then compare the returned pages with the images and
 * progress recorded on the way. Those records grow from call to call, so a test that reads several
 * documents clears them where it counts. The last test works on the PDF engine alone, without the
 * fixture.
 */
#include "core/assistant/agent/document_text_service.h"

#include "core/assistant/agent/pdf_chat_tool_service.h"
#include "core/pdf/pdf_content_limit.h"
#include "core/pdf/pdf_engine.h"
#include "core/pdf/pdf_form_document.h"
#include "foundation/user_error.h"

#include "support/await_task.h"
#include "support/qt_printers.h"
#include "support/test_pdf_builder.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;
using testsupport::TestPdfPage;

// GoogleTest finds this through the namespace of its argument, so it has to stand outside the
// unnamed namespace below. It lets a failed comparison show the fields of the pages.
void PrintTo(const DocumentTextPage &page, std::ostream *out)
{
    *out << "{page " << page.page << ", \"" << page.text.toStdString() << "\", vision " << page.vision << ", error "
         << (page.error ? '"' + page.error->toStdString() + '"' : std::string("none")) << '}';
}

namespace {

// The limit of a service built without one of its own, as the fixture's is.
constexpr qint64 limit = DocumentTextService::maxDocumentBytes;
// Thrown by the scripted recognition and expected back unchanged, as a page's error or as the
// failure of the call.
const QString unreadable = u"Die KI konnte diese Seite nicht zuverlässig lesen."_s;

DocumentTextPage textPage(int page, const QString &text)
{
    return DocumentTextPage {page, text, false, std::nullopt};
}

DocumentTextPage visionPage(int page, const QString &text)
{
    return DocumentTextPage {page, text, true, std::nullopt};
}

// A page without any text of its own, so that its content can only come from recognition. The
// default size is A4 in points.
TestPdfPage scanPage(QSizeF size = {595, 842})
{
    return TestPdfPage {{}, size, true};
}

// Characters that are not white space, `count` of them, with spaces between.
QString spacedLetters(int count)
{
    // The joined string is longer than its count of letters: 31 letters make 61 characters, which
    // separates a count of visible characters from plain length.
    QStringList letters;
    for (int i = 0; i < count; ++i)
        letters.append(QChar(u'a' + i % 26));
    return letters.join(u' ');
}

// The service with a recognition that records the images it is given and answers from a
// script; the request stays current until a test (or the script) says otherwise. Its pages are
// packed at zlib's fastest level, the same pictures sooner.
class DocumentTextServiceTest : public ::testing::Test {
protected:
    // Declared before the service that is built on it, so it is constructed first and destroyed
    // last.
    PdfEngine engine;
    QList<QByteArray> recognized;
    // Answers the n-th recognition (from 1); may throw, or end the request.
    std::function<QString(int call)> answer = [](int call) -> QString { return u"Erkannt "_s + QString::number(call); };
    bool current = true;
    QList<QPair<int, int>> progress;
    // The image is recorded before the script is asked, so the size of the list is the number of
    // the call, from 1, and an image whose answer throws is still counted.
    DocumentTextService service {engine, [this](QByteArray image) -> QCoro::Task<QString> {
        recognized.append(image);
        co_return answer(int(recognized.size()));
    }};

    // Read by `reader`, else by the fixture's service.
    QList<DocumentTextPage> extract(const QString &contentType, const QByteArray &bytes,
        const DocumentTextService *reader = nullptr)
    {
        // Progress is added to what earlier calls left. The flag is read anew at each question, so
        // a change during the call takes effect in that same call.
        return awaitTask((reader ? *reader : service).extract(contentType, bytes, [this] { return current; },
            [this](int page, int pageCount) { progress.append({page, pageCount}); }));
    }

    // The message the whole call fails with.
    QString failure(const QString &contentType, const QByteArray &bytes, const DocumentTextService *reader = nullptr)
    {
        // Takes every standard exception, cancellation included, so only the message tells the
        // causes apart. If nothing is thrown, the text at the end makes the comparison fail
        // visibly.
        try {
            extract(contentType, bytes, reader);
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return u"(no failure)"_s;
    }

    // The index has to exist, so callers check the number of images first. Bytes that are no PNG
    // give a null image.
    QImage recognizedImage(qsizetype index) const { return QImage::fromData(recognized.at(index), "PNG"); }
};

TEST_F(DocumentTextServiceTest, PagesWithFewerThan32VisibleCharactersAreReadAsImages)
{
    struct Case {
        TestPdfPage page;
        bool vision;
    };
    // The border is tried from both sides, once with solid text and once with spaced letters: 31
    // letters with spaces are 61 characters long and still count as too few. Digits and
    // punctuation count as visible, as the last case needs.
    const QList<Case> cases {
        {{QString(31, u'x')}, true},
        {{QString(32, u'x')}, false},
        {{spacedLetters(31)}, true},
        {{spacedLetters(32)}, false},
        {{QString()}, true},
        {scanPage(), true},
        {{u"Befund vom 12.03.2024: Blutbild ohne Befund, Kontrolle in 3 Monaten"_s}, false},
    };
    QList<TestPdfPage> pages;
    for (const Case &c : cases)
        pages.append(c.page);

    const QList<DocumentTextPage> read = extract(u"application/pdf"_s, testsupport::pagesPdf(pages));

    ASSERT_EQ(read.size(), cases.size());
    // Counts only the pages expected to be read as images, because the script numbers its answers
    // the same way. Page 5 is the third such page and must hold "Erkannt 3", which also proves
    // that pages are recognised in order.
    int recognitions = 0;
    for (int i = 0; i < cases.size(); ++i) {
        const DocumentTextPage expected = cases[i].vision ? visionPage(i + 1, u"Erkannt "_s + QString::number(++recognitions))
                                                          : textPage(i + 1, cases[i].page.text.trimmed());
        EXPECT_EQ(read[i], expected) << "page " << i + 1;
        // Pages with their own text report progress too. `value` gives a default pair when an
        // entry is missing, so a short list fails here without an index error.
        EXPECT_EQ(progress.value(i), qMakePair(i + 1, int(cases.size())));
    }
    EXPECT_EQ(recognized.size(), recognitions);
    EXPECT_EQ(progress.size(), cases.size());
}

TEST_F(DocumentTextServiceTest, RendersPagesAt200DotsPerInchAndAtMost2400PixelsOnWhite)
{
    struct Case {
        const char *name;
        QSizeF points;
        QSize pixels;
    };
    // The longer side decides. A3 would be 1191 / 72 * 200 = 3308 pixels high, so it is scaled to
    // 2400 and its width becomes 842 * 2400 / 1191 = 1697. At 864 points the height is exactly
    // 2400, and the small page stays at 800 by 400 without being enlarged.
    const QList<Case> cases {
        {"A4", {595, 842}, {1653, 2339}},
        {"A4 landscape", {842, 595}, {2339, 1653}},
        {"A3", {842, 1191}, {1697, 2400}},
        {"864 points, the last size at full resolution", {432, 864}, {1200, 2400}},
        {"small", {288, 144}, {800, 400}},
    };
    QList<TestPdfPage> pages;
    for (const Case &c : cases)
        pages.append(scanPage(c.points));

    // The returned text does not matter here; the pictures handed to recognition are what is
    // measured.
    extract(u"application/pdf"_s, testsupport::pagesPdf(pages));

    ASSERT_EQ(recognized.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        const QImage image = recognizedImage(i);
        EXPECT_EQ(image.size(), cases[i].pixels) << cases[i].name;
        // The size calculated on its own must agree with the size of the picture really rendered.
        EXPECT_EQ(DocumentTextService::renderSize(cases[i].points), cases[i].pixels) << cases[i].name;
        // The margins are paper white, the scan in the middle is drawn.
        EXPECT_EQ(image.pixel(2, 2), qRgba(255, 255, 255, 255)) << cases[i].name;
        EXPECT_NE(image.pixel(image.width() / 2, image.height() / 2), qRgb(255, 255, 255)) << cases[i].name;
    }
}

TEST_F(DocumentTextServiceTest, APageThatCannotBeRecognisedKeepsItsErrorAndTheOthersAreRead)
{
    // All three pages are scans, so the number of the call is also the number of the page, and the
    // exception falls on page 2.
    answer = [](int call) {
        if (call == 2)
            throw UserError(unreadable);
        return u"Seite gelesen"_s;
    };

    const QList<DocumentTextPage> read =
        extract(u"application/pdf"_s, testsupport::pagesPdf({scanPage(), scanPage(), scanPage()}));

    // The failed page keeps its place and number, with empty text and `vision` false; the page
    // after it is still recognised.
    const QList<DocumentTextPage> expected {
        visionPage(1, u"Seite gelesen"_s),
        DocumentTextPage {2, QString(), false, unreadable},
        visionPage(3, u"Seite gelesen"_s),
    };
    EXPECT_EQ(read, expected);
}

TEST_F(DocumentTextServiceTest, AnImageIsOnePageReadByRecognition)
{
    // Only the first bytes resemble a JPEG. That is enough, because the service passes the image
    // on without decoding it.
    const QByteArray photo = QByteArrayLiteral("\xff\xd8\xff\xe0 ein Foto");

    EXPECT_EQ(extract(u"image/jpeg"_s, photo), QList<DocumentTextPage> {visionPage(1, u"Erkannt 1"_s)});
    EXPECT_EQ(recognized, QList<QByteArray> {photo}) << "the image goes to recognition as it is";
    EXPECT_EQ(progress, (QList<QPair<int, int>> {{1, 1}}));

    // Set after the checks of the records above, since this second call adds to them. The same
    // bytes go in as PNG: the declared type selects the path.
    answer = [](int) -> QString { throw UserError(unreadable); };
    EXPECT_EQ(failure(u"image/png"_s, photo), unreadable) << "a single image has no other page to fall back on";
}

// The limit is reached with small documents by a service configured for 64 KB; the program's
// own 25 MB refuses the same way and is named in the reason.
TEST_F(DocumentTextServiceTest, DocumentsOfMoreThan25MiBAreRefusedBeforeTheirTypeIsLookedAt)
{
    constexpr qint64 smallLimit = 64 * 1024;
    const DocumentTextService small {engine, [this](QByteArray image) -> QCoro::Task<QString> {
        recognized.append(image);
        co_return answer(int(recognized.size()));
    }, smallLimit};
    const QByteArray pdf = testsupport::plainPdf({QString(40, u'y')});
    // Padded to exactly the limit, so that this case and the one a byte longer differ in size
    // alone.
    const QByteArray pdfAtTheLimit = testsupport::paddedPdf(pdf, smallLimit);
    const QString over = u"Document exceeds 64 KB"_s;
    struct Case {
        const char *name;
        QString contentType;
        QByteArray bytes;
        QString failure; // empty: read
    };
    // A size equal to the limit is accepted and one byte more is refused. The last case would be
    // refused for its type as well; that the size is named proves which check comes first.
    const QList<Case> cases {
        {"image at the limit", u"image/jpeg"_s, QByteArray(smallLimit, 'j'), {}},
        {"image one byte over", u"image/jpeg"_s, QByteArray(smallLimit + 1, 'j'), over},
        {"PDF at the limit", u"application/pdf"_s, pdfAtTheLimit, {}},
        {"PDF one byte over", u"application/pdf"_s, testsupport::paddedPdf(pdf, smallLimit + 1), over},
        {"unsupported type one byte over", u"text/plain"_s, QByteArray(smallLimit + 1, 't'), over},
    };
    QList<DocumentTextPage> pdfRead;
    for (const Case &c : cases) {
        recognized.clear();
        if (c.failure.isEmpty()) {
            // Guards the table itself: a document that should be read must lie exactly on the
            // limit, or the border would go untested.
            ASSERT_EQ(c.bytes.size(), smallLimit) << c.name;
            const QList<DocumentTextPage> read = extract(c.contentType, c.bytes, &small);
            EXPECT_EQ(read.size(), 1) << c.name;
            // Kept for the comparison after the loop. Its 40 letters are enough for the page to be
            // read from its own text, without recognition.
            if (c.contentType == u"application/pdf"_s)
                pdfRead = read;
        } else {
            EXPECT_EQ(failure(c.contentType, c.bytes, &small), c.failure) << c.name;
            EXPECT_TRUE(recognized.isEmpty()) << c.name;
        }
    }
    EXPECT_EQ(pdfRead, QList<DocumentTextPage> {textPage(1, QString(40, u'y'))}) << "the padded PDF reads as the PDF it pads";

    recognized.clear();
    // Without a reader these calls go to the fixture's service and so to the default limit.
    EXPECT_EQ(failure(u"text/plain"_s, QByteArray(limit + 1, 't')), u"Document exceeds 25 MB"_s);
    EXPECT_EQ(failure(u"image/jpeg"_s, QByteArray(limit + 1, 'j')), u"Document exceeds 25 MB"_s);
    EXPECT_TRUE(recognized.isEmpty());
}

// A page that unpacks to hundreds of megabytes from one on disk would hold Qt Pdf for a minute
// and gigabytes: it is refused before Qt Pdf sees it, by the form reader as well.
TEST_F(DocumentTextServiceTest, APdfWhosePageContentUnpacksBeyondTheLimitIsRefused)
{
    constexpr qint64 contentLimit = PdfContentLimit::maxUnpackedContentBytes;
    const QString refusal = u"Die PDF ist zu groß: ihr Seiteninhalt umfasst entpackt mehr als 16 MB."_s;
    const QByteArray over = testsupport::heavyContentPdf(contentLimit + 1);
    // Makes sure that the packed file is far below the size limit for documents, so that the
    // refusal can only come from the unpacked content.
    ASSERT_LT(over.size(), contentLimit / 20) << "packed, the content is small";

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(failure(u"application/pdf"_s, over), refusal);
    // The engine is asked directly here, to show that the refusal also holds for callers that do
    // not go through the document service.
    EXPECT_THROW(awaitTask(engine.readText(over)), PdfFormError);
    EXPECT_LT(clock.elapsed(), 10000);
    // No page was announced, so the refusal came before the first page was begun.
    EXPECT_TRUE(progress.isEmpty());

    const QList<DocumentTextPage> read = extract(u"application/pdf"_s, testsupport::heavyContentPdf(1024 * 1024));
    ASSERT_EQ(read.size(), 1);
    // The message is evaluated only when the check fails, which is when `error` has a value to
    // read.
    EXPECT_FALSE(read[0].error) << read[0].error->toStdString();
}

// Qt Pdf cannot be interrupted inside a page; the wait for it ends once the request is no
// longer current, and the engine drops the page's result when it is done.
TEST_F(DocumentTextServiceTest, ACancelEndsTheWaitWithinASecondEvenDuringALongPage)
{
    // Just under the limit, so the document is accepted and its single page still keeps the engine
    // busy when the timer fires.
    const QByteArray heavy = testsupport::heavyContentPdf(PdfContentLimit::maxUnpackedContentBytes - 1024 * 1024);
    QElapsedTimer sinceCancel;
    QTimer cancel;
    cancel.setSingleShot(true);
    // Runs from the event loop while `extract` waits. The clock starts with the cancel, so the 300
    // milliseconds before it are not measured.
    QObject::connect(&cancel, &QTimer::timeout, &cancel, [&] {
        current = false;
        sinceCancel.start();
    });
    cancel.start(300);

    EXPECT_THROW(extract(u"application/pdf"_s, heavy), PdfChatToolCancelled);
    // An invalid clock means that the timer never fired, and the elapsed time would then say
    // nothing.
    ASSERT_TRUE(sinceCancel.isValid());
    EXPECT_LT(sinceCancel.elapsed(), 1000);
    // The engine finishes the dropped page on its own, then goes on with the next job.
    EXPECT_EQ(awaitTask(engine.readText(testsupport::plainPdf({u"danach"_s})), 120000).pages, QStringList {u"danach"_s});
}

TEST_F(DocumentTextServiceTest, OnlyExactlyPdfAndImageTypesAreRead)
{
    // The bytes are a good PDF each time, so the declared type alone causes the refusal. It is
    // compared exactly: a parameter or other capitals are enough to fail, as is an empty type.
    for (const QString &type : {u"application/pdf; charset=binary"_s, u"Application/PDF"_s, u"text/plain"_s,
             u"application/octet-stream"_s, QString()}) {
        EXPECT_EQ(failure(type, testsupport::plainPdf({u"Befund"_s})), u"Unsupported document type: "_s + type);
    }
    EXPECT_TRUE(recognized.isEmpty());
    EXPECT_TRUE(progress.isEmpty());
}

TEST_F(DocumentTextServiceTest, BytesThatAreNoPdfFailTheWholeCall)
{
    // The header is right but the rest is cut off. Only the start of the message is compared,
    // leaving open what follows it.
    EXPECT_TRUE(failure(u"application/pdf"_s, QByteArrayLiteral("%PDF-1.7 abgeschnitten")).startsWith(u"The PDF could not be opened"_s));
    EXPECT_TRUE(progress.isEmpty());
}

TEST_F(DocumentTextServiceTest, ARequestThatIsNoLongerCurrentStopsWithinOnePage)
{
    // The scans need a recognition for each page, the 40 letters of each text page need none, so
    // the two documents stop at different points.
    const QByteArray scans = testsupport::pagesPdf({scanPage(), scanPage(), scanPage()});
    const QByteArray texts = testsupport::plainPdf({QString(40, u'a'), QString(40, u'b'), QString(40, u'c')});
    struct Case {
        const char *name;
        QString contentType;
        QByteArray bytes;
        std::function<void()> arrange;
        qsizetype recognitions;
        QList<QPair<int, int>> progress;
    };
    // Ends the request and still returns an answer. That answer must be dropped, and the call must
    // end as cancelled.
    const auto endDuringRecognition = [this] {
        answer = [this](int) {
            current = false;
            return u"zu spät"_s;
        };
    };
    // A page is announced before it is recognised: ending the request during the first recognition
    // leaves one progress entry, ending it before the call leaves none.
    const QList<Case> cases {
        {"before the call", u"application/pdf"_s, scans, [this] { current = false; }, 0, {}},
        {"before an image is read", u"image/png"_s, QByteArrayLiteral("\x89PNG\r\n\x1a\n..."),
            [this] { current = false; }, 0, {}},
        {"while an image is recognised", u"image/png"_s, QByteArrayLiteral("\x89PNG\r\n\x1a\n..."),
            endDuringRecognition,
            1, {{1, 1}}},
        {"while the first page is recognised", u"application/pdf"_s, scans,
            endDuringRecognition,
            1, {{1, 3}}},
        {"while a recognition fails: no page error", u"application/pdf"_s, scans,
            [this] {
                // The request ends before the error is thrown, and the cancellation wins: the
                // error is neither kept for the page nor passed on.
                answer = [this](int) -> QString {
                    current = false;
                    throw UserError(unreadable);
                };
            },
            1, {{1, 3}}},
    };
    for (const Case &c : cases) {
        // Everything is put back before `arrange` runs, because that changes `current` or `answer`
        // and would otherwise be overwritten.
        current = true;
        recognized.clear();
        progress.clear();
        answer = [](int) { return u"gelesen"_s; };
        c.arrange();
        EXPECT_THROW(extract(c.contentType, c.bytes), PdfChatToolCancelled) << c.name;
        EXPECT_EQ(recognized.size(), c.recognitions) << c.name;
        EXPECT_EQ(progress, c.progress) << c.name;
    }

    // Told between two text pages: the second page is the last one touched.
    current = true;
    progress.clear();
    // Leaves the request current at page 1 and ends it when page 2 is announced, so page 3 must
    // never be reported.
    DocumentTextService::PageProgress stopAtSecond = [this](int page, int pageCount) {
        progress.append({page, pageCount});
        current = page < 2;
    };
    // Calls the service directly, because the fixture's `extract` passes a progress callback of
    // its own.
    EXPECT_THROW(awaitTask(service.extract(u"application/pdf"_s, texts, [this] { return current; }, stopAtSecond)),
        PdfChatToolCancelled);
    EXPECT_EQ(progress, (QList<QPair<int, int>> {{1, 3}, {2, 3}}));
}

} // namespace

namespace {

TEST(PdfEngineOpenedDocument, StaysOpenForEveryJobWhileACopyLives)
{
    PdfEngine engine;
    // Held in an optional so that this handle can be given up while its copy lives on.
    std::optional<PdfEngine::OpenedDocument> first =
        awaitTask(engine.open(testsupport::plainPdf({u"Seite eins"_s, u"Seite zwei"_s}), PdfEngine::Priority::background));
    const PdfEngine::OpenedDocument second = *first;
    EXPECT_EQ(awaitTask(first->use([](PdfPages &pdf) { return pdf.pageCount(); })), 2);
    // From here on only the copy holds the document; the next job fails if the first handle's end
    // closes it.
    first.reset();
    // The engine counts pages from 0, so index 1 is the second page, unlike the page numbers of
    // the document service, which begin at 1.
    EXPECT_EQ(awaitTask(second.use([](PdfPages &pdf) { return pdf.pageText(1); })), u"Seite zwei"_s);

    // Bytes that are no PDF fail on opening, before there is a handle to use.
    EXPECT_THROW(awaitTask(engine.open(QByteArrayLiteral("kein PDF"), PdfEngine::Priority::background)), PdfFormError);
}

} // namespace
