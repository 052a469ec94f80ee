// Start-up benchmark: the time from starting a process to the first frame of its main window,
// for Halvix and, side by side in the same invocation, for a bare Qt Widgets program that shows
// one empty window. Both run in turns, several times each, after one warm-up run each; the
// medians and their ratio are printed. It needs an X display:
//
//     xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bin/bench_startup [runs]
//
// Halvix runs as this program started with "--halvix": the host's main window running the
// application library's default entry point, as the halvix program does, on a temporary
// application data folder and preference store.
#include "startup/first_frame.h"

#include "main_window.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int defaultRuns = 15;
constexpr int childTimeoutMs = 30000;

int runHalvix(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(u"Halvix"_s);
    QApplication::setApplicationName(u"Halvix"_s);
    QApplication::setQuitOnLastWindowClosed(false);

    MainWindow window;
    QObject::connect(&window.engine(), &halvix::Engine::firstFrameRendered, &app, &reportFirstFrameAndQuit);
    window.resize(1200, 800);
    window.show();
    if (!window.start())
        return 1;
    return QApplication::exec();
}

struct Program {
    const char *label;
    QString path;
    QStringList arguments;
    std::vector<double> millis;
};

// Starts the program and returns the milliseconds until it reported its first frame; prints what
// the program printed when it reported none.
std::optional<double> timeOneStart(const Program &program, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    const auto started = std::chrono::steady_clock::now().time_since_epoch();
    process.start(program.path, program.arguments);
    if (!process.waitForFinished(childTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    const QByteArray output = process.readAllStandardOutput();
    const qsizetype at = output.indexOf("first-frame ");
    if (at < 0) {
        std::fprintf(stderr, "%s", QByteArray(output + process.readAllStandardError()).constData());
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong frameNs = output.mid(at + 12).trimmed().split('\n').value(0).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    const auto startedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(started).count();
    return double(frameNs - startedNs) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int runBenchmark(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : defaultRuns;
    const QDir bin(QCoreApplication::applicationDirPath());

    // Nothing the children do may touch the user's own data or preferences.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HALVIX_USER_DATA_DIR"_s, home.filePath(u"data"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"share"_s));
    environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));

    std::vector<Program> programs {
        {"bare Qt Widgets window", bin.filePath(u"bench_startup_bare_window"_s), {}, {}},
        {"halvix", QCoreApplication::applicationFilePath(), {u"--halvix"_s}, {}},
    };
    for (int run = -1; run < runs; ++run) {
        for (Program &program : programs) {
            const std::optional<double> millis = timeOneStart(program, environment);
            if (!millis) {
                std::fprintf(stderr, "%s did not report its first frame\n", program.label);
                return 1;
            }
            if (run >= 0) // the first round only warms the caches
                program.millis.push_back(*millis);
        }
    }

    std::printf("Process start to the first frame of the main window, %d runs each:\n", runs);
    for (const Program &program : programs) {
        const auto [least, most] = std::minmax_element(program.millis.begin(), program.millis.end());
        std::printf("  %-24s median %7.1f ms  (min %.1f, max %.1f)\n", program.label, median(program.millis),
                    *least, *most);
    }
    const double ratio = median(programs[1].millis) / median(programs[0].millis);
    std::printf("  ratio halvix / bare      %7.2f  (target at most 1.5)\n", ratio);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--halvix") == 0)
        return runHalvix(argc, argv);
    return runBenchmark(argc, argv);
}
