// SPDX-License-Identifier: GPL-3.0-or-later
// The velmora-sim program as a user runs it: its console, its files, its
// exit status, and what it leaves behind when it refuses an input.
#include "sim/SimProgram.h"
#include "support/Tones.h"
#include "support/Voice.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>

using namespace simtest;

namespace {

// A person singing "ah" on `hz` for `seconds` at `dbfs` (the test singer).
std::vector<float> sung_ah(double seconds, double dbfs, double hz = 440)
{
    // The test singer is a synthetic voice from test_support: rms_dbfs sets its level, and one
    // note glide of the given length and pitch is sung. Only the samples are kept, not the pitch
    // track.
    test_support::VoiceStyle style;
    style.rms_dbfs = dbfs;
    return test_support::sing({test_support::note(seconds, hz)}, style).samples;
}

TEST(SimProgram, ReplaysATonePrintsTheSummaryAndWritesBothFiles)
{
    TempDir dir;
    std::string tone = dir.file("tone.wav");
    // Six seconds of a 440 Hz sine at half amplitude, 16-bit mono.
    sox_synth(tone, "-r 44100 -c 1 -b 16", "synth 6 sine 440 vol 0.5");
    // Each path is wrapped in single quotes for the shell that run_sim starts.
    SimRun run = run_sim(shell_quoted(tone) + " --out " + shell_quoted(dir.file("out.wav")) + " --timeline " +
                      shell_quoted(dir.file("timeline.csv")));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    std::vector<std::string> lines = lines_of(run.out);
    // Ten lines: the input, three crystals, one rod, two orbs, speed, output and timeline.
    ASSERT_EQ(lines.size(), 10u) << run.out;
    EXPECT_EQ(lines[0], tone + ": 6.000 s, 44100 Hz, 1 channel, frame step 10 ms");
    EXPECT_EQ(lines[1], "crystal 0 (440 Hz): intensity past 0.5 at 0.150 s");
    EXPECT_EQ(lines[2], "crystal 1 (310 Hz): intensity never past 0.5");
    EXPECT_EQ(lines[3], "crystal 2 (240 Hz): intensity never past 0.5");
    EXPECT_EQ(lines[4], "rod 0: never open past 0.5");
    // Only the whole part of orb 0's charge is pinned; the thousandths may be any digits.
    EXPECT_TRUE(std::regex_match(lines[5], std::regex(R"(orb 0: final charge 3\.\d{3} of 10, not full)"))) << lines[5];
    EXPECT_EQ(lines[6], "orb 1: final charge 0.000 of 5, not full");
    // The speed line depends on the wall clock, so only its shape and the 6.000 s of sound are
    // checked.
    EXPECT_TRUE(std::regex_match(
        lines[7], std::regex(R"(speed: \d+x real time \(6\.000 s of sound in \d+\.\d{3} s\))")))
        << lines[7];
    EXPECT_EQ(lines[8], "output: " + dir.file("out.wav"));
    EXPECT_EQ(lines[9], "timeline: " + dir.file("timeline.csv"));

    SoundFileContent out = read_sound(dir.file("out.wav"));
    EXPECT_EQ(out.info.samplerate, 44100);
    EXPECT_EQ(out.info.channels, 1);
    EXPECT_EQ(out.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The output has exactly as many frames as the input, 6 × 44100, written as 32-bit float WAV.
    EXPECT_EQ(out.info.frames, 6 * 44100);
    // The power is measured only from the second second onward, over all the samples (one channel,
    // so samples equal frames), and must show the 440 Hz tone in the output.
    EXPECT_GT(tone_power(out.samples, 440, 44100, out.samples.size()), 1e-6);

    std::vector<std::string> rows = lines_of(read_text(dir.file("timeline.csv")));
    // A header plus one row per 10 ms frame: 6 s / 10 ms = 600 rows, so 601 lines. The last row is
    // stamped 6.000000.
    ASSERT_EQ(rows.size(), 601u);
    EXPECT_EQ(rows[0], "time,crystal0_intensity,crystal1_intensity,crystal2_intensity,rod0_open,orb0_charge,"
                       "orb1_charge,path0_output,path1_output,path2_output,path3_output");
    EXPECT_EQ(rows[600].substr(0, 9), "6.000000,");

    // Nothing else: no temporary files left over.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.wav", "timeline.csv", "tone.wav"}));
}

TEST(SimProgram, TwoRunsWriteIdenticalFiles)
{
    TempDir dir;
    std::string chord = dir.file("chord.wav");
    // A stereo input this time, holding two sines at 310 and 240 Hz.
    sox_synth(chord, "-r 44100 -c 2 -b 16", "synth 8 sine 310 sine 240");
    for (const char* run_name : {"a", "b"}) {
        SimRun run = run_sim(shell_quoted(chord) + " --frame-ms 16 --out " + shell_quoted(dir.file(std::string(run_name) + ".wav")) +
                          " --timeline " + shell_quoted(dir.file(std::string(run_name) + ".csv")));
        ASSERT_EQ(run.status, 0) << run.err;
        // Checked on each run, so the two runs being compared both fill orb 1.
        EXPECT_NE(run.out.find("orb 1: final charge 5.000 of 5, full at "), std::string::npos) << run.out;
    }
    std::string csv = read_text(dir.file("a.csv"));
    // At a 16 ms frame step, 8 s gives 500 rows plus the header.
    EXPECT_EQ(lines_of(csv).size(), 501u);
    EXPECT_EQ(csv, read_text(dir.file("b.csv")));
    std::string wav = read_text(dir.file("a.wav"));
    // More than 8 s × 44100 × 4 bytes, so the output holds at least one channel of 32-bit samples
    // and is not a stub.
    EXPECT_GT(wav.size(), std::size_t(8 * 44100 * 4));
    // EXPECT_TRUE reports a mismatch without printing both binary files, which EXPECT_EQ would do.
    EXPECT_TRUE(wav == read_text(dir.file("b.wav")));
}

// Outputs that are not plain files are written through, not replaced: the
// timeline into a pipe on standard output, the sound through a link.
TEST(SimProgram, WritesThroughPipesAndLinks)
{
    // The sound link is relative, real/played.wav, and points at a file that already holds text.
    // After the run, that file must hold the new sound while the link stays a link.
    TempDir dir;
    std::string tone = dir.file("tone.wav");
    sox_synth(tone, "-r 44100 -c 1 -b 16", "synth 1 sine 440 vol 0.5");
    std::filesystem::create_directory(dir.file("real"));
    std::ofstream(dir.file("real/played.wav")) << "an older take\n";
    std::filesystem::create_symlink("real/played.wav", dir.file("link.wav"));

    std::string piped = dir.file("piped.txt");
    // Built by hand instead of with run_sim, because standard output must go into a pipe through
    // cat. With --timeline /dev/stdout, the timeline and the summary then share one stream.
    std::string command = std::string("'") + VELMORA_SIM_EXE + "' " + shell_quoted(tone) + " --out " +
                          shell_quoted(dir.file("link.wav")) + " --timeline /dev/stdout | cat > " +
                          shell_quoted(piped);
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::vector<std::string> lines = lines_of(read_text(piped));
    // The timeline comes first: a header and 100 rows for 1 s at 10 ms, filling indexes 0 to 100.
    // The summary's first line therefore lands at index 101.
    ASSERT_GT(lines.size(), 101u);
    EXPECT_EQ(lines[0].rfind("time,crystal0_intensity,", 0), 0u);
    EXPECT_EQ(lines[100].rfind("1.000000,", 0), 0u);
    EXPECT_EQ(lines[101], tone + ": 1.000 s, 44100 Hz, 1 channel, frame step 10 ms");

    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.wav")));
    SoundFileContent played = read_sound(dir.file("real/played.wav"));
    // Exactly one second of frames reached the link's target through the link.
    EXPECT_EQ(played.info.frames, 44100);
    // No temporary file is left beside the link or in the folder.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.wav", "piped.txt", "real", "tone.wav"}));
}

// A voice at an ordinary singing level (-24 dBFS) does not light the 440 Hz
// crystal, one 12 dB louder does, and so does the quiet one at a
// sensitivity of 12 dB. At 0 dB the game plays exactly what it plays
// without the option.
TEST(SimProgram, SensitivityLetsAQuietVoiceLightTheCrystal)
{
    // Both voices are four seconds of "ah" on 440 Hz and differ only by 12 dB in level.
    TempDir dir;
    write_sound(dir.file("voice-24.wav"), sung_ah(4, -24), 1, 44100);
    write_sound(dir.file("voice-12.wav"), sung_ah(4, -12), 1, 44100);
    struct Case {
        const char* voice;
        const char* options;
        const char* crystal0;
    };
    for (const Case& c : {Case{"voice-24.wav", "--out {dir}/plain.wav", "never past 0.5"},
                          Case{"voice-24.wav", "--sensitivity 0 --out {dir}/zero.wav", "never past 0.5"},
                          Case{"voice-24.wav", "--sensitivity 12", "past 0.5 at "},
                          Case{"voice-12.wav", "", "past 0.5 at "}}) {
        std::string options = c.options;
        // Each option string holds "{dir}" at most once, so a single replacement is enough. The 5
        // is the length of "{dir}".
        if (options.find("{dir}") != std::string::npos) options.replace(options.find("{dir}"), 5, dir.path());
        SimRun run = run_sim(shell_quoted(dir.file(c.voice)) + " " + options);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> lines = lines_of(run.out);
        ASSERT_GE(lines.size(), 2u) << run.out;
        EXPECT_EQ(lines[1].rfind(std::string("crystal 0 (440 Hz): intensity ") + c.crystal0, 0), 0u)
            << c.voice << " " << c.options << ": " << lines[1];
    }
    // The two runs with an output file are the same quiet voice without the option and with
    // --sensitivity 0. Their files must be byte-identical.
    const std::string plain = read_text(dir.file("plain.wav"));
    // More than 4 s × 44100 × 4 bytes, so the output is a full take.
    EXPECT_GT(plain.size(), 4u * 44100 * 4);
    EXPECT_TRUE(plain == read_text(dir.file("zero.wav")));
}

// "Find my level" offline: for a vowel on each crystal's note, quiet,
// ordinary and loud, --calibrate names a step; replayed at that step the
// sung crystal lights and the other two never do.
TEST(SimProgram, CalibrateChoosesAStepThatLightsTheSungCrystalAlone)
{
    // Nine calibrations in all, three notes at three levels, and each is replayed at the step it
    // named.
    TempDir dir;
    struct Note {
        double hz;
        int crystal;
        const char* name;
    };
    for (const Note& note : {Note{440, 0, "A4"}, Note{310, 1, "D#4"}, Note{240, 2, "B3"}}) {
        for (double dbfs : {-36.0, -24.0, -12.0}) {
            // One file name is reused, and each iteration overwrites the voice before running.
            const std::string voice = dir.file("voice.wav");
            write_sound(voice, sung_ah(4, dbfs, note.hz), 1, 44100);
            const std::string which = note.name + std::string(" at ") + std::to_string(int(dbfs)) + " dBFS";
            SimRun calibrated = run_sim(shell_quoted(voice) + " --calibrate");
            ASSERT_EQ(calibrated.status, 0) << which << ": " << calibrated.err;
            const std::vector<std::string> lines = lines_of(calibrated.out);
            ASSERT_EQ(lines.size(), 6u) << which << ": " << calibrated.out;
            // On the sung crystal's line, "the note sung, lights from " must follow directly after
            // the ": " that ends the crystal's name.
            EXPECT_EQ(lines[1 + note.crystal].find("the note sung, lights from "), lines[1 + note.crystal].find(':') + 2)
                << which << ": " << calibrated.out;
            std::smatch step;
            // Captures the signed step, the crystal lit, how far past lighting it is, and how far
            // short of lighting the nearest other crystal stays. Both margins must be at least 0.5
            // dB.
            ASSERT_TRUE(std::regex_match(lines[4], step,
                                         std::regex("sensitivity: ([-+][0-9]+)\\.0 dB \\(crystal ([0-9]) "
                                                    "([0-9.]+) dB past lighting; crystal [0-9] ([0-9.]+) dB short "
                                                    "of lighting\\)")))
                << which << ": " << lines[4];
            EXPECT_EQ(std::stoi(step[2]), note.crystal) << which;
            EXPECT_GE(std::stod(step[3]), 0.5) << which;
            EXPECT_GE(std::stod(step[4]), 0.5) << which;
            const int db = std::stoi(step[1]);
            // std::to_string already writes "-" for negative numbers. A "+" is added for zero and
            // above, so a step of 0 reads "+0 dB: ".
            EXPECT_EQ(lines[5].rfind((db >= 0 ? "+" : "") + std::to_string(db) + " dB: " + note.name + " lights with ",
                                     0),
                      0u)
                << lines[5];

            // The chosen step replays the same file through the normal path with --sensitivity.
            SimRun replayed = run_sim(shell_quoted(voice) + " --sensitivity " + std::to_string(db));
            ASSERT_EQ(replayed.status, 0) << which << ": " << replayed.err;
            const std::vector<std::string> summary = lines_of(replayed.out);
            ASSERT_GE(summary.size(), 4u) << replayed.out;
            for (int c = 0; c < 3; ++c) {
                const bool lit = summary[std::size_t(1 + c)].find("intensity past 0.5 at") != std::string::npos;
                EXPECT_EQ(lit, c == note.crystal) << which << " at " << step[1] << " dB: " << summary[std::size_t(1 + c)];
            }
        }
    }
}

// Notes that no step can give one crystal alone: what the player is told.
TEST(SimProgram, CalibrateSaysWhatToDoWhenNoStepWorks)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<float> samples;
        const char* says;
    };
    // Two seconds of a 523.25 Hz sine at 0.3 amplitude, a pitch that is none of the three
    // crystals' notes.
    std::vector<float> c5(44100 * 2);
    for (std::size_t n = 0; n < c5.size(); ++n) c5[n] = float(0.3 * std::sin(2 * 3.14159265358979 * 523.25 * double(n) / 44100));
    // Each case ends its message with advice. Only the start of the whisper's message is checked,
    // since the step it names is not pinned.
    const std::vector<Case> cases = {
        {"silence", std::vector<float>(44100 * 2, 0.0f), "no sensitivity step: Heard nothing"},
        {"C5", c5, "no sensitivity step: C5 523 Hz is none of the crystals' notes: "
                                               "sing A4, D#4 or B3"},
        {"whisper", sung_ah(3, -70), "no sensitivity step: Too quiet: A4 would light only from +"},
    };
    for (const Case& c : cases) {
        const std::string voice = dir.file(std::string(c.name) + ".wav");
        write_sound(voice, c.samples, 1, 44100);
        SimRun run = run_sim(shell_quoted(voice) + " --calibrate");
        // Status 1 with exactly one line on the error stream, and no step printed.
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.err.rfind(std::string("velmora-sim: ") + c.says, 0), 0u) << c.name << ": " << run.err;
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    }
}

