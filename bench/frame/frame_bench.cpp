// SPDX-License-Identifier: GPL-3.0-or-later
// One whole frame of each screen (menu, play screen, editor with a hovered
// crystal, microphone screen: update, draw, swap, and glFinish so the
// drawing is done before the clock stops) in the game's 800x600 window,
// against a bare frame (clear and swap) measured in the same run. Needs an
// X display; on a machine without a GPU that is Mesa's software renderer.
//
// Every frame is timed on its own; at the end each screen's median frame is
// printed as a ratio to the median bare frame. The benchmarks' repetitions
// are interleaved at random by default, so a change in the machine's load
// falls on all of them alike.
#include "editor/EditMode.h"
#include "graphics/Cache.h"
#include "graphics/Graphics.h"
#include "level/LevelMode.h"
#include "menu/Menu.h"
#include "mic/MicScreen.h"
#include "sound/Sound.h"

#include "support/QuietSound.h"

#include <GL/gl.h>
#include <SDL/SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr float frame_step = 0.010f;

// The memory stream's samples.
std::shared_ptr<Sound::MemoryTape> tape;

// Every frame's wall time, per benchmark, over all repetitions.
std::map<std::string, std::vector<double>> frame_seconds;

void finish_frame()
{
    SDL_GL_SwapBuffers();
    glFinish();
}

// Times each pass of `frame` and keeps the times under the benchmark's name;
// `before` runs ahead of each frame, off the clock.
template <class F, class B = void (*)()>
void time_frames(benchmark::State& state, const char* name, F frame, B before = [] {})
{
    std::vector<double>& times = frame_seconds[name];
    // A screen's first frames compile its shaders (tens of milliseconds on
    // a software renderer, hundreds on a busy one): drawn off the clock.
    if (times.empty()) {
        for (int i = 0; i < 3; ++i) {
            before();
            frame();
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        before();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        frame();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        times.push_back(took.count());
    }
}

void BM_BareFrame(benchmark::State& state)
{
    time_frames(state, "BM_BareFrame", [] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        finish_frame();
    });
}

void BM_MenuFrame(benchmark::State& state)
{
    static Menu menu;
    time_frames(state, "BM_MenuFrame", [] {
        menu.update(frame_step);
        menu.draw();
        finish_frame();
    });
}

void BM_PlayFrame(benchmark::State& state)
{
    static std::unique_ptr<LevelMode> level = [] {
        auto made = std::make_unique<LevelMode>();
        bench::sing();
        for (int i = 0; i < 300; ++i) made->update(frame_step);
        return made;
    }();
    time_frames(state, "BM_PlayFrame", [] {
        level->update(frame_step);
        level->draw();
        finish_frame();
    });
}

// The editor on the demo level with the pointer on crystal 0 (the window's
// centre): the level, the wiring lines, the hover circle and both texts.
void BM_EditorHoverFrame(benchmark::State& state)
{
    static std::unique_ptr<EditMode> editor = [] {
        auto made = std::make_unique<EditMode>();
        made->key_held = [](SDLKey) { return false; };
        bench::sing();
        for (int i = 0; i < 300; ++i) made->update(frame_step);
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.x = Graphics::screen_width / 2;
        motion.motion.y = Graphics::screen_height / 2;
        made->handle_event(motion);
        return made;
    }();
    if (editor->hover_crystal != 0) {
        state.SkipWithError("the pointer does not hover crystal 0");
        return;
    }
    time_frames(state, "BM_EditorHoverFrame", [] {
        editor->update(frame_step);
        editor->draw();
        finish_frame();
    });
}

