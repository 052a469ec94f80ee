// Start-up benchmark: the time from starting a process to the first frame of its main window,
// for the halvix program and, side by side in the same invocation, for a bare Qt Widgets program
// that shows one empty window. Both run in turns, several times each, after one warm-up run
// each; the medians and their ratio are printed. It needs an X display:
//
//     xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bin/bench_startup [runs]
//
// Each program tells its first frame by a line on its error output, which halvix prints as its
// diagnostics; the time counts until that line arrives. The programs run on a temporary
// application data folder and preference store.
#include <QCoreApplication>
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
constexpr std::chrono::seconds childTimeout(30);

struct Program {
    const char *label;
    QString path;
    QByteArray firstFrameLine;
    std::vector<double> millis;
};

// Starts the program and returns the milliseconds until it reported its first frame; prints what
// the program printed when it reported none.
std::optional<double> timeOneStart(const Program &program, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const auto started = std::chrono::steady_clock::now();
    process.start(program.path, {});
    QByteArray output;
    std::optional<double> millis;
    while (!millis && std::chrono::steady_clock::now() - started < childTimeout && process.waitForReadyRead(1000)) {
        output += process.readAll();
        if (output.contains(program.firstFrameLine))
            millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    }
    process.kill();
    process.waitForFinished();
    if (!millis)
        std::fprintf(stderr, "%s did not report its first frame:\n%s\n", program.label,
                     QByteArray(output + process.readAll()).constData());
    return millis;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : defaultRuns;
    const QDir bin(QCoreApplication::applicationDirPath());

    // Nothing the programs do may touch the user's own data or preferences.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HALVIX_USER_DATA_DIR"_s, home.filePath(u"data"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"share"_s));
    environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
    environment.insert(u"QT_LOGGING_RULES"_s, u"default.debug=true"_s);
    environment.insert(u"QT_FORCE_STDERR_LOGGING"_s, u"1"_s);

    std::vector<Program> programs {
        {"bare Qt Widgets window", bin.filePath(u"bench_startup_bare_window"_s), "first frame of the window", {}},
        {"halvix", bin.filePath(u"halvix"_s), "Halvix: first frame of the main window", {}},
    };
    for (int run = -1; run < runs; ++run) {
        for (Program &program : programs) {
            const std::optional<double> millis = timeOneStart(program, environment);
            if (!millis)
                return 1;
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
