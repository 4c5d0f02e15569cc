// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/rtaudio/RtAudioStream.h"

#include "sound/Sound.h"
#include "sound/rtaudio/RtAudioLibrary.h"
#include "sound/rtaudio/ServerCall.h"
#include "sound/rtaudio/StreamState.h"

#include <algorithm>
#include <mutex>

namespace Sound {

namespace {

using namespace rtaudio;

// A side that delivers or takes nothing for this long has stalled; just
// after starting the wait is longer: an idle PulseAudio sink can take about
// two seconds to deliver its first buffer.
constexpr double stall_seconds = 1.0;
constexpr double warm_up_seconds = 5.0;
// A callback within this time means the library's thread is moving.
constexpr double alive_seconds = 0.5;
// How long stopping may take: a healthy stream needs at most one read (the
// library's thread holds its lock while it waits for the device), a stalled
// one would never come back.
constexpr double stop_patience = 2.5;
constexpr double stalled_stop_patience = 0.3;
constexpr double waking_patience = 1.0;
// The library's pieces the sound server keeps queued in front of the
// speakers. What the server holds covers both a late audio thread and a
// late client thread of the library's (which carries the samples to the
// server), so the queue is kept there rather than in our own ring.
constexpr unsigned int server_pieces = 4;
// Ticks over which input that is always left waiting counts as a standing
// delay: about a second, so that a capture thread that came late a few
// times in a row, which leaves a piece behind for a while, costs no cut in
// what the crystals hear.
constexpr int input_watch = 22;
// The rings hold a second of sound, so that a stall of the audio thread
// shorter than that loses no input.
constexpr std::size_t ring_frames = sample_rate;
// The library's pieces per buffer of the audio thread.
constexpr unsigned int pieces_per_buffer = 4;

// Whether a side has not got going since starting: no input read yet, or
// no output taken since then (an idle sink fills its buffer, then takes
// nothing until it has woken up, about when an idle source delivers).
bool input_waking(State& state)
{
    return state.first_input.load() == 0;
}
bool output_waking(State& state)
{
    double first = state.first_input.load();
    return first == 0 || state.playing.last_call.load() <= first;
}

// What has stalled, and since when, or an empty text while both sides
// move: a side that has got going is given `limit`, one waking up
// `waking_limit`.
std::string stalled_side(State& state, double now, double limit, double waking_limit)
{
    double input_since = std::max(state.last_input.load(), state.started_at);
    double output_since = std::max(state.playing.last_call.load(), state.started_at);
    if (now - input_since > (input_waking(state) ? waking_limit : limit)) {
        return "the audio input has delivered nothing for " + seconds_text(now - input_since);
    }
    if (now - output_since > (output_waking(state) ? waking_limit : limit)) {
        return "the audio output has taken nothing for " + seconds_text(now - output_since);
    }
    return "";
}

} // namespace

const char* const RtAudioStream::default_device_name = "Default";

void RtAudioStream::prepare_environment()
{
    prepare_latency_variable();
}

RtAudioStream::RtAudioStream() : state(std::make_shared<State>())
{
    State* s = state.get();
    call_server(state, [s] { s->playback = open_library(); });
}

RtAudioStream::~RtAudioStream()
{
    state->running.store(false);
    if (state->abandoned) {
        return; // a helper thread holds the state until the library lets go
    }
    if (state->started) {
        // Never stopped: stop it now, within the same deadlines.
        try {
            abort();
        } catch (StreamError&) {
        }
    }
    if (state->abandoned) {
        return;
    }
    if (state->opened) {
        // The library closes what is still open as its objects go, which
        // must not hang the game either.
        State* s = state.get();
        try {
            if (!call_in_time(state, stop_patience, false, [s] {
                    s->capture.reset();
                    s->playback.reset();
                })) {
                state->abandoned = true;
            }
        } catch (StreamError&) {
        }
    }
}

void RtAudioStream::open(int output_device, int input_device, int32_t* buffer_frames,
                         int number_of_buffers)
{
    // The audio thread's buffer; the library moves samples in pieces of a
    // quarter of it, so that what waits in front of the speakers and what
    // the device holds back is counted in pieces, not in whole buffers.
    unsigned int frames = unsigned(std::max(*buffer_frames, 0));
    struct Pieces {
        unsigned int output;
        unsigned int input = 0;
        DefaultDevices defaults;
    };
    auto pieces = std::make_shared<Pieces>();
    pieces->output = (frames + pieces_per_buffer - 1) / pieces_per_buffer;
    State* s = state.get();
    call_server(state, [s, pieces, output_device, input_device, number_of_buffers] {
        // The threads the library and its sound server client start from
        // here inherit this thread's priority: the callbacks' threads, and
        // the client's own that carry the samples to and from the server.
        bool asked = false;
        ask_priority(asked);
        unsigned int& piece = pieces->output;
        RtAudio::StreamOptions options;
        options.numberOfBuffers = unsigned(number_of_buffers);
        const unsigned int count = s->playback->getDeviceCount();
        pieces->defaults.output = s->playback->getDeviceInfo(library_device(*s->playback, count, 1, false)).name;
        pieces->defaults.input = s->playback->getDeviceInfo(library_device(*s->playback, count, 1, true)).name;
        RtAudio::StreamParameters output;
        output.deviceId = library_device(*s->playback, count, output_device, false);
        output.nChannels = 1;
        RtAudio::StreamParameters input;
        input.deviceId = library_device(*s->playback, count, input_device, true);
        input.nChannels = 1;
        if (!s->capture) {
            s->capture = std::make_unique<RtAudio>(s->playback->getCurrentApi());
            s->capture->showWarnings(false);
        }
        // Output first: its device is checked first, as for a duplex stream.
        set_playback_latency(int((server_pieces * piece * 1000 + sample_rate - 1) / sample_rate));
        try {
            s->playback->openStream(&output, nullptr, RTAUDIO_FLOAT32, sample_rate, &piece, on_output, s, &options,
                                    on_library_error);
        } catch (RtAudioError&) {
            set_playback_latency(0);
            throw;
        }
        set_playback_latency(0);
        pieces->input = piece;
        try {
            s->capture->openStream(nullptr, &input, RTAUDIO_FLOAT32, sample_rate, &pieces->input, on_input, s,
                                   &options, on_library_error);
        } catch (RtAudioError&) {
            s->playback->closeStream();
            throw;
        }
    });
    if (frames == 0) {
        frames = pieces->output * pieces_per_buffer; // the library chose
    }
    s->input_piece = pieces->input;
    s->output_piece = pieces->output;
    // One piece: the server's queue holds a little less than what was
    // asked of it (it keeps part for the device), and the rest is for the
    // library's client thread, which may come late itself.
    s->output_patience = double(pieces->output) / sample_rate;
    defaults = pieces->defaults;
    *buffer_frames = int32_t(frames);
    std::size_t ring = (ring_frames / std::max<std::size_t>(frames, 1) + 2) * std::max<std::size_t>(frames, 1);
    s->output.reset(ring);
    s->input.reset(ring);
    s->frames = frames;
    s->pending_output = frames;
    s->early_output = 0;
    s->samples.assign(2 * frames, 0.0f);
    while (sem_trywait(&s->input_ready) == 0) {
    }
    while (sem_trywait(&s->output_ready) == 0) {
    }
    s->failed.store(false);
    s->interrupted.store(false);
    s->opened = true;
}

void RtAudioStream::start()
{
    State* s = state.get();
    s->started_at = monotonic_seconds();
    s->playing.last_call.store(0);
    s->capturing.last_call.store(0);
    s->first_input.store(0);
    s->last_input.store(0);
    s->least_left = SIZE_MAX;
    s->ticks_watched = 0;
    s->heard = false;
    s->mark.start(s->output_piece, s->frames);
    s->long_waits.store(0);
    s->silent_seen = s->output_silent.load();
    s->skip_input.store(reads_after_callback(s->playback->getCurrentApi()));
    s->running.store(true);
    s->started = true;
    try {
        call_server(state, [s] {
            s->playback->startStream();
            s->capture->startStream();
        });
    } catch (StreamError&) {
        s->running.store(false);
        throw;
    }
}

void RtAudioStream::abort()
{
    State* s = state.get();
    s->running.store(false);
    if (s->abandoned) {
        throw StreamError("the audio device does not respond.");
    }
    // A stream that delivers stops within one read; one with a stalled side
    // would not stop at all; a new one gets a moment to wake up.
    double now = monotonic_seconds();
    double patience = stop_patience;
    std::string stalled;
    if (s->started) {
        if (input_waking(*s) || output_waking(*s)) {
            patience = std::clamp(s->started_at + waking_patience - now, stalled_stop_patience,
                                  waking_patience);
        } else {
            stalled = stalled_side(*s, now, alive_seconds, alive_seconds);
            if (!stalled.empty()) {
                patience = stalled_stop_patience;
            }
        }
    }
    const bool starting = s->started && (input_waking(*s) || output_waking(*s)) &&
                          now - s->started_at < warm_up_seconds;
    s->started = false;
    bool in_time = false;
    try {
        in_time = call_in_time(state, patience, false, [s] {
            if (s->capture && s->capture->isStreamRunning()) {
                s->capture->abortStream();
            }
            if (s->playback->isStreamRunning()) {
                s->playback->abortStream();
            }
        });
    } catch (StreamError&) {
        // A stream found dead while running (the tick has said so) fails
        // to stop the same way, unless its callback stopped it first.
        if (s->failed.load()) {
            return;
        }
        throw;
    }
    if (!in_time) {
        s->abandoned = true;
        // Nothing new failed: the devices were still waking up, and the
        // stream goes once they have; or the stream was found dead (a
        // killed server), and stopping what is dead may hang in the library
        // now and then as well as fail.
        if (starting || s->failed.load()) {
            s->given_up_quietly = true;
            return;
        }
        if (stalled.empty()) {
            stalled = stalled_side(*s, monotonic_seconds(), patience / 2, patience / 2);
        }
        if (stalled.empty()) {
            stalled = "the audio device did not stop within " + seconds_text(patience);
        }
        throw StreamError(stalled + "; the stream closes by itself once it is back.");
    }
}

void RtAudioStream::close()
{
    State* s = state.get();
    s->opened = false;
    if (s->abandoned && s->given_up_quietly) {
        return;
    }
    if (s->abandoned) {
        throw StreamError("the audio device does not respond.");
    }
    bool in_time = call_in_time(state, stop_patience, false, [s] {
        if (s->capture && s->capture->isStreamOpen()) {
            s->capture->closeStream();
        }
        if (s->playback->isStreamOpen()) {
            s->playback->closeStream();
        }
    });
    if (!in_time) {
        s->abandoned = true;
        throw StreamError("the audio device did not close within " +
                          seconds_text(stop_patience) + "; it closes by itself once it is back.");
    }
}

float* RtAudioStream::buffer()
{
    return state->opened ? state->samples.data() : nullptr;
}

std::size_t RtAudioStream::queued_output_frames() const
{
    return state->output.available();
}

void RtAudioStream::interrupt()
{
    state->interrupted.store(true);
    sem_post(&state->input_ready);
}

int RtAudioStream::output_frames(int)
{
    // The synthesis is one endless signal: however many samples a tick
    // takes of it, nothing is cut. So the two sides' clocks are kept
    // together here, by queueing what brings the queue back to its mark,
    // instead of by dropping or padding what the speakers play.
    State& s = *state;
    const std::uint64_t long_waits = s.long_waits.exchange(0);
    s.long_waits_seen.fetch_add(long_waits);
    const std::uint64_t silent = s.output_silent.load() - s.silent_seen;
    s.silent_seen += silent;
    // What play_early queued counts as queued; the rest must fit behind it in the buffer.
    const std::size_t rest = s.mark.frames_to_queue(s.output.available(), long_waits, silent);
    s.pending_output = s.early_output + std::min(rest, 2 * s.frames - s.early_output);
    s.mark_frames_now.store(s.mark.mark_frames());
    return int(s.pending_output);
}

void RtAudioStream::play_early(int frames)
{
    State& s = *state;
    s.early_output = std::min(std::size_t(std::max(frames, 0)), s.frames);
    queue_output(0, s.early_output);
}

void RtAudioStream::queue_output(std::size_t from, std::size_t frames)
{
    // The ring holds a second: it is full only when the output has stalled,
    // which the tick reports.
    State& s = *state;
    const std::size_t queued = std::min(frames, s.output.space());
    s.output.push(s.samples.data() + from, queued);
    if (s.output_waiting.exchange(false)) {
        sem_post(&s.output_ready);
    }
    s.output_dropped.fetch_add(frames - queued);
}

double RtAudioStream::output_spare()
{
    State& s = *state;
    if (!s.heard) {
        return 0.0;
    }
    // The output callback comes a piece after the last one (it then hands
    // its piece to the server, which takes it at the rate it plays), and
    // one waiting for a tick wants its piece now.
    const double now = monotonic_seconds();
    const double piece_seconds = double(s.output_piece) / sample_rate;
    const double next = s.output_waiting.load() ? now : s.playing.last_call.load() + piece_seconds;
    const double until_next = std::clamp(next - now, 0.0, piece_seconds);
    const std::size_t frames_to_next = std::size_t(until_next * sample_rate);
    return double(s.mark.spare_frames(s.output.available(), frames_to_next)) / sample_rate;
}

RtAudioStream::Counters RtAudioStream::counters() const
{
    return Counters{state->output_silent.load(), state->output_dropped.load(), state->input_padded.load(),
                    state->input_skipped.load(), state->long_waits_seen.load()};
}

RtAudioStream::Depths RtAudioStream::depths() const
{
    return Depths{state->output.available(), state->mark_frames_now.load(), state->input.available()};
}

void RtAudioStream::tick()
{
    State& s = *state;
    ask_priority(s.scheduled);
    if (s.failed.load()) {
        throw StreamError(s.failure.get());
    }
    const std::size_t frames = s.frames;
    const std::size_t early = std::min(s.early_output, s.pending_output);
    queue_output(early, s.pending_output - early);
    s.pending_output = frames;
    s.early_output = 0;

    for (;;) {
        if (s.failed.load()) {
            throw StreamError(s.failure.get());
        }
        if (s.interrupted.load()) {
            std::fill(s.samples.begin(), s.samples.end(), 0.0f);
            return;
        }
        double now = monotonic_seconds();
        std::string stalled = stalled_side(s, now, stall_seconds, warm_up_seconds);
        if (!stalled.empty()) {
            // A server going away may first make the devices fall silent.
            if (now - s.last_warning_at.load() < stall_seconds) {
                throw StreamError(s.last_warning.get());
            }
            throw StreamError(stalled + ".");
        }
        const std::size_t heard = s.input.available();
        if (heard >= frames) {
            break;
        }
        // The input has stopped coming (four of its pieces overdue), or it
        // is late and the output callback has waited for this tick for half
        // its patience, and the speakers are about to run out: the sound goes
        // on, and the game hears silence where the input is missing (what
        // comes late is let go below, as any backlog is). A late piece of
        // input costs the crystals a moment of silence, where waiting for it
        // would cost the player a gap. Input that merely comes at another
        // moment of the output's cycle is waited for. Not before the input
        // has filled a buffer: the first is worth waiting for, while the
        // speakers play the silence they start with.
        const double overdue = 4.0 * double(s.input_piece) / sample_rate;
        const bool output_waiting = s.output_waiting.load();
        const double starving_at = s.output_wait_began.load() + s.output_patience / 2;
        if (s.heard && s.output.available() < s.output_piece &&
            (now - s.last_input.load() > overdue || (output_waiting && now >= starving_at))) {
            s.input.pop(s.samples.data(), heard);
            std::fill(s.samples.begin() + std::ptrdiff_t(heard), s.samples.begin() + std::ptrdiff_t(frames), 0.0f);
            s.input_padded.fetch_add(frames - heard);
            return;
        }
        const double wake = output_waiting && s.heard ? std::max(std::min(starving_at, now + 0.1), now + 0.0005)
                                                      : now + 0.1;
        wait_until(s.input_ready, wake);
    }
    s.input.pop(s.samples.data(), frames);
    s.heard = true;

    // The input left for later ticks: after catching up with a stall (or a
    // device's first burst) whole pieces may stay behind every tick from
    // then on, each one a delay of everything heard. Those go, oldest first.
    s.least_left = std::min(s.least_left, s.input.available());
    if (++s.ticks_watched == input_watch) {
        if (s.least_left >= std::max<std::size_t>(s.input_piece, 1)) {
            s.input.skip(s.least_left);
            s.input_skipped.fetch_add(s.least_left);
        }
        s.ticks_watched = 0;
        s.least_left = SIZE_MAX;
    }
}

} // namespace Sound
