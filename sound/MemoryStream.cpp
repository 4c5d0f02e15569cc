// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/MemoryStream.h"

#include "sound/Clock.h"
#include "sound/Sound.h"

#include <algorithm>

namespace Sound {

MemoryStream::MemoryStream(std::shared_ptr<MemoryTape> tape, Options options)
    : tape(std::move(tape)), options(std::move(options))
{
}

MemoryStream::~MemoryStream() = default;

int MemoryStream::device_count()
{
    return int(options.devices.size());
}

std::string MemoryStream::device_name(int number)
{
    if (number < 1 || number > device_count()) {
        throw StreamError("MemoryStream: device number " + std::to_string(number) + " is invalid.");
    }
    return options.devices[std::size_t(number - 1)];
}

void MemoryStream::open(int output_device, int input_device, int32_t* buffer_frames, int)
{
    if (opened) {
        throw StreamError("MemoryStream: a stream is already open.");
    }
    // Both device numbers are checked before anything changes, so a rejected open leaves the
    // stream closed and its buffer untouched.
    for (int device : {output_device, input_device}) {
        if (device < 1 || device > device_count()) {
            throw StreamError("MemoryStream: device number " + std::to_string(device) + " is invalid.");
        }
    }
    // The forced length is written back through the pointer, so the caller learns the size it got;
    // otherwise the caller's own length stands.
    if (options.force_buffer_frames > 0) {
        *buffer_frames = options.force_buffer_frames;
    }
    samples.assign(std::size_t(*buffer_frames), 0.0f);
    opened = true;
}

void MemoryStream::start()
{
    if (!opened) {
        throw StreamError("MemoryStream: no stream is open.");
    }
    if (!options.start_error.empty()) {
        throw StreamError(options.start_error);
    }
    running = true;
    // Pacing counts from this moment: each tick adds one buffer's duration to an absolute
    // deadline, so time spent inside ticks does not pile up as drift (441 frames at 44100 Hz add
    // 0.01 s).
    next_tick_time = monotonic_seconds();
}

void MemoryStream::abort()
{
    if (!options.abort_error.empty()) {
        throw StreamError(options.abort_error);
    }
    running = false;
}

void MemoryStream::close()
{
    opened = false;
    running = false;
}

float* MemoryStream::buffer()
{
    return opened ? samples.data() : nullptr;
}

void MemoryStream::play_early(int frames)
{
    std::lock_guard<std::mutex> guard(tape->lock);
    // Clamped to the buffer: -5 becomes 0, and 5000 with a 1024-frame buffer becomes 1024.
    tape->early = std::min(std::size_t(std::max(frames, 0)), samples.size());
}

void MemoryStream::tick()
{
    if (!running) {
        throw StreamError("MemoryStream: the stream is not running.");
    }
    if (options.pace) {
        next_tick_time += double(samples.size()) / sample_rate;
        // The sleep comes before the lock, so other holders of the tape are not kept waiting.
        sleep_until(next_tick_time);
    }
    std::lock_guard<std::mutex> guard(tape->lock);
    // A throwing tick does not count itself: with fail_after_ticks 2 the third tick throws, and so
    // does every later one.
    if (options.fail_after_ticks >= 0 && tape->ticks >= options.fail_after_ticks) {
        throw StreamError(options.tick_error);
    }
    if (options.fail_at_end && tape->input_read >= tape->input.size()) {
        throw StreamError("End of input.");
    }
    // The buffer's contents are taken as played before it is refilled with input, which gives
    // zeros once the input runs out.
    tape->output.insert(tape->output.end(), samples.begin(), samples.end());
    tape->early = 0;
    for (float& sample : samples) {
        sample = tape->input_read < tape->input.size() ? tape->input[tape->input_read++] : 0.0f;
    }
    tape->ticks += 1;
}

StreamFactory MemoryStream::factory(std::shared_ptr<MemoryTape> tape, Options options)
{
    // Each call makes a fresh stream sharing the same tape.
    return [tape, options]() -> std::unique_ptr<Stream> { return std::make_unique<MemoryStream>(tape, options); };
}

} // namespace Sound
