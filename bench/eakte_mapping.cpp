// Mapping a patient record of 2,000 Compositions with 5,000 DocumentReferences to record entries:
// from the parsed resources alone, and from the Bundle's bytes (parsing included). Each
// Composition has three sections of narrative and names two or three documents, by reference
// and by mention in its markup; 500 documents are named by none and become entries of their own.
#include "core/practice/record/fhir_eakte_mapping.h"

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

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
        const Json bundle = Json::parse(bytes);
        FhirEAkteMapping::Resources resources;
        resources.addBundleEntries(bundle.at("entry"));
        entries = resources.entries(baseUrl);
        benchmark::DoNotOptimize(entries);
    }
    state.counters["bundleBytes"] = double(bytes.size());
    reportEntries(state, entries);
}

} // namespace

BENCHMARK(mapParsedRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(parseAndMapRecord)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
