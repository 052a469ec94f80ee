// Mapping a patient record of 2,000 Compositions with 5,000 DocumentReferences to record entries:
// from the parsed resources alone, and from the Bundle's bytes (parsing included), both on the
// calling thread; then as the record loader reads a page, the bytes handed to a worker and the
// entries handed back while the GUI thread runs its event loop. Each Composition has three
// sections of narrative and names two or three documents, by reference and by mention in its
// markup; 500 documents are named by none and become entries of their own.
//
// parseAndMapRecord is what the GUI thread spent on a load while it parsed and mapped the record
// itself; for loadOffTheGuiThread the CPU column is the GUI thread's time during a whole load (the
// work runs on the worker), and guiStallDuringLoad's guiStallMs the longest time its event loop
// went without turning.
#include "core/practice/record/fhir_eakte_loader.h"
#include "core/practice/record/fhir_eakte_mapping.h"
#include "foundation/json_text.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using Json = FhirEAkteMapping::Json;

namespace {

constexpr int compositionCount = 2'000;
constexpr int documentCount = 5'000;
constexpr int namedDocuments = 4'500;

const QString baseUrl = u"https://praxis.local:8443/aps/fhir/api/r4"_s;

std::string documentId(int n)
{
    return "dok-" + std::to_string(n);
}

Json composition(int n, int &nextDocument)
{
    Json references = Json::array();
    const int named = n % 4 == 0 ? 3 : 2;
    std::string mention;
    for (int i = 0; i < named && nextDocument < namedDocuments; ++i, ++nextDocument) {
        if (i == 0)
            mention = "<a href=\"DocumentReference/" + documentId(nextDocument) + "\">Anhang</a>";
        else
            references.push_back({{"item", {{"reference", "DocumentReference/" + documentId(nextDocument)}}}});
    }
    Json sections = Json::array();
    for (int s = 0; s < 3; ++s) {
        sections.push_back({
            {"title",
                s == 0       ? "Anamnese"
                    : s == 1 ? "Befund"
                             : "Therapie"},
            {"text",
                {{"status", "generated"},
                    {"div",
                        "<div xmlns=\"http://www.w3.org/1999/xhtml\"><p>Patient berichtet &uuml;ber Schmerzen im "
                        "Knie seit drei Wochen.</p><ul><li>R&ouml;ntgen unauff&auml;llig</li><li>MRT "
                        "geplant</li></ul>"
                            + (s == 1 ? mention : std::string()) + "</div>"}}},
            {"entry", s == 2 ? references : Json::array()},
        });
    }
    return {
        {"resourceType", "Composition"},
        {"id", "komp-" + std::to_string(n)},
        {"status", "final"},
        {"type",
            {{"coding", Json::array({{{"system", "http://loinc.org"}, {"code", "11503-0"}}})}, {"text", "Arztbrief"}}},
        {"subject", {{"reference", "Patient/p1"}}},
        {"date", "2024-03-05T10:15:00+01:00"},
        {"author",
            Json::array({{{"reference", "Practitioner/arzt-" + std::to_string(n % 7)}, {"display", "Dr. Meyer"}}})},
        {"title", "Konsultation " + std::to_string(n)},
        {"section", sections},
    };
}

Json documentReference(int n)
{
    return {
        {"resourceType", "DocumentReference"},
        {"id", documentId(n)},
        {"status", "current"},
        {"type", {{"text", "Befundbericht"}}},
        {"date", "2024-03-05"},
        {"description", "Befund " + std::to_string(n)},
        {"content",
            Json::array(
                {{{"attachment", {{"contentType", "application/pdf"}, {"url", "Binary/" + std::to_string(n)}}}}})},
    };
}

Json bundleEntries()
{
    Json entries = Json::array();
    int nextDocument = 0;
    for (int n = 0; n < compositionCount; ++n)
        entries.push_back({{"resource", composition(n, nextDocument)}});
    for (int n = 0; n < documentCount; ++n)
        entries.push_back({{"resource", documentReference(n)}});
    return entries;
}

void reportEntries(benchmark::State &state, const QList<EAkteEntry> &entries)
{
    qsizetype documents = 0;
    for (const EAkteEntry &entry : entries)
        documents += entry.documents().size();
    state.counters["entries"] = double(entries.size());
    state.counters["documents"] = double(documents);
}

void mapParsedRecord(benchmark::State &state)
{
    FhirEAkteMapping::Resources resources;
    resources.addBundleEntries(bundleEntries());
    QList<EAkteEntry> entries;
    for (auto _ : state) {
        entries = resources.entries(baseUrl);
        benchmark::DoNotOptimize(entries);
    }
    reportEntries(state, entries);
}

void parseAndMapRecord(benchmark::State &state)
{
    const std::string bytes
        = Json {{"resourceType", "Bundle"}, {"type", "collection"}, {"entry", bundleEntries()}}.dump();
    QList<EAkteEntry> entries;
    for (auto _ : state) {
        Json bundle = JsonText::parse(QByteArray::fromStdString(bytes));
        FhirEAkteMapping::Resources resources;
        resources.addBundleEntries(std::move(bundle.at("entry")));
        entries = resources.entries(baseUrl);
        benchmark::DoNotOptimize(entries);
    }
    state.counters["bundleBytes"] = double(bytes.size());
    reportEntries(state, entries);
}

QCoro::Task<QList<EAkteEntry>> readRecord(QByteArray bytes)
{
    FhirEAkteRecordReader reader;
    co_await reader.addPage(std::move(bytes));
    co_return co_await reader.entries(baseUrl);
}

// The longest time between two turns of the event loop while it waits, measured by a timer that
// asks to run every millisecond.
class StallMeter final {
public:
    StallMeter()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(1);
        QObject::connect(&m_tick, &QTimer::timeout, &m_tick, [this] { m_longest = std::max(m_longest, m_since.restart()); });
        m_since.start();
        m_tick.start();
    }

    qint64 longestMs() const { return std::max(m_longest, m_since.elapsed()); }

private:
    QTimer m_tick;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

QList<EAkteEntry> awaitOnEventLoop(QCoro::Task<QList<EAkteEntry>> task)
{
    QEventLoop loop;
    QList<EAkteEntry> entries;
    auto finish = [&](QCoro::Task<QList<EAkteEntry>> reading) -> QCoro::Task<> {
        entries = co_await std::move(reading);
        loop.quit();
    };
    QCoro::Task<> finishing = finish(std::move(task));
    loop.exec();
    return entries;
}

QByteArray bundleBytes()
{
    return QByteArray::fromStdString(
        Json {{"resourceType", "Bundle"}, {"type", "collection"}, {"entry", bundleEntries()}}.dump());
}

void loadOffTheGuiThread(benchmark::State &state)
{
    const QByteArray bytes = bundleBytes();
    QList<EAkteEntry> entries;
    for (auto _ : state)
        entries = awaitOnEventLoop(readRecord(bytes));
    reportEntries(state, entries);
}

// The same load with a timer that asks the event loop to turn every millisecond; the timer's
// own turns cost the GUI thread time, so its CPU column is not the load's.
void guiStallDuringLoad(benchmark::State &state)
{
    const QByteArray bytes = bundleBytes();
    qint64 longestStall = 0;
    for (auto _ : state) {
        const StallMeter stalls;
        benchmark::DoNotOptimize(awaitOnEventLoop(readRecord(bytes)));
        longestStall = std::max(longestStall, stalls.longestMs());
    }
    state.counters["guiStallMs"] = double(longestStall);
}

} // namespace

BENCHMARK(mapParsedRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(parseAndMapRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(loadOffTheGuiThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(guiStallDuringLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
