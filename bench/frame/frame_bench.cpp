// One whole frame of each screen (update, draw, swap, and glFinish so the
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
#include "sound/MemoryStream.h"
#include "sound/Sound.h"

#include <GL/gl.h>
#include <SDL/SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float frame_step = 0.010f;

// Every frame's wall time, per benchmark, over all repetitions.
std::map<std::string, std::vector<double>> frame_seconds;

void finish_frame()
{
    SDL_GL_SwapBuffers();
    glFinish();
}

// Times each pass of `frame` and keeps the times under the benchmark's name.
template <class F>
void time_frames(benchmark::State& state, const char* name, F frame)
{
    std::vector<double>& times = frame_seconds[name];
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        frame();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        times.push_back(took.count());
    }
}

// A voice singing the demo level's three notes with some breath under it,
// so that crystals glow, paths carry energy and orbs fill.
void sing()
{
    for (unsigned k = 0; k < LevelMode::input_bins; ++k) LevelMode::input_magnitudes[k] = 0.05f * float(k % 5);
    for (float f : {440.0f, 310.0f, 240.0f}) {
        const unsigned k = unsigned(f / Crystal::in_spacing);
        LevelMode::input_magnitudes[k] = 8.0f;
        LevelMode::input_magnitudes[k + 1] = 6.0f;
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
        sing();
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
        sing();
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

void register_benchmarks()
{
    for (auto* b : {benchmark::RegisterBenchmark("BM_BareFrame", BM_BareFrame),
                    benchmark::RegisterBenchmark("BM_MenuFrame", BM_MenuFrame),
                    benchmark::RegisterBenchmark("BM_PlayFrame", BM_PlayFrame),
                    benchmark::RegisterBenchmark("BM_EditorHoverFrame", BM_EditorHoverFrame)}) {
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
    // Quiet sound on a memory stream: every grab finds no new window, and
    // the menu lists four devices as a desktop's sound server would.
    auto tape = std::make_shared<Sound::MemoryTape>();
    Sound::use_audio_thread = false;
    Sound::use_stream_factory(Sound::MemoryStream::factory(tape));
    Sound::input_device = 1;
    Sound::output_device = 1;
    Sound::init();
    Sound::device_names = {"Monitor of Speakers", "Speakers", "MicBus", "Monitor of MicBus"};

    register_benchmarks();
    benchmark::RunSpecifiedBenchmarks();

    auto bare = frame_seconds.find("BM_BareFrame");
    if (bare != frame_seconds.end() && !bare->second.empty()) {
        const double base = median(bare->second);
        std::printf("\n%-22s %12s %10s %14s\n", "frame", "median ms", "frames", "x bare frame");
        for (const char* name : {"BM_BareFrame", "BM_MenuFrame", "BM_PlayFrame", "BM_EditorHoverFrame"}) {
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
