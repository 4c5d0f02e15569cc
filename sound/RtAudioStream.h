#pragma once

// The stream on the sound card, over RtAudio 5's callback interface. The
// library's callback and the audio thread hand samples to each other through
// two lock-free rings, so the callback never allocates, logs or waits on the
// audio thread; a tick waits on a semaphore the callback posts.
//
// Device numbers: 1 is "Default" (the library's default input for capture,
// its default output for playback); the library's devices follow as 2, 3, ...
// When the library lists no device there are none at all.

#include "sound/Stream.h"

#include <memory>

namespace Sound {

class RtAudioStream : public Stream {
public:
    // Picks the library's default back end. Throws StreamError.
    RtAudioStream();
    ~RtAudioStream() override;

    int device_count() override;
    std::string device_name(int number) override;
    void open(int output_device, int input_device, int32_t* buffer_frames,
              int number_of_buffers) override;
    void start() override;
    void abort() override;
    void close() override;
    float* buffer() override;
    // Throws StreamError when the library reported a failure while running
    // (a dead server), or when no input arrived for a second (longer just
    // after starting, while the server wakes the device up).
    void tick() override;

    // The name device 1 goes by.
    static const char* const default_device_name;

    struct State; // shared with the library's callback thread

private:
    std::unique_ptr<State> state;
};

} // namespace Sound
