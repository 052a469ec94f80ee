// Start-up benchmark: the time from starting a process to the first frame of its main window,
// for the halvix program and, side by side in the same invocation, for a bare Qt Widgets program
// that shows one empty window. All run in turns, several times each, after one warm-up run each;
// the medians and their ratios are printed. It needs an X display:
//
//     xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bin/bench_startup [runs]
//         [--audio-files N] [--dictionary-words N]
//
// With --audio-files or --dictionary-words, halvix also starts on a data folder that holds that
// many stored audio files and dictionary words (in the preference and, after the warm-up run,
// in the database table), and its time is compared with the start on an empty data folder.
//
// The bare window also runs a second time showing one line of text, for which Qt has to set up
// its fonts (fontconfig, FreeType, HarfBuzz) as every program that shows text does; the ratio
// against it tells how much of the difference is showing text at all.
//
// Each program tells its first frame by a line on its error output, which halvix prints as its
// diagnostics; the time counts until that line arrives. Every program runs on temporary
// per-user folders of its own, with a private runtime folder and session bus.
//
// Then the memory of halvix at its sign-in page and of the bare window, each left running for
// 12 seconds after its first frame (--memory-after), is read from /proc/<pid>/smaps_rollup in
// --memory-runs runs each (default 3; 0 skips it): the resident size, the part of it that maps
// files (libraries, fonts) and the proportional size, which shares a mapping among the
// processes that use it.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int defaultRuns = 15;
constexpr int defaultMemoryRuns = 3;
constexpr int defaultMemoryAfterSeconds = 12;
constexpr std::chrono::seconds childTimeout(60);
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

struct Program {
    const char *label;
    QString path;
    QStringList arguments;
    QByteArray firstFrameLine;
    QProcessEnvironment environment;
    std::vector<double> millis;
};

