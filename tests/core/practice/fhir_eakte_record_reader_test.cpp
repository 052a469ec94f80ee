#include "core/practice/fhir/fhir_error.h"
#include "core/practice/record/fhir_eakte_loader.h"
#include "core/practice/record/fhir_eakte_mapping.h"

#include "support/await_task.h"
#include "support/qt_printers.h"
#include "support/servers/fake_record_server.h"

#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

namespace {

using namespace Qt::StringLiterals;
using testsupport::FakeRecordServer;

const QString baseUrl = u"https://praxis.local:8443/aps/fhir/api/r4"_s;

// A pool of one worker that the test holds busy until it lets it go, so that work handed to the
// pool waits in its queue.
class HeldWorker final {
public:
    HeldWorker()
    {
        pool.setMaxThreadCount(1);
        pool.start([this] { m_gate.acquire(); });
    }
    ~HeldWorker() { release(); }

    // Holds the worker again once it is free.
    void hold()
    {
        m_released = false;
        pool.start([this] { m_gate.acquire(); });
    }
    void release()
    {
        if (!std::exchange(m_released, true))
            m_gate.release();
    }

private:
    QSemaphore m_gate;
    bool m_released = false;

public:
    // Last, so that it waits for its work before the gate goes.
    QThreadPool pool;
};

// A record of many Compositions, each naming a document of its own, and its next link.
QByteArray largeRecord()
{
    QList<QByteArray> resources;
    for (int n = 0; n < 400; ++n) {
        const QByteArray id = QByteArray::number(n);
        resources.append(R"({"resourceType":"Composition","id":"k-)" + id + R"(","title":"Befund )" + id
            + R"(","section":[{"title":"Verlauf","text":{"div":"<div><p>Knie &amp; H&uuml;fte</p><ul><li>MRT</li></ul></div>"},)"
            + R"("entry":[{"reference":"DocumentReference/d-)" + id + R"("}]}]})");
        resources.append(FakeRecordServer::documentReference(u"d-"_s + QString::number(n), R"({"title":"Scan.pdf"})"));
    }
    return FakeRecordServer::bundle(resources, u"/aps/fhir/api/r4/eakte-seite/1"_s);
}

QStringList summary(const QList<EAkteEntry> &entries)
{
    QStringList lines;
    for (const EAkteEntry &entry : entries) {
        QStringList documents;
        for (const EAkteDocumentRef &document : entry.documents())
            documents.append(document.label());
        lines.append(QStringList {entry.key(), entry.title(), entry.kind(), entry.text(), documents.join(u',')}.join(u'|'));
    }
    return lines;
}

QList<EAkteEntry> mappedHere(const QByteArray &bundle)
{
    FhirEAkteMapping::Resources resources;
    resources.addBundleEntries(FhirEAkteMapping::Json::parse(bundle.toStdString()).at("entry"));
    return resources.entries(baseUrl);
}

// The page is parsed and the record mapped on the worker: while the worker is held, the page
// waits and the event loop goes on; once it is free, the entries are those of the mapping.
TEST(FhirEAkteRecordReaderTest, ParsesAndMapsOnTheWorkerWhileTheEventLoopGoesOn)
{
    HeldWorker worker;
    FhirEAkteRecordReader reader(worker.pool);
    const QByteArray record = largeRecord();
    const auto page = testsupport::startTask(reader.addPage(record));
    bool loopRan = false;
    QTimer::singleShot(0, [&loopRan] { loopRan = true; });
    ASSERT_TRUE(QTest::qWaitFor([&loopRan] { return loopRan; }));
    EXPECT_FALSE(page->done) << "the page was read on the calling thread";

    worker.release();
    ASSERT_TRUE(QTest::qWaitFor([&page] { return page->done; }));
    ASSERT_FALSE(page->error);
    ASSERT_TRUE(page->value);
    EXPECT_EQ(*page->value, std::optional<QString>(u"/aps/fhir/api/r4/eakte-seite/1"_s));
    const QList<EAkteEntry> entries = testsupport::awaitTask(reader.entries(baseUrl));
    EXPECT_EQ(entries.size(), 400);
    EXPECT_EQ(summary(entries), summary(mappedHere(record)));
}

TEST(FhirEAkteRecordReaderTest, AnAnswerThatIsNoBundleFailsOnTheWorkersSide)
{
    FhirEAkteRecordReader reader;
    const struct {
        QByteArray answer;
        QString failure;
    } cases[] = {
        {"{\"resourceType\":\"Bundle\",\"x\":\"\xff\"}", u"FormatException: Die Antwort des FHIR-Servers ist kein gültiges UTF-8"_s},
        {R"({"resourceType":"Patient"})", u"FormatException: Ungültige eAkte-Antwort vom Server"_s},
        {"", u"FormatException: Ungültige eAkte-Antwort vom Server"_s},
    };
    for (const auto &c : cases) {
        try {
            testsupport::awaitTask(reader.addPage(c.answer));
            ADD_FAILURE() << "no failure for " << c.answer.toStdString();
        } catch (const FhirError &error) {
            EXPECT_EQ(error.textForm(), c.failure);
        }
    }
}

// Whoever awaited the load may be gone, with the reader, while the worker still reads the page
// or maps the record: the work holds what it uses, and its end reaches nobody.
TEST(FhirEAkteRecordReaderTest, ACallerGoneWhileTheWorkerRunsLeavesNothingBehind)
{
    for (const bool whileMapping : {false, true}) {
        HeldWorker worker;
        auto reader = std::make_unique<FhirEAkteRecordReader>(worker.pool);
        if (whileMapping) {
            worker.release();
            ASSERT_FALSE(testsupport::awaitTask(reader->addPage(FakeRecordServer::bundle({})))) << "the last page";
            worker.hold();
            std::optional<QCoro::Task<QList<EAkteEntry>>> mapping(reader->entries(baseUrl));
            mapping.reset();
        } else {
            std::optional<QCoro::Task<std::optional<QString>>> reading(reader->addPage(largeRecord()));
            reading.reset();
        }
        reader.reset();
        worker.release();
        worker.pool.waitForDone();
        // The worker's hand-back is posted to this thread: it resumes what nobody awaits any more.
        QCoreApplication::sendPostedEvents();
    }
}

} // namespace
