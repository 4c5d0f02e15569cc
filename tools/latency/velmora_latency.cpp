// velmora-latency: how long a player waits for the crystals' answer.
//
// Usage: velmora-latency [--bursts N] [--stall-ms MS]
//
// Runs on a sound server set up like the tests' (tests/support/services.sh;
// scripts/latency starts one): a "mic" sink whose monitor is the default
// source, and a "spk" sink that is the default sink. The game's sound module
// and a real play screen (LevelMode, the demo level) run on the "Default"
// devices, with a frame every 10 ms, while this program plays bursts of
// 440 Hz (crystal 0's note) into "mic". Two record streams, on the monitors
// of "mic" and "spk", put the bursts' onsets and the game's answer on one
// clock with the play screen. For N bursts it measures
//   mic -> light: a burst's onset until crystal 0's intensity passes 0.5;
//   mic -> ring:  a burst's onset until the speakers' sound reaches half
//                 the level it settles at during that burst (measured in
//                 5 ms pieces, each by its loudest sample);
// then stops the audio loop for MS milliseconds once, between two bursts,
// as a stalled audio thread would, and measures N bursts more. It prints
// the median, the smallest and the largest of each.

#include "level/LevelMode.h"
#include "sound/Sound.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int rate = 44100;
constexpr double lead_seconds = 2.0;   // silence before the first burst
constexpr double burst_seconds = 1.0;  // tone
constexpr double period_seconds = 3.0; // burst and the silence after it
constexpr std::size_t chunk = 256;     // frames per read of the recorders

double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

pa_simple* connect(pa_stream_direction_t direction, const char* device, int channels, std::string& error)
{
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = rate;
    spec.channels = uint8_t(channels);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(chunk * 4 * sizeof(float) * std::size_t(channels));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(chunk * sizeof(float));
    int code = 0;
    pa_simple* stream = pa_simple_new(nullptr, "velmora-latency", direction, device, "latency", &spec, nullptr,
                                      &attr, &code);
    if (!stream) {
        error = std::string(device) + ": " + pa_strerror(code);
    }
    return stream;
}

// Records a monitor, and estimates when each sample reached the server's
// clients: a read arrives at the earliest when its last sample has; the
// reads that came soonest after their samples set the time of sample 0.
// (Small reads keep that delay to a few milliseconds.)
class Recorder {
public:
    explicit Recorder(const char* device) : device(device) {}

    bool start(std::string& error)
    {
        stream = connect(PA_STREAM_RECORD, device, 1, error);
        if (!stream) {
            return false;
        }
        worker = std::thread([this] { run(); });
        return true;
    }
    void stop()
    {
        running = false;
        if (worker.joinable()) {
            worker.join();
        }
        pa_simple_free(stream);
    }
    // Time of sample i on the steady clock.
    double time_of(std::size_t i) const { return origin + double(i) / rate; }
    std::vector<float> samples;
    double origin = 0;

private:
    void run()
    {
        std::vector<double> origins;
        std::vector<float> piece(chunk);
        while (running) {
            int code = 0;
            if (pa_simple_read(stream, piece.data(), piece.size() * sizeof(float), &code) < 0) {
                break;
            }
            double arrived = now_seconds();
            samples.insert(samples.end(), piece.begin(), piece.end());
            origins.push_back(arrived - double(samples.size()) / rate);
        }
        if (!origins.empty()) {
            origin = *std::min_element(origins.begin(), origins.end());
        }
    }

    const char* device;
    pa_simple* stream = nullptr;
    std::atomic<bool> running{true};
    std::thread worker;
};

struct Figures {
    std::vector<double> light;
    std::vector<double> ring;
};

void print_line(const char* what, std::vector<double> values, std::size_t bursts)
{
    if (values.empty()) {
        std::printf("  %-34s no answer to any of %zu bursts\n", what, bursts);
        return;
    }
    std::sort(values.begin(), values.end());
    std::printf("  %-34s median %4.0f ms, min %4.0f ms, max %4.0f ms (%zu of %zu bursts)\n", what,
                1000 * values[values.size() / 2], 1000 * values.front(), 1000 * values.back(), values.size(),
                bursts);
}

} // namespace

