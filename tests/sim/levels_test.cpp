// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped levels are made for real voices: each level's own solution,
// sung by the test singer for a low, a middle, an alto and a high voice, on
// "ah" and on "oh", at -24 dBFS, completes it in velmora-sim, with the
// level moved into that voice's range (--range) and heard at the
// sensitivity velmora-sim --calibrate chose from the same voice; silence
// never does, nor the same tune three semitones sharp or flat, nor the wrong
// tunes a level is there to teach against.
#include "sim/Cli.h"
#include "sim/SimTestSupport.h"

#include "level/LevelFile.h"
#include "level/Transpose.h"

#include "Voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>

using namespace simtest;

namespace {

// A kind of voice by the notes it sings comfortably.
struct VoiceType {
    const char* name;
    double low_hz;
    double high_hz;
};

const VoiceType voice_types[] = {
    {"low", 98.0, 329.6},      // G2-E4
    {"middle", 130.8, 440.0},  // C3-A4
    {"alto", 174.6, 587.3},    // F3-D5
    {"high", 246.9, 880.0},    // B3-A5
};
const test_support::Vowel vowels[] = {test_support::Vowel::ah, test_support::Vowel::oh};

std::string shipped(const std::string& file)
{
    return std::string(VELMORA_SOURCE_DIR "/assets/levels/") + file;
}

std::vector<std::string> shipped_files()
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(VELMORA_SOURCE_DIR "/assets/levels")) {
        const std::string name = entry.path().filename().string();
        if (name != "demo.json") files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// velmora-sim in this process, as a player runs it: its console lines.
std::vector<std::string> sim(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const int status = Sim::run_cli(args, out, err);
    EXPECT_EQ(status, 0) << err.str();
    std::vector<std::string> lines;
    std::istringstream text(out.str());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

std::string find_line(const std::vector<std::string>& lines, const std::regex& pattern, std::smatch& match)
{
    for (const std::string& line : lines)
        if (std::regex_match(line, match, pattern)) return line;
    return std::string();
}

// The range and sensitivity Find my voice chooses from a comfortable low
// note and then a high one.
struct Calibrated {
    std::string range;  // "LOW-HIGH"
    float low_hz = 0, high_hz = 0;
    std::string sensitivity;
    // Whether, at that sensitivity, notes two semitones from the voice's
    // own light too: Find my voice then chose being heard over telling
    // near notes apart, and says so.
    bool crowded = false;
};

Calibrated calibrate(const TempDir& dir, const VoiceType& type, const test_support::VoiceStyle& style)
{
    using test_support::note;
    using test_support::rest;
    const std::string wav = dir.file("range.wav");
    write_sound(wav, test_support::sing({note(2.5, type.low_hz), rest(0.5), note(2.5, type.high_hz)}, style).samples,
                1, 44100);
    const std::vector<std::string> lines = sim({wav, "--calibrate"});
    Calibrated found;
    std::smatch match;
    if (!find_line(lines, std::regex(R"(range: (\d+)-(\d+) Hz)"), match).empty()) {
        found.range = match[1].str() + "-" + match[2].str();
        found.low_hz = std::stof(match[1].str());
        found.high_hz = std::stof(match[2].str());
    }
    if (!find_line(lines, std::regex(R"(sensitivity: ([+-]\d+)\.0 dB.*)"), match).empty())
        found.sensitivity = match[1].str();
    found.crowded = !find_line(lines, std::regex(R"(.*notes two semitones away light too.*)"), match).empty();
    return found;
}

// Stretches moved by `semitones`, as the voice sings them.
std::vector<test_support::Stretch> tune(const std::vector<Stretch>& tune, double semitones)
{
    std::vector<test_support::Stretch> stretches;
    const double factor = std::pow(2.0, semitones / 12.0);
    for (const Stretch& stretch : tune) {
        test_support::Stretch sung{stretch.seconds, {}};
        for (float hz : stretch.notes) sung.notes.push_back(double(hz) * factor);
        stretches.push_back(sung);
    }
    return stretches;
}

double length_of(const std::vector<Stretch>& stretches)
{
    double seconds = 0;
    for (const Stretch& stretch : stretches) seconds += stretch.seconds;
    return seconds;
}

// Tunes a player might try that a level's idea says must not finish it,
// written at the level's own pitch like its solution.
struct WrongTune {
    const char* file;
    const char* what;
    std::vector<Stretch> stretches;
};

const WrongTune wrong_tunes[] = {
    {"04-a-gate.json", "the note the rod's crystal does not hear", {{6, {329.63f}}}},
    {"05-a-closing-gate.json", "one long note: the dark rod never opens again", {{12, {293.66f}}}},
    {"10-open-and-shut.json", "the decoy's note instead of A4",
     {{3, {493.88f}}, {3, {293.66f}}, {3, {493.88f}}, {3, {293.66f}}, {3, {493.88f}}, {3, {293.66f}}}},
};

struct Verdict {
    std::string moved;   // the "moved by" line
    bool complete = false;
};

Verdict play(const TempDir& dir, const std::string& level, const Calibrated& voice, const std::vector<float>& samples,
             double seconds)
{
    const std::string wav = dir.file("sung.wav");
    write_sound(wav, samples, 1, 44100);
    char length[32];
    std::snprintf(length, sizeof length, "%.3f", seconds);
    const std::vector<std::string> lines = sim({wav, "--level", level, "--range", voice.range, "--sensitivity",
                                                voice.sensitivity, "--seconds", length});
    Verdict verdict;
    std::smatch match;
    verdict.moved = find_line(lines, std::regex(R"(moved by -?\d+ semitones)"), match);
    verdict.complete = !find_line(lines, std::regex(R"(level complete at \d+\.\d{3} s)"), match).empty();
    EXPECT_TRUE(verdict.complete || !find_line(lines, std::regex("not complete"), match).empty())
        << "no verdict on " << level;
    return verdict;
}

} // namespace

TEST(ShippedLevels, EveryVoiceFinishesEachByItsSolutionAndNotByTheWrongNotes)
{
    TempDir dir;
    const std::vector<std::string> files = shipped_files();
    std::ostringstream table;
    table << "| voice | vowel | calibration chose | levels completed (of " << files.size()
          << ") | three semitones sharp / flat completed | wrong tunes completed |\n"
          << "|---|---|---|---|---|---|\n";
    for (const VoiceType& type : voice_types) {
        for (test_support::Vowel vowel : vowels) {
            test_support::VoiceStyle style;
            style.vowel = vowel;
            SCOPED_TRACE(std::string(type.name) + " voice on \"" + test_support::vowel_name(vowel) + "\"");
            const Calibrated voice = calibrate(dir, type, style);
            ASSERT_FALSE(voice.range.empty()) << "no range found";
            ASSERT_FALSE(voice.sensitivity.empty()) << "no sensitivity chosen";

            int completed = 0, sharp = 0, flat = 0, wrong = 0;
            for (const std::string& file : files) {
                SCOPED_TRACE(file);
                const std::string path = shipped(file);
                const Level level = LevelFile::load(path);
                const int k = Transpose::semitones_into(level, voice.low_hz, voice.high_hz);
                const double seconds = length_of(level.solution) + 2;
                auto sing = [&](const std::vector<Stretch>& stretches, int semitones) {
                    return test_support::sing_stretches(tune(stretches, semitones), style);
                };

                const Verdict sung = play(dir, path, voice, sing(level.solution, k), seconds);
                EXPECT_EQ(sung.moved, "moved by " + std::to_string(k) + " semitones");
                EXPECT_TRUE(sung.complete) << "sung at " << voice.sensitivity << " dB, moved by " << k;
                completed += sung.complete;

                const bool sharp_done = play(dir, path, voice, sing(level.solution, k + 3), seconds).complete;
                EXPECT_FALSE(sharp_done) << "three semitones sharp";
                sharp += sharp_done;
                const bool flat_done = play(dir, path, voice, sing(level.solution, k - 3), seconds).complete;
                EXPECT_FALSE(flat_done) << "three semitones flat";
                flat += flat_done;
                EXPECT_FALSE(play(dir, path, voice, std::vector<float>(std::size_t(seconds * 44100), 0.0f), seconds)
                                 .complete)
                    << "silence";

                for (const WrongTune& tune : wrong_tunes) {
                    if (file != tune.file) continue;
                    const bool done = play(dir, path, voice, sing(tune.stretches, k),
                                           std::max(seconds, length_of(tune.stretches) + 2))
                                          .complete;
                    EXPECT_FALSE(done) << tune.what;
                    wrong += done;
                }
            }
            table << "| " << type.name << " " << type.low_hz << "-" << type.high_hz << " Hz | "
                  << test_support::vowel_name(vowel) << " | " << voice.range << " Hz, " << voice.sensitivity
                  << " dB" << (voice.crowded ? " (near notes light too)" : "") << " | " << completed << " | "
                  << sharp << " / " << flat << " | " << wrong << " |\n";
        }
    }
    std::cout << table.str() << std::flush;
}

// Every numbered level that ships says how it is solved, and each is as the
// editor would write it (a save changes nothing but what was edited).
TEST(ShippedLevels, EachCarriesItsSolutionAndIsWrittenAsTheEditorWrites)
{
    const std::vector<std::string> files = shipped_files();
    EXPECT_GE(files.size(), 12u);
    for (const std::string& file : files) {
        const std::string text = read_text(shipped(file));
        const Level level = LevelFile::from_json(text, file);
        EXPECT_EQ(level.version, 3) << file;
        EXPECT_FALSE(level.title.empty()) << file;
        EXPECT_FALSE(level.hint.empty()) << file;
        EXPECT_FALSE(level.solution.empty()) << file;
        EXPECT_EQ(LevelFile::to_json(level), text) << file;
    }
}
