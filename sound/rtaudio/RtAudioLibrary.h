// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The audio library's side of the stream: which of its back ends to use,
// how our device numbers map onto its devices, and the PulseAudio client's
// playback buffer. Called on the threads of sound/ServerCall.h.

#include <rtaudio/RtAudio.h>

#include <functional>
#include <memory>

namespace Sound {

// The first compiled back end that lists a device (the last one tried when
// none does), with its warnings and ALSA's own complaints off.
std::unique_ptr<RtAudio> open_library();

// Our device number to the library's, given the library's device count
// (each count asks the sound server again): 1 is its default, 2.. its own
// list. Anything else becomes an index the library rejects with its own
// message.
unsigned int library_device(RtAudio& audio, unsigned int count, int number, bool for_input);

// The library's device that "Default" stands for, for input or output: the
// first of the `count` devices marked as that default, else the first. The
// listing and the opening both ask this, so the two always agree (a back
// end may mark a default output and no default input).
unsigned int default_device(unsigned int count, bool for_input,
                            const std::function<RtAudio::DeviceInfo(unsigned int)>& info);

// Back ends whose callback runs before their first read, with a zeroed input.
bool reads_after_callback(RtAudio::Api api);

// Sets what the first stream sets in the environment, once.
void prepare_latency_variable();
// Makes the playback streams opened from now on ask the server for
// `milliseconds` of buffer (0: the server's own choice), unless the player
// has set the variable.
void set_playback_latency(int milliseconds);

} // namespace Sound
