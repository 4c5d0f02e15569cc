// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Drives a play screen on the real sound module opened over an in-memory
// stream: samples go into the stream's "microphone", each frame runs one
// pass of the audio loop (2048 samples out and in) and one LevelMode::update
// of the same duration.

#include "level/LevelMode.h"
#include "sound/MemoryStream.h"
#include "sound/Sound.h"
#include "support/SoundSupport.h"
#include "support/Tones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace level_harness {

using test_support::pi;
using test_support::tone_amplitude;

// One pass of the audio loop, in seconds: the fixed frame step.
constexpr float step = 2048.0f / 44100.0f;

// Sum of sines of amplitude `amplitude` each, `seconds` long.
inline std::vector<float> tones(const std::vector<double>& frequencies, double amplitude, double seconds)
{
    std::vector<float> samples(static_cast<std::size_t>(seconds * 44100));
    for (std::size_t n = 0; n < samples.size(); ++n) {
        double value = 0;
        for (double f : frequencies) value += amplitude * std::sin(2 * pi * f * double(n) / 44100);
        samples[n] = float(value);
    }
    return samples;
}

class SoundOverMemory : public ::testing::Test {
protected:
    std::shared_ptr<Sound::MemoryTape> tape = std::make_shared<Sound::MemoryTape>();

    void SetUp() override
    {
        Sound::input_device = 1;
        Sound::output_device = 1;
        Sound::buffer_size = 2048;
        Sound::use_audio_thread = false;
        Sound::use_stream_factory(Sound::MemoryStream::factory(tape));
        testing::internal::CaptureStdout();
        Sound::init();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(Sound::stream_state(), Sound::StreamState::running) << "the sound module did not open the memory stream";
    }
    void TearDown() override { test_support::close_sound(); }
    // What the microphone hears next, after whatever it has not yet heard.
    void hear(const std::vector<float>& samples)
    {
        std::lock_guard<std::mutex> guard(tape->lock);
        tape->input.insert(tape->input.end(), samples.begin(), samples.end());
    }
    // One pass of the audio loop.
    void pass() { ASSERT_TRUE(Sound::run_pass()); }
    // One frame: a pass, then an update of the pass's duration.
    void frame(LevelMode& level)
    {
        pass();
        level.update(step);
    }
    std::vector<float> played()
    {
        std::lock_guard<std::mutex> guard(tape->lock);
        return tape->output;
    }
};

// A level without elements.
inline void clear(LevelMode& level)
{
    level.crystals.clear();
    level.orbs.clear();
    level.rods.clear();
    level.paths.clear();
}

inline Path straight_path(Vec2 from, Vec2 to)
{
    Path path;
    path.nodes = {from, to};
    path.reset();
    return path;
}

} // namespace level_harness
