// SPDX-License-Identifier: GPL-3.0-or-later
// One frame of the play screen's pipeline (LevelMode::update) on the demo
// level and on a level of 100 crystals, 100 rods, 100 orbs and 300 paths,
// each against one streaming pass over as many bytes as that update
// touches, measured in the same run; the ratios are printed at the end.
//
// The sound module runs on an in-memory stream with no audio thread, so
// the grab finds no new window (the magnitudes set up here are heard again
// every frame) and the set only copies.
#include "level/LevelMode.h"
#include "sound/Sound.h"

#include "support/QuietSound.h"
#include "support/Timings.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float frame_step = 0.016f;

// 100 crystals each feeding a path to an orb; 100 rods, each opened by one
// of those crystals' paths and gating another into a path of its own; the
// orbs read both kinds.
void scale_up(LevelMode& level)
{
    level.crystals.clear();
    level.orbs.clear();
    level.rods.clear();
    level.paths.clear();
    const float notes[] = {440.0f, 310.0f, 240.0f, 523.0f, 659.0f};
    for (uint32_t i = 0; i < 100; ++i) {
        const float x = float(i % 10) * 2.5f - 12.0f;
        const float y = float(i / 10) * 2.0f - 9.0f;
        Crystal crystal;
        crystal.harmonics = {{notes[i % 5], 0x3FF}};
        crystal.color = Vec3(1.0f, 0.5f, 0.5f);
        crystal.position = Vec2(x, y);
        crystal.outputs = {i};
        crystal.init();
        level.crystals.push_back(crystal);
    }
    // Paths 0..99 from the crystals, 100..199 rod control paths, 200..299
    // out of the gates; lengths of 5 to 14 units (15 to 42 samples).
    for (uint32_t p = 0; p < 300; ++p) {
        Path path;
        const Vec2 from = level.crystals[p % 100].position;
        const float length = 5.0f + float(p % 10);
        path.nodes = {from, from + Vec2(length * 0.6f, 0.0f), from + Vec2(length * 0.6f, -length * 0.4f)};
        path.reset();
        level.paths.push_back(path);
    }
    for (uint32_t r = 0; r < 100; ++r) {
        Rod rod;
        rod.color = Vec3(0.7f, 0.5f, 0.4f);
        rod.position = level.paths[100 + r].nodes.back();
        rod.trip = 0.5f;
        rod.negative = r % 2 == 1;
        rod.inputs = {100 + r};
        rod.gate_in = {(r + 1) % 100};
        rod.gate_out = {200 + r};
        rod.init();
        level.rods.push_back(rod);
        level.crystals[(r + 7) % 100].outputs.push_back(100 + r);
    }
    for (uint32_t o = 0; o < 100; ++o) {
        Orb orb;
        orb.color = Vec3(1.0f, 1.0f, 1.0f);
        orb.position = level.paths[o].nodes.back();
        orb.target = 10.0f;
        orb.inputs = {o, 200 + o};
        orb.init();
        level.orbs.push_back(orb);
    }
}

// The distinct bytes one update reads or writes: the three spectra, every
// crystal's two filters, every path's samples (value, velocity, position)
// and the small records of rods and orbs.
size_t touched_bytes(const LevelMode& level)
{
    size_t floats = LevelMode::input_bins + 2 * LevelMode::output_bins;
    floats += level.crystals.size() * (Crystal::in_bins + Crystal::out_bins);
    for (const Path& path : level.paths) floats += 5 * path.values.size();
    return floats * sizeof(float) + level.rods.size() * sizeof(Rod) + level.orbs.size() * sizeof(Orb);
}

// Builds the level once per benchmark and lets it settle into play.
std::unique_ptr<LevelMode> playing_level(bool scaled)
{
    auto level = std::make_unique<LevelMode>();
    if (scaled) scale_up(*level);
    bench::sing();
    for (int i = 0; i < 300; ++i) level->update(frame_step);
    return level;
}

void update_level(benchmark::State& state, bool scaled)
{
    auto level = playing_level(scaled);
    for (auto _ : state) {
        level->update(frame_step);
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = double(touched_bytes(*level));
    state.counters["orb0_charge"] = level->orbs[0].charge;
}

// One read of every byte, summed as 32-bit words (a sum the compiler can
// vectorise, so the pass runs at the speed of the memory).
void streaming_pass(benchmark::State& state, bool scaled)
{
    const size_t bytes = touched_bytes(*playing_level(scaled));
    std::vector<uint32_t> data(bytes / sizeof(uint32_t), 0x3F000000u);
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t x : data) sum += x;
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = double(bytes);
}

void BM_DemoUpdate(benchmark::State& state) { update_level(state, false); }
void BM_DemoStreamingPass(benchmark::State& state) { streaming_pass(state, false); }
void BM_ScaledUpdate(benchmark::State& state) { update_level(state, true); }
void BM_ScaledStreamingPass(benchmark::State& state) { streaming_pass(state, true); }
BENCHMARK(BM_DemoUpdate);
BENCHMARK(BM_DemoStreamingPass);
BENCHMARK(BM_ScaledUpdate);
BENCHMARK(BM_ScaledStreamingPass);

// Both clocks: on a busy machine the CPU time is the steadier of the two.
void print_ratio(const TimingReporter& reporter, const char* what, const std::string& measured,
                 const std::string& baseline)
{
    if (!reporter.has_pair(measured, baseline)) return;
    const Timing& m = *reporter.find(measured);
    const Timing& b = *reporter.find(baseline);
    std::printf("%s: %.2f x one streaming pass over the same bytes (real time), %.2f x (CPU time)\n", what,
                m.real_seconds / b.real_seconds, m.cpu_seconds / b.cpu_seconds);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    if (!bench::start_quiet_sound()) {
        std::fprintf(stderr, "The sound module did not open its memory stream.\n");
        return 1;
    }

    TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratio(reporter, "LevelMode::update, demo level", "BM_DemoUpdate", "BM_DemoStreamingPass");
    print_ratio(reporter, "LevelMode::update, 100 crystals/rods/orbs, 300 paths", "BM_ScaledUpdate",
                "BM_ScaledStreamingPass");
    benchmark::Shutdown();
    Sound::deinit();
    return 0;
}
