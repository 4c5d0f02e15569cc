// SPDX-License-Identifier: GPL-3.0-or-later
// The play screen on the real sound module and a real sound server with
// the virtual "MicBus" and "Speakers" sinks (tests/support/services.sh): a
// 440 Hz tone sung into MicBus charges crystal 0 and fills orb 0, and the
// crystal's ringing is heard on the Speakers monitor.
#include "LevelHarness.h"
#include "support/PrivateSoundServer.h"
#include "support/Process.h"
#include "support/SoundSupport.h"
#include "support/Tones.h"
#include "support/Voice.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

using namespace level_harness;
using namespace std::chrono_literals;
using namespace test_support;

TEST(PlayScreenOnTheSoundServer, SungToneFillsOrbZeroAndRingsOnTheSpeakers)
{
    ASSERT_NO_FATAL_FAILURE(require_sound_server());
    const std::string wav = testing::TempDir() + "velmora_play_440.wav";
    const std::string raw = testing::TempDir() + "velmora_play_speakers.raw";
    ASSERT_EQ(write_mic_tone(wav, 12), 0);

    testing::internal::CaptureStdout();
    Sound::list_devices();
    testing::internal::GetCapturedStdout();
    ASSERT_NO_FATAL_FAILURE(open_sound("Default", "Default"));

    float crystal_most = 0.0f;
    float others_most = 0.0f;
    float orb_charge = 0.0f;
    float charge_when_charged = -1.0f;
    {
        LevelMode level;
        Background recorder(record_speakers(raw));
        Background singer(play_into_mic(wav));
        ASSERT_TRUE(recorder.started() && singer.started());

        // The frame loop's pacing, without a window: at least 10 ms a frame,
        // steps capped at 66 ms.
        auto last = std::chrono::steady_clock::now();
        const auto start = last;
        while (std::chrono::steady_clock::now() - start < 10s) {
            std::this_thread::sleep_for(15ms);
            const auto now = std::chrono::steady_clock::now();
            const float elapsed = std::min(std::chrono::duration<float>(now - last).count(), 0.066f);
            last = now;
            level.update(elapsed);
            crystal_most = std::max(crystal_most, level.crystals[0].intensity);
            others_most = std::max({others_most, level.crystals[1].intensity, level.crystals[2].intensity});
            if (charge_when_charged < 0 && level.crystals[0].intensity == 1.0f) {
                charge_when_charged = level.orbs[0].charge;
            }
        }
        orb_charge = level.orbs[0].charge;
        recorder.stop();
        singer.stop();
    }
    close_sound();

    const std::vector<float> heard = read_raw_floats(raw);
    std::remove(wav.c_str());
    std::remove(raw.c_str());

    std::cout << "crystal 0 intensity at most " << crystal_most << ", crystals 1 and 2 at most " << others_most
              << ", orb 0 charge " << charge_when_charged << " when crystal 0 first charged, " << orb_charge
              << " after 10 s" << std::endl;
    EXPECT_EQ(crystal_most, 1.0f);
    EXPECT_EQ(others_most, 0.0f);
    EXPECT_EQ(charge_when_charged, 0.0f) << "the orb fills only once energy has crossed path 0";
    EXPECT_GT(orb_charge, 1.0f);

    // The last two seconds of what the Speakers played: 440 Hz and its
    // multiples ring; 650 Hz, 970 Hz (no multiple, none of the feedback's
    // neighbours) stay quiet. The rings are measured quarter by quarter, the
    // quiet over the whole stretch.
    ASSERT_GT(heard.size(), size_t(4 * 44100)) << "parec recorded too little";
    const size_t from = heard.size() - 2 * 44100;
    std::vector<double> rings;
    for (double f : {440.0, 880.0, 1320.0, 1760.0}) rings.push_back(held_tone_amplitude(heard, from, 2 * 44100, f));
    const double quiet_650 = tone_amplitude(heard, from, 2 * 44100, 650);
    const double quiet_970 = tone_amplitude(heard, from, 2 * 44100, 970);
    std::cout << "Speakers: 440 Hz " << rings[0] << ", 880 Hz " << rings[1] << ", 1320 Hz " << rings[2]
              << ", 1760 Hz " << rings[3] << "; 650 Hz " << quiet_650 << ", 970 Hz " << quiet_970 << std::endl;
    for (size_t k = 0; k < rings.size(); ++k) {
        EXPECT_GT(rings[k], 5e-3) << "multiple " << k + 1;
        EXPECT_GT(rings[k], 10 * std::max(quiet_650, quiet_970)) << "multiple " << k + 1;
    }
}

