// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Set-up shared by the benchmarks that run the play screen's pipeline or
// whole screens without a sound card: the sound module on an in-memory
// stream, and a voice for the demo level's crystals to hear.

#include "level/LevelMode.h"
#include "sound/MemoryStream.h"
#include "sound/Sound.h"

#include <memory>

namespace bench {

// Opens the sound module on an in-memory stream with no audio thread: a grab
// finds a new window only after the caller has run Sound::run_pass(), so
// the spectra set up by the benchmark are heard again every frame and
// handing over the output spectrum only copies. Returns the stream's tape,
// or null (with the reason printed by the module) when it did not open.
inline std::shared_ptr<Sound::MemoryTape> start_quiet_sound()
{
    auto tape = std::make_shared<Sound::MemoryTape>();
    Sound::use_audio_thread = false;
    Sound::use_stream_factory(Sound::MemoryStream::factory(tape));
    Sound::input_device = 1;
    Sound::output_device = 1;
    Sound::init();
    return Sound::stream_state() == Sound::StreamState::running ? tape : nullptr;
}

// A voice singing 440 Hz, 310 Hz and 240 Hz (the demo level's three notes)
// with some breath under it, so that crystals glow, paths carry energy and
// orbs fill.
inline void sing()
{
    for (unsigned k = 0; k < LevelMode::input_bins; ++k) LevelMode::input_magnitudes[k] = 0.05f * float(k % 5);
    for (float f : {440.0f, 310.0f, 240.0f}) {
        const unsigned k = unsigned(f / Crystal::in_spacing);
        LevelMode::input_magnitudes[k] = 8.0f;
        LevelMode::input_magnitudes[k + 1] = 6.0f;
    }
}

} // namespace bench
