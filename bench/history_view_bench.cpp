// The history view over 10,000 dictations: opening it (built, laid out and drawn once) and
// scrolling from the top to the end and drawing there. The list draws its rows itself, so the
// number of row widgets stays constant however long the history is; the counters report it.
#include "core/history/transcription_store.h"
#include "core/platform/database_service.h"
#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "foundation/app_paths.h"
#include "foundation/clock.h"
#include "foundation/sqlite_database.h"
#include "ui/dictation/dictation_control.h"
#include "ui/history/history_view.h"

#include <QApplication>
#include <QCoroTask>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int entryCount = 10'000;
constexpr auto entrySpacing = std::chrono::minutes(53);

// Wall-clock time that the filling moves forward, so that the entries spread over many days.
class SteppedClock final : public Clock {
public:
    std::chrono::system_clock::time_point systemNow() const override { return m_now; }
    std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
    void set(std::chrono::system_clock::time_point now) { m_now = now; }

private:
    std::chrono::system_clock::time_point m_now = std::chrono::system_clock::now();
};

class IdleDictation final : public DictationControl {
public:
    bool isRecording() const override { return false; }
    bool isProcessing() const override { return false; }
    qint64 elapsedMs() const override { return 0; }
    void toggleRecording() override {}
    void cancelRecording() override {}
};

class NoDesktop final : public HistoryDesktop {
public:
    void copyToClipboard(const QString &) override {}
    void showAudioInFolder(qint64) override {}
};

struct Fixture {
    QTemporaryDir dir;
    SteppedClock clock;
    DatabaseService database {dir.path(), clock};
    TranscriptionStore transcriptions {database};
    I18nService i18n {AppPaths::assetsDir()};
    SettingsStore settings {dir.filePath(u"Halvix.json"_s)};
    IdleDictation dictation;
    NoDesktop desktop;

    std::unique_ptr<HistoryView> makeView()
    {
        auto view = std::make_unique<HistoryView>(
            HistoryView::Services {transcriptions, settings, i18n, dictation, desktop, clock},
            [](QWidget *) { return false; });
        view->resize(1000, 760);
        return view;
    }
};

Fixture *g_fixture = nullptr;

void fill(Fixture &fixture)
{
    const auto start = std::chrono::system_clock::now() - entryCount * entrySpacing;
    SqliteTransaction transaction(fixture.database.rawDb());
    for (int i = 0; i < entryCount; ++i) {
        fixture.clock.set(start + i * entrySpacing);
        const QString text = i % 7 == 0
            ? u"Patient berichtet über seit %1 Tagen bestehende Kopfschmerzen, frontal betont, ohne Übelkeit. Kein "
              "Fieber. Neurologisch unauffällig. Empfehlung: Ibuprofen 400 mg bei Bedarf."_s.arg(i % 30)
            : u"Blutdruck 13%1 zu 85, Puls 72."_s.arg(i % 10);
        fixture.transcriptions.addTranscription(
            {.text = text, .provider = u"local-whisper"_s, .rawText = text, .hasAudio = i % 2 == 0});
    }
    transaction.commit();
    fixture.clock.set(std::chrono::system_clock::now());
}

int rowWidgets(const HistoryView &view)
{
    return static_cast<int>(view.list()->viewport()->findChildren<QWidget *>().size());
}

void BM_OpenHistoryView(benchmark::State &state)
{
    int widgets = 0;
    int allWidgets = 0;
    for (auto _ : state) {
        auto view = g_fixture->makeView();
        view->show();
        benchmark::DoNotOptimize(view->grab());
        state.PauseTiming();
        widgets = rowWidgets(*view);
        allWidgets = static_cast<int>(view->findChildren<QWidget *>().size());
        view.reset();
        state.ResumeTiming();
    }
    state.counters["entries"] = double(g_fixture->transcriptions.items().size());
    state.counters["row_widgets"] = widgets;
    state.counters["widgets_in_view"] = allWidgets;
}
BENCHMARK(BM_OpenHistoryView)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ScrollToTheEnd(benchmark::State &state)
{
    auto view = g_fixture->makeView();
    view->show();
    view->grab();
    QScrollBar *bar = view->list()->verticalScrollBar();
    for (auto _ : state) {
        state.PauseTiming();
        view->list()->scrollToTop();
        view->list()->viewport()->grab();
        state.ResumeTiming();
        view->list()->scrollToBottom();
        benchmark::DoNotOptimize(view->list()->viewport()->grab());
    }
    if (bar->value() != bar->maximum())
        state.SkipWithError("the list did not reach its end");
    state.counters["row_widgets"] = rowWidgets(*view);
    state.counters["scroll_height_px"] = bar->maximum();
}
BENCHMARK(BM_ScrollToTheEnd)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture fixture;
    QCoro::waitFor(fixture.database.init());
    QCoro::waitFor(fixture.i18n.init());
    QCoro::waitFor(fixture.settings.init());
    const auto start = std::chrono::steady_clock::now();
    fill(fixture);
    std::cout << "History of " << fixture.transcriptions.items().size() << " entries filled in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s\n";
    g_fixture = &fixture;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
