// SPDX-License-Identifier: GPL-3.0-or-later
// The replay as a library: sound files in, the demo level's timeline and
// the speakers' output out, on simulated clocks.
#include "sim/Replay.h"
#include "sim/OutputFile.h"
#include "sound/Sound.h"

#include "sim/SimTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace simtest;

namespace {

constexpr double window_seconds = 2048.0 / 44100.0;
constexpr double frame = 0.01;

Sim::Replay replay_file(const std::string& path, Sim::ReplaySettings settings = {})
{
    Sim::SoundInput input = Sound::load_sound_file(path);
    return Sim::run_replay(std::move(input.samples), settings);
}

// First time the column rises above `level`, or infinity.
double first_above(const Sim::Replay& replay, const std::string& column, float level)
{
    std::optional<double> time = Sim::first_time_above(replay, replay.series(column), level);
    return time ? *time : std::numeric_limits<double>::infinity();
}

float max_of(const Sim::Replay& replay, const std::string& column)
{
    std::vector<float> values = replay.series(column);
    return values.empty() ? 0.0f : *std::max_element(values.begin(), values.end());
}

// ---------------------------------------------------------------------------
// A 440 Hz tone, starting at `onset` seconds.

class ToneReplay : public ::testing::TestWithParam<double> {};

TEST_P(ToneReplay, CrystalRingsAndPathCarriesItToTheRightOrbOnly)
{
    const double onset = GetParam();
    TempDir dir;
    std::string file = dir.file("tone.wav");
    char effects[96];
    std::snprintf(effects, sizeof effects, "synth 6 sine 440 vol 0.5 pad %g 0", onset);
    sox_synth(file, "-r 44100 -c 1 -b 16", effects);

    Sim::Replay replay = replay_file(file);
    ASSERT_EQ(replay.rows.size(), std::size_t(std::lround((6 + onset) / frame)));

    // The first analysis window wholly inside the tone, and when it is
    // complete.
    double first_window_end = (std::ceil(onset * 44100 / 2048) + 1) * window_seconds;
    double crystal_past_half = first_above(replay, "crystal0_intensity", 0.5f);
    EXPECT_GT(crystal_past_half, first_window_end - window_seconds);
    EXPECT_LE(crystal_past_half, first_window_end + 0.15);

    // Path 0 is 50 samples long: 49 slots of 50 ms from the crystal's first
    // energy to the orb, give or take one slot boundary and one frame.
    double crystal_start = first_above(replay, "crystal0_intensity", 0.0f);
    double orb_start = first_above(replay, "orb0_charge", 0.0f);
    EXPECT_NEAR(orb_start - crystal_start, 2.45, 0.06);

    std::vector<float> charge = replay.series("orb0_charge");
    EXPECT_TRUE(std::is_sorted(charge.begin(), charge.end()));
    EXPECT_GT(charge.back(), 2.0f);
    EXPECT_LT(charge.back(), 10.0f);

    EXPECT_EQ(max_of(replay, "orb1_charge"), 0.0f);
    EXPECT_EQ(max_of(replay, "crystal1_intensity"), 0.0f);
    EXPECT_EQ(max_of(replay, "crystal2_intensity"), 0.0f);
    EXPECT_EQ(max_of(replay, "rod0_open"), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Onsets, ToneReplay, ::testing::Values(0.0, 1.0, 2.3));

TEST(ReplayOutput, SpeakersPlay440HzAndItsMultiples)
{
    TempDir dir;
    std::string file = dir.file("tone.wav");
    sox_synth(file, "-r 44100 -c 1 -b 16", "synth 6 sine 440 vol 0.5");
    Sim::Replay replay = replay_file(file);
    ASSERT_EQ(replay.output.size(), std::size_t(6 * 44100));
    for (float sample : replay.output) {
        ASSERT_TRUE(std::isfinite(sample));
    }

    // The last four seconds, well after the crystal is ringing.
    std::size_t begin = 2 * 44100, end = replay.output.size();
    double fundamental = tone_power(replay.output, 440, begin, end);
    double loudest_other = 0;
    std::string report;
    for (double freq : {300.0, 660.0, 770.0, 990.0, 1210.0, 1650.0, 2090.0, 3000.0}) {
        double power = tone_power(replay.output, freq, begin, end);
        loudest_other = std::max(loudest_other, power);
        char item[48];
        std::snprintf(item, sizeof item, " %g Hz: %g", freq, power);
        report += item;
    }
    // The crystal rings 440 Hz and its multiples up to the tenth; the
    // feedback's copies at 7/6, 3/7 and 5/2 of a frequency and the block
    // cross-fades add only faint sound in between.
    EXPECT_GT(fundamental, 1e-6);
    EXPECT_GT(fundamental, 300 * loudest_other) << report;
    for (int k = 2; k <= 10; ++k) {
        EXPECT_GT(tone_power(replay.output, 440.0 * k, begin, end), 30 * loudest_other)
            << "multiple " << k << report;
    }
}

// ---------------------------------------------------------------------------
// The rod: 310 Hz opens it, 240 Hz goes through it to orb 1 (target 5).

struct GateCase {
    const char* name;
    const char* effects;
    bool rod_opens;
    bool orb1_fills;
};

class GateReplay : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateReplay, LeftOrbFillsOnlyWhileTheRodIsHeldOpen)
{
    const GateCase& c = GetParam();
    TempDir dir;
    std::string file = dir.file("gate.wav");
    // Stereo: one tone per channel, mixed to mono by the replay.
    sox_synth(file, "-r 44100 -c 2 -b 16", c.effects);
    Sim::Replay replay = replay_file(file);
    Sim::Summary summary = Sim::summarise(replay);