// The microphone screen hearing a steady 440 Hz tone: before each frame, off
// the clock, the audio pass turns one more window of the tone into a
// spectrum, so every frame's update grabs and measures a new window (more
// than the game does: a window arrives every 46 ms).
void BM_MicFrame(benchmark::State& state)
{
    static std::unique_ptr<MicScreen> mic = [] {
        {
            std::lock_guard<std::mutex> hold(tape->lock);
            tape->input.resize(44100);
            for (size_t i = 0; i < tape->input.size(); ++i)
                tape->input[i] = 0.3f * float(std::sin(2.0 * 3.14159265358979 * 440.0 * double(i) / 44100.0));
        }
        auto made = std::make_unique<MicScreen>();
        // A window is measured in the pass after the one that filled it.
        Sound::run_pass();
        Sound::run_pass();
        made->update(frame_step);
        return made;
    }();
    if (!mic->note_found) {
        state.SkipWithError("the microphone screen hears no note");
        return;
    }
    time_frames(
        state, "BM_MicFrame",
        [] {
            mic->update(frame_step);
            mic->draw();
            finish_frame();
        },
        [] {
            {
                // Round and round the second of tone; nothing played is kept.
                std::lock_guard<std::mutex> hold(tape->lock);
                if (tape->input_read + 2 * size_t(Sound::buffer_size) > tape->input.size()) tape->input_read = 0;
                tape->output.clear();
            }
            Sound::run_pass();
        });
}

void register_benchmarks()
{
    for (auto* b : {benchmark::RegisterBenchmark("BM_BareFrame", BM_BareFrame),
                    benchmark::RegisterBenchmark("BM_MenuFrame", BM_MenuFrame),
                    benchmark::RegisterBenchmark("BM_PlayFrame", BM_PlayFrame),
                    benchmark::RegisterBenchmark("BM_EditorHoverFrame", BM_EditorHoverFrame),
                    benchmark::RegisterBenchmark("BM_MicFrame", BM_MicFrame)}) {
        b->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.3);
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The font is looked up by name in the working directory, as the game does.
bool enter_data_folder()
{
    if (std::filesystem::exists("gentium.txf")) return true;
    return chdir(VELMORA_DATA_DIR) == 0 && std::filesystem::exists("gentium.txf");
}

} // namespace

int main(int argc, char** argv)
{
    // Defaults that the command line may override.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=7", interleave = "--benchmark_enable_random_interleaving=true",
                aggregates = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), aggregates.data()});
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "frame_bench needs an X display (DISPLAY is not set)\n");
        return 1;
    }
    if (!enter_data_folder()) {
        std::fprintf(stderr, "frame_bench: gentium.txf is neither here nor in %s\n", VELMORA_DATA_DIR);
        return 1;
    }
    if (SDL_Init(SDL_INIT_TIMER) != 0 || !Graphics::init(0)) {
        std::fprintf(stderr, "frame_bench could not open the game's window\n");
        return 1;
    }
    // Quiet sound on a memory stream (a grab finds a new window only where a
    // benchmark runs the audio pass), and the menu lists four devices as a
    // desktop's sound server would.
    tape = bench::start_quiet_sound();
    if (!tape) {
        std::fprintf(stderr, "frame_bench: the sound module did not open its memory stream\n");
        return 1;
    }
    Sound::device_names = {"Monitor of Speakers", "Speakers", "MicBus", "Monitor of MicBus"};

    register_benchmarks();
    benchmark::RunSpecifiedBenchmarks();

    auto bare = frame_seconds.find("BM_BareFrame");
    if (bare != frame_seconds.end() && !bare->second.empty()) {
        const double base = median(bare->second);
        std::printf("\n%-22s %12s %10s %14s\n", "frame", "median ms", "frames", "x bare frame");
        for (const char* name : {"BM_BareFrame", "BM_MenuFrame", "BM_PlayFrame", "BM_EditorHoverFrame", "BM_MicFrame"}) {
            auto it = frame_seconds.find(name);
            if (it == frame_seconds.end() || it->second.empty()) continue;
            const double m = median(it->second);
            std::printf("%-22s %12.3f %10zu %14.2f\n", name, 1000 * m, it->second.size(), m / base);
        }
    }
    benchmark::Shutdown();
    Graphics::cache().purge();
    Graphics::deinit();
    Sound::deinit();
    SDL_Quit();
    return 0;
}