namespace {

// The play screen's frames as the loop runs them: 10 ms apart, the sound
// module polled, with the longest frame seen (poll and update).
struct Frames {
    LevelMode level;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    double worst = 0;

    // Frames for `seconds`; the most crystal 0 lit.
    float run(double seconds)
    {
        float most = 0.0f;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
            const auto now = std::chrono::steady_clock::now();
            Sound::poll();
            level.update(std::min(std::chrono::duration<float>(now - last).count(), 0.066f));
            last = now;
            worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - now).count());
            most = std::max(most, level.crystals[0].intensity);
        }
        return most;
    }
};

// MicBus's monitor and `output` opened, with the device watcher running.
// PipeWire lists no monitors: there "Default" is MicBus's monitor, and it
// follows a new default and comes back.
void open_micbus_watched(const std::string& output)
{
    testing::internal::CaptureStdout();
    Sound::list_devices();
    testing::internal::GetCapturedStdout();
    ASSERT_NO_FATAL_FAILURE(open_sound(on_pipewire() ? "Default" : "Monitor of MicBus", output));
    Sound::watch_devices();
}

} // namespace

// The microphone goes away for 4 s while a player sings and the frame loop
// runs (it polls the sound module): the crystal goes dark instead of hearing
// the last input again and again, and once the microphone is back a singer
// is heard and answered again, with nobody picking a device.
TEST(PlayScreenOnTheSoundServer, AMicrophoneThatGoesAwayAndComesBackIsHeardAgain)
{
    PrivateSoundServer server;
    ASSERT_TRUE(server.ok()) << "Could not start a private sound server";
    const std::string wav = testing::TempDir() + "velmora_return_440.wav";
    ASSERT_EQ(write_mic_tone(wav, 3), 0);

    ASSERT_NO_FATAL_FAILURE(open_micbus_watched("Default"));
    Frames frames;

    auto sing = [&] {
        Background singer(play_into_mic(wav));
        return frames.run(3.0);
    };

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const float before = sing();
    ASSERT_EQ(server.shell("remove_mic"), 0);
    frames.run(3.5);
    const float dark = frames.level.crystals[0].intensity;
    // The server may have moved the stream to another source meanwhile (it
    // then runs on, and the warning is not shown) or ended it.
    const bool broken_while_away = Sound::audio_broken;
    ASSERT_EQ(server.shell("restore_mic"), 0);
    frames.run(1.5);
    const bool back = !Sound::audio_broken;
    const float after = sing();
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string progress = testing::internal::GetCapturedStdout();
    Sound::stop_watching_devices();
    close_sound();
    std::remove(wav.c_str());

    std::cout << "crystal 0: " << before << " before, " << dark << " while away, " << after << " after; "
              << (broken_while_away ? "no stream ran while away" : "the server moved the stream meanwhile") << "\n"
              << said;
    EXPECT_EQ(before, 1.0f);
    EXPECT_LT(dark, 0.5f) << "the crystal hears the last input again and again";
    EXPECT_TRUE(back) << "not reopened within 1.5 s of the microphone's return";
    EXPECT_EQ(after, 1.0f);
    EXPECT_NE(progress.find("Audio reopened: input"), std::string::npos) << progress << said;
}

