#pragma once

// Timing helpers the latency benchmarks share: summary figures over many samples and a wait
// that keeps the event loop running.
#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <vector>

struct LatencyFigures {
    double median = 0;
    double p95 = 0;
};

inline LatencyFigures latencyFigures(std::vector<double> samples)
{
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 95 / 100)]};
}

inline double millisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct LatencySeries {
    const char *label;
    const std::vector<double> &samples;
};

// The report: the number of presses, then "<label>: median <m> ms, p95 <p> ms" per series.
inline void printReport(int presses, std::initializer_list<LatencySeries> series)
{
    QTextStream out(stdout);
    out << "presses " << presses << "\n";
    for (const LatencySeries &each : series) {
        const LatencyFigures figures = latencyFigures(each.samples);
        out << each.label << ": median " << figures.median << " ms, p95 " << figures.p95 << " ms\n";
    }
    out.flush();
}

// The number of presses from the first argument (at least 20), else the default.
inline int pressesFromArguments(int argc, char *argv[], int defaultPresses)
{
    return argc > 1 ? std::max(20, std::atoi(argv[1])) : defaultPresses;
}

// Handles events until the condition holds; each event that arrives wakes it.
inline void waitUntil(const std::function<bool()> &condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
