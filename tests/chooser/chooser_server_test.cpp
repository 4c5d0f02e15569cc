// SPDX-License-Identifier: GPL-3.0-or-later
// A level from the chooser on the real sound server (tests/support/
// services.sh): key 1 plays crystal 1's note through the Speakers soon after
// the key, and that sound, played into the microphone as loud as the
// Speakers played it, leaves the crystal dark.
#include "chooser/LevelRun.h"
#include "level/LevelFile.h"
#include "screen/Screen.h"
#include "settings/Settings.h"
#include "support/Process.h"
#include "support/SoundSupport.h"
#include "support/Tones.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace test_support;

namespace {

// Bytes written so far to `path`.
long file_size(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? long(info.st_size) : 0;
}

// Frames paced as the frame loop paces them (at least 10 ms, steps capped
// at 66 ms) for `seconds`; `each` after every update.
template <typename Each>
void run_for(LevelRun& run, std::chrono::duration<double> seconds, Each each)
{
    auto last = std::chrono::steady_clock::now();
    const auto start = last;
    while (std::chrono::steady_clock::now() - start < seconds) {
        std::this_thread::sleep_for(12ms);
        const auto now = std::chrono::steady_clock::now();
        run.update(std::min(std::chrono::duration<float>(now - last).count(), 0.066f));
        last = now;
        each();
    }
}

SDL_Event key(SDLKey sym)
{
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = sym;
    return event;
}

} // namespace

TEST(LevelRunOnTheSoundServer, KeyOnePlaysTheNoteWithin300MsAndHeardBackItDoesNotLight)
{
    ASSERT_NO_FATAL_FAILURE(require_sound_server());
    const std::string raw = testing::TempDir() + "velmora_note_speakers.raw";
    const std::string wav = testing::TempDir() + "velmora_note_speakers.wav";
    const Level level = LevelFile::load(VELMORA_SOURCE_DIR "/assets/levels/01-one-crystal.json");
    const float hz = std::round(level.crystals[0].harmonics[0].lowest_heard() / 10.0f) * 10.0f;
    Settings::current.sensitivity_db = 12;

    testing::internal::CaptureStdout();
    Sound::list_devices();
    testing::internal::GetCapturedStdout();
    ASSERT_NO_FATAL_FAILURE(open_sound("Default", "Default"));

    long pressed_at = -1;  // sample of the recording when key 1 was pressed
    float lit = 0.0f;
    {
        LevelRun run(level, false);
        layers.push_back(Layer{&run, false});
        Background recorder(record_speakers(raw));
        ASSERT_TRUE(recorder.started());
        const auto watch = [&] { lit = std::max(lit, run.play.crystals[0].intensity); };
        // The stream and the recorder settle first: a second after the
        // recording has begun (a loaded machine may take a while to start it).
        for (int wait = 0; wait < 50 && file_size(raw) == 0; ++wait)
            run_for(run, 100ms, watch);
        ASSERT_GT(file_size(raw), 0) << "the recorder records";
        run_for(run, 1s, watch);
        pressed_at = file_size(raw) / long(sizeof(float));
        run.handle_event(key(SDLK_1));
        run_for(run, 2s, watch);
        recorder.stop();
        layers.clear();
    }
    EXPECT_EQ(lit, 0.0f) << "the microphone heard nothing";

    const std::vector<float> heard = read_raw_floats(raw);
    ASSERT_GT(heard.size(), std::size_t(pressed_at) + 44100);
    // The note as it is held, and when it is first found: at 0.4 of that
    // strength, which the synthesis's first block of it (half the held
    // amplitude) reaches; looked for in 10 ms steps.
    constexpr std::size_t piece = 441 * 2;
    double held = 0.0;
    for (std::size_t at = std::size_t(pressed_at); at + piece < heard.size(); at += 441)
        held = std::max(held, tone_amplitude(heard, at, piece, hz));
    ASSERT_GT(held, 1e-3) << "the note sounds";
    long found_at = -1;
    for (std::size_t at = std::size_t(pressed_at); at + piece < heard.size() && found_at < 0; at += 441)
        if (tone_amplitude(heard, at, piece, hz) > 0.4 * held)
            found_at = long(at + piece);
    ASSERT_GE(found_at, 0);
    const double latency_ms = double(found_at - pressed_at) * 1000.0 / 44100.0;
    std::cout << "note " << hz << " Hz held at amplitude " << held << ", found " << latency_ms
              << " ms after the key" << std::endl;
    EXPECT_LT(latency_ms, 300.0);
    EXPECT_LT(tone_amplitude(heard, heard.size() - 4410, 4410, hz), 0.05 * held) << "it stops after about a second";

    // What the Speakers played, into the microphone as loud: both of
    // MicBus's channels, so that its monitor hears it at full strength.
    ASSERT_EQ(run("sox -t raw -r 44100 -e float -b 32 -c 1 " + raw + " -c 2 " + wav), 0);
    float response = 0.0f;
    {
        LevelRun run(level, false);
        layers.push_back(Layer{&run, false});
        Background singer(play_into_mic(wav));
        ASSERT_TRUE(singer.started());
        run_for(run, std::chrono::duration<double>(double(heard.size()) / 44100.0 + 0.5), [&] {
            lit = std::max(lit, run.play.crystals[0].intensity);
            response = std::max(response, run.play.crystals[0].response);
        });
        singer.stop();
        layers.clear();
    }
    close_sound();
    Settings::current = Settings::Values();
    std::remove(raw.c_str());
    std::remove(wav.c_str());
    std::cout << "heard back, the crystal's response reached " << response << " (it lights above "
              << Crystal::lighting_response << ")" << std::endl;
    EXPECT_EQ(lit, 0.0f);
    EXPECT_LT(response, Crystal::lighting_response);
    EXPECT_GT(response, 0.1f * Crystal::lighting_response) << "the sound did reach the microphone";
}
