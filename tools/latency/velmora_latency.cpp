// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-latency: how long a player waits for the crystals' answer, and
// whether the answer plays without gaps.
//
// Usage: velmora-latency [--bursts N] [--stall-ms MS] [--trace]
//        velmora-latency --gaps SECONDS [--busy THREADS]
//
// Runs on a sound server set up like the tests' (tests/support/services.sh;
// scripts/latency starts one): a "mic" sink whose monitor is the default
// source, and a "spk" sink that is the default sink. The game's sound module
// and a real play screen (LevelMode, the demo level) run on the "Default"
// devices, with a frame every 10 ms, while this program plays bursts of
// 440 Hz (crystal 0's note) into "mic". Two record streams, on the monitors
// of "mic" and "spk", put the bursts' onsets and the game's answer on one
// clock with the play screen. The bursts come about 3 s apart, spread over
// the points of the synthesis' blocks and of the ticks (spacing_frames).
// For N bursts it
// measures
//   mic -> light: a burst's onset until crystal 0's intensity passes 0.5;
//   mic -> ring:  a burst's onset until the speakers' sound reaches half
//                 the level it settles at during that burst (measured in
//                 5 ms pieces, each by its loudest sample);
// then stops the audio loop for MS milliseconds once, between two bursts,
// as a stalled audio thread would, and measures N bursts more. It prints
// the mean, the median, the smallest and the largest of each, and each
// burst's figure (with --trace, then what waited in the stream's rings and
// in the server every quarter second). A burst counts from its
// first loud sample after half a second of quiet; one that the server broke
// up on its way in is left out and reported.
//
// With --gaps it sings one steady 440 Hz tone for SECONDS (after a few
// seconds for the ring to settle) while the game runs as it does for a
// player, with its own audio thread and device watcher, and records the
// speakers. It prints
// the gaps per minute (a gap: a 5 ms stretch quieter than a third of the
// ring's median loudness), when the count began on the monotonic clock (the
// one a sound server's log uses), and what the stream itself counted: output
// frames that found nothing queued (played as silence), output dropped, and
// input padded or skipped to keep the two sides' clocks together. --busy starts
// that many threads that spin for the whole run, as other programs keeping
// the cores busy would.

#include "level/LevelMode.h"
#include "sound/Clock.h"
#include "sound/Sound.h"
#include "sound/rtaudio/RtAudioStream.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/simple.h>
#include <pulse/thread-mainloop.h>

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

constexpr int rate = Sound::sample_rate;
constexpr double lead_seconds = 2.0;   // silence before the first burst
constexpr double burst_seconds = 1.0;  // tone
constexpr std::size_t chunk = 256;     // frames per read of the recorders

// A new output spectrum is heard from the next block of the synthesis on,
// and the input is taken a buffer at a time: the answer's delay depends on
// where in a block and where in a tick a burst's sound comes. Bursts exactly
// 3 s apart would all land on one point of the block (3 s is 60 blocks).
// They come 3 s and 0.618 of a block apart instead, which is no multiple of
// a block nor of a tick's buffer: burst k lands k * 0.618 of a block on
// (the golden ratio spreads any number of bursts evenly over the block) and
// k * 0.265 of a 2048-frame tick on. Their mean is that over both phases.
constexpr std::size_t spacing_frames = 3 * rate + 1363;
constexpr double spacing_seconds = double(spacing_frames) / rate;

double now_seconds()
{
    return Sound::monotonic_seconds();
}

// A stream on `device` that moves `frames` at a time (recording) or keeps
// `frames` queued (playing).
pa_simple* connect(pa_stream_direction_t direction, const char* device, int channels, std::size_t frames,
                   std::string& error)
{
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = rate;
    spec.channels = uint8_t(channels);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(frames * sizeof(float) * std::size_t(channels));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(frames * sizeof(float) * std::size_t(channels));
    int code = 0;
    pa_simple* stream = pa_simple_new(nullptr, "velmora-latency", direction, device, "latency", &spec, nullptr,
                                      &attr, &code);
    if (!stream) {
        error = std::string(device) + ": " + pa_strerror(code);
    }
    return stream;
}

