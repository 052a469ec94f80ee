// The history view over 100, 10,000 and 100,000 dictations of short, long (several lines) and
// mixed texts: opening it (built, laid out and drawn once), scrolling from the top to the end and
// drawing there, and measuring the rows not shown in idle moments after opening. The list draws its rows itself, so the number of row widgets stays constant
// however long the history is; the counters report it.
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
#include <optional>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// Leaves about 27 entries to a day: 100 entries span 88 hours 20 minutes, 100,000 about ten years.
constexpr auto entrySpacing = std::chrono::minutes(53);

// The underscores are needed because short and long are C++ keywords.
enum class Texts { short_, long_, mixed };

struct History {
    int entries;
    Texts texts;
};

// Benchmarks are registered in this order, three for each row.
constexpr History histories[] = {
    {100, Texts::short_},     {100, Texts::long_},     {100, Texts::mixed},
    {10'000, Texts::short_},  {10'000, Texts::long_},  {10'000, Texts::mixed},
    {100'000, Texts::short_}, {100'000, Texts::long_}, {100'000, Texts::mixed},
};

const char *textsName(Texts texts)
{
    switch (texts) {
    case Texts::short_:
        return "short";
    case Texts::long_:
        return "long";
    case Texts::mixed:
        break;
    }
    return "mixed";
}

// The last digit of the pressure runs from 130 to 139, so only ten different texts exist; i = 27
// gives 137.
QString shortText(int i)
{
    return u"Blutdruck 13%1 zu 85, Puls 72."_s.arg(i % 10);
}

// Five to eight lines in the view's width, two of them broken by the doctor.
QString longText(int i)
{
    // Each arg call fills the lowest marker still open: the first the days, the second the last
    // digit of the pressure. For i = 47 the text says 17 days and 137.
    return u"Patient berichtet über seit %1 Tagen bestehende Kopfschmerzen, frontal betont, ohne Übelkeit. Kein "
           "Fieber, keine Lichtscheu, kein Meningismus.\nBefund: Neurologisch unauffällig, Pupillen isokor, "
           "Lichtreaktion prompt, Blutdruck 13%2 zu 85, Puls 72, rhythmisch. Kopfschmerztagebuch besprochen, "
           "Trinkmenge und Schlaf angesprochen.\nEmpfehlung: Ibuprofen 400 mg bei Bedarf, höchstens drei Tage "
           "in Folge; Wiedervorstellung in zwei Wochen oder früher bei Verschlechterung."_s.arg(i % 30).arg(i % 10);
}

QString text(Texts texts, int i)
{
    switch (texts) {
    case Texts::short_:
        return shortText(i);
    case Texts::long_:
        return longText(i);
    case Texts::mixed:
        break;
    }
    // The test for 7 comes first, so i = 21 is long although 3 divides it too. In every 21 entries
    // 3 are long, 6 have two lines and 12 have one.
    if (i % 7 == 0)
        return longText(i);
    return i % 3 == 0 ? shortText(i) + u"\nKontrolle in einer Woche."_s : shortText(i);
}

// Wall-clock time that the filling moves forward, so that the entries spread over many days.
class SteppedClock final : public Clock {
public:
    std::chrono::system_clock::time_point systemNow() const override { return m_now; }
    // Steady time stays real; only the wall clock is stepped.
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
    bool dictationKeyUnavailable() const override { return false; }
};

class NoDesktop final : public HistoryDesktop {
public:
    void copyToClipboard(const QString &) override {}
    void showAudioInFolder(qint64) override {}
};

// Members are built in this order and destroyed in reverse: the database needs the directory and
// the clock, the store needs the database, and the directory goes last. A view made here works on
// these members, so it must be destroyed before the fixture.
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
        // Each confirmation is answered with no at once, so no dialog can hold up a run.
        auto view = std::make_unique<HistoryView>(
            HistoryView::Services {transcriptions, settings, i18n, dictation, desktop, clock},
            [](QWidget *, const ConfirmQuestion &) { return false; });
        // The width decides where long texts wrap, and so the row heights; a fixed size keeps runs
        // comparable.
        view->resize(1000, 760);
        return view;
    }
};

// Adds the entries oldest first, the last one 53 minutes before now.
void fill(Fixture &fixture, History history)
{
    const auto start = std::chrono::system_clock::now() - history.entries * entrySpacing;
    // One transaction spans all the inserts; without it SQLite would commit each entry by itself,
    // which is far slower for 100,000 of them.
    SqliteTransaction transaction(fixture.database.rawDb());
    for (int i = 0; i < history.entries; ++i) {
        fixture.clock.set(start + i * entrySpacing);
        const QString entry = text(history.texts, i);
        fixture.transcriptions.addTranscription(
            {.text = entry, .provider = u"local-whisper"_s, .rawText = entry, .hasAudio = i % 2 == 0});
    }
    transaction.commit();
    // The views read the same clock, so it has to leave the last entry's time and return to the
    // present.
    fixture.clock.set(std::chrono::system_clock::now());
}

