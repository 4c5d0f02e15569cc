// SPDX-License-Identifier: GPL-3.0-or-later
// "Find my level" on the microphone screen with the real sound module and a
// real sound server (tests/support/services.sh): a vowel sung on A4 into
// MicBus, the F key, four seconds of listening; then the step chosen, said
// and saved, and the same vowel at that step lights A4 alone.
#include "mic/MicAnalysis.h"
#include "mic/MicScreen.h"
#include "settings/Settings.h"
#include "support/Process.h"
#include "support/SoundSupport.h"
#include "support/Tones.h"
#include "support/Voice.h"

#include <gtest/gtest.h>

#include <SDL/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;
using namespace test_support;

namespace {

// Runs the screen's update at the frame loop's pace for `how_long`, calling
// `each` after every update.
template <typename Each>
void run_for(MicScreen& screen, std::chrono::milliseconds how_long, Each each)
{
    auto last = std::chrono::steady_clock::now();
    const auto start = last;
    while (std::chrono::steady_clock::now() - start < how_long) {
        std::this_thread::sleep_for(15ms);
        const auto now = std::chrono::steady_clock::now();
        screen.update(std::min(std::chrono::duration<float>(now - last).count(), 0.066f));
        last = now;
        each();
    }
}

// Writes `samples` as a two-channel WAV, as a microphone bus carries it.
void write_for_mic(const std::vector<float>& samples, const std::string& dir, const std::string& wav)
{
    const std::string raw = dir + "/voice.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    }
    ASSERT_EQ(run("sox -q -t raw -r 44100 -e float -b 32 -c 1 " + raw + " -c 2 " + wav), 0);
}

} // namespace

TEST(FindMyLevelOnTheSoundServer, ChoosesSaysAndSavesAStepThatLightsTheSungCrystalAlone)
{
    ASSERT_NO_FATAL_FAILURE(require_sound_server());
    const std::string dir = testing::TempDir() + "velmora-find-level";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string raw = dir + "/vowel.raw", wav = dir + "/vowel.wav";
    {
        // A person singing "ah" at an ordinary level: A4 lights only from
        // about +9 dB.
        const std::vector<float> vowel = sing({note(14, 440)}, VoiceStyle{}).samples;
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(vowel.data()), std::streamsize(vowel.size() * sizeof(float)));
    }
    ASSERT_EQ(run("sox -q -t raw -r 44100 -e float -b 32 -c 1 " + raw + " -c 2 " + wav), 0);

    Settings::current = Settings::Values();
    Settings::file_path = dir + "/config/velmora/settings";
    testing::internal::CaptureStdout();
    Sound::list_devices();
    testing::internal::GetCapturedStdout();
    ASSERT_NO_FATAL_FAILURE(open_sound("Default", "Default"));

    std::string said, console;
    int lit_grabs = 0, grabs = 0;
    float others_most = 0.0f;
    {
        MicScreen screen;
        Background singer(play_into_mic(wav));
        ASSERT_TRUE(singer.started());
        run_for(screen, 1500ms, [] {});

        SDL_Event f{};
        f.type = SDL_KEYDOWN;
        f.key.keysym.sym = SDLK_f;
        screen.handle_event(f);
        testing::internal::CaptureStdout();
        run_for(screen, 5000ms, [] {});
        console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(screen.listen_left, 0.0f);
        said = screen.calibration_text;

        // Still singing, heard through the step chosen.
        run_for(screen, 4000ms, [&] {
            ++grabs;
            if (screen.responses[0] > Crystal::lighting_response) ++lit_grabs;
            others_most = std::max({others_most, screen.responses[1], screen.responses[2]});
        });
        singer.stop();
    }
    close_sound();

    std::cout << "said: " << said << "; A4 lit in " << lit_grabs << " of " << grabs
              << " frames, the others' response at most " << others_most << std::endl;
    const int step = Settings::current.sensitivity_db;
    char start[32];
    std::snprintf(start, sizeof start, "%+d dB: A4 lights with ", step);
    EXPECT_EQ(said.rfind(start, 0), 0u) << said;
    EXPECT_NE(said.find("; no other crystal lights"), std::string::npos) << said;
    EXPECT_EQ(console, "Find my level: " + said + "\n");
    EXPECT_GE(step, 9);
    EXPECT_LE(step, 21);
    EXPECT_NE(read_file(Settings::file_path).find("\nsensitivity=" + std::to_string(step) + "\n"), std::string::npos)
        << read_file(Settings::file_path);
    EXPECT_EQ(Settings::load(Settings::file_path).sensitivity_db, step);
    EXPECT_GT(lit_grabs, grabs / 2);
    EXPECT_LT(others_most, Crystal::lighting_response);

    Settings::file_path.clear();
    Settings::current = Settings::Values();
    std::filesystem::remove_all(dir);
}

// "Find my voice" the same way: the test singer holds a comfortable low note
// (C3) and then a high one (A4) on "ah" into MicBus after V; the range and
// the step are found, said and saved.
TEST(FindMyVoiceOnTheSoundServer, SavesTheRangeAndTheSensitivity)
{
    ASSERT_NO_FATAL_FAILURE(require_sound_server());
    const std::string dir = testing::TempDir() + "velmora-find-voice";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string wav = dir + "/voice.wav";
    const double low_hz = 130.8, high_hz = 440;
    ASSERT_NO_FATAL_FAILURE(write_for_mic(
        sing({rest(1), note(4, low_hz), note(5, high_hz), rest(0.5)}, VoiceStyle{}).samples, dir, wav));

    Settings::current = Settings::Values();
    Settings::file_path = dir + "/config/velmora/settings";
    testing::internal::CaptureStdout();
    Sound::list_devices();
    testing::internal::GetCapturedStdout();
    ASSERT_NO_FATAL_FAILURE(open_sound("Default", "Default"));

    std::string said, console;
    {
        MicScreen screen;
        Background singer(play_into_mic(wav));
        ASSERT_TRUE(singer.started());
        run_for(screen, 1000ms, [] {});
        SDL_Event v{};
        v.type = SDL_KEYDOWN;
        v.key.keysym.sym = SDLK_v;
        screen.handle_event(v);
        testing::internal::CaptureStdout();
        run_for(screen, 8500ms, [] {});
        console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(screen.voice_left, 0.0f);
        said = screen.calibration_text;
        singer.stop();
    }
    close_sound();

    std::cout << "said: " << said << std::endl;
    EXPECT_EQ(console, "Find my voice: " + said + "\n");
    const Settings::Range range = Settings::current.range;
    EXPECT_NEAR(range.low_hz, low_hz, low_hz * 0.02) << said;
    EXPECT_NEAR(range.high_hz, high_hz, high_hz * 0.02) << said;
    const int step = Settings::current.sensitivity_db;
    char start[32];
    std::snprintf(start, sizeof start, "%+d dB: your range C3 ", step);
    EXPECT_EQ(said.rfind(start, 0), 0u) << said;
    const Settings::Values saved = Settings::load(Settings::file_path);
    EXPECT_EQ(saved.range, range);
    EXPECT_EQ(saved.sensitivity_db, step);
    EXPECT_GE(step, 9);

    Settings::file_path.clear();
    Settings::current = Settings::Values();
    std::filesystem::remove_all(dir);
}
