// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A stream without a device: input samples come from an array (or a sound
// file, through load_sound_file), and everything played is collected. For
// tests and headless tools.

#include "sound/Stream.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace Sound {

// The samples going in and out of a MemoryStream. Shared between the stream
// and whoever made it, so it outlives the stream that Sound deletes.
struct MemoryTape {
    std::mutex lock;            // held while a tick moves samples
    std::vector<float> input;   // what the "microphone" hears, in order
    std::size_t input_read = 0; // samples of input handed out so far
    std::vector<float> output;  // every sample played, in order
    std::size_t early = 0;      // frames handed over ahead of the next tick (play_early)
    int ticks = 0;              // ticks done
};

// How a MemoryStream behaves; the defaults give one device and endless
// silence after the input.
struct MemoryStreamOptions {
    // Device names, numbered 1, 2, ...; open() rejects numbers outside.
    std::vector<std::string> devices{"Memory"};
    // Sleep one buffer's duration per tick, as a device would.
    bool pace = false;
    // A tick that finds the input used up throws "End of input." instead
    // of delivering silence.
    bool fail_at_end = false;
    // If > 0, open() sets the buffer length to this, as a library may.
    int force_buffer_frames = 0;
    // If not empty, start() throws this message.
    std::string start_error;
    // If not empty, abort() throws this message.
    std::string abort_error;
    // If >= 0, the tick after this many good ticks throws tick_error.
    int fail_after_ticks = -1;
    std::string tick_error = "Memory stream failed.";
    // What output_spare() reports, in seconds: how long the audio thread may
    // wait for the game's answer after a tick, as the device's queue allows.
    double output_spare = 0;
};

class MemoryStream : public Stream {
public:
    using Options = MemoryStreamOptions;

    explicit MemoryStream(std::shared_ptr<MemoryTape> tape, Options options = {});
    ~MemoryStream() override;

    int device_count() override;
    std::string device_name(int number) override;
    void open(int output_device, int input_device, int32_t* buffer_frames,
              int number_of_buffers) override;
    void start() override;
    void abort() override;
    void close() override;
    float* buffer() override;
    // Notes them in the tape; the tick plays them with the rest.
    void play_early(int frames) override;
    void tick() override;
    double output_spare() override { return options.output_spare; }

    // A factory for Sound::use_stream_factory making streams on `tape`.
    static StreamFactory factory(std::shared_ptr<MemoryTape> tape, Options options = {});

private:
    std::shared_ptr<MemoryTape> tape;
    Options options;
    std::vector<float> samples; // the stream buffer
    bool opened = false;
    bool running = false;
    double next_tick_time = 0; // steady clock seconds, when pacing
};

} // namespace Sound
