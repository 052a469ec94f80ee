#pragma once

// Timing helpers the latency benchmarks share: summary figures over many samples and a wait
// that keeps the event loop running.
#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <functional>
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

// One line of the report: "<label>: median <m> ms, p95 <p> ms".
inline void printFigures(QTextStream &out, const char *label, const std::vector<double> &samples)
{
    const LatencyFigures figures = latencyFigures(samples);
    out << label << ": median " << figures.median << " ms, p95 " << figures.p95 << " ms\n";
}

// Handles events until the condition holds; each event that arrives wakes it.
inline void waitUntil(const std::function<bool()> &condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
