#include "core/practice/fhir_test_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace fhirtest {
namespace {

const QString basePath = u"/aps/fhir/api/r4"_s;
const QString tooLarge = u"FormatException: Die Antwort des FHIR-Servers ist zu groß"_s;
constexpr qint64 megabyte = 1024 * 1024;
constexpr qint64 hostileBytes = 300 * megabyte;
// A client that read on would take its time over the whole hostile answer.
constexpr int slowTask = 120000;

// A connected, trusted practice system with one patient, practitioner and organisation, whose
// answers to one kind of request are replaced by a hostile one of 300 MB, read with small limits.
class AnswerSizeTest : public FhirServiceTest {
protected:
    void SetUp() override
    {
        limits = smallLimits;
        FhirServiceTest::SetUp();
        trustPractice();
        connectManually(u"token-1"_s);
        records.addPatient(u"p1"_s, u"Mustermann"_s, u"Erika"_s, u"1964-08-12"_s, u"4711"_s);
        records.addPractitioner(u"dr1"_s, u"Hausarzt"_s, u"Anna"_s);
        records.addOrganization(u"dr1"_s, u"bs1"_s, u"Praxis am Markt"_s);
        practice.serve(records);
    }

    // Answers the requests the predicate picks with `hostile`, all others as the records say.
    void replaceAnswers(std::function<bool(const HttpRequest &)> picked, const HttpResponse &hostile)
    {
        practice.setHandler([this, picked = std::move(picked), hostile](const HttpRequest &request) {
            return picked(request) ? hostile : *records.answer(request, practice.baseUrl());
        });
    }

    std::shared_ptr<const FhirPatientContext> createContext()
    {
        const FhirContextEntry patient {u"Patient/p1"_s, u"Patient"_s, u"Patient"_s, u"Erika Mustermann"_s, u"4711"_s};
        return awaitTask(service->createPatientContext(u"bs1"_s, patient, u"dr1"_s), slowTask).context;
    }

    FakeFhirRecords records;
};

bool isGet(const HttpRequest &request, const QString &pathStart)
{
    return request.method == "GET" && request.path().startsWith(basePath + pathStart);
}

TEST_F(AnswerSizeTest, EveryAnswerIsCutOffAtTheLimitWhileItArrives)
{
    std::shared_ptr<const FhirPatientContext> context;
    const QString unclear = u"Bad state: Übertragungsstatus unklar. Bitte vor einem erneuten Versuch in t2med prüfen. Details: "_s;
    const struct {
        const char *name;
        std::function<bool(const HttpRequest &)> picked;
        std::function<void()> operation;
        QString failure;
        // Whether the client stops reading soon after the limit. A POST whose body is sent only
        // once still lets the network layer read on for a varying while; only its text is checked.
        bool stopsSoon = true;
    } cases[] = {
        {"patient search", [](const HttpRequest &r) { return isGet(r, u"/Patient"_s); },
            [this] { awaitTask(service->searchPatientByName({u"Mustermann"_s, {}, {}, {}}), slowTask); }, tooLarge},
        {"practitioner list", [](const HttpRequest &r) { return isGet(r, u"/Practitioner"_s); },
            [this] { awaitTask(service->searchPractitioners(), slowTask); }, tooLarge},
        {"context read-back", [](const HttpRequest &r) { return isGet(r, u"/Encounter/"_s); },
            [this] { createContext(); }, tooLarge},
        // A write whose answer cannot be read may still have been stored.
        {"write-back", [](const HttpRequest &r) { return r.method == "POST" && r.path().endsWith(u"/Observation"_s); },
            [this, &context] {
                awaitTask(service->writeSelection(context, {}, u"observationBefund"_s, u"Befund"_s), slowTask);
            },
            unclear + tooLarge, false},
    };
    for (const bool announced : {true, false}) {
        HttpResponse hostile = HttpResponse::streamedJson(R"({"resourceType":"Bundle","x":")", "\"}", hostileBytes);
        hostile.omitContentLength = !announced;
        for (const auto &c : cases) {
            practice.serve(records);
            context = createContext();
            ASSERT_TRUE(context) << c.name;
            replaceAnswers(c.picked, hostile);
            const qint64 sentBefore = practice.fillerBytesSent();

            EXPECT_EQ(failureText(c.operation), c.failure) << c.name << (announced ? ", announced" : "");

            // What the server could hand over before the client stopped (the limit, and what the
            // network layers of both sides buffer): the client's memory holds no more of it.
            const qint64 sent = practice.fillerBytesSent() - sentBefore;
            if (c.stopsSoon) {
                EXPECT_LT(sent, hostileBytes / 3) << c.name << ": the client read on";
            }
            if (announced) {
                EXPECT_LT(sent, 16 * megabyte) << c.name << ": the announced length alone ends the exchange";
            }
        }
    }
}

// The tests pass smaller limits; the program's are those the practice system's documents need.
TEST_F(FhirServiceTest, TheProgramReadsAnswersAndDocumentsUpToThePracticeSystemsLimits)
{
    FhirContextService program(appData.path(), *secrets, preference.bind());
    const FhirConfig::Limits &limits = program.transport().limits();
    EXPECT_EQ(limits.response, 36'001'109);
    EXPECT_EQ(limits.record, 100 * megabyte);
    EXPECT_EQ(limits.document, 26'214'400) << "25 MiB";
    EXPECT_EQ(limits.recordPages, 50);
    EXPECT_EQ(limits.searchPages, 20);
    QByteArray bytes(26'214'400, ' ');
    bytes.replace(0, 5, "%PDF-");
    EXPECT_TRUE(FhirWriteBack::isAcceptablePdf({u"report.pdf"_s, bytes}, limits.document));
    EXPECT_FALSE(FhirWriteBack::isAcceptablePdf({u"report.pdf"_s, bytes + ' '}, limits.document));
}

} // namespace
} // namespace fhirtest
