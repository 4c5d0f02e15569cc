// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Inside the RtAudio stream: the state it shares with the library's threads,
// and the callbacks that run on them (sound/rtaudio/Callbacks.cpp).

#include "sound/QueueMark.h"
#include "sound/StreamQueues.h"
#include "sound/rtaudio/RtAudioStream.h"

#include <rtaudio/RtAudio.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Sound {

// One side's liveness, written by its callback only.
struct Side {
    std::atomic<double> last_call{0};  // monotonic seconds of the last callback, 0 before the first
    bool scheduled = false;            // its thread has asked for a higher priority
    int warnings_seen = 0;             // the state's warning count at the last callback
    int warning_streak = 0;            // callbacks in a row that followed a warning
};

struct RtAudioStream::State {
    SampleRing output; // audio thread -> output callback
    SampleRing input;  // input callback -> audio thread
    // The stream buffer the audio thread fills and reads: room for two
    // buffers of output, one of input.
    std::vector<float> samples;
    std::size_t frames = 0;         // the audio thread's buffer
    std::size_t output_piece = 0;   // the output callback's
    std::size_t pending_output = 0; // output frames the next tick plays, with those played early
    std::size_t early_output = 0;   // ... of which play_early has queued these
    sem_t input_ready;              // posted by both callbacks
    sem_t output_ready;             // posted by the audio thread for a waiting output callback
    std::atomic<bool> output_waiting{false};
    std::atomic<double> output_wait_began{0};
    double output_patience = 0;     // how long the output callback may wait for it
    std::atomic<std::uint64_t> long_waits{0}; // ... and waited more than half of that, not in vain
    std::atomic<std::uint64_t> long_waits_seen{0}; // those a tick has taken, since the stream was made
    bool opened = false;
    bool started = false;
    // Stopping hung in the library: the object is left to a helper thread.
    bool abandoned = false;
    // ... with nothing more to say: the devices were still waking up, which
    // is no failure, or the stream had failed and the tick has said so.
    bool given_up_quietly = false;
    std::atomic<bool> interrupted{false};
    // The audio thread's own: a tick has delivered a whole buffer of input;
    // the output queue's mark, and the silent frames it has seen counted.
    bool heard = false;
    QueueMark mark;
    std::atomic<std::size_t> mark_frames_now{0}; // its mark, for other threads to read
    std::uint64_t silent_seen = 0;
    // The audio thread has asked for a higher priority.
    bool scheduled = false;
    // The next input callback comes before the library's first read.
    std::atomic<bool> skip_input{false};
    double started_at = 0;
    std::atomic<double> first_input{0}; // first callback that brought captured input
    std::atomic<double> last_input{0};  // last one
    Side playing;
    Side capturing;
    // The audio thread's own: the input callback's piece, and the least
    // input left in the ring after a tick during the current watch, and
    // the ticks watched so far.
    std::size_t input_piece = 0;
    std::size_t least_left = SIZE_MAX;
    int ticks_watched = 0;

    std::atomic<std::uint64_t> output_silent{0};
    std::atomic<std::uint64_t> output_dropped{0};
    std::atomic<std::uint64_t> input_padded{0};
    std::atomic<std::uint64_t> input_skipped{0};

    // Error reports from the library (its error callback).
    std::atomic<bool> running{false};   // between start and abort
    std::atomic<bool> failed{false};    // the stream died while running
    std::atomic<int> warning_count{0};  // warnings reported so far
    std::atomic<double> last_warning_at{0};
    MessageSlot last_warning;
    MessageSlot failure;

    // Last, so they go first: their threads use everything above.
    std::unique_ptr<RtAudio> playback; // lists the devices, and plays
    std::unique_ptr<RtAudio> capture;  // made by open, on the same back end

    State()
    {
        sem_init(&input_ready, 0, 0);
        sem_init(&output_ready, 0, 0);
    }
    ~State()
    {
        capture.reset();
        playback.reset();
        sem_destroy(&output_ready);
        sem_destroy(&input_ready);
    }
};

namespace rtaudio {

using State = RtAudioStream::State;

// The library's error callback: a call's errors go to the call running on
// this thread, else to the stream whose callback runs on it.
void on_library_error(RtAudioError::Type type, const std::string& message);
// Raises the calling thread's priority among ordinary threads, once.
void ask_priority(bool& asked);
// Runs on the library's playback thread.
int on_output(void* output_buffer, void*, unsigned int frames, double, RtAudioStreamStatus, void* user);
// Runs on the library's capture thread.
int on_input(void*, void* input_buffer, unsigned int frames, double, RtAudioStreamStatus, void* user);

} // namespace rtaudio

} // namespace Sound