TEST(SimProgram, VersionPrintsTheGamesVersion)
{
    SimRun run = run_sim("--version");
    EXPECT_EQ(run.status, 0);
    // VELMORA_VERSION is a string literal joined to the others at compile time, so the expected
    // text is fixed when the test is built.
    EXPECT_EQ(run.out, "velmora-sim " VELMORA_VERSION "\n");
    EXPECT_EQ(run.err, "");
}

TEST(SimProgram, HelpPrintsUsage)
{
    SimRun run = run_sim("--help");
    EXPECT_EQ(run.status, 0);
    // Only the start of the usage is pinned: two lines, the second indented under the first's
    // options.
    EXPECT_EQ(run.out.rfind("usage: velmora-sim INPUT [--level FILE] [--out OUTPUT.wav] [--timeline FILE.csv] "
                            "[--plot FILE.svg]\n"
                            "                   [--frame-ms 10] [--seconds S] [--sensitivity DB]\n",
                            0),
              0u)
        << run.out;
}

// ---------------------------------------------------------------------------
// Levels from files, and the timeline as a picture.

const std::string demo_level = VELMORA_SOURCE_DIR "/assets/levels/demo.json";

// Everything but the speed line, which tells the wall clock.
std::string without_speed(const std::string& out)
{
    // Drops every line starting with "speed: " and keeps the others, each with a newline, so two
    // runs' summaries can be compared exactly.
    std::string kept;
    for (const std::string& line : lines_of(out)) {
        if (line.rfind("speed: ", 0) != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

TEST(SimProgram, TheDemoLevelFilePlaysAsTheDemoLevel)
{
    TempDir dir;
    std::string chord = dir.file("chord.wav");
    // A mono chord of the three crystals' notes at 0.3 amplitude, played for 4 s.
    sox_synth(chord, "-r 44100 -c 1 -b 16", "synth 4 sine 440 sine 310 sine 240 vol 0.3");
    SimRun built = run_sim(shell_quoted(chord) + " --timeline " + shell_quoted(dir.file("built.csv")));
    SimRun loaded = run_sim(shell_quoted(chord) + " --level " + shell_quoted(demo_level) + " --timeline " +
                            shell_quoted(dir.file("loaded.csv")));
    ASSERT_EQ(built.status, 0) << built.err;
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    // The built run's timeline file name is swapped for the loaded one's, so the two summaries may
    // differ only in that name.
    EXPECT_EQ(without_speed(loaded.out),
              std::regex_replace(without_speed(built.out), std::regex("built\\.csv"), "loaded.csv"));
    // Nine lines: the input, three crystals, one rod, two orbs, speed and timeline. No --out is
    // given, so no output line.
    EXPECT_EQ(lines_of(loaded.out).size(), 9u) << loaded.out;
    // The demo level read from JSON must behave frame for frame like the built-in one.
    EXPECT_EQ(read_text(dir.file("loaded.csv")), read_text(dir.file("built.csv")));
}

TEST(SimProgram, ALevelFileOfItsOwnIsSummedUpElementByElementAndPlotted)
{
    TempDir dir;
    // Two crystals on one orb, a third crystal on its own orb, no rod.
    std::ofstream(dir.file("three.json"))
        << "{\"version\": 1, \"camera\": [0, 0, 10],\n"
           " \"crystals\": [\n"
           "  {\"color\": [1, 0, 0], \"position\": [-5, 0], \"harmonics\": [{\"freq\": 440, \"multiples\": 1023}], "
           "\"outputs\": [0]},\n"
           "  {\"color\": [0, 1, 0], \"position\": [-5, 4], \"harmonics\": [{\"freq\": 660, \"multiples\": 1}], "
           "\"outputs\": [0]},\n"
           "  {\"color\": [0, 0, 1], \"position\": [-5, -4], \"harmonics\": [], \"outputs\": [1]}],\n"
           " \"orbs\": [{\"color\": [1, 1, 1], \"position\": [5, 0], \"target\": 2, \"inputs\": [0]},\n"
           "          {\"color\": [1, 1, 1], \"position\": [5, -4], \"target\": 1, \"inputs\": [1]},\n"
           "          {\"color\": [1, 1, 1], \"position\": [5, 4], \"target\": 3, \"inputs\": []}],\n"
           " \"rods\": [],\n"
           " \"paths\": [{\"nodes\": [[-5, 0], [5, 0]]}, {\"nodes\": [[-5, -4], [5, -4]]}]}\n";
    std::string tone = dir.file("tone.wav");
    sox_synth(tone, "-r 44100 -c 1 -b 16", "synth 5 sine 440 vol 0.5");
    // Path 0 carries crystals 0 and 1 to orb 0, path 1 carries crystal 2 to orb 1, and orb 2 has
    // no input.
    SimRun run = run_sim(shell_quoted(tone) + " --level " + shell_quoted(dir.file("three.json")) + " --timeline " +
                         shell_quoted(dir.file("t.csv")) + " --plot " + shell_quoted(dir.file("t.svg")));
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = lines_of(run.out);
    // Ten lines: the input, three crystals, three orbs (no rod), speed, timeline and plot. Index
    // 7, the speed line, is left unchecked.
    ASSERT_EQ(lines.size(), 10u) << run.out;
    EXPECT_EQ(lines[1], "crystal 0 (440 Hz): intensity past 0.5 at 0.150 s");
    EXPECT_EQ(lines[2], "crystal 1 (660 Hz): intensity never past 0.5");
    // A crystal with no harmonics is named at 0 Hz.
    EXPECT_EQ(lines[3], "crystal 2 (0 Hz): intensity never past 0.5");
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(orb 0: final charge 2\.000 of 2, full at \d\.\d{3} s)")))
        << lines[4];
    EXPECT_EQ(lines[5], "orb 1: final charge 0.000 of 1, not full");
    EXPECT_EQ(lines[6], "orb 2: final charge 0.000 of 3, not full");
    EXPECT_EQ(lines[8], "timeline: " + dir.file("t.csv"));
    EXPECT_EQ(lines[9], "plot: " + dir.file("t.svg"));
    // With no rods in the level, the timeline has no rod column, and there is one output column
    // per path.
    EXPECT_EQ(lines_of(read_text(dir.file("t.csv")))[0],
              "time,crystal0_intensity,crystal1_intensity,crystal2_intensity,orb0_charge,orb1_charge,orb2_charge,"
              "path0_output,path1_output");

    // The picture is well-formed XML, with a labelled lane and a line for
    // every crystal and orb and for the input.
    const std::string svg_path = dir.file("t.svg");
    // xmllint exits with 0 only if the file parses. The picture's text is printed when it does
    // not.
    EXPECT_EQ(std::system(("xmllint --noout '" + svg_path + "'").c_str()), 0) << read_text(svg_path);
    const std::string svg = read_text(svg_path);
    for (const char* label : {">crystal 0 (440 Hz)<", ">crystal 1 (660 Hz)<", ">crystal 2 (0 Hz)<",
                              ">orb 0 (target 2)<", ">orb 1 (target 1)<", ">orb 2 (target 3)<", ">input<",
                              ">time (s)<"}) {
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    }
    // More than ten newlines, so the SVG is written across many lines, not on one.
    EXPECT_EQ(std::count(svg.begin(), svg.end(), '\n') > 10, true);
    std::size_t lines_drawn = 0;
    // Counts the polylines: three crystals, three orbs and the input make seven.
    for (std::size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) {
        ++lines_drawn;
    }
    // Crystals 1 and 2 and orbs 1 and 2 stay at 0: flat lines, still drawn.
    EXPECT_EQ(lines_drawn, 7u);
}

// --range moves the level into a voice's range before it is played and
// says by how much; without it nothing moves and no line is added.
TEST(SimProgram, ARangeMovesTheLevelIntoItAndSaysByHowMuch)
{
    TempDir dir;
    // One crystal on 440 Hz feeding one orb that needs 1. The level declares a four-second
    // solution singing 440 Hz.
    std::ofstream(dir.file("a4.json"))
        << "{\"version\": 3, \"solution\": [{\"seconds\": 4, \"notes\": [440]}], \"camera\": [0, 0, 10],\n"
           " \"crystals\": [{\"color\": [1, 0, 0], \"position\": [-5, 0], \"harmonics\": [{\"freq\": 440, "
           "\"multiples\": 1}], \"outputs\": [0]}],\n"
           " \"orbs\": [{\"color\": [1, 1, 1], \"position\": [5, 0], \"target\": 1, \"inputs\": [0]}],\n"
           " \"rods\": [], \"paths\": [{\"nodes\": [[-5, 0], [5, 0]]}]}\n";
    const std::string low = dir.file("a3.wav");
    // The voice sings A3 at 220 Hz, an octave below the crystal.
    sox_synth(low, "-r 44100 -c 1 -b 16", "synth 4 sine 220 vol 0.5");
    const std::string level = " --level " + shell_quoted(dir.file("a4.json"));

    struct Case {
        std::string range;             // empty: none given
        std::vector<std::string> says;  // the lines after the input's
    };
    // Moving 6 semitones up scales 440 Hz by 2^(6/12): 440 × 1.41421 = 622.254 Hz. Without --range
    // nothing moves, and a 220 Hz voice cannot light a 440 Hz crystal.
    const Case cases[] = {
        {"", {"crystal 0 (440 Hz): intensity never past 0.5", "orb 0: final charge 0.000 of 1, not full",
              "not complete"}},
        {" --range 98-330", {"moved by -12 semitones", "crystal 0 (220 Hz): intensity past 0.5 at"}},
        {" --range=200-500", {"moved by 0 semitones", "crystal 0 (440 Hz): intensity never past 0.5"}},
        {" --range 600-800", {"moved by 6 semitones", "crystal 0 (622.254 Hz): intensity never past 0.5"}},
    };
    for (const Case& c : cases) {
        // Marks each failure with the range option tried; the case with no range shows as empty.
        SCOPED_TRACE(c.range);
        const SimRun run = run_sim(shell_quoted(low) + level + c.range);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = lines_of(run.out);
        // The output must have more lines than expected after its first line, so every index i + 1
        // exists.
        ASSERT_GT(lines.size(), c.says.size()) << run.out;
        for (std::size_t i = 0; i < c.says.size(); ++i)
            EXPECT_EQ(lines[i + 1].rfind(c.says[i], 0), 0u) << lines[i + 1];
    }
    // Moved an octave down, the level is finished by the note sung an octave down.
    const std::vector<std::string> lines = lines_of(run_sim(shell_quoted(low) + level + " --range 98-330").out);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.rfind("level complete at ", 0) == 0; }),
              lines.end())
        << "moved into the range, the level is finished an octave down";
}

