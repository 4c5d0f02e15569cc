// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Keeps each benchmark's time per iteration while Google Benchmark prints
// its table, so a program can print ratios against a baseline measured in
// the same run. With --benchmark_repetitions the median stands for the
// benchmark.

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

struct Timing {
    double real_seconds = 0.0; // per iteration
    double cpu_seconds = 0.0;  // per iteration; steadier on a busy machine
};

class TimingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && !from_median.count(name))) {
                const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
                times[name] = Timing{run.GetAdjustedRealTime() / unit, run.GetAdjustedCPUTime() / unit};
            }
            if (median) from_median.insert(name);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Null until the benchmark has run (it may have been filtered out).
    const Timing* find(const std::string& name) const
    {
        auto it = times.find(name);
        return it == times.end() ? nullptr : &it->second;
    }

    // Both benchmarks ran and the baseline took measurable time.
    bool has_pair(const std::string& measured, const std::string& baseline) const
    {
        const Timing* b = find(baseline);
        return find(measured) && b && b->real_seconds > 0.0 && b->cpu_seconds > 0.0;
    }

private:
    std::map<std::string, Timing> times;
    std::set<std::string> from_median;
};

// A benchmark program's whole main: runs the benchmarks the command line
// picks, then `report` with their times.
inline int run_benchmarks(int argc, char** argv, void (*report)(const TimingReporter&))
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    report(reporter);
    benchmark::Shutdown();
    return 0;
}