// Records a monitor, and estimates when each sample reached the server's
// clients: a read arrives at the earliest when its last sample has, so each
// read gives a latest possible time for its samples, and the reads that came
// soonest after their samples tell the truth. A busy server may skip part of
// a cycle (PipeWire's graph does under load): samples then go missing and
// the later ones are later than their count says, never earlier. So each
// sample's time comes from the reads of the half second from it on: none
// came before it, and those after a gap can only say later than the ones
// before it, so the soonest read still tells.
class Recorder {
public:
    explicit Recorder(const char* device) : device(device) {}

    bool start(std::string& error)
    {
        stream = connect(PA_STREAM_RECORD, device, 1, chunk, error);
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
        // Each read's time of sample 0, then the least over the reads of
        // the half second that follows.
        const std::size_t ahead = rate / 2 / chunk;
        origins.resize(arrivals.size());
        for (std::size_t k = 0; k < arrivals.size(); ++k) {
            origins[k] = arrivals[k] - double((k + 1) * chunk) / rate;
        }
        std::vector<double> least(origins.size());
        for (std::size_t k = 0; k < origins.size(); ++k) {
            auto last = origins.begin() + std::ptrdiff_t(std::min(origins.size(), k + ahead + 1));
            least[k] = *std::min_element(origins.begin() + std::ptrdiff_t(k), last);
        }
        origins = std::move(least);
    }
    // Time of sample i on the steady clock.
    double time_of(std::size_t i) const
    {
        if (origins.empty()) {
            return 0;
        }
        return origins[std::min(i / chunk, origins.size() - 1)] + double(i) / rate;
    }
    // The first sample at `time` or later (size() when none is).
    std::size_t sample_at(double time) const
    {
        std::size_t k = 0;
        while (k < origins.size() && time_of((k + 1) * chunk) <= time) {
            ++k;
        }
        for (std::size_t i = k * chunk; i < samples.size(); ++i) {
            if (time_of(i) >= time) {
                return i;
            }
        }
        return samples.size();
    }
    // While recording: how many samples have come so far.
    std::size_t samples_so_far() const { return count.load(); }
    std::vector<float> samples;

private:
    void run()
    {
        std::vector<float> piece(chunk);
        while (running) {
            int code = 0;
            if (pa_simple_read(stream, piece.data(), piece.size() * sizeof(float), &code) < 0) {
                break;
            }
            arrivals.push_back(now_seconds());
            samples.insert(samples.end(), piece.begin(), piece.end());
            count.store(samples.size());
        }
    }

    std::atomic<std::size_t> count{0};

    const char* device;
    pa_simple* stream = nullptr;
    std::atomic<bool> running{true};
    std::thread worker;
    std::vector<double> arrivals; // steady clock after each read
    std::vector<double> origins;  // time of sample 0 as seen from each read
};

// Asks the sound server how much of the game's playback it holds: what
// waits in the stream's buffer and what the sink holds beyond it, for the
// one stream playing on "spk" (the singer plays on "mic").
class ServerProbe {
public:
    bool start()
    {
        loop = pa_threaded_mainloop_new();
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "velmora-latency probe");
        pa_context_set_state_callback(
            context,
            [](pa_context*, void* self) { pa_threaded_mainloop_signal(static_cast<ServerProbe*>(self)->loop, 0); },
            this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return false;
        }
        pa_threaded_mainloop_lock(loop);
        pa_threaded_mainloop_start(loop);
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) {
                pa_threaded_mainloop_unlock(loop);
                return false;
            }
            pa_threaded_mainloop_wait(loop);
        }
        find_sink();
        pa_threaded_mainloop_unlock(loop);
        return true;
    }
    void stop()
    {
        if (!loop) {
            return;
        }
        pa_threaded_mainloop_stop(loop);
        pa_context_disconnect(context);
        pa_context_unref(context);
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
    }
    // The playback's buffer and the sink's latency in seconds, or -1 each
    // while no stream plays on "spk".
    std::pair<double, double> playback_latency()
    {
        std::pair<double, double> found{-1, -1};
        struct Ask {
            ServerProbe* self;
            std::pair<double, double>* found;
        } ask{this, &found};
        pa_threaded_mainloop_lock(loop);
        pa_operation* op = pa_context_get_sink_input_info_list(
            context,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
                Ask& ask = *static_cast<Ask*>(user);
                if (eol == 0 && info && info->sink == ask.self->spk) {
                    *ask.found = {double(info->buffer_usec) / 1e6, double(info->sink_usec) / 1e6};
                }
                if (eol != 0) {
                    pa_threaded_mainloop_signal(ask.self->loop, 0);
                }
            },
            &ask);
        while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            pa_threaded_mainloop_wait(loop);
        }
        if (op) {
            pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(loop);
        return found;
    }

