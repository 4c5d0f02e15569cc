// SPDX-License-Identifier: GPL-3.0-or-later
// A level from the chooser drawn in a real window (Xvfb + Mesa) with the
// game's font and fed by the sound module over an in-memory stream: the
// pitch lane while the test singer holds level 2's first note, the notes
// named after 45 s without charge, and a crystal's ring half closed. Each
// picture is kept under the build's tests/chooser/shots/ to look at.

#include "chooser/LevelRun.h"
#include "chooser/NotePlayer.h"
#include "level/LevelFile.h"
#include "screen/Screen.h"
#include "settings/Settings.h"
#include "sound/MemoryStream.h"
#include "sound/Sound.h"
#include "support/GlWindow.h"
#include "support/Png.h"
#include "support/SoundSupport.h"
#include "support/Tones.h"
#include "support/Voice.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

const float A = 800.0f / 600.0f;
constexpr float step = 2048.0f / 44100.0f;

// The pixel of window point (x, y), y from the bottom.
int px(float x)
{
    return int(std::lround((x / A + 1.0f) * 0.5f * float(test_support::window_width)));
}
int py(float y)
{
    return int(std::lround((y + 1.0f) * 0.5f * float(test_support::window_height)));
}

bool bright(const unsigned char* rgb)
{
    return rgb[0] > 200 && rgb[1] > 200 && rgb[2] > 200;
}

class LevelRunPictures : public test_support::GlWindow {
protected:
    std::shared_ptr<Sound::MemoryTape> tape = std::make_shared<Sound::MemoryTape>();

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GlWindow::SetUp());
        Sound::input_device = 1;
        Sound::output_device = 1;
        Sound::buffer_size = 2048;
        Sound::use_audio_thread = false;
        Sound::use_stream_factory(Sound::MemoryStream::factory(tape));
        testing::internal::CaptureStdout();
        Sound::init();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(Sound::stream_state(), Sound::StreamState::running);
        Settings::current.sensitivity_db = 12;
        std::filesystem::create_directories(shots);
    }
    void TearDown() override
    {
        Settings::current = Settings::Values();
        layers.clear();
        test_support::close_sound();
        GlWindow::TearDown();
    }
    void hear(const std::vector<float>& samples)
    {
        std::lock_guard<std::mutex> guard(tape->lock);
        tape->input.insert(tape->input.end(), samples.begin(), samples.end());
    }
    void frames(LevelRun& run, int count)
    {
        for (int f = 0; f < count; ++f) {
            ASSERT_TRUE(Sound::run_pass());
            run.update(step);
        }
    }
    test_support::Frame shot(LevelRun& run, const std::string& name)
    {
        run.draw();
        const test_support::Frame frame = test_support::read_frame();
        EXPECT_TRUE(test_support::write_png(frame, shots + name));
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return frame;
    }
    const std::string shots = VELMORA_BINARY_DIR "/tests/chooser/shots/";
};

} // namespace

TEST_F(LevelRunPictures, ThePitchLaneShowsTheSungNoteInsideItsCrystalsBand)
{
    const Level level = LevelFile::load(VELMORA_SOURCE_DIR "/assets/levels/02-two-crystals-two-orbs.json");
    LevelRun run(level, true);
    Settings::current.pitch_lane = true;
    const float note = level.solution.at(0).notes.at(0);
    test_support::VoiceStyle style;
    hear(test_support::sing({test_support::note(4.0, note)}, style).samples);
    frames(run, int(2.5f / step));
    const test_support::Frame frame = shot(run, "pitch-lane.png");

    ASSERT_FALSE(run.lane.trail.empty());
    const float sung = run.lane.trail.back().hz;
    EXPECT_TRUE(run.lane.may_light(0, sung)) << sung;
    // The dot, white, at the lane's right; the first crystal's band around
    // it, in the crystal's colour (greenish), just left of the trail's end.
    const int x = px(PitchLane::right - 0.03f), y = py(run.lane.y_of(sung));
    EXPECT_TRUE(bright(frame.at(x, y)));
    const PitchLane::Band& band = run.lane.bands.at(0);
    const int band_y = py(0.5f * (run.lane.y_of(band.low_hz) + run.lane.y_of(band.high_hz)));
    const unsigned char* in_band = frame.at(px(PitchLane::left + 0.01f), band_y);
    EXPECT_GT(in_band[1], in_band[2] + 20) << "green over blue";
    EXPECT_GT(in_band[1], 60);
    EXPECT_EQ(run.lane.readout().substr(0, 2), "G4");
}

TEST_F(LevelRunPictures, FortyFiveSecondsWithoutChargeNameTheNotes)
{
    const Level level = LevelFile::load(VELMORA_SOURCE_DIR "/assets/levels/02-two-crystals-two-orbs.json");
    LevelRun run(level, true);
    frames(run, int(46.0f / step));
    ASSERT_FALSE(run.stuck_line().empty());
    const test_support::Frame frame = shot(run, "stuck-notes.png");
    // The line stands at the top, light blue on the dark level.
    int blue = 0;
    for (int x = 0; x < test_support::window_width; ++x) {
        const unsigned char* rgb = frame.at(x, py(0.9f));
        blue += rgb[2] > 150 && rgb[0] < rgb[2];
    }
    EXPECT_GT(blue, 20);
}

TEST_F(LevelRunPictures, ACrystalHalfWayToLightingShowsHalfARing)
{
    const Level level = LevelFile::load(VELMORA_SOURCE_DIR "/assets/levels/01-one-crystal.json");
    LevelRun run(level, true);
    // A tone 6 dB short of lighting the crystal at this sensitivity.
    const float hz = level.crystals[0].harmonics[0].lowest_heard();
    const float amplitude =
        0.5f * lighting_amplitude(run.play.crystals, hz, Settings::input_gain(Settings::current.sensitivity_db));
    hear(test_support::sine(hz, amplitude, 44100 * 2));
    frames(run, 20);
    EXPECT_NEAR(LevelRun::ring_share(run.play.crystals[0].response), 0.5f, 0.05f);
    EXPECT_EQ(run.play.crystals[0].intensity, 0.0f);
    const test_support::Frame frame = shot(run, "ring-half.png");

    // The ring runs clockwise from the top: its right half is drawn, its
    // left half is not.
    const Crystal& crystal = run.play.crystals[0];
    const float cx = (crystal.position.x - run.play.camera.x) / run.play.camera.z;
    const float cy = (crystal.position.y - run.play.camera.y) / run.play.camera.z;
    const float r = 1.6f / run.play.camera.z;
    const auto lit_near = [&](float x, float y) {
        for (int dx = -2; dx <= 2; ++dx)
            for (int dy = -2; dy <= 2; ++dy) {
                const unsigned char* rgb = frame.at(px(x) + dx, py(y) + dy);
                if (rgb[0] + rgb[1] + rgb[2] > 300)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(lit_near(cx + r, cy)) << "three o'clock";
    EXPECT_TRUE(lit_near(cx + r * 0.7071f, cy - r * 0.7071f)) << "half past four";
    EXPECT_FALSE(lit_near(cx - r, cy)) << "nine o'clock";
    EXPECT_FALSE(lit_near(cx - r * 0.7071f, cy + r * 0.7071f)) << "half past ten";
}