// The README's --plot example: sox's three sines mixed into one channel
// light all three crystals, open the rod and fill orb 1; the picture's
// title names the input, the level and the sensitivity.
TEST(SimProgram, TheReadmePlotExampleShowsSomethingAndItsTitleSaysWhat)
{
    TempDir dir;
    const std::string chord = dir.file("chord.wav");
    // Eight seconds of 440, 310 and 240 Hz together in one channel, at 44100 Hz.
    shell("sox -q -D -n -r 44100 '" + chord + "' synth 8 sine 440 sine 310 sine 240 remix -");
    SimRun run = run_sim(shell_quoted(chord) + " --level " + shell_quoted(demo_level) + " --plot " +
                         shell_quoted(dir.file("chord.svg")));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 7u) << run.out;
    for (int c = 1; c <= 3; ++c) EXPECT_NE(lines[std::size_t(c)].find("intensity past 0.5 at"), std::string::npos) << lines[std::size_t(c)];
    EXPECT_NE(lines[4].find("open past 0.5 at"), std::string::npos) << lines[4];
    EXPECT_NE(lines[6].find("full at"), std::string::npos) << lines[6];
    // The title begins with the input path, the level path and the signed sensitivity. What
    // follows the "(" is not checked.
    EXPECT_NE(read_text(dir.file("chord.svg")).find(">" + chord + " on " + demo_level + " at +0 dB sensitivity ("),
              std::string::npos);

    const std::string first = VELMORA_SOURCE_DIR "/assets/levels/01-one-crystal.json";
    // For a shipped level file, the title adds the level's name in parentheses and shows the -6 dB
    // given.
    run = run_sim(shell_quoted(chord) + " --level " + shell_quoted(first) + " --sensitivity -6 --plot " +
                  shell_quoted(dir.file("first.svg")));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(read_text(dir.file("first.svg")).find(">" + chord + " on " + first + " (One crystal) at -6 dB sensitivity ("),
              std::string::npos);
    // Without --level, the title says "the demo level" instead of a path and shows +0 dB.
    run = run_sim(shell_quoted(chord) + " --plot " + shell_quoted(dir.file("demo.svg")));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(read_text(dir.file("demo.svg")).find(">" + chord + " on the demo level at +0 dB sensitivity ("),
              std::string::npos);
}