    EXPECT_EQ(bool(summary.rod_open_past_half[0]), c.rod_opens);
    EXPECT_EQ(bool(summary.orb_full_time[1]), c.orb1_fills);
    if (c.orb1_fills) {
        EXPECT_EQ(summary.orb_final_charge[1], 5.0f);
        // Rod input path 0.95 s, gate path 1.35 s and exit path 1.0 s come
        // before the first energy; then about one unit per second.
        EXPECT_GT(*summary.orb_full_time[1], 6.5);
        EXPECT_GT(first_above(replay, "orb1_charge", 0.0f), 2.2);
    } else {
        EXPECT_EQ(max_of(replay, "orb1_charge"), 0.0f);
        EXPECT_EQ(max_of(replay, "path3_output"), 0.0f);
    }
    EXPECT_EQ(max_of(replay, "orb0_charge"), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Tones, GateReplay,
                         ::testing::Values(GateCase{"chord", "synth 8 sine 310 sine 240", true, true},
                                           GateCase{"only240", "synth 8 sine 240 sine 240", false, false},
                                           GateCase{"only310", "synth 8 sine 310 sine 310", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The frame step changes when things are seen, not what happens: the chord
// fills orb 1 at every step the frame loop can deliver, and the ticks stay
// in step with the frames.
class FrameStepReplay : public ::testing::TestWithParam<double> {};

TEST_P(FrameStepReplay, ChordFillsOrbAtAnyStep)
{
    const double frame_ms = GetParam();
    TempDir dir;
    std::string file = dir.file("chord.wav");
    sox_synth(file, "-r 44100 -c 2 -b 16", "synth 8 sine 310 sine 240");
    Sim::ReplaySettings settings;
    settings.frame_ms = frame_ms;
    Sim::Replay replay = replay_file(file, settings);

    ASSERT_EQ(replay.rows.size(), std::size_t(std::floor(8000 / frame_ms + 1e-9)));
    EXPECT_NEAR(replay.times.back(), replay.rows.size() * frame_ms / 1000, 1e-9);
    Sim::Summary summary = Sim::summarise(replay);
    // The first window reaches the game with the second tick (0.093 s), so
    // the first frame at or after that instant is the first to hear it.
    const double step = frame_ms / 1000;
    double crystal_start = first_above(replay, "crystal1_intensity", 0.0f);
    EXPECT_GE(crystal_start, 2 * window_seconds);
    EXPECT_LT(crystal_start, 2 * window_seconds + step);
    // Then it rises by 10 per second.
    EXPECT_LE(first_above(replay, "crystal1_intensity", 0.5f), crystal_start + 0.05 + step);
    ASSERT_TRUE(summary.orb_full_time[1]);
    EXPECT_NEAR(*summary.orb_full_time[1], 7.5, 0.2);
}

INSTANTIATE_TEST_SUITE_P(Steps, FrameStepReplay, ::testing::Values(1.0, 10.0, 16.5, 33.0, 66.0));

// ---------------------------------------------------------------------------
// A voice: espeak-ng's speech at its own 22050 Hz.

TEST(VoiceReplay, SpokenPhraseRunsThroughWithFiniteTimeline)
{
    TempDir dir;
    std::string file = dir.file("voice.wav");
    shell("espeak-ng -w '" + file + "' 'Sing to the crystals and fill the orbs with light'");
    Sim::SoundInput input = Sound::load_sound_file(file);
    EXPECT_NE(input.source_rate, 44100);
    double seconds = input.seconds();
    ASSERT_GT(seconds, 1.0);

    Sim::Replay replay = Sim::run_replay(std::move(input.samples), {});
    ASSERT_EQ(replay.rows.size(), std::size_t(std::floor(seconds / frame + 1e-9)));
    for (const std::vector<float>& row : replay.rows) {
        ASSERT_EQ(row.size(), replay.columns.size());
        for (float value : row) {
            ASSERT_TRUE(std::isfinite(value));
            ASSERT_GE(value, 0.0f);
        }
    }
    for (float sample : replay.output) {
        ASSERT_TRUE(std::isfinite(sample));
    }
    // The play screen echoes what it hears at a twentieth of its magnitude,
    // so the speakers speak along while the voice lasts, and fall quiet.
    double rms = 0;
    for (float sample : replay.output) {
        rms += double(sample) * sample;
    }
    rms = std::sqrt(rms / double(replay.output.size()));
    EXPECT_GT(rms, 1e-4);
}

// ---------------------------------------------------------------------------
// Repeatability.

TEST(ReplayDeterminism, SameInputTwiceGivesIdenticalTimelineAndOutput)
{
    TempDir dir;
    std::string file = dir.file("chord.wav");
    sox_synth(file, "-r 44100 -c 2 -b 16", "synth 8 sine 310 sine 240");
    Sim::Replay first = replay_file(file);
    // Something else in between, so leftovers of a run would show.
    std::string other = dir.file("tone.wav");
    sox_synth(other, "-r 44100 -c 1 -b 16", "synth 3 sine 440 vol 0.5");
    replay_file(other);
    Sim::Replay second = replay_file(file);

    ASSERT_EQ(first.rows.size(), second.rows.size());
    EXPECT_EQ(first.times, second.times);
    EXPECT_EQ(first.rows, second.rows);
    EXPECT_EQ(first.output, second.output);
    EXPECT_EQ(Sim::timeline_csv(first), Sim::timeline_csv(second));

    // Dropping the output as it is played changes nothing else.
    Sim::ReplaySettings timeline_only;
    timeline_only.keep_output = false;
    Sim::Replay third = replay_file(file, timeline_only);
    EXPECT_EQ(first.rows, third.rows);
    EXPECT_TRUE(third.output.empty());
}

// The same chord stored another way: the timeline hardly moves.
struct OtherFormat {
    const char* name;
    const char* file;
    const char* format; // sox output options
    int rate;
};

class SameSoundOtherFormat : public ::testing::TestWithParam<OtherFormat> {};

TEST_P(SameSoundOtherFormat, GivesTheTimelineOfThe44100HzWav)
{
    const OtherFormat& c = GetParam();
    TempDir dir;
    std::string wav = dir.file("chord.wav"), other = dir.file(c.file);
    sox_synth(wav, "-r 44100 -c 2 -b 16", "synth 8 sine 310 sine 240");
    sox_synth(other, c.format, "synth 8 sine 310 sine 240");
    Sim::SoundInput other_input = Sound::load_sound_file(other);
    EXPECT_EQ(other_input.source_rate, c.rate);
    EXPECT_EQ(other_input.samples.size(), std::size_t(8 * 44100));

    Sim::Replay a = replay_file(wav);
    Sim::Replay b = Sim::run_replay(std::move(other_input.samples), {});
    ASSERT_EQ(a.rows.size(), b.rows.size());
    ASSERT_EQ(a.columns, b.columns);
    for (std::size_t col = 0; col < a.columns.size(); ++col) {
        double worst = 0;
        for (std::size_t i = 0; i < a.rows.size(); ++i) {
            worst = std::max(worst, double(std::fabs(a.rows[i][col] - b.rows[i][col])));
        }
        EXPECT_LT(worst, 0.02) << a.columns[col];
    }
    Sim::Summary sa = Sim::summarise(a), sb = Sim::summarise(b);
    ASSERT_TRUE(sa.orb_full_time[1] && sb.orb_full_time[1]);
    EXPECT_NEAR(*sa.orb_full_time[1], *sb.orb_full_time[1], 2 * frame + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SameSoundOtherFormat,
    ::testing::Values(OtherFormat{"Flac48000", "chord.flac", "-r 48000 -c 2 -b 16", 48000},
                      OtherFormat{"Ogg44100", "chord.ogg", "-r 44100 -c 2", 44100},
                      OtherFormat{"MonoWav22050", "chord22.wav", "-r 22050 -c 1 -b 16", 22050}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Reading files.

TEST(LoadSound, MixesChannelsToMonoAndResamplesTo44100)
{
    TempDir dir;
    // Left 0.5, right 0.1 for one second at 48000 Hz: mono 0.3 at 44100 Hz.
    std::vector<float> stereo;
    for (int i = 0; i < 48000; ++i) {
        stereo.push_back(0.5f);
        stereo.push_back(0.1f);
    }
    write_sound(dir.file("dc.wav"), stereo, 2, 48000);
    Sim::SoundInput input = Sound::load_sound_file(dir.file("dc.wav"));
    EXPECT_EQ(input.source_channels, 2);
    EXPECT_EQ(input.source_rate, 48000);
    EXPECT_NEAR(double(input.samples.size()), 44100.0, 2);
    // Away from the edges, where the resampler has context on both sides.
    for (std::size_t i = 1000; i + 1000 < input.samples.size(); ++i) {
        ASSERT_NEAR(input.samples[i], 0.3f, 1e-3) << i;
    }

    // At 44100 Hz the samples pass untouched.
    std::vector<float> mono = {0.25f, -0.5f, 0.125f};
    write_sound(dir.file("mono.wav"), mono, 1, 44100);
    EXPECT_EQ(Sound::load_sound_file(dir.file("mono.wav")).samples, mono);

    // Only what is asked for, and a little more for the resampler.
    Sim::SoundInput part = Sound::load_sound_file(dir.file("dc.wav"), 0.25);
    EXPECT_GE(part.seconds(), 0.25);
    EXPECT_LT(part.seconds(), 0.5);
}

struct BadFile {
    const char* name;
    const char* message; // part of the error line
};

class LoadBadSound : public ::testing::TestWithParam<BadFile> {};

TEST_P(LoadBadSound, ThrowsOneClearMessage)
{
    const BadFile& c = GetParam();
    TempDir dir;
    std::string name(c.name);
    std::string path = dir.file(name);
    if (name == "folder") {
        std::filesystem::create_directory(path);
    } else if (name == "notes.txt") {
        std::ofstream(path) << "Not a sound at all, just some words in a text file.\n";
    } else if (name == "zero-bytes.wav") {
        std::ofstream(path).flush();
    } else if (name == "no-frames.wav") {
        write_sound(path, {}, 1, 44100);
    } else if (name == "nan.wav") {
        write_sound(path, {0.1f, std::nanf(""), 0.2f}, 1, 44100);
    } else if (name == "inf.wav") {
        write_sound(path, {0.1f, std::numeric_limits<float>::infinity()}, 1, 44100);
    }
    try {
        Sound::load_sound_file(path);
        FAIL() << "no error for " << name;
    } catch (const Sound::SoundFileError& error) {
        std::string text = error.what();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_NE(text.find(path), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadBadSound,
    ::testing::Values(BadFile{"missing.wav", "No such file or directory"}, BadFile{"folder", "it is a directory"},
                      BadFile{"notes.txt", "is not a sound file libsndfile can read"},
                      BadFile{"zero-bytes.wav", "is empty"}, BadFile{"no-frames.wav", "holds no sound"},
                      BadFile{"nan.wav", "not finite"}, BadFile{"inf.wav", "not finite"}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

TEST(ReplaySettings, FrameStepOutside1To66MsOrNoLengthIsRefused)
{
    std::vector<float> silence(44100, 0.0f);
    EXPECT_THROW(Sim::run_replay({}, {}), Sim::SimError);
    Sim::ReplaySettings too_long;
    too_long.seconds = 3600.5;
    EXPECT_THROW(Sim::run_replay(silence, too_long), Sim::SimError);
    for (double frame_ms : {0.0, 0.5, 66.5, 67.0, -10.0, std::nan("")}) {
        Sim::ReplaySettings settings;
        settings.frame_ms = frame_ms;
        EXPECT_THROW(Sim::run_replay(silence, settings), Sim::SimError) << frame_ms;
    }
    for (double frame_ms : {1.0, 66.0}) {
        Sim::ReplaySettings settings;
        settings.frame_ms = frame_ms;
        EXPECT_EQ(Sim::run_replay(silence, settings).rows.size(), std::size_t(std::floor(1000 / frame_ms)));
    }
}

TEST(ReplaySettings, SecondsPastTheInputPlaySilenceAndTheLevelWindsDown)
{
    TempDir dir;
    std::string file = dir.file("tone.wav");
    sox_synth(file, "-r 44100 -c 1 -b 16", "synth 1 sine 440 vol 0.5");
    Sim::ReplaySettings settings;
    settings.seconds = 5;
    Sim::Replay replay = replay_file(file, settings);
    ASSERT_EQ(replay.rows.size(), 500u);
    EXPECT_EQ(replay.output.size(), std::size_t(5 * 44100));
    // The crystal falls back within a second of the tone's end; what it
    // sent still reaches the orb 2.45 s later.
    EXPECT_EQ(replay.series("crystal0_intensity").back(), 0.0f);
    EXPECT_GT(replay.series("orb0_charge").back(), 0.5f);
    // The speakers ring on and fade: the last half second is far quieter
    // than the second the tone played.
    double ringing = tone_power(replay.output, 440, 22050, 44100);
    double tail = tone_power(replay.output, 440, 4 * 44100 + 22050, 5 * 44100);
    EXPECT_GT(ringing, 100 * tail);

    settings.seconds = 0.5;
    Sim::Replay part = replay_file(file, settings);
    EXPECT_EQ(part.rows.size(), 50u);
    EXPECT_EQ(part.output.size(), std::size_t(44100 / 2));
    // The first half second of the long run is the whole of the short one.
    EXPECT_EQ(std::vector<std::vector<float>>(replay.rows.begin(), replay.rows.begin() + 50), part.rows);
}

TEST(ReplayTimeline, CsvHasHeaderAndOneRowPerFrame)
{
    TempDir dir;
    std::string file = dir.file("tone.wav");
    sox_synth(file, "-r 44100 -c 1 -b 16", "synth 0.5 sine 440 vol 0.5");
    Sim::Replay replay = replay_file(file);
    std::string csv = Sim::timeline_csv(replay);
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "time,crystal0_intensity,crystal1_intensity,crystal2_intensity,rod0_open,orb0_charge,"
                    "orb1_charge,path0_output,path1_output,path2_output,path3_output");
    std::size_t rows = 0;
    while (std::getline(lines, line)) {
        ++rows;
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 10) << line;
        if (rows == 1) {
            EXPECT_EQ(line.substr(0, 9), "0.010000,");
        }
        // Values come back exactly.
        std::vector<float> parsed;
        std::istringstream fields(line.substr(line.find(',') + 1));
        std::string field;
        while (std::getline(fields, field, ',')) {
            parsed.push_back(std::strtof(field.c_str(), nullptr));
        }
        ASSERT_EQ(parsed, replay.rows[rows - 1]);
    }
    EXPECT_EQ(rows, 50u);
}

} // namespace