private:
    // With the loop locked.
    void find_sink()
    {
        pa_operation* op = pa_context_get_sink_info_by_name(
            context, "spk",
            [](pa_context*, const pa_sink_info* info, int eol, void* self) {
                auto* probe = static_cast<ServerProbe*>(self);
                if (eol == 0 && info) {
                    probe->spk = info->index;
                }
                pa_threaded_mainloop_signal(probe->loop, 0);
            },
            this);
        while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            pa_threaded_mainloop_wait(loop);
        }
        if (op) {
            pa_operation_unref(op);
        }
    }

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    uint32_t spk = PA_INVALID_INDEX;
};

// With --trace: every quarter second, what waits where on the way from the
// microphone to the speakers, printed after the figures.
class Tracer {
public:
    void start(double origin)
    {
        if (!probe.start()) {
            std::fprintf(stderr, "velmora-latency: --trace cannot ask the server; its figures are left out\n");
        }
        worker = std::thread([this, origin] {
            while (!stopping) {
                Row row;
                row.at = now_seconds() - origin;
                if (auto* stream = dynamic_cast<Sound::RtAudioStream*>(Sound::stream())) {
                    row.depths = stream->depths();
                    row.counters = stream->counters();
                }
                row.server = probe.playback_latency();
                row.late_answers = Sound::late_answers();
                rows.push_back(row);
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        });
    }
    void stop()
    {
        stopping = true;
        if (worker.joinable()) {
            worker.join();
        }
        probe.stop();
    }
    void print(double stall_at) const
    {
        std::printf("trace: seconds, output queued / mark, input waiting (ms); server: stream buffer, sink (ms); "
                    "since the last row: frames silent, padded, skipped; long waits, late answers\n");
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const Row& row = rows[r];
            const Row& last = rows[r == 0 ? 0 : r - 1];
            std::printf("trace: %6.2f  %5.1f / %4.1f  %5.1f   %5.1f %5.1f   %llu %llu %llu %llu %llu%s\n", row.at,
                        ms(row.depths.output_queued), ms(row.depths.output_mark), ms(row.depths.input_waiting),
                        1000 * row.server.first, 1000 * row.server.second,
                        (unsigned long long)(row.counters.output_silent - last.counters.output_silent),
                        (unsigned long long)(row.counters.input_padded - last.counters.input_padded),
                        (unsigned long long)(row.counters.input_skipped - last.counters.input_skipped),
                        (unsigned long long)(row.counters.output_long_waits - last.counters.output_long_waits),
                        (unsigned long long)(row.late_answers - last.late_answers),
                        r > 0 && last.at < stall_at && row.at >= stall_at ? "  <- stall" : "");
        }
        // The same, summed over each half (the stall's second left out).
        for (int half = 0; half < 2; ++half) {
            double queued = 0, server = 0;
            std::size_t counted = 0, least_mark = SIZE_MAX, most_mark = 0;
            Row first{}, last{};
            for (std::size_t r = 1; r < rows.size(); ++r) {
                const bool in_half = half == 0 ? rows[r].at < stall_at : rows[r].at >= stall_at + 1.0;
                if (!in_half) {
                    continue;
                }
                if (counted++ == 0) {
                    first = rows[r - 1];
                }
                last = rows[r];
                queued += ms(rows[r].depths.output_queued);
                server += 1000 * rows[r].server.first;
                least_mark = std::min(least_mark, rows[r].depths.output_mark);
                most_mark = std::max(most_mark, rows[r].depths.output_mark);
            }
            if (counted == 0) {
                continue;
            }
            std::printf("trace: %s the stall: output queued %.1f ms and server buffer %.1f ms on average, mark "
                        "%.1f-%.1f ms; %llu frames silent, %llu long waits, %llu late answers\n",
                        half == 0 ? "before" : "after", queued / double(counted), server / double(counted),
                        ms(least_mark), ms(most_mark),
                        (unsigned long long)(last.counters.output_silent - first.counters.output_silent),
                        (unsigned long long)(last.counters.output_long_waits - first.counters.output_long_waits),
                        (unsigned long long)(last.late_answers - first.late_answers));
        }
    }

private:
    static double ms(std::size_t frames) { return 1000.0 * double(frames) / rate; }
    struct Row {
        double at = 0;
        Sound::RtAudioStream::Depths depths{};
        Sound::RtAudioStream::Counters counters{};
        std::pair<double, double> server{-1, -1};
        std::uint64_t late_answers = 0;
    };
    ServerProbe probe;
    std::atomic<bool> stopping{false};
    std::thread worker;
    std::vector<Row> rows;
};

