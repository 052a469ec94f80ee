// A large PDF form from end to end: open and inspect a 50-page form with 500 fields (field tree,
// values and the text of every page), set 100 values and export the filled PDF. Target: under
// 300 ms for the whole road. Run it with an offscreen platform:
//
//     QT_QPA_PLATFORM=offscreen build/bench/bin/bench_pdf_forms
#include "core/pdf/pdf_form_service.h"

#include "support/test_pdf_builder.h"

#include <QCoroTask>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

// Fifty pages of ten fields give the 500 fields of the benchmark.
constexpr int pageCount = 50;
constexpr int fieldsPerPage = 10;
constexpr int changedFields = 100;

// main sets both globals before the benchmarks run; g_engine points at a local of main, so it is
// valid only while main runs.
QString g_formPath;
PdfEngine *g_engine = nullptr;

QByteArray largeForm()
{
    QStringList pages;
    for (int page = 1; page <= pageCount; ++page)
        pages << u"Seite %1 des Antrags auf Kostenübernahme"_s.arg(page);
    testsupport::TestPdfBuilder builder(pages);
    for (int page = 1; page <= pageCount; ++page) {
        // Fields 4 and 9 of each page become checkboxes and the other eight text fields, 100 and
        // 400 in total. The names run from S1_F0 to S50_F9, so none repeats.
        for (int field = 0; field < fieldsPerPage; ++field) {
            const QString name = u"S%1_F%2"_s.arg(page).arg(field);
            if (field % 5 == 4)
                builder.checkbox(name, false, u"Yes"_s, {.page = page, .tooltip = {}, .readOnly = false});
            else
                builder.text(name, u"Wert"_s, 40, false, false, {.page = page, .tooltip = {}, .readOnly = false});
        }
    }
    return builder.build();
}

// The coroutine keeps only a reference to the service, so the caller must hold the service until
// the task has finished; waitFor does so by blocking.
QCoro::Task<QByteArray> openFillExport(PdfFormService &service)
{
    const std::unique_ptr<PdfFormDocument> document = co_await service.openFile(g_formPath);
    PdfFieldChanges values;
    const std::vector<PdfFormFieldData> &fields = document->fields();
    for (int i = 0; i < changedFields; ++i) {
        // Spreads the changes evenly over the list: with 500 fields the index is i * 5, from 0 up
        // to 495. The list must not be empty.
        const PdfFormFieldData &field = fields[size_t(i * int(fields.size()) / changedFields)];
        if (field.kind == PdfFormFieldKind::checkbox)
            values.set(field.index, PdfCheckValue {true});
        else
            values.set(field.index, PdfTextValue {u"Müller %1"_s.arg(i)});
    }
    document->applyValues(values);
    co_return co_await service.exportBytes(*document);
}

void BM_OpenFillExport(benchmark::State &state)
{
    // Built outside the loop, so its construction is not timed.
    PdfFormService service(*g_engine);
    for (auto _ : state) {
        const QByteArray bytes = QCoro::waitFor(openFillExport(service));
        benchmark::DoNotOptimize(bytes.size());
    }
}
// Wall-clock time is what a caller waits, including work done on other threads.
BENCHMARK(BM_OpenFillExport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The difference to BM_OpenFillExport is the cost of filling and exporting.
void BM_OpenOnly(benchmark::State &state)
{
    PdfFormService service(*g_engine);
    for (auto _ : state) {
        const std::unique_ptr<PdfFormDocument> document = QCoro::waitFor(service.openFile(g_formPath));
        benchmark::DoNotOptimize(document->fields().size());
    }
}
BENCHMARK(BM_OpenOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Must exist before the benchmarks, since waitFor spins a Qt event loop.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    g_formPath = QDir(dir.path()).filePath(u"Antrag.pdf"_s);
    testsupport::writeTestFile(g_formPath, largeForm());
    PdfEngine engine;
    g_engine = &engine;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
