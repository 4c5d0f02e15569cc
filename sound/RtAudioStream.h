#pragma once

// The stream on the sound card, over RtAudio 5's callback interface. Output
// and input are two streams of the library on the same back end, each with
// its own callback, so that a device that stalls is known by its side and
// does not hold up the other. The callbacks and the audio thread hand
// samples to each other through two lock-free rings, so a callback never
// allocates, logs or waits on the audio thread; a tick waits on a semaphore
// the input callback posts.
//
// Latency: the output callback keeps at most one buffer queued; what the
// audio thread queued beyond that while catching up after a stall is
// dropped, oldest first. The first input callback of the blocking back ends
// comes before their first read, so its zero-filled input is not passed on.
//
// Every call into the library that may wait on the sound server or on a
// device runs with a deadline. Past it the call is left to finish on its own
// thread, which releases the library's objects (its threads, the server's
// streams) once the library lets go; the caller gets a StreamError at once.
//
// Device numbers: 1 is "Default" (the library's default input for capture,
// its default output for playback); the library's devices follow as 2, 3, ...
// When the library lists no device there are none at all.

#include "sound/Stream.h"

#include <cstddef>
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
    // Throws StreamError when the library reported a failure while running
    // (a dead server), or when one side delivered or took nothing for a
    // second (longer just after starting, while the server wakes the devices
    // up); the message names the side and how long.
    void tick() override;
    void interrupt() override;

    // Output frames queued by ticks that the device has not taken yet.
    std::size_t queued_output_frames() const;

    // The name device 1 goes by.
    static const char* const default_device_name;

    // Sets what the first stream sets in the environment, and nothing more.
    // Called before other threads start, it keeps a stream made later from
    // adding a variable while they read the environment.
    static void prepare_environment();

    struct State; // shared with the library's threads

private:
    std::shared_ptr<State> state;
};

} // namespace Sound