// One history at a time is kept: the largest ones take hundreds of megabytes.
std::unique_ptr<Fixture> g_fixture;
// Tells which history g_fixture holds; empty until the first filling is done.
std::optional<History> g_filled;

// Returns the kept fixture if size and texts both match, else replaces it. The reference is good
// only until a call for another history, so no view may outlive its benchmark.
Fixture &fixtureFor(History history)
{
    if (g_filled && g_filled->entries == history.entries && g_filled->texts == history.texts)
        return *g_fixture;
    // Frees the old history first; the assignment below alone would build the new fixture while
    // the old one still existed.
    g_fixture.reset();
    g_fixture = std::make_unique<Fixture>();
    QCoro::waitFor(g_fixture->database.init());
    QCoro::waitFor(g_fixture->i18n.init());
    QCoro::waitFor(g_fixture->settings.init());
    // Taken after the services are ready, so the printed time covers the filling alone.
    const auto start = std::chrono::steady_clock::now();
    fill(*g_fixture, history);
    g_filled = history;
    std::cout << "History of " << g_fixture->transcriptions.items().size() << " " << textsName(history.texts)
              << " entries filled in " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              << " s\n";
    return *g_fixture;
}

int rowWidgets(const HistoryView &view)
{
    // The search is recursive: widgets nested inside a row's widget would count too.
    return static_cast<int>(view.list()->viewport()->findChildren<QWidget *>().size());
}

void BM_OpenHistoryView(benchmark::State &state, History history)
{
    Fixture &fixture = fixtureFor(history);
    int widgets = 0;
    int allWidgets = 0;
    for (auto _ : state) {
        auto view = fixture.makeView();
        view->show();
        // Grabbing renders the view into a pixmap, which forces the layout and the drawing into
        // the timed part.
        benchmark::DoNotOptimize(view->grab());
        // Counting and destroying the view stay out of the time.
        state.PauseTiming();
        widgets = rowWidgets(*view);
        allWidgets = static_cast<int>(view->findChildren<QWidget *>().size());
        view.reset();
        state.ResumeTiming();
    }
    state.counters["entries"] = double(fixture.transcriptions.items().size());
    state.counters["row_widgets"] = widgets;
    state.counters["widgets_in_view"] = allWidgets;
}

void BM_ScrollToTheEnd(benchmark::State &state, History history)
{
    auto view = fixtureFor(history).makeView();
    view->show();
    // Draws the view once before the loop, so that the first round doesn't pay for the opening.
    view->grab();
    QScrollBar *bar = view->list()->verticalScrollBar();
    for (auto _ : state) {
        // The way back to the top, with its drawing, is not timed; each round starts from the same
        // position.
        state.PauseTiming();
        view->list()->scrollToTop();
        view->list()->viewport()->grab();
        state.ResumeTiming();
        view->list()->scrollToBottom();
        benchmark::DoNotOptimize(view->list()->viewport()->grab());
    }
    // Checked once, after the last round; a failure marks the benchmark as an error.
    if (bar->value() != bar->maximum())
        state.SkipWithError("the list did not reach its end");
    state.counters["row_widgets"] = rowWidgets(*view);
    state.counters["scroll_height_px"] = bar->maximum();
    state.counters["single_step_px"] = bar->singleStep();
}

// After opening, the rows not shown are measured while the program is idle: the time until all
// of them are, with the events of the idle moments between.
void BM_MeasureAllRowsWhileIdle(benchmark::State &state, History history)
{
    // The time includes building the view and its first drawing, not just the idle measuring.
    Fixture &fixture = fixtureFor(history);
    for (auto _ : state) {
        auto view = fixture.makeView();
        view->show();
        view->grab();
        // processEvents returns when nothing is pending, so this loop polls without sleeping and
        // ends only once the list reports every row measured.
        while (!view->list()->allRowsMeasured())
            QCoreApplication::processEvents();
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
}

// The measurements of one history run one after the other, so that it is filled once.
void registerBenchmarks()
{
    // Yields names such as OpenHistoryView/10000/long. Keeping the three registrations together
    // matters: grouped by benchmark instead, each history would be filled three times.
    for (const History history : histories) {
        const std::string name = std::to_string(history.entries) + "/" + textsName(history.texts);
        // Fixed counts replace the library's own choice, which repeats a benchmark until it has
        // run long enough.
        const int iterations = history.entries >= 100'000 ? 5 : 20;
        benchmark::RegisterBenchmark(("OpenHistoryView/" + name).c_str(), BM_OpenHistoryView, history)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterations);
        benchmark::RegisterBenchmark(("ScrollToTheEnd/" + name).c_str(), BM_ScrollToTheEnd, history)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(iterations);
        benchmark::RegisterBenchmark(("MeasureAllRowsWhileIdle/" + name).c_str(), BM_MeasureAllRowsWhileIdle, history)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Must precede QApplication, which picks its platform plugin when constructed. A value already
    // set is kept, so the benchmark can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    registerBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // As a global the fixture would otherwise outlive app, and its Qt objects would be destroyed
    // after the application.
    g_fixture.reset();
    return 0;
}
