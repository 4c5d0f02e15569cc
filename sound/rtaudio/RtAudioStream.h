// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The stream on the sound card, over RtAudio 5's callback interface. Output
// and input are two streams of the library on the same back end, each with
// its own callback, so that a device that stalls is known by its side and
// does not hold up the other. The callbacks and the audio thread hand
// samples to each other through two lock-free rings, so a callback never
// allocates or logs; a tick waits on a semaphore the input callback posts.
//
// Gaps and latency: the sound server keeps four of the library's pieces
// queued in front of the speakers, and a tick queues as much output in our
// ring as brings it back to a mark of half a piece, more on a machine so busy
// that the output callback had to wait for a tick (output_frames), and a
// piece more that the audio thread may spend waiting for the game's answer
// to the newest input before it writes the next output (output_spare); the
// output that cannot depend on the answer is queued before that wait
// (play_early), which lengthens it by as much. The
// output callback comes while the server still holds most of its queue, so
// it waits up to a piece for a tick that is a little late rather than queue
// silence. So the capture and playback clocks may drift apart without a
// sample of the sound being dropped or padded; input that comes late while
// the queue runs low is replaced by silence for the game, and a standing
// backlog of input is let go. The first input callback of the
// blocking back ends comes before their first read, so its zero-filled
// input is not passed on. The library's threads and the audio thread ask
// for the sound server's own priority, and run as they were where it is
// refused.
//
// The output queue's rule in full: sound/QueueMark.h.
//
// Every call into the library that may wait on the sound server or on a
// device runs with a deadline (sound/ServerCall.h).
//
// Device numbers: 1 is "Default" (the library's default input for capture,
// its default output for playback); the library's devices follow as 2, 3, ...
// When the library lists no device there are none at all.

#include "sound/Stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Sound {

class RtAudioStream : public Stream {
public:
    // Picks the first back end that lists devices. Throws StreamError, also
    // when the sound server does not answer in time.
    RtAudioStream();
    ~RtAudioStream() override;

    int device_count() override;
    std::string device_name(int number) override;
    // One question to the server for the whole list (a count asks it again).
    void list_device_names(std::vector<std::string>& names) override;
    void open(int output_device, int input_device, int32_t* buffer_frames,
              int number_of_buffers) override;
    void start() override;
    // Past its deadline (short when a side has stalled) it throws, naming the
    // stalled side; the stream then closes by itself once the device is back.
    void abort() override;
    void close() override;
    float* buffer() override;
    // The buffer plus or minus what keeps the output queue at its mark and
    // a piece beyond it, for the wait of output_spare.
    int output_frames(int buffer_frames) override;
    // Queues them at once: the output callback may take them while the
    // audio thread waits for the game.
    void play_early(int frames) override;
    // How long the audio thread may wait before it queues more: until the
    // mark ahead of the first piece the queue cannot give the output
    // callback (QueueMark::spare_frames).
    double output_spare() override;
    // Throws StreamError when the library reported a failure while running
    // (a dead server), or when one side delivered or took nothing for a
    // second (longer just after starting, while the server wakes the devices
    // up); the message names the side and how long.
    void tick() override;
    void interrupt() override;

    // Output frames queued by ticks that the device has not taken yet.
    std::size_t queued_output_frames() const;

    // Frames counted since the stream was made: output played as silence
    // because nothing was queued (after the input got going), output that
    // found the queue full, input replaced by silence because it came late,
    // and input let go as a standing backlog; and the output callback's
    // waits for a tick of more than half its patience.
    struct Counters {
        std::uint64_t output_silent;
        std::uint64_t output_dropped;
        std::uint64_t input_padded;
        std::uint64_t input_skipped;
        std::uint64_t output_long_waits;
    };
    Counters counters() const;

    // What waits in the rings now, in frames: output queued for the device
    // and the output queue's mark, input not yet taken by a tick.
    struct Depths {
        std::size_t output_queued;
        std::size_t output_mark;
        std::size_t input_waiting;
    };
    Depths depths() const;

    // The name device 1 goes by.
    static const char* const default_device_name;

    // Sets what the first stream sets in the environment, and nothing more.
    // Called before other threads start, it keeps a stream made later from
    // adding a variable while they read the environment.
    static void prepare_environment();

    // After a listing, the devices "Default" stood for; after opening, the
    // ones it stood for then.
    DefaultDevices default_devices() override { return defaults; }

    struct State; // shared with the library's threads

private:
    // Pushes `frames` of the buffer from `from` on into the output queue.
    void queue_output(std::size_t from, std::size_t frames);

    std::shared_ptr<State> state;
    DefaultDevices defaults;
};

} // namespace Sound