// Find my voice: a comfortable low note, then a comfortable high note, by
// four kinds of voice on two vowels. The range is the notes sung, and at
// the sensitivity chosen a level crystal on each note lights.
TEST(SimProgram, CalibrateFindsTheRangeOfAVoice)
{
    using namespace test_support;
    struct Voice {
        const char* name;
        double low_hz, high_hz;
    };
    TempDir dir;
    // Each voice and vowel gets its own seed, 21 to 28 in loop order, so the eight takes differ
    // yet repeat on every run.
    uint32_t seed = 21;
    for (const Voice& voice : {Voice{"low", 98, 329.6}, Voice{"middle", 130.8, 440}, Voice{"alto", 174.6, 587.3},
                               Voice{"high", 246.9, 880}}) {
        for (Vowel vowel : {Vowel::ah, Vowel::oh}) {
            const std::string name = std::string(voice.name) + " " + vowel_name(vowel);
            VoiceStyle style;
            style.vowel = vowel;
            style.seed = seed++;
            const std::string wav = dir.file("voice.wav");
            // Short rests around the notes, and half a second between them, separate the low note
            // from the high one.
            const std::vector<Glide> low_then_high = {rest(0.3), note(2.5, voice.low_hz), rest(0.5),
                                                      note(2.5, voice.high_hz), rest(0.3)};
            write_sound(wav, sing(low_then_high, style).samples, 1, 44100);
            SimRun run = run_sim(shell_quoted(wav) + " --calibrate");
            ASSERT_EQ(run.status, 0) << name << ": " << run.err;
            const std::vector<std::string> lines = lines_of(run.out);
            ASSERT_EQ(lines.size(), 6u) << run.out;
            EXPECT_EQ(lines[1].rfind("low note: ", 0), 0u) << lines[1];
            EXPECT_EQ(lines[2].rfind("high note: ", 0), 0u) << lines[2];
            int low = 0, high = 0, step = 99;
            // The range line gives whole hertz, and both numbers must parse.
            ASSERT_EQ(std::sscanf(lines[3].c_str(), "range: %d-%d Hz", &low, &high), 2) << lines[3];
            // Each end of the range must be within 1% of the pitch actually sung.
            EXPECT_NEAR(low, voice.low_hz, voice.low_hz * 0.01) << name;
            EXPECT_NEAR(high, voice.high_hz, voice.high_hz * 0.01) << name;
            ASSERT_EQ(std::sscanf(lines[4].c_str(), "sensitivity: %d", &step), 1) << lines[4];
            // "sensitivity: " is 13 characters long, so the next three are the start of the signed
            // step. The result line must begin with them followed by " dB: your range ".
            EXPECT_EQ(lines[5].rfind(lines[4].substr(13, 3) + " dB: your range ", 0), 0u) << lines[5];

            // A level crystal on each note (hearing it and its octave, as
            // the shipped levels' crystals do), heard at that sensitivity.
            std::ofstream(dir.file("notes.json"))
                << "{\"version\": 2, \"camera\": [0,0,10], \"crystals\": [\n"
                << "{\"color\":[1,1,1],\"position\":[0,0],\"harmonics\":[{\"freq\":" << low
                << ",\"multiples\":3}],\"outputs\":[]},\n"
                << "{\"color\":[1,1,1],\"position\":[1,0],\"harmonics\":[{\"freq\":" << high
                << ",\"multiples\":3}],\"outputs\":[]}\n], \"orbs\": [], \"rods\": [], \"paths\": []}\n";
            // The same take is replayed at the step calibration chose.
            run = run_sim(shell_quoted(wav) + " --level " + shell_quoted(dir.file("notes.json")) +
                          " --sensitivity " + std::to_string(step));
            ASSERT_EQ(run.status, 0) << run.err;
            const std::vector<std::string> played = lines_of(run.out);
            ASSERT_GE(played.size(), 3u) << run.out;
            EXPECT_NE(played[1].find("intensity past 0.5"), std::string::npos) << name << ": " << played[1];
            EXPECT_NE(played[2].find("intensity past 0.5"), std::string::npos) << name << ": " << played[2];
            // Prints one row per voice and vowel to the test log. Nothing is asserted on it.
            std::printf("%-9s %s\n", name.c_str(), lines[5].c_str());
        }
    }
}