int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Starts the program and returns the milliseconds until it reported its first frame, after
// running `atFirstFrame` with its process while it still runs; prints what the program printed
// when it reported none before it ended or the time ran out.
std::optional<double> timeOneStart(const Program &program, const std::function<void(QProcess &)> &atFirstFrame = {})
{
    QProcess process;
    process.setProcessEnvironment(program.environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + childTimeout;
    process.start(program.path, program.arguments);
    QByteArray output;
    std::optional<double> millis;
    while (!millis && process.state() != QProcess::NotRunning && remainingMs(deadline) > 0) {
        if (!process.waitForReadyRead(remainingMs(deadline)))
            continue;
        output += process.readAll();
        if (output.contains(program.firstFrameLine))
            millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    }
    if (millis && atFirstFrame)
        atFirstFrame(process);
    process.kill();
    process.waitForFinished();
    if (!millis)
        std::fprintf(stderr, "%s did not report its first frame:\n%s\n", program.label,
                     QByteArray(output + process.readAll()).constData());
    return millis;
}

// Memory of a running process in megabytes, from /proc/<pid>/smaps_rollup.
struct Memory {
    double resident = 0;
    double residentFiles = 0; // resident pages that map files: libraries, fonts, locale data
    double proportional = 0;
};

std::optional<Memory> readMemory(qint64 pid)
{
    QFile rollup(u"/proc/%1/smaps_rollup"_s.arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return std::nullopt;
    double rss = 0;
    double anonymous = 0;
    double pss = 0;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        const double megabytes = fields[1].toDouble() / 1024;
        if (fields[0] == "Rss:")
            rss = megabytes;
        else if (fields[0] == "Anonymous:")
            anonymous = megabytes;
        else if (fields[0] == "Pss:")
            pss = megabytes;
    }
    return Memory {rss, rss - anonymous, pss};
}

// The program's memory once it has run for `after` past its first frame.
std::optional<Memory> measureMemory(const Program &program, std::chrono::seconds after)
{
    std::optional<Memory> memory;
    const std::optional<double> started = timeOneStart(program, [&](QProcess &process) {
        // Its output is read on, so that the program never waits for a full pipe.
        const auto until = std::chrono::steady_clock::now() + after;
        while (remainingMs(until) > 0 && process.state() == QProcess::Running) {
            process.waitForReadyRead(remainingMs(until));
            process.readAll();
        }
        memory = readMemory(process.processId());
    });
    return started ? memory : std::nullopt;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A private session bus for the runs, so that no program reaches the desktop's own services and
// every run finds the same bus. Ended with the object.
class SessionBus final {
public:
    ~SessionBus()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    // The bus address, or none when no bus daemon could be started.
    std::optional<QString> start()
    {
        m_daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address"_s});
        if (!m_daemon.waitForStarted())
            return std::nullopt;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
        }
        const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return address.isEmpty() ? std::nullopt : std::optional<QString>(address);
    }

private:
    QProcess m_daemon;
};

// An environment whose per-user folders all lie in a new folder of `root`.
QProcessEnvironment privateEnvironment(const QProcessEnvironment &base, const QDir &root, const QString &name)
{
    const QDir home(root.filePath(name));
    for (const QString &folder : {u"data"_s, u"config"_s, u"share"_s, u"cache"_s, u"runtime"_s})
        home.mkpath(folder);
    QFile::setPermissions(home.filePath(u"runtime"_s), ownerOnly | QFileDevice::ExeOwner);
    QProcessEnvironment environment = base;
    environment.insert(u"HALVIX_USER_DATA_DIR"_s, home.filePath(u"data"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"share"_s));
    environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
    environment.insert(u"XDG_RUNTIME_DIR"_s, home.filePath(u"runtime"_s));
    return environment;
}

bool writeOwnerOnly(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.setPermissions(ownerOnly);
}

// Fills a data folder as a long-used installation has it: stored audio files written now (so
// the retention keeps them) and a dictionary in the preference, which the first start copies
// into the empty database table.
bool prepareGrownData(const QProcessEnvironment &environment, int audioFiles, int dictionaryWords)
{
    const QDir audio(QDir(environment.value(u"HALVIX_USER_DATA_DIR"_s)).filePath(u"audio"_s));
    const QByteArray wav = QByteArray("RIFF") + QByteArray(40, '\0');
    for (int id = 1; id <= audioFiles; ++id) {
        if (!writeOwnerOnly(audio.filePath(u"transcription_%1.wav"_s.arg(id)), wav))
            return false;
    }
    QJsonArray words;
    for (int i = 0; i < dictionaryWords; ++i)
        words.append(u"Fachwort%1"_s.arg(i));
    const QString preferences = QDir(environment.value(u"XDG_CONFIG_HOME"_s)).filePath(u"Halvix/Halvix.json"_s);
    return writeOwnerOnly(preferences, QJsonDocument(QJsonObject {{u"customDictionary"_s, words}}).toJson());
}

void printProgram(const Program &program)
{
    const auto [least, most] = std::minmax_element(program.millis.begin(), program.millis.end());
    std::printf("  %-34s median %7.1f ms  (min %.1f, max %.1f)\n", program.label, median(program.millis), *least,
                *most);
}

// The ratio of the medians, and of the fastest runs, which a busy machine disturbs least.
void printRatio(const char *label, const Program &measured, const Program &against, const char *target)
{
    const double fastest = *std::min_element(measured.millis.begin(), measured.millis.end())
        / *std::min_element(against.millis.begin(), against.millis.end());
    std::printf("  ratio %-28s %7.2f  (fastest runs %.2f; %s)\n", label, median(measured.millis) / median(against.millis),
                fastest, target);
}

struct MemoryFigures {
    std::vector<double> resident, residentFiles, proportional;

    void add(const Memory &memory)
    {
        resident.push_back(memory.resident);
        residentFiles.push_back(memory.residentFiles);
        proportional.push_back(memory.proportional);
    }
};

void printMemory(const char *label, const MemoryFigures &figures)
{
    std::printf("  %-34s resident %6.1f MB (files %5.1f MB), proportional %6.1f MB\n", label,
                median(figures.resident), median(figures.residentFiles), median(figures.proportional));
}

void printMemoryRatio(const char *label, const MemoryFigures &measured, const MemoryFigures &against, const char *target)
{
    std::printf("  ratio %-28s %7.2f  (proportional %.2f; %s)\n", label, median(measured.resident) / median(against.resident),
                median(measured.proportional) / median(against.proportional), target);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument(u"runs"_s, u"Timed runs of each program (default 15)."_s);
    const QCommandLineOption audioOption(u"audio-files"_s, u"Stored audio files of the grown data folder."_s, u"count"_s, u"0"_s);
    const QCommandLineOption wordsOption(u"dictionary-words"_s, u"Dictionary words of the grown data folder."_s, u"count"_s, u"0"_s);
    const QCommandLineOption memoryRunsOption(u"memory-runs"_s, u"Runs of each program for its memory (default 3)."_s, u"count"_s,
                                              QString::number(defaultMemoryRuns));
    const QCommandLineOption memoryAfterOption(u"memory-after"_s, u"Seconds after the first frame the memory is read (default 12)."_s,
                                               u"seconds"_s, QString::number(defaultMemoryAfterSeconds));
    parser.addOptions({audioOption, wordsOption, memoryRunsOption, memoryAfterOption});
    parser.process(app);
    const int runs = std::max(1, parser.positionalArguments().value(0, QString::number(defaultRuns)).toInt());
    const int audioFiles = std::max(0, parser.value(audioOption).toInt());
    const int dictionaryWords = std::max(0, parser.value(wordsOption).toInt());
    const int memoryRuns = std::max(0, parser.value(memoryRunsOption).toInt());
    const std::chrono::seconds memoryAfter(std::max(0, parser.value(memoryAfterOption).toInt()));
    const QDir bin(QCoreApplication::applicationDirPath());

    // Nothing the programs do may touch the user's own data, preferences or session.
    QTemporaryDir root;
    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.insert(u"QT_LOGGING_RULES"_s, u"default.debug=true"_s);
    base.insert(u"QT_FORCE_STDERR_LOGGING"_s, u"1"_s);
    SessionBus bus;
    if (const std::optional<QString> address = bus.start())
        base.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, *address);
    else
        std::fprintf(stderr, "no private session bus (dbus-daemon did not start); the runs have none\n");
    const QDir rootDir(root.path());

    const QString barePath = bin.filePath(u"bench_startup_bare_window"_s);
    std::vector<Program> programs {
        {"bare Qt Widgets window", barePath, {}, "first frame of the window", privateEnvironment(base, rootDir, u"bare"_s), {}},
        {"bare window with a line of text", barePath, {u"--text"_s}, "first frame of the window",
         privateEnvironment(base, rootDir, u"bare-text"_s), {}},
        {"halvix, empty data folder", bin.filePath(u"halvix"_s), {}, "Halvix: first frame of the main window",
         privateEnvironment(base, rootDir, u"empty"_s), {}},
    };
    constexpr size_t bareIndex = 0;
    constexpr size_t bareTextIndex = 1;
    constexpr size_t halvixIndex = 2;
    const bool grown = audioFiles > 0 || dictionaryWords > 0;
    if (grown) {
        Program grownProgram = programs[halvixIndex];
        grownProgram.label = "halvix, grown data folder";
        grownProgram.environment = privateEnvironment(base, rootDir, u"grown"_s);
        if (!prepareGrownData(grownProgram.environment, audioFiles, dictionaryWords)) {
            std::fprintf(stderr, "the grown data folder could not be prepared in %s\n", qPrintable(root.path()));
            return 1;
        }
        programs.push_back(grownProgram);
    }

    for (int run = -1; run < runs; ++run) {
        for (Program &program : programs) {
            const std::optional<double> millis = timeOneStart(program);
            if (!millis)
                return 1;
            if (run >= 0) // the first round only warms the caches (and fills the grown table)
                program.millis.push_back(*millis);
        }
    }

    std::printf("Process start to the first frame of the main window, %d runs each:\n", runs);
    for (const Program &program : programs)
        printProgram(program);
    printRatio("halvix / bare", programs[halvixIndex], programs[bareIndex], "target at most 1.3");
    printRatio("halvix / bare with text", programs[halvixIndex], programs[bareTextIndex], "for comparison");
    if (grown)
        printRatio("grown / empty data folder", programs[halvixIndex + 1], programs[halvixIndex],
                   qPrintable(u"target at most 1.1; %1 audio files, %2 words"_s.arg(audioFiles).arg(dictionaryWords)));
    if (memoryRuns == 0)
        return 0;

    // In turns as well, so that a change of the machine's load touches both alike.
    std::vector<MemoryFigures> memory(halvixIndex + 1);
    for (int run = 0; run < memoryRuns; ++run) {
        for (size_t index = 0; index < memory.size(); ++index) {
            const std::optional<Memory> measured = measureMemory(programs[index], memoryAfter);
            if (!measured) {
                std::fprintf(stderr, "the memory of %s could not be read\n", programs[index].label);
                return 1;
            }
            memory[index].add(*measured);
        }
    }
    std::printf("Memory %lld s after the first frame (halvix at its sign-in page), median of %d runs each:\n",
                static_cast<long long>(memoryAfter.count()), memoryRuns);
    for (size_t index = 0; index < memory.size(); ++index)
        printMemory(programs[index].label, memory[index]);
    printMemoryRatio("halvix / bare, resident", memory[halvixIndex], memory[bareIndex], "target at most 1.5");
    printMemoryRatio("halvix / bare with text", memory[halvixIndex], memory[bareTextIndex], "for comparison");
    return 0;
}
