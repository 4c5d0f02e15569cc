// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The duplex audio stream as the audio thread sees it: one buffer that it
// fills with output, then a blocking tick that plays it and puts one buffer
// of captured input in its place. Mono, 32-bit float, 44100 Hz.
//
// Implementations: RtAudioStream (the sound card, sound/RtAudioStream.h) and
// MemoryStream (samples from an array, output collected; sound/MemoryStream.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Sound {

// An error of the audio library or of a stream that stopped working. The
// text is the library's own; callers print it after their own prefix.
class StreamError : public std::runtime_error {
public:
    explicit StreamError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// The library's own names of the devices that "Default" stands for; empty
// where a stream cannot tell.
struct DefaultDevices {
    std::string input;
    std::string output;
    bool operator==(const DefaultDevices& other) const
    {
        return input == other.input && output == other.output;
    }
};

class Stream {
public:
    virtual ~Stream() = default;

    // Number of devices, numbered 1..device_count(). Asked afresh each call.
    virtual int device_count() = 0;
    // Name of device `number` (1..device_count()) as the library reports it;
    // it may end in a NUL character. Throws StreamError for a bad number.
    virtual std::string device_name(int number) = 0;
    // Appends every device's name, 1..device_count() in order, from one
    // listing. A failure throws StreamError and leaves the names read before
    // it appended. A stream whose every question goes to a server answers
    // this with one question.
    virtual void list_device_names(std::vector<std::string>& names)
    {
        for (int i = 1; i <= device_count(); ++i) {
            names.push_back(device_name(i));
        }
    }

    // Opens the duplex stream: one output and one input channel, float32,
    // 44100 Hz, *buffer_frames frames per buffer (the stream may change it),
    // number_of_buffers buffers. Throws StreamError (for example for a device
    // number outside 1..device_count()).
    virtual void open(int output_device, int input_device, int32_t* buffer_frames,
                      int number_of_buffers) = 0;
    // Starts the open stream. Throws StreamError.
    virtual void start() = 0;
    // Stops at once, dropping queued samples. Throws StreamError.
    virtual void abort() = 0;
    // Closes the stream. Throws StreamError.
    virtual void close() = 0;

    // The stream buffer, *buffer_frames floats as returned by open() (or as
    // many as output_frames() asked for, when more): write the output into
    // it before tick(), read the input from it after. Null while no stream
    // is open.
    virtual float* buffer() = 0;
    // How many output frames the next tick plays, asked before writing
    // them (and after play_early): the buffer's length, or what a stream
    // whose two sides run on different clocks needs to keep its output
    // queue even (never more than twice the buffer). They include the
    // frames handed over early, which stay at the buffer's start; the rest
    // follow them. The input a tick delivers is always one buffer.
    virtual int output_frames(int buffer_frames) { return buffer_frames; }
    // Hands the first `frames` of the buffer (at most one buffer), written
    // after the last tick, to the device ahead of the next tick, which
    // plays them first: output that is ready before the audio thread waits
    // for the game. A stream that keeps no queue plays them with the tick.
    virtual void play_early(int /*frames*/) {}
    // How long, after a tick, the next output may wait before it is
    // written, without the output queue falling below what covers a late
    // tick: seconds. A stream that keeps no queue has none to spare.
    virtual double output_spare() { return 0; }
    // Plays the buffer and blocks until one buffer of captured input is in
    // its place. Throws StreamError when the device fails or delivers nothing
    // for too long, so a caller never blocks forever.
    virtual void tick() = 0;
    // Makes a tick that waits for the device return at once, now or when it
    // next waits, with silence as its input: the stop request of a thread
    // whose device delivers nothing. Any thread may call it. A stream
    // without waits has nothing to do.
    virtual void interrupt() {}
    // What "Default" stands for: as the last list_device_names found it, or,
    // after open, what it stood for when the stream opened. The system may
    // move its default while the game runs.
    virtual DefaultDevices default_devices() { return {}; }
};

// Makes the stream object Sound opens its devices through; may throw
// StreamError (reported as "Error opening audio: ").
using StreamFactory = std::function<std::unique_ptr<Stream>()>;

} // namespace Sound
