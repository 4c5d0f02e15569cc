// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped levels can be finished by singing, and only by singing the
// right notes: each level's own solution, sung as a voice would at an ordinary
// level, completes it in velmora-sim; silence and the same tune a semitone
// off never do; and each note alone lights its own crystal and no other.
#include "sim/SimProgram.h"

#include "level/LevelFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>

using namespace simtest;

namespace {

// What a player sings at: -24 dBFS RMS per voice, heard at the sensitivity
// the microphone screen suggests for an ordinary voice.
constexpr double voice_dbfs = -24;
const char* const sensitivity = "12";
constexpr double semitone = 1.0594630943592953;

struct Solution {
    const char* file;               // in assets/levels
    std::vector<double> notes;      // the note that lights each crystal, in the level's order
};

const std::vector<Solution>& solutions()
{
    static const std::vector<Solution> table = {
        {"01-one-crystal.json", {430.7}},
        {"02-two-crystals-two-orbs.json", {387.6, 516.8}},
        // An octave below the crystal's 646 Hz: the voice's overtones light it.
        {"03-overtones.json", {323.0}},
        {"04-a-gate.json", {366.1}},
        {"05-a-closing-gate.json", {452.2, 301.5}},
        {"06-two-voices.json", {323.0, 495.3}},
        {"07-the-long-way.json", {409.1}},
        {"08-one-after-the-other.json", {344.5, 559.9}},
        {"09-low-and-high.json", {387.6, 279.9}},
        {"10-open-and-shut.json", {430.7, 538.3, 301.5}},
        {"11-relay.json", {366.1, 516.8, 279.9}},
        {"12-finale.json", {344.5, 473.7, 279.9}},
    };
    return table;
}

// A sung vowel without vibrato: the fundamental and three overtones, each
// weaker than the last, as a voice's are.
std::vector<float> sing(const std::vector<Stretch>& tune, double pitch = 1)
{
    std::vector<float> samples;
    for (const Stretch& sung : tune) {
        const std::size_t count = std::size_t(std::llround(sung.seconds * 44100));
        std::vector<double> mixed(count, 0.0);
        for (double note : sung.notes) {
            std::vector<double> voice(count);
            double power = 0;
            for (std::size_t n = 0; n < count; ++n) {
                const double t = double(samples.size() + n) / 44100;
                for (int k = 1; k <= 4; ++k) voice[n] += std::sin(2 * M_PI * k * note * pitch * t) / std::sqrt(k);
                power += voice[n] * voice[n];
            }
            const double scale = std::pow(10.0, voice_dbfs / 20) / std::sqrt(power / double(count));
            for (std::size_t n = 0; n < count; ++n) mixed[n] += voice[n] * scale;
        }
        for (double value : mixed) samples.push_back(float(value));
    }
    return samples;
}

double length_of(const std::vector<Stretch>& tune)
{
    double seconds = 0;
    for (const Stretch& sung : tune) seconds += sung.seconds;
    return seconds;
}

// velmora-sim's verdict on `samples` played to the level: its
// "level complete at T s" or "not complete" line, and which crystals lit.
struct Verdict {
    std::string finish;
    std::vector<int> lit;
};

Verdict play(const TempDir& dir, const std::string& level, const std::vector<float>& samples)
{
    const std::string wav = dir.file("sung.wav");
    write_sound(wav, samples, 1, 44100);
    const SimRun run = run_sim(shell_quoted(wav) + " --level " + shell_quoted(level) + " --sensitivity " + sensitivity);
    Verdict verdict;
    EXPECT_EQ(run.status, 0) << run.err;
    const std::regex lit(R"(crystal (\d+) \(.*\): intensity past 0\.5 at .*)");
    for (const std::string& line : lines_of(run.out)) {
        std::smatch match;
        if (std::regex_match(line, match, lit)) verdict.lit.push_back(std::stoi(match[1]));
        if (line == "not complete" || line.rfind("level complete at ", 0) == 0) verdict.finish = line;
    }
    return verdict;
}

std::string shipped(const char* file)
{
    return std::string(VELMORA_SOURCE_DIR "/assets/levels/") + file;
}

} // namespace

TEST(ShippedLevels, EachIsFinishedByItsSolutionAndNotByTheWrongNotes)
{
    TempDir dir;
    for (const Solution& solution : solutions()) {
        SCOPED_TRACE(solution.file);
        const std::string level = shipped(solution.file);
        const Level loaded = LevelFile::load(level);
        EXPECT_EQ(loaded.crystals.size(), solution.notes.size());
        const std::vector<Stretch>& tune = loaded.solution;
        ASSERT_FALSE(tune.empty());

        const Verdict sung = play(dir, level, sing(tune));
        EXPECT_TRUE(std::regex_match(sung.finish, std::regex(R"(level complete at \d+\.\d{3} s)"))) << sung.finish;
        for (double pitch : {semitone, 1 / semitone})
            EXPECT_EQ(play(dir, level, sing(tune, pitch)).finish, "not complete") << "pitch x" << pitch;
        EXPECT_EQ(play(dir, level, sing({{float(length_of(tune)), {}}})).finish, "not complete") << "silence";

        // One sung note lights one crystal, and every note lies within a
        // singing voice.
        for (std::size_t c = 0; c < solution.notes.size(); ++c) {
            EXPECT_GE(solution.notes[c], 100.0);
            EXPECT_LE(solution.notes[c], 700.0);
            EXPECT_EQ(play(dir, level, sing({{3, {float(solution.notes[c])}}})).lit, std::vector<int>{int(c)})
                << solution.notes[c] << " Hz";
        }
    }
}

// Every numbered level that ships has its solution above, and each is as
// the editor would write it (a save changes nothing but what was edited).
TEST(ShippedLevels, EveryShippedLevelIsInTheTableAndWrittenAsTheEditorWrites)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(VELMORA_SOURCE_DIR "/assets/levels")) {
        const std::string name = entry.path().filename().string();
        if (name != "demo.json") files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> solved;
    for (const Solution& solution : solutions()) solved.push_back(solution.file);
    EXPECT_EQ(files, solved);
    EXPECT_GE(files.size(), 10u);

    for (const std::string& file : files) {
        const std::string text = read_text(shipped(file.c_str()));
        const Level level = LevelFile::from_json(text, file);
        EXPECT_EQ(level.version, 3) << file;
        EXPECT_FALSE(level.title.empty()) << file;
        EXPECT_FALSE(level.hint.empty()) << file;
        EXPECT_FALSE(level.solution.empty()) << file;
        EXPECT_EQ(LevelFile::to_json(level), text) << file;
    }
}