// ---------------------------------------------------------------------------
// The sung pitch, frame by frame.

struct PitchScore {
    int voiced = 0, close = 0;      // rows heard while a voice sang, within 20 cents
    int held = 0, octave_off = 0;   // of those on a held note, 5 semitones or more off
    int quiet = 0, quiet_zero = 0;  // rows heard from no voice, and of those 0 Hz
};

// Runs velmora-sim --pitch on `samples` and scores every row against
// `truth` (the pitch sung at each sample, 0 for none; `held` marks held
// notes). The row of a frame shows the newest window the game has
// transformed: after tick k (input samples up to 2048 (k + 1), at 2048 (k +
// 1) / 44100 s) the window before the last, as a window is transformed when
// the next tick's input arrives.
PitchScore score_pitch(const std::vector<float>& samples, const std::vector<float>& truth,
                       const std::vector<bool>& held)
{
    // Each call gets its own folder, so the pitch file never mixes with another run's.
    TempDir dir;
    write_sound(dir.file("voice.wav"), samples, 1, 44100);
    SimRun run = run_sim(shell_quoted(dir.file("voice.wav")) + " --pitch " + shell_quoted(dir.file("pitch.csv")));
    PitchScore score;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines_of(run.out).back(), "pitch: " + dir.file("pitch.csv"));
    const std::vector<std::string> rows = lines_of(read_text(dir.file("pitch.csv")));
    // One row per 10 ms, which is 441 samples at 44100 Hz, plus the header. Twenty seconds gives
    // 882000 / 441 + 1 = 2001 lines.
    EXPECT_EQ(rows.size(), samples.size() / 441 + 1);
    if (rows.empty() || rows[0] != "time_s,pitch_hz") {
        ADD_FAILURE() << "no header row";
        return score;
    }
    for (std::size_t r = 1; r < rows.size(); ++r) {
        double time = 0, hz = 0;
        EXPECT_EQ(std::sscanf(rows[r].c_str(), "%lf,%lf", &time, &hz), 2) << rows[r];
        // Row r is stamped r × 10 ms, so rows start at 0.01 s.
        EXPECT_NEAR(time, 0.01 * double(r), 1e-6);
        // Counts the whole 2048-sample ticks received by this row's time. The 1e-9 keeps an exact
        // multiple from rounding down. For example, 0.10 s is 4410 samples, 4410 / 2048 = 2.15, so
        // 2 ticks.
        const long ticks = long(std::floor(time * 44100 / 2048 + 1e-9));
        // With fewer than two ticks no window has been transformed yet, so the row must read 0 Hz.
        // This holds up to 4096 / 44100 = 0.093 s, the first nine rows.
        if (ticks < 2) {
            EXPECT_EQ(hz, 0) << "before the first window, at " << time << " s";
            continue;
        }
        // After k ticks the window shown is the one starting at (k − 2) × 2048. At 2 ticks, that
        // is samples 0 to 2047.
        const std::size_t from = std::size_t(ticks - 2) * 2048;
        double sum = 0;
        std::size_t sung = 0;
        bool all_held = true;
        for (std::size_t n = from; n < from + 2048; ++n) {
            sung += truth[n] > 0;
            sum += truth[n];
            all_held = all_held && held[n];
        }
        // Only windows sung from end to end count as voiced, and only windows with no singing
        // count as quiet. Windows across a note's edge are scored neither way.
        if (sung == 2048) {
            // Cents are taken against the window's mean true pitch. A 0 Hz answer becomes an
            // enormous distance, so it is never close and, on a held note, counts as off.
            const double cents = hz > 0 ? 1200 * std::log2(hz / (sum / 2048)) : 1e9;
            ++score.voiced;
            score.close += std::fabs(cents) <= 20;
            if (all_held) {
                ++score.held;
                // 500 cents is 5 semitones, which catches octave and fifth errors but not small
                // misses.
                score.octave_off += std::fabs(cents) >= 500;
            }
        } else if (sung == 0) {
            ++score.quiet;
            score.quiet_zero += hz == 0;
        }
    }
    return score;
}

