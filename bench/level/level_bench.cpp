// SPDX-License-Identifier: GPL-3.0-or-later
// Per-frame cost of Crystal::update and Path::update, each against a plain
// pass over the same number of floats measured in the same run; the ratios
// are printed at the end.
#include "level/Crystal.h"
#include "level/Path.h"

#include "support/Timings.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

void BM_CrystalUpdate(benchmark::State& state)
{
    auto crystal = std::make_unique<Crystal>();
    crystal->harmonics = {{440.0f, 1023}};
    crystal->init();
    std::vector<float> magnitudes(Crystal::in_bins), out(Crystal::out_bins, 0.0f);
    for (unsigned i = 0; i < Crystal::in_bins; ++i) magnitudes[i] = (i % 7) * 0.1f;
    for (auto _ : state) {
        crystal->update(magnitudes.data(), out.data(), 0.016f);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(out.data());
}
BENCHMARK(BM_CrystalUpdate);

// The same floats as a crystal update touches: two input arrays read, one
// output array read and one read and written, with nothing else done.
void BM_CrystalPlainPass(benchmark::State& state)
{
    std::vector<float> filter(Crystal::in_bins, 0.5f), magnitudes(Crystal::in_bins, 0.25f);
    std::vector<float> out_filter(Crystal::out_bins, 0.5f), out(Crystal::out_bins, 0.0f);
    for (auto _ : state) {
        float sum = 0.0f;
        for (unsigned i = 0; i < Crystal::in_bins; ++i) sum += filter[i] * magnitudes[i];
        for (unsigned i = 0; i < Crystal::out_bins; ++i) out[i] += out_filter[i];
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CrystalPlainPass);

// The demo level's longest path: 50 samples, energised.
void BM_PathUpdate(benchmark::State& state)
{
    Path path;
    path.nodes = {{0, 0}, {2, 3}, {4, -3}, {10, 0}};
    path.reset();
    for (int i = 0; i < 200; ++i) path.update(0.016f, 1.0f);
    for (auto _ : state) {
        path.update(0.016f, 1.0f);
        benchmark::ClobberMemory();
    }
    state.counters["samples"] = static_cast<double>(path.values.size());
}
BENCHMARK(BM_PathUpdate);

// The same path four times over, updated together as the play screen
// updates its paths; the time per iteration is for all four.
constexpr int paths_together = 4;

void BM_PathsUpdateTogether(benchmark::State& state)
{
    Path path;
    path.nodes = {{0, 0}, {2, 3}, {4, -3}, {10, 0}};
    path.reset();
    for (int i = 0; i < 200; ++i) path.update(0.016f, 1.0f);
    std::vector<Path> paths(paths_together, path);
    const std::vector<float> inputs(paths_together, 1.0f);
    for (auto _ : state) {
        Path::update_all(paths, 0.016f, inputs);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PathsUpdateTogether);

// One read-modify-write pass over the path's floats: a value, a velocity
// and a position per sample, 5 floats each.
void BM_PathPlainPass(benchmark::State& state)
{
    std::vector<float> floats(5 * 50, 0.5f);
    for (auto _ : state) {
        for (float& x : floats) x = x * 0.9f + 0.05f;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PathPlainPass);

// CPU time: steadier than wall time on a busy machine. `share` is how many
// of the baseline's passes one iteration of the measured benchmark does.
void print_ratio(const TimingReporter& reporter, const char* what, const std::string& measured, const std::string& baseline,
                 int share = 1)
{
    if (!reporter.has_pair(measured, baseline)) return;
    std::printf("%s: %.2f x the plain pass\n", what,
                reporter.find(measured)->cpu_seconds / share / reporter.find(baseline)->cpu_seconds);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratio(reporter, "Crystal::update", "BM_CrystalUpdate", "BM_CrystalPlainPass");
    print_ratio(reporter, "Path::update (50 samples)", "BM_PathUpdate", "BM_PathPlainPass");
    print_ratio(reporter, "Path::update_all, 4 paths of 50 samples, per path", "BM_PathsUpdateTogether",
                "BM_PathPlainPass", paths_together);
    benchmark::Shutdown();
    return 0;
}
