// The play screen on the real sound module and a real sound server with
// the virtual "MicBus" and "Speakers" sinks (tests/support/services.sh): a
// 440 Hz tone sung into MicBus charges crystal 0 and fills orb 0, and the
// crystal's ringing is heard on the Speakers monitor.
#include "LevelHarness.h"
#include "support/Process.h"
#include "support/SoundSupport.h"
#include "support/Tones.h"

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
    // neighbours) stay quiet.
    ASSERT_GT(heard.size(), size_t(4 * 44100)) << "parec recorded too little";
    const size_t from = heard.size() - 2 * 44100;
    std::vector<double> rings;
    for (double f : {440.0, 880.0, 1320.0, 1760.0}) rings.push_back(tone_amplitude(heard, from, 2 * 44100, f));
    const double quiet_650 = tone_amplitude(heard, from, 2 * 44100, 650);
    const double quiet_970 = tone_amplitude(heard, from, 2 * 44100, 970);
    std::cout << "Speakers: 440 Hz " << rings[0] << ", 880 Hz " << rings[1] << ", 1320 Hz " << rings[2]
              << ", 1760 Hz " << rings[3] << "; 650 Hz " << quiet_650 << ", 970 Hz " << quiet_970 << std::endl;
    for (size_t k = 0; k < rings.size(); ++k) {
        EXPECT_GT(rings[k], 5e-3) << "multiple " << k + 1;
        EXPECT_GT(rings[k], 10 * std::max(quiet_650, quiet_970)) << "multiple " << k + 1;
    }
}