// Low and high voices on several vowels: held notes, glides, vibrato, rests.
TEST(SimProgram, PitchFollowsTheSungPitch)
{
    using namespace test_support;
    // Ten held notes of 1 s from 80 to 1000 Hz, each followed by 0.2 s of rest, then two 2 s
    // glides and a final rest.
    std::vector<Glide> contour;
    for (double hz : {80.0, 110.0, 147.0, 196.0, 262.0, 349.0, 466.0, 622.0, 830.0, 1000.0}) {
        contour.push_back(note(1, hz));
        contour.push_back(rest(0.2));
    }
    contour.push_back(glide(2, 1000, 160));
    contour.push_back(glide(2, 90, 400));
    contour.push_back(rest(0.5));
    PitchScore total;
    uint32_t seed = 11;
    for (Vowel vowel : {Vowel::ah, Vowel::oh, Vowel::ee}) {
        VoiceStyle style;
        style.vowel = vowel;
        style.seed = seed++;
        const Sung sung = sing(contour, style);
        std::vector<bool> held(sung.samples.size(), false);
        // The held notes and their rests take 10 × 1.2 = 12 s. Marking those samples held covers
        // every held note, and the rests never count since they are not voiced.
        std::fill(held.begin(), held.begin() + 12 * 44100, true);
        const PitchScore one = score_pitch(sung.samples, sung.pitch_hz, held);
        std::printf("%s: %d of %d voiced frames within 20 cents; %d of %d held frames an octave off; %d of %d "
                    "frames of rest 0 Hz\n",
                    vowel_name(vowel), one.close, one.voiced, one.octave_off, one.held, one.quiet_zero, one.quiet);
        // Only the voiced, close, held and off counts are summed. Rest frames are printed per
        // vowel but not asserted.
        total.voiced += one.voiced;
        total.close += one.close;
        total.held += one.held;
        total.octave_off += one.octave_off;
    }
    // Three vowels together must give over 3000 fully voiced frames, so the ratios below rest on
    // enough data.
    ASSERT_GT(total.voiced, 3000);
    EXPECT_GE(total.close, 0.95 * total.voiced);
    EXPECT_EQ(total.octave_off, 0);
}