// Headsets plugged in and out while a person holds a note on the chosen
// microphone: eight of them, each made the default input and output, one
// change every 1.2 s, then the microphone itself gone for 3 s. No frame of
// the play screen (the sound module's poll and the screen's update) takes
// 50 ms or more, and the singer is heard again at the end.
TEST(PlayScreenOnTheSoundServer, HeadsetsComingAndGoingNeverHoldUpAFrame)
{
    PrivateSoundServer server;
    ASSERT_TRUE(server.ok()) << "Could not start a private sound server";
    const std::string wav = testing::TempDir() + "velmora_headsets_voice.wav";
    // A person holding A4 on "ah", close to the microphone.
    VoiceStyle near_the_mic;
    near_the_mic.rms_dbfs = -12;
    ASSERT_EQ(write_mic_samples(wav, sing({note(25, 440)}, near_the_mic).samples), 0);

    ASSERT_NO_FATAL_FAILURE(open_micbus_watched("Speakers"));
    Frames frames;
    // The server's commands run beside the frames, as a desktop's would.
    auto beside_frames = [&](const std::string& command, double seconds) {
        std::thread change([&] { EXPECT_EQ(server.shell(command), 0) << command; });
        frames.run(seconds);
        change.join();
    };

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    float before = 0.0f;
    {
        Background singer(play_into_mic(wav));
        before = frames.run(3.0);
        for (int k = 1; k <= 8; ++k) {
            beside_frames("plug_headset " + std::to_string(k), 1.2);
            beside_frames("unplug_headset " + std::to_string(k), 1.2);
        }
        beside_frames("remove_mic", 3.0);
        beside_frames("restore_mic", 2.0);
    }
    const bool back = !Sound::audio_broken;
    float after = 0.0f;
    {
        Background singer(play_into_mic(wav));
        after = frames.run(3.0);
    }
    const std::string progress = testing::internal::GetCapturedStdout();
    const std::string said = testing::internal::GetCapturedStderr();
    Sound::stop_watching_devices();
    close_sound();
    std::remove(wav.c_str());

    std::cout << "worst frame " << frames.worst * 1000 << " ms; crystal 0: " << before << " before, " << after
              << " after\n"
              << progress << said;
    EXPECT_LT(frames.worst, 0.050) << "a frame waited for the sound server";
    EXPECT_EQ(before, 1.0f);
    EXPECT_TRUE(back) << "the game was left with broken audio";
    EXPECT_EQ(after, 1.0f) << "the singer is not heard again";
}

// A device plugged in while the game runs is listed within a second, and
// goes again when it is unplugged; the chosen devices keep their numbers'
// names.
TEST(PlayScreenOnTheSoundServer, DevicesPluggedInOrOutAreListedWithinASecond)
{
    PrivateSoundServer server;
    ASSERT_TRUE(server.ok()) << "Could not start a private sound server";
    testing::internal::CaptureStdout();
    Sound::list_devices();
    testing::internal::GetCapturedStdout();
    const std::string input = Sound::input_device_name();
    Sound::watch_devices();
    auto listed_within = [](double seconds, bool wanted) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            Sound::poll();
            const bool listed = std::find(Sound::device_names.begin(), Sound::device_names.end(), "Headset") !=
                                Sound::device_names.end();
            if (listed == wanted || std::chrono::steady_clock::now() > until) {
                return listed == wanted;
            }
            std::this_thread::sleep_for(10ms);
        }
    };
    const uint32_t version = Sound::device_list_version();
    ASSERT_EQ(server.shell("add_headset"), 0);
    EXPECT_TRUE(listed_within(1.0, true)) << "a new device is not listed within 1 s";
    EXPECT_NE(Sound::device_list_version(), version);
    EXPECT_EQ(Sound::input_device_name(), input);
    ASSERT_EQ(server.shell("remove_headset"), 0);
    EXPECT_TRUE(listed_within(1.0, false)) << "an unplugged device is still listed after 1 s";
    Sound::stop_watching_devices();
}
