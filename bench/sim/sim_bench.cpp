// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of the headless replay on a 60 s recording, as a multiple of real
// time, against a plain decode of the same file measured in the same run.
// Two files: a 44100 Hz mono WAV (no conversion needed) and the same sound
// as a 48000 Hz stereo FLAC (decoded, mixed and resampled first).
#include "sim/Replay.h"
#include "sim/OutputFile.h"

#include "support/Timings.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double input_seconds = 60;

// The demo level's three notes in turn, together, a rest and a sweep: the
// level does everything it can during the minute.
float voice_at(double t)
{
    const double two_pi = 2 * M_PI;
    if (t < 15) {
        return float(0.5 * std::sin(two_pi * 440 * t));
    }
    if (t < 35) {
        return float(0.35 * std::sin(two_pi * 310 * t) + 0.35 * std::sin(two_pi * 240 * t));
    }
    if (t < 45) {
        return 0.0f;
    }
    double u = t - 45; // 200 Hz to 2000 Hz over 15 s
    return float(0.4 * std::sin(two_pi * (200 * u + 60 * u * u)));
}

std::string make_input(const std::string& name, int rate, int channels, int format)
{
    static std::string folder;
    if (folder.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-sim-bench-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        folder = buffer.data();
    }
    std::string path = folder + "/" + name;
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        std::exit(1);
    }
    std::vector<float> frames;
    long count = long(input_seconds * rate);
    for (long i = 0; i < count; ++i) {
        float sample = voice_at(double(i) / rate);
        for (int c = 0; c < channels; ++c) {
            frames.push_back(sample);
        }
    }
    sf_writef_float(file, frames.data(), count);
    sf_close(file);
    return path;
}

const std::string& input_path(int which)
{
    static const std::string wav = make_input("voice.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    static const std::string flac = make_input("voice.flac", 48000, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    return which == 0 ? wav : flac;
}

void set_speed(benchmark::State& state, int which)
{
    state.SetLabel(which == 0 ? "wav 44100 mono" : "flac 48000 stereo");
    // Seconds of sound per second of run: the multiple of real time.
    state.counters["x_real_time"] = benchmark::Counter(input_seconds, benchmark::Counter::kIsIterationInvariantRate);
}

// The baseline: libsndfile's decode of the whole file into floats, nothing
// else.
void BM_PlainDecode(benchmark::State& state)
{
    const std::string& path = input_path(int(state.range(0)));
    for (auto _ : state) {
        SF_INFO info = {};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        std::vector<float> frames(std::size_t(info.frames) * std::size_t(info.channels));
        benchmark::DoNotOptimize(sf_readf_float(file, frames.data(), info.frames));
        sf_close(file);
        benchmark::ClobberMemory();
    }
    set_speed(state, int(state.range(0)));
}
BENCHMARK(BM_PlainDecode)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// What velmora-sim does before it runs the level: decode, mix, resample.
void BM_LoadSound(benchmark::State& state)
{
    const std::string& path = input_path(int(state.range(0)));
    for (auto _ : state) {
        Sim::SoundInput input = Sound::load_sound_file(path);
        benchmark::DoNotOptimize(input.samples.data());
    }
    set_speed(state, int(state.range(0)));
}
BENCHMARK(BM_LoadSound)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole replay as velmora-sim runs it, short of writing the files.
void BM_Replay(benchmark::State& state)
{
    const std::string& path = input_path(int(state.range(0)));
    for (auto _ : state) {
        Sim::SoundInput input = Sound::load_sound_file(path);
        Sim::Replay replay = Sim::run_replay(std::move(input.samples), {});
        benchmark::DoNotOptimize(replay.rows.data());
    }
    set_speed(state, int(state.range(0)));
}
BENCHMARK(BM_Replay)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void print_speeds(const TimingReporter& reporter, const char* label, const std::string& arg)
{
    const std::string decode_name = "BM_PlainDecode/" + arg + "/real_time";
    const std::string replay_name = "BM_Replay/" + arg + "/real_time";
    if (!reporter.has_pair(replay_name, decode_name) || reporter.find(replay_name)->real_seconds <= 0) {
        return;
    }
    const double decode = reporter.find(decode_name)->real_seconds;
    const double replay = reporter.find(replay_name)->real_seconds;
    std::printf("%s: replay %.0fx real time, plain decode %.0fx real time; the replay takes %.1f times as long as "
                "the decode\n",
                label, input_seconds / replay, input_seconds / decode, replay / decode);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_speeds(reporter, "60 s WAV, 44100 Hz mono", "0");
    print_speeds(reporter, "60 s FLAC, 48000 Hz stereo", "1");
    benchmark::Shutdown();
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(input_path(0)).parent_path(), error);
    return 0;
}