// Silence and white noise at -40 dBFS are no voice.
TEST(SimProgram, PitchOfSilenceAndNoiseIsZero)
{
    // A fixed seed makes the noise the same on every run with a given standard library.
    std::mt19937 random(3);
    // A standard deviation of 10^(-40/20) = 0.01 gives noise whose RMS is -40 dBFS.
    std::normal_distribution<float> gauss(0.0f, std::pow(10.0f, -40.0f / 20));
    const std::size_t length = 20 * 44100;
    std::vector<float> noise(length);
    for (float& sample : noise) {
        sample = gauss(random);
    }
    const std::vector<float> none(length, 0.0f);
    const std::vector<bool> not_held(length, false);
    // For both inputs the truth is all zeros, so every window counts as quiet.
    for (const auto& [name, samples] : {std::pair{"silence", none}, std::pair{"noise at -40 dBFS", noise}}) {
        const PitchScore score = score_pitch(samples, none, not_held);
        std::printf("%s: %d of %d frames 0 Hz\n", name, score.quiet_zero, score.quiet);
        // Of the 2000 rows in 20 s, the first nine come before any window, which leaves 1991 quiet
        // rows.
        EXPECT_GT(score.quiet, 1900);
        EXPECT_GE(score.quiet_zero, 0.98 * score.quiet) << name;
    }
}

// ---------------------------------------------------------------------------
// Refusals: one line on the error stream, a non-zero status, and the folder
// as it was.

struct Refusal {
    const char* name;
    const char* args; // {dir} stands for the test's folder
    int status;
    const char* message;
};

// Each refusal gets a fresh folder with the same set of inputs, so "nothing written" is checked
// against a known listing.
class SimRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(SimRefuses, WithOneLineAndNothingWritten)
{
    const Refusal& c = GetParam();
    TempDir dir;
    // The inputs are a good tone, a text file, a zero-byte file, a WAV header with no frames, and
    // a folder.
    sox_synth(dir.file("tone.wav"), "-r 44100 -c 1 -b 16", "synth 1 sine 440 vol 0.5");
    std::ofstream(dir.file("notes.txt")) << "Just words, no sound.\n";
    std::ofstream(dir.file("empty.wav")).flush();
    write_sound(dir.file("silent-header.wav"), {}, 1, 44100);
    std::filesystem::create_directory(dir.file("folder"));
    // The listing is taken after the inputs are made, so any file the refused run leaves behind
    // shows up as a difference.
    std::vector<std::string> before = dir.entries();

    // Replaces every "{dir}", since args and messages may name the folder several times.
    auto in_dir = [&](std::string text) {
        for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) {
            text.replace(at, 5, dir.path());
        }
        return text;
    };
    SimRun run = run_sim(in_dir(c.args));
    EXPECT_EQ(run.status, c.status) << run.err;
    // A refusal prints nothing on standard output, not even the input's summary line.
    EXPECT_EQ(run.out, "");
    std::vector<std::string> lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("velmora-sim: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(in_dir(c.message)), std::string::npos) << lines[0];
    // The folder must be exactly as it was: no output, timeline, plot or temporary file from a
    // refused run.
    EXPECT_EQ(dir.entries(), before);
}