int main(int argc, char** argv)
{
    int bursts = 12;
    int stall_ms = 300;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--bursts" && i + 1 < argc) {
            bursts = std::atoi(argv[++i]);
        } else if (arg == "--stall-ms" && i + 1 < argc) {
            stall_ms = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: velmora-latency [--bursts N] [--stall-ms MS]\n");
            return 2;
        }
    }
    if (bursts < 1 || stall_ms < 0) {
        std::fprintf(stderr, "velmora-latency: --bursts needs at least 1 and --stall-ms at least 0\n");
        return 2;
    }

    // The game's side: the real module on the default devices, its audio
    // loop on a thread of ours so that it can be stalled on purpose. Its
    // progress lines are not ours to print; its errors still are.
    std::cout.rdbuf(nullptr);
    Sound::list_devices();
    Sound::use_audio_thread = false;
    Sound::choose_input_device("Default");
    Sound::choose_output_device("Default");
    Sound::init();
    if (Sound::audio_broken) {
        std::fprintf(stderr, "velmora-latency: the sound module could not open the default devices\n");
        return 1;
    }
    std::atomic<bool> stop{false};
    std::atomic<int> stall_request{0};
    std::thread audio([&] {
        while (!stop) {
            if (int ms = stall_request.exchange(0)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            }
            if (!Sound::run_pass()) {
                break;
            }
        }
    });

    std::string error;
    Recorder mic("mic.monitor");
    Recorder speakers("spk.monitor");
    pa_simple* singer = connect(PA_STREAM_PLAYBACK, "mic", 2, error);
    if (!singer || !mic.start(error) || !speakers.start(error)) {
        std::fprintf(stderr, "velmora-latency: %s\n", error.c_str());
        return 1;
    }

    // The bursts: stereo, so that the mic's monitor hears the full tone.
    const int total = 2 * bursts;
    std::vector<float> song(std::size_t((lead_seconds + total * period_seconds) * rate) * 2, 0.0f);
    for (int b = 0; b < total; ++b) {
        std::size_t from = std::size_t((lead_seconds + b * period_seconds) * rate);
        for (std::size_t n = 0; n < std::size_t(burst_seconds * rate); ++n) {
            float value = float(0.5 * std::sin(2 * M_PI * 440.0 * double(n) / rate));
            song[2 * (from + n)] = value;
            song[2 * (from + n) + 1] = value;
        }
    }
    std::thread singing([&] {
        int code = 0;
        pa_simple_write(singer, song.data(), song.size() * sizeof(float), &code);
        pa_simple_drain(singer, &code);
    });

    // The play screen, one frame at least every 10 ms.
    std::vector<double> lit; // times crystal 0's intensity passed 0.5
    const double start = now_seconds();
    const double stall_at = start + lead_seconds + bursts * period_seconds - 1.0;
    const double end = start + lead_seconds + total * period_seconds + 0.5;
    bool stalled = stall_ms == 0;
    {
        LevelMode level;
        double last = start;
        float previous = 0;
        while (now_seconds() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            double now = now_seconds();
            level.update(float(std::min(now - last, 0.066)));
            last = now;
            float intensity = level.crystals[0].intensity;
            if (previous <= 0.5f && intensity > 0.5f) {
                lit.push_back(now);
            }
            previous = intensity;
            if (!stalled && now >= stall_at) {
                stall_request = stall_ms;
                stalled = true;
            }
        }
    }
    singing.join();
    pa_simple_free(singer);
    mic.stop();
    speakers.stop();
    stop = true;
    audio.join();
    Sound::deinit();

    // The bursts' onsets as the mic's monitor heard them.
    std::vector<double> onsets;
    for (std::size_t i = 0; i < mic.samples.size(); ++i) {
        if (std::fabs(mic.samples[i]) > 0.05f) {
            onsets.push_back(mic.time_of(i));
            i += std::size_t(burst_seconds * rate * 1.5);
        }
    }
    Figures before, after;
    for (std::size_t b = 0; b < onsets.size(); ++b) {
        double onset = onsets[b];
        Figures& figures = onset < stall_at ? before : after;
        auto light = std::find_if(lit.begin(), lit.end(), [&](double t) { return t >= onset; });
        if (light != lit.end() && *light - onset < 2.0) {
            figures.light.push_back(*light - onset);
        }
        // The speakers in 5 ms pieces, each by its loudest sample, from
        // the onset until the burst ends: the ring has settled in its last
        // half second; it is there once a piece reaches half that level.
        const std::size_t piece = rate / 200;
        std::size_t from = std::size_t(std::max(0.0, (onset - speakers.origin) * rate));
        std::size_t to = std::min(speakers.samples.size(), from + std::size_t(burst_seconds * rate));
        std::vector<float> pieces;
        for (std::size_t i = from; i + piece <= to; i += piece) {
            float loudest = 0;
            for (std::size_t k = i; k < i + piece; ++k) {
                loudest = std::max(loudest, std::fabs(speakers.samples[k]));
            }
            pieces.push_back(loudest);
        }
        if (pieces.size() < 200) {
            continue;
        }
        std::vector<float> settled(pieces.end() - 100, pieces.end());
        std::nth_element(settled.begin(), settled.begin() + 50, settled.end());
        const float level = settled[50];
        for (std::size_t p = 0; p < pieces.size() && level > 1e-3f; ++p) {
            if (pieces[p] >= level / 2) {
                figures.ring.push_back(double(p * piece) / rate);
                break;
            }
        }
    }

    std::printf("%d bursts of 440 Hz, %.1f s apart:\n", bursts, period_seconds);
    print_line("mic -> crystal 0 lit:", before.light, std::size_t(bursts));
    print_line("mic -> ring on the speakers:", before.ring, std::size_t(bursts));
    std::printf("after one stall of the audio loop of %d ms, %d bursts more:\n", stall_ms, bursts);
    print_line("mic -> crystal 0 lit:", after.light, std::size_t(bursts));
    print_line("mic -> ring on the speakers:", after.ring, std::size_t(bursts));
    return 0;
}