struct Figures {
    std::vector<double> light;
    std::vector<double> ring;
    int broken = 0; // bursts the server broke up on the way in, not counted
};

// The mean, the median and the extremes of a figure, then each burst's in
// the order they came.
void print_line(const char* what, const std::vector<double>& values, std::size_t bursts)
{
    if (values.empty()) {
        std::printf("  %-30s no answer to any of %zu bursts\n", what, bursts);
        return;
    }
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double v : values) {
        sum += v;
    }
    std::printf("  %-30s mean %4.0f ms, median %4.0f ms, min %4.0f ms, max %4.0f ms (%zu of %zu bursts)\n", what,
                1000 * sum / double(values.size()), 1000 * sorted[sorted.size() / 2], 1000 * sorted.front(),
                1000 * sorted.back(), values.size(), bursts);
    std::printf("  %-30s", "  each burst:");
    for (double v : values) {
        std::printf(" %.0f", 1000 * v);
    }
    std::printf(" ms\n");
}

void print_broken(int broken)
{
    if (broken > 0) {
        std::printf("  (%d burst%s broken up on the way into the microphone, not counted)\n", broken,
                    broken == 1 ? "" : "s");
    }
}

// The loudest sample of each 5 ms piece of samples[from, to).
constexpr std::size_t piece = rate / 200;
std::vector<float> loudness(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    std::vector<float> pieces;
    for (std::size_t i = from; i + piece <= std::min(to, samples.size()); i += piece) {
        float loudest = 0;
        for (std::size_t k = i; k < i + piece; ++k) {
            loudest = std::max(loudest, std::fabs(samples[k]));
        }
        pieces.push_back(loudest);
    }
    return pieces;
}

