// SPDX-License-Identifier: GPL-3.0-or-later
// One editor key that changes nothing, on a level at the level file's
// limits (256 crystals of 32 harmonics, 1024 orbs, 1024 rods, 4096 paths),
// against one copy of that level's fields (level_of) measured in the same
// run; the ratio is printed at the end. Every key and every button release
// asks the undo history whether the level changed: that question must not
// cost a whole snapshot.
#include "editor/EditMode.h"
#include "level/Level.h"
#include "level/LevelFile.h"

#include "support/Timings.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

Level level_at_the_limits()
{
    Level level;
    for (uint32_t p = 0; p < LevelFile::max_paths; ++p) {
        Path path;
        const Vec2 from(float(p % 64) * 150.0f, float(p / 64) * 10.0f);
        path.nodes = {from, from + Vec2(100.0f, 0.0f)};
        level.paths.push_back(path);
    }
    for (uint32_t c = 0; c < LevelFile::max_crystals; ++c) {
        Crystal crystal;
        crystal.color = Vec3(1.0f, 0.5f, 0.5f);
        crystal.position = level.paths[c].nodes.front();
        for (uint32_t h = 0; h < LevelFile::max_harmonics; ++h)
            crystal.harmonics.push_back(Harmonic{110.0f + 13.0f * float(h), 0x3FF});
        crystal.outputs = {c};
        level.crystals.push_back(crystal);
    }
    // Orb i fills from path 256 + i; rod i is opened by path 2304 + i and
    // lets path 1280 + i through into path 3072 + i.
    static_assert(LevelFile::max_orbs == LevelFile::max_rods, "one orb and one rod a step");
    for (uint32_t i = 0; i < LevelFile::max_orbs; ++i) {
        Orb orb;
        orb.color = Vec3(1.0f, 1.0f, 1.0f);
        orb.position = level.paths[256 + i].nodes.back();
        orb.target = 10.0f;
        orb.inputs = {256 + i};
        level.orbs.push_back(orb);

        Rod rod;
        rod.color = Vec3(0.7f, 0.5f, 0.4f);
        rod.position = level.paths[1280 + i].nodes.back();
        rod.trip = 0.5f;
        rod.inputs = {1280 + i};
        rod.gate_in = {2304 + i};
        rod.gate_out = {3072 + i};
        level.rods.push_back(rod);
    }
    // A level the file format takes: at its limits, not past them.
    LevelFile::from_json(LevelFile::to_json(level), "limits.json");
    return level;
}

EditMode& editor_at_the_limits()
{
    static std::unique_ptr<EditMode> editor = std::make_unique<EditMode>(level_at_the_limits(), "");
    return *editor;
}

void BM_EditorKeyAtTheLimits(benchmark::State& state)
{
    EditMode& editor = editor_at_the_limits();
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_F12;  // no editor key: nothing changes
    for (auto _ : state) {
        editor.handle_event(key);
        benchmark::ClobberMemory();
    }
    state.counters["undo_steps"] = double(editor.history.undo_steps.size());
}
BENCHMARK(BM_EditorKeyAtTheLimits)->Unit(benchmark::kMicrosecond);

void BM_LevelCopyAtTheLimits(benchmark::State& state)
{
    EditMode& editor = editor_at_the_limits();
    for (auto _ : state) {
        Level copy = level_of(editor.level);
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LevelCopyAtTheLimits)->Unit(benchmark::kMicrosecond);

// The key's time, and its ratio to one copy of the level on both clocks (on
// a busy machine the CPU time is the steadier).
void print_key_cost(const TimingReporter& reporter)
{
    if (!reporter.has_pair("BM_EditorKeyAtTheLimits", "BM_LevelCopyAtTheLimits")) return;
    const Timing& key = *reporter.find("BM_EditorKeyAtTheLimits");
    const Timing& copy = *reporter.find("BM_LevelCopyAtTheLimits");
    std::printf("An unchanging editor key at the limits: %.3f ms (CPU %.3f ms), %.2f x one copy of the level "
                "(real time), %.2f x (CPU time)\n",
                key.real_seconds * 1e3, key.cpu_seconds * 1e3, key.real_seconds / copy.real_seconds,
                key.cpu_seconds / copy.cpu_seconds);
}

} // namespace

int main(int argc, char** argv)
{
    return run_benchmarks(argc, argv, print_key_cost);
}
