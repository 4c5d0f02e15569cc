// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The sound module in tests: closing it after a test, and opening it on the
// test's sound server (tests/support/services.sh) with its virtual
// "MicBus" (mic) and "Speakers" (spk) sinks. "Default" is MicBus's monitor
// for capture and the Speakers for playback, on PulseAudio and PipeWire.

#include "Process.h"

#include "sound/Sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace test_support {

// Stops the sound module, its console lines swallowed, and puts back the
// real stream and the audio thread a test may have replaced.
inline void close_sound()
{
    testing::internal::CaptureStdout();
    Sound::deinit();
    testing::internal::GetCapturedStdout();
    Sound::use_stream_factory(nullptr);
    Sound::use_audio_thread = true;
}

// Fails the test unless the sound server answers.
inline void require_sound_server()
{
    ASSERT_EQ(run("pactl info >/dev/null 2>&1"), 0)
        << "No PulseAudio server: run these tests through scripts/test (or start one with "
           "tests/support/services.sh start_sound_server).";
}

// The number of the device called `name` in the last Sound::list_devices.
inline int device_number(const std::string& name)
{
    auto found = std::find(Sound::device_names.begin(), Sound::device_names.end(), name);
    EXPECT_NE(found, Sound::device_names.end()) << "no device named " << name;
    return int(found - Sound::device_names.begin()) + 1;
}

// Opens the sound module on the devices of these names; fails the test
// when that breaks the audio.
inline void open_sound(const std::string& input, const std::string& output)
{
    Sound::input_device = device_number(input);
    Sound::output_device = device_number(output);
    testing::internal::CaptureStderr();
    Sound::init();
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(Sound::audio_broken) << errors;
}

// Writes a 440 Hz tone of amplitude 0.5, `seconds` long, for MicBus; sox's
// exit status. Two channels: a mono file is spread over MicBus's two
// channels at half strength each, and its monitor would hear a tone of 0.25.
inline int write_mic_tone(const std::string& wav, int seconds)
{
    return run("sox -n -r 44100 -c 2 " + wav + " synth " + std::to_string(seconds) + " sine 440 vol 0.5");
}

// Writes mono 44100 Hz `samples` (a voice, say) as a WAV for MicBus, in both
// channels as write_mic_tone does; sox's exit status.
inline int write_mic_samples(const std::string& wav, const std::vector<float>& samples)
{
    const std::string raw = wav + ".raw";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    }
    const int status = run("sox -q -t raw -r 44100 -e float -b 32 -c 1 " + raw + " -c 2 " + wav);
    std::remove(raw.c_str());
    return status;
}

// The command that plays a sound file into MicBus, heard on "Monitor of
// MicBus" as if sung into a microphone.
inline std::string play_into_mic(const std::string& file)
{
    return "paplay --device=mic " + file;
}

// The command that records what the Speakers play into `raw`, mono
// float32le at 44100 Hz (read_raw_floats), until it is stopped; in small
// pieces, so that a short recording is written as it goes.
inline std::string record_speakers(const std::string& raw)
{
    return "parec --device=spk.monitor --format=float32le --channels=1 --rate=44100 --latency-msec=20 > " + raw;
}

} // namespace test_support