float median(std::vector<float> values)
{
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Stretches of `samples` where a 5 ms window (moved 1 ms at a time) is
// quieter, by its RMS, than a third of the median window: each run of such
// windows counts once. Also gives the median RMS.
struct GapCount {
    int gaps = 0;
    float median_rms = 0;
    std::vector<double> at; // seconds from the start of `samples`
};
GapCount count_gaps(const std::vector<float>& samples)
{
    GapCount result;
    const std::size_t window = rate / 200;
    const std::size_t step = rate / 1000;
    std::vector<float> rms;
    double sum = 0;
    for (std::size_t i = 0; i < std::min(window, samples.size()); ++i) {
        sum += double(samples[i]) * samples[i];
    }
    for (std::size_t i = 0; i + window <= samples.size(); i += step) {
        if (i > 0) {
            sum = 0;
            for (std::size_t k = i; k < i + window; ++k) {
                sum += double(samples[k]) * samples[k];
            }
        }
        rms.push_back(float(std::sqrt(sum / window)));
    }
    if (rms.empty()) {
        return result;
    }
    result.median_rms = median(rms);
    bool in_gap = false;
    for (std::size_t w = 0; w < rms.size(); ++w) {
        bool quiet = rms[w] < result.median_rms / 3;
        if (quiet && !in_gap) {
            result.gaps += 1;
            result.at.push_back(double(w * step) / rate);
        }
        in_gap = quiet;
    }
    return result;
}

// The game's side: the real module on the default devices, on its own
// audio thread or (`own_thread` false) on none, for the caller to drive.
// Its progress lines are not ours to print; its errors still are.
bool open_default_sound(bool own_thread)
{
    std::cout.rdbuf(nullptr);
    Sound::list_devices();
    Sound::use_audio_thread = own_thread;
    Sound::choose_input_device("Default");
    Sound::choose_output_device("Default");
    Sound::init();
    if (Sound::audio_broken) {
        std::fprintf(stderr, "velmora-latency: the sound module could not open the default devices\n");
        return false;
    }
    return true;
}

int measure_gaps(double seconds, int busy_threads)
{
    constexpr double settle_seconds = 4.0;
    if (!open_default_sound(true)) {
        return 1;
    }
    // As in the game: the device watcher lists the devices twice a second,
    // and each frame polls the sound module.
    Sound::watch_devices();
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int t = 0; t < busy_threads; ++t) {
        busy.emplace_back([&stop] {
            volatile unsigned long spin = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                spin = spin + 1;
            }
        });
    }

    std::string error;
    Recorder speakers("spk.monitor");
    pa_simple* singer = connect(PA_STREAM_PLAYBACK, "mic", 2, rate / 2, error);
    if (!singer || !speakers.start(error)) {
        std::fprintf(stderr, "velmora-latency: %s\n", error.c_str());
        return 1;
    }
    const double total = settle_seconds + seconds;
    std::thread singing([&] {
        // A second at a time, so that the tone never runs out early.
        std::vector<float> second(std::size_t(rate) * 2);
        std::size_t n = 0;
        for (int s = 0; s < int(std::ceil(total)) + 1 && !stop; ++s) {
            for (std::size_t i = 0; i < std::size_t(rate); ++i, ++n) {
                float value = float(0.5 * std::sin(2 * M_PI * 440.0 * double(n) / rate));
                second[2 * i] = value;
                second[2 * i + 1] = value;
            }
            int code = 0;
            if (pa_simple_write(singer, second.data(), second.size() * sizeof(float), &code) < 0) {
                break;
            }
        }
    });

    Sound::RtAudioStream::Counters at_settled{};
    std::size_t settled_sample = 0;
    bool lit = false;
    {
        LevelMode level;
        const double start = now_seconds();
        double last = start;
        bool settled = false;
        while (now_seconds() < start + total) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            double now = now_seconds();
            Sound::poll();
            level.update(float(std::min(now - last, 0.066)));
            last = now;
            if (!settled && now >= start + settle_seconds) {
                settled = true;
                lit = level.crystals[0].intensity > Crystal::lit_intensity;
                if (auto* stream = dynamic_cast<Sound::RtAudioStream*>(Sound::stream())) {
                    at_settled = stream->counters();
                }
                settled_sample = speakers.samples_so_far();
            }
        }
    }
    Sound::RtAudioStream::Counters at_end{};
    if (auto* stream = dynamic_cast<Sound::RtAudioStream*>(Sound::stream())) {
        at_end = stream->counters();
    }
    stop = true;
    speakers.stop();
    singing.join();
    pa_simple_free(singer);
    for (std::thread& t : busy) {
        t.join();
    }
    Sound::stop_watching_devices();
    Sound::deinit();

    std::vector<float> ring(speakers.samples.begin() + std::ptrdiff_t(std::min(settled_sample, speakers.samples.size())),
                            speakers.samples.end());
    GapCount count = count_gaps(ring);
    const double minutes = double(ring.size()) / rate / 60;
    std::printf("%.0f s of steady 440 Hz (after %.0f s to settle), %d busy thread%s:\n", double(ring.size()) / rate,
                settle_seconds, busy_threads, busy_threads == 1 ? "" : "s");
    std::printf("  crystal 0 %s when the count began; ring median loudness %.4f RMS\n", lit ? "lit" : "NOT lit",
                double(count.median_rms));
    // For matching the gaps with what the server logs on the same clock.
    std::printf("  the count began at %.3f s on the monotonic clock\n", speakers.time_of(settled_sample));
    std::printf("  gaps: %d (%.2f per minute)", count.gaps, minutes > 0 ? count.gaps / minutes : 0.0);
    for (std::size_t g = 0; g < std::min<std::size_t>(count.at.size(), 10); ++g) {
        std::printf("%s%.2f s", g == 0 ? " at " : ", ", count.at[g]);
    }
    std::printf("%s\n", count.at.size() > 10 ? ", ..." : "");
    std::printf("  output frames played as silence: %llu, dropped: %llu\n",
                (unsigned long long)(at_end.output_silent - at_settled.output_silent),
                (unsigned long long)(at_end.output_dropped - at_settled.output_dropped));
    std::printf("  input frames padded: %llu, skipped: %llu\n",
                (unsigned long long)(at_end.input_padded - at_settled.input_padded),
                (unsigned long long)(at_end.input_skipped - at_settled.input_skipped));
    return lit ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // A burst's figure depends on where in a tick and a block it comes, by
    // up to about 90 ms: the mean of 12 moved by 10 ms from run to run, of
    // 20 by less.
    int bursts = 20;
    int stall_ms = 300;
    double gap_seconds = 0;
    int busy_threads = 0;
    bool trace = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--bursts" && i + 1 < argc) {
            bursts = std::atoi(argv[++i]);
        } else if (arg == "--stall-ms" && i + 1 < argc) {
            stall_ms = std::atoi(argv[++i]);
        } else if (arg == "--gaps" && i + 1 < argc) {
            gap_seconds = std::atof(argv[++i]);
        } else if (arg == "--busy" && i + 1 < argc) {
            busy_threads = std::atoi(argv[++i]);
        } else if (arg == "--trace") {
            trace = true;
        } else {
            std::fprintf(stderr, "usage: velmora-latency [--bursts N] [--stall-ms MS] [--trace]\n"
                                 "       velmora-latency --gaps SECONDS [--busy THREADS]\n");
            return 2;
        }
    }
    if (bursts < 1 || stall_ms < 0 || gap_seconds < 0 || busy_threads < 0) {
        std::fprintf(stderr, "velmora-latency: --bursts needs at least 1, and --stall-ms, --gaps and --busy at "
                             "least 0\n");
        return 2;
    }
    if (gap_seconds > 0) {
        return measure_gaps(gap_seconds, busy_threads);
    }

    // The audio loop runs on a thread of ours, so that it can be stalled
    // on purpose.
    if (!open_default_sound(false)) {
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
    // The singer keeps half a second queued, so that a busy machine does
    // not break a burst up; when it comes on does not matter (the mic's
    // monitor tells).
    pa_simple* singer = connect(PA_STREAM_PLAYBACK, "mic", 2, rate / 2, error);
    if (!singer || !mic.start(error) || !speakers.start(error)) {
        std::fprintf(stderr, "velmora-latency: %s\n", error.c_str());
        return 1;
    }

    // The bursts: stereo, so that the mic's monitor hears the full tone.
    const int total = 2 * bursts;
    std::vector<float> song((std::size_t(lead_seconds * rate) + std::size_t(total) * spacing_frames) * 2, 0.0f);
    for (int b = 0; b < total; ++b) {
        std::size_t from = std::size_t(lead_seconds * rate) + std::size_t(b) * spacing_frames;
        for (std::size_t n = 0; n < std::size_t(burst_seconds * rate); ++n) {
            float value = float(0.5 * std::sin(2 * M_PI * 440.0 * double(n) / rate));
            song[2 * (from + n)] = value;
            song[2 * (from + n) + 1] = value;
        }
    }
    // Sung in two halves, the first ending a second before the burst that
    // follows the stall: a busy server plays slower than the clock, so the
    // stall and the end go by what has been sung, not by the time.
    const std::size_t half = 2 * (std::size_t((lead_seconds - 1.0) * rate) + std::size_t(bursts) * spacing_frames);
    std::atomic<bool> halfway{false};
    std::atomic<bool> sung{false};
    // Waiting for what was written to be played: draining may never come
    // back on PipeWire, so the singer asks how much is still to play, for
    // at most two seconds.
    auto played_out = [&] {
        const double until = now_seconds() + 2.0;
        int code = 0;
        while (now_seconds() < until) {
            pa_usec_t left = pa_simple_get_latency(singer, &code);
            if (left == pa_usec_t(-1) || left < 10000) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    std::thread singing([&] {
        int code = 0;
        pa_simple_write(singer, song.data(), half * sizeof(float), &code);
        played_out();
        halfway = true;
        pa_simple_write(singer, song.data() + half, (song.size() - half) * sizeof(float), &code);
        played_out();
        sung = true;
    });

    // The play screen, one frame at least every 10 ms, until the song is
    // over (or has taken three times its length).
    std::vector<double> lit; // times crystal 0's intensity passed 0.5
    const double start = now_seconds();
    Tracer tracer;
    if (trace) {
        tracer.start(start);
    }
    const double latest_end = start + 3 * double(song.size() / 2) / rate;
    double stall_at = latest_end;
    bool stalled = stall_ms == 0;
    {
        LevelMode level;
        double last = start;
        float previous = 0;
        double end = latest_end;
        while (now_seconds() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            double now = now_seconds();
            level.update(float(std::min(now - last, 0.066)));
            last = now;
            float intensity = level.crystals[0].intensity;
            if (previous <= Crystal::lit_intensity && intensity > Crystal::lit_intensity) {
                lit.push_back(now);
            }
            previous = intensity;
            if (!stalled && halfway) {
                stall_request = stall_ms;
                stall_at = now;
                stalled = true;
            }
            if (sung && end == latest_end) {
                end = now + 0.5;
            }
        }
    }
    tracer.stop();
    singing.join();
    pa_simple_free(singer);
    mic.stop();
    speakers.stop();
    stop = true;
    audio.join();
    Sound::deinit();

    // The bursts' onsets as the mic's monitor heard them: the first loud
    // sample of a sound that comes after half a second of quiet. A burst
    // whose first half second has a piece far below its level was broken
    // up on its way in (a busy server skips part of a cycle) and is not
    // counted.
    Figures before, after;
    std::vector<double> onsets;
    const std::size_t quiet = rate / 2;
    std::size_t last_sound = 0; // one past the last sample that was not quiet
    for (std::size_t i = 0; i < mic.samples.size(); ++i) {
        if (std::fabs(mic.samples[i]) <= 0.01f) {
            continue;
        }
        const bool after_quiet = i >= last_sound + quiet;
        last_sound = i + 1;
        std::size_t loud = i;
        while (loud + 1 < std::min(i + piece, mic.samples.size()) && std::fabs(mic.samples[loud]) <= 0.05f) {
            ++loud;
        }
        if (after_quiet && std::fabs(mic.samples[loud]) > 0.05f) {
            i = loud;
            last_sound = i + 1;
            const double onset = mic.time_of(i);
            std::vector<float> start = loudness(mic.samples, i, i + quiet);
            const float level = start.empty() ? 0 : median(start);
            bool whole = start.size() == quiet / piece &&
                         std::all_of(start.begin(), start.end(), [&](float p) { return p >= level / 2; });
            if (whole) {
                onsets.push_back(onset);
            } else {
                (onset < stall_at ? before : after).broken += 1;
            }
        }
    }
    for (double onset : onsets) {
        Figures& figures = onset < stall_at ? before : after;
        auto light = std::find_if(lit.begin(), lit.end(), [&](double t) { return t >= onset; });
        if (light != lit.end() && *light - onset < 2.0) {
            figures.light.push_back(*light - onset);
        }
        // The speakers in 5 ms pieces from the onset until the burst ends:
        // the ring has settled in its last half second; it is there once a
        // piece reaches half that level.
        const std::size_t from = speakers.sample_at(onset);
        std::vector<float> pieces = loudness(speakers.samples, from, from + std::size_t(burst_seconds * rate));
        if (pieces.size() < 200) {
            continue;
        }
        const float level = median(std::vector<float>(pieces.end() - 100, pieces.end()));
        for (std::size_t p = 0; p < pieces.size() && level > 1e-3f; ++p) {
            if (pieces[p] >= level / 2) {
                figures.ring.push_back(speakers.time_of(from + p * piece) - onset);
                break;
            }
        }
    }

    std::printf("%d bursts of 440 Hz, %.3f s apart:\n", bursts, spacing_seconds);
    print_line("mic -> crystal 0 lit:", before.light, std::size_t(bursts));
    print_line("mic -> ring on the speakers:", before.ring, std::size_t(bursts));
    print_broken(before.broken);
    std::printf("after one stall of the audio loop of %d ms, %d bursts more:\n", stall_ms, bursts);
    print_line("mic -> crystal 0 lit:", after.light, std::size_t(bursts));
    print_line("mic -> ring on the speakers:", after.ring, std::size_t(bursts));
    print_broken(after.broken);
    if (trace) {
        tracer.print(stall_at - start);
    }
    return 0;
}