// Status 2 goes to command lines refused before any file is touched, status 1 to files that cannot
// be read or written. RangeWords, RangeUpsideDown and RangeCalibrate name a missing level yet get
// status 2, so the option is checked before the level is opened, unlike MissingLevel with status
// 1.
INSTANTIATE_TEST_SUITE_P(
    Inputs, SimRefuses,
    ::testing::Values(
        Refusal{"MissingFile", "{dir}/missing.wav --out {dir}/out.wav --timeline {dir}/t.csv", 1,
                "cannot open {dir}/missing.wav: No such file or directory"},
        Refusal{"Folder", "{dir}/folder --out {dir}/out.wav", 1, "it is a directory"},
        Refusal{"NotASoundFile", "{dir}/notes.txt --out {dir}/out.wav --timeline {dir}/t.csv", 1,
                "is not a sound file libsndfile can read"},
        Refusal{"ZeroBytes", "{dir}/empty.wav --out {dir}/out.wav --timeline {dir}/t.csv", 1, "is empty"},
        Refusal{"NoFrames", "{dir}/silent-header.wav --out {dir}/out.wav --timeline {dir}/t.csv", 1,
                "holds no sound (0 frames)"},
        Refusal{"FrameStepZero", "{dir}/tone.wav --frame-ms 0 --out {dir}/out.wav", 2,
                "--frame-ms must be between 1 and 66 ms, not 0"},
        Refusal{"FrameStep67", "{dir}/tone.wav --frame-ms=67 --timeline {dir}/t.csv", 2,
                "--frame-ms must be between 1 and 66 ms, not 67"},
        Refusal{"FrameStepNotANumber", "{dir}/tone.wav --frame-ms ten --out {dir}/out.wav", 2,
                "--frame-ms needs a number, not \"ten\""},
        Refusal{"SecondsZero", "{dir}/tone.wav --seconds 0 --out {dir}/out.wav", 2, "--seconds must be more than 0"},
        Refusal{"UnknownOption", "{dir}/tone.wav --speed 2", 2, "unknown option --speed"},
        Refusal{"SensitivityOffStep", "{dir}/tone.wav --sensitivity 5 --out {dir}/out.wav", 2,
                "--sensitivity must be -12 to 30 dB in steps of 3, not 5"},
        Refusal{"SensitivityTooHigh", "{dir}/tone.wav --sensitivity=33", 2,
                "--sensitivity must be -12 to 30 dB in steps of 3, not 33"},
        Refusal{"SensitivityTooLow", "{dir}/tone.wav --sensitivity -15", 2,
                "--sensitivity must be -12 to 30 dB in steps of 3, not -15"},
        Refusal{"CalibrateWritesNothing", "{dir}/tone.wav --calibrate --out {dir}/out.wav", 2,
                "--calibrate chooses the sensitivity and writes nothing"},
        Refusal{"CalibrateWritesNoPitch", "{dir}/tone.wav --calibrate --pitch {dir}/p.csv", 2,
                "--calibrate writes nothing: give it without --pitch"},
        Refusal{"PitchOverTimeline", "{dir}/tone.wav --timeline {dir}/t.csv --pitch {dir}/t.csv", 2,
                "--timeline and --pitch name the same file"},
        Refusal{"RangeWithoutLevel", "{dir}/tone.wav --range 98-330 --out {dir}/out.wav", 2,
                "--range moves a level file: give it with --level"},
        Refusal{"RangeWords", "{dir}/tone.wav --level {dir}/gone.json --range low-high", 2,
                "--range must be LOW-HIGH in whole hertz, not \"low-high\""},
        Refusal{"RangeUpsideDown", "{dir}/tone.wav --level {dir}/gone.json --range 330-98", 2,
                "--range must run from a lower to a higher note within 20-5000 Hz, not \"330-98\""},
        Refusal{"RangeCalibrate", "{dir}/tone.wav --level {dir}/gone.json --range 98-330 --calibrate", 2,
                "give it without --range"},

        Refusal{"MissingValue", "{dir}/tone.wav --out", 2, "--out needs a value"},
        Refusal{"NoInput", "--out {dir}/out.wav", 2, "no input file given"},
        Refusal{"TwoInputs", "{dir}/tone.wav {dir}/notes.txt", 2, "one input file only"},
        Refusal{"OutputOverInput", "{dir}/tone.wav --out {dir}/tone.wav", 2, "would overwrite the input"},
        Refusal{"SameOutputs", "{dir}/tone.wav --out {dir}/x --timeline {dir}/x", 2,
                "--out and --timeline name the same file"},
        // The timeline could be written, but a run writes all or nothing.
        Refusal{"UnwritableOutput", "{dir}/tone.wav --timeline {dir}/t.csv --out {dir}/no/such/folder/out.wav", 1,
                "cannot write {dir}/no/such/folder/out.wav: No such file or directory"},
        Refusal{"OutputIsAFolder", "{dir}/tone.wav --out {dir}/folder", 1,
                "cannot write {dir}/folder: it is a directory"},
        Refusal{"LevelNotJson", "{dir}/tone.wav --level {dir}/notes.txt --plot {dir}/p.svg --out {dir}/out.wav", 1,
                "{dir}/notes.txt: line 1, column 1: syntax error while parsing value"},
        Refusal{"MissingLevel", "{dir}/tone.wav --level {dir}/gone.json --timeline {dir}/t.csv", 1,
                "{dir}/gone.json: cannot open: No such file or directory"},
        Refusal{"PlotOverLevel", "{dir}/tone.wav --level {dir}/notes.txt --plot {dir}/notes.txt", 2,
                "the output {dir}/notes.txt would overwrite the level file"},
        Refusal{"SamePlotAndTimeline", "{dir}/tone.wav --plot {dir}/x --timeline {dir}/x", 2,
                "--timeline and --plot name the same file"},
        Refusal{"PlotNowhere", "{dir}/tone.wav --plot {dir}/no/such/folder/p.svg", 1,
                "cannot write {dir}/no/such/folder/p.svg: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
