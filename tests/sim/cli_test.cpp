// The velmora-sim program as a user runs it: its console, its files, its
// exit status, and what it leaves behind when it refuses an input.
#include "sim/SimTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <regex>

using namespace simtest;

namespace {

struct SimRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs velmora-sim with `args` (already quoted for the shell).
SimRun run_sim(const std::string& args)
{
    TempDir console;
    std::string command = std::string("'") + VELMORA_SIM_EXE + "' " + args + " >'" + console.file("out") + "' 2>'" +
                          console.file("err") + "'";
    int raw = std::system(command.c_str());
    SimRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = read_text(console.file("out"));
    run.err = read_text(console.file("err"));
    return run;
}

std::string shell_quoted(const std::string& text)
{
    return "'" + text + "'";
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

TEST(SimProgram, ReplaysATonePrintsTheSummaryAndWritesBothFiles)
{
    TempDir dir;
    std::string tone = dir.file("tone.wav");
    sox_synth(tone, "-r 44100 -c 1 -b 16", "synth 6 sine 440 vol 0.5");
    SimRun run = run_sim(shell_quoted(tone) + " --out " + shell_quoted(dir.file("out.wav")) + " --timeline " +
                      shell_quoted(dir.file("timeline.csv")));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 10u) << run.out;
    EXPECT_EQ(lines[0], tone + ": 6.000 s, 44100 Hz, 1 channel, frame step 10 ms");
    EXPECT_EQ(lines[1], "crystal 0 (440 Hz): intensity past 0.5 at 0.150 s");
    EXPECT_EQ(lines[2], "crystal 1 (310 Hz): intensity never past 0.5");
    EXPECT_EQ(lines[3], "crystal 2 (240 Hz): intensity never past 0.5");
    EXPECT_EQ(lines[4], "rod 0: never open past 0.5");
    EXPECT_TRUE(std::regex_match(lines[5], std::regex(R"(orb 0: final charge 3\.\d{3} of 10, not full)"))) << lines[5];
    EXPECT_EQ(lines[6], "orb 1: final charge 0.000 of 5, not full");
    EXPECT_TRUE(std::regex_match(
        lines[7], std::regex(R"(speed: \d+x real time \(6\.000 s of sound in \d+\.\d{3} s\))")))
        << lines[7];
    EXPECT_EQ(lines[8], "output: " + dir.file("out.wav"));
    EXPECT_EQ(lines[9], "timeline: " + dir.file("timeline.csv"));

    SoundFileContent out = read_sound(dir.file("out.wav"));
    EXPECT_EQ(out.info.samplerate, 44100);
    EXPECT_EQ(out.info.channels, 1);
    EXPECT_EQ(out.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(out.info.frames, 6 * 44100);
    EXPECT_GT(tone_power(out.samples, 440, 44100, out.samples.size()), 1e-6);

    std::vector<std::string> rows = lines_of(read_text(dir.file("timeline.csv")));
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
    sox_synth(chord, "-r 44100 -c 2 -b 16", "synth 8 sine 310 sine 240");
    for (const char* run_name : {"a", "b"}) {
        SimRun run = run_sim(shell_quoted(chord) + " --frame-ms 16 --out " + shell_quoted(dir.file(std::string(run_name) + ".wav")) +
                          " --timeline " + shell_quoted(dir.file(std::string(run_name) + ".csv")));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("orb 1: final charge 5.000 of 5, full at "), std::string::npos) << run.out;
    }
    std::string csv = read_text(dir.file("a.csv"));
    EXPECT_EQ(lines_of(csv).size(), 501u);
    EXPECT_EQ(csv, read_text(dir.file("b.csv")));
    std::string wav = read_text(dir.file("a.wav"));
    EXPECT_GT(wav.size(), std::size_t(8 * 44100 * 4));
    EXPECT_TRUE(wav == read_text(dir.file("b.wav")));
}

// Outputs that are not plain files are written through, not replaced: the
// timeline into a pipe on standard output, the sound through a link.
TEST(SimProgram, WritesThroughPipesAndLinks)
{
    TempDir dir;
    std::string tone = dir.file("tone.wav");
    sox_synth(tone, "-r 44100 -c 1 -b 16", "synth 1 sine 440 vol 0.5");
    std::filesystem::create_directory(dir.file("real"));
    std::ofstream(dir.file("real/played.wav")) << "an older take\n";
    std::filesystem::create_symlink("real/played.wav", dir.file("link.wav"));

    std::string piped = dir.file("piped.txt");
    std::string command = std::string("'") + VELMORA_SIM_EXE + "' " + shell_quoted(tone) + " --out " +
                          shell_quoted(dir.file("link.wav")) + " --timeline /dev/stdout | cat > " +
                          shell_quoted(piped);
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::vector<std::string> lines = lines_of(read_text(piped));
    ASSERT_GT(lines.size(), 101u);
    EXPECT_EQ(lines[0].rfind("time,crystal0_intensity,", 0), 0u);
    EXPECT_EQ(lines[100].rfind("1.000000,", 0), 0u);
    EXPECT_EQ(lines[101], tone + ": 1.000 s, 44100 Hz, 1 channel, frame step 10 ms");

    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.wav")));
    SoundFileContent played = read_sound(dir.file("real/played.wav"));
    EXPECT_EQ(played.info.frames, 44100);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.wav", "piped.txt", "real", "tone.wav"}));
}

// A sung "ah" on A4: harmonics falling 6 dB per octave (amplitude 1/k),
// 5.5 Hz vibrato of +-2 %, scaled to `rms_dbfs`.
std::vector<float> sung_vowel(double seconds, double rms_dbfs)
{
    const double pi = 3.14159265358979323846;
    const std::size_t count = std::size_t(seconds * 44100);
    std::vector<double> wave(count);
    double phase = 0, power = 0;
    for (std::size_t n = 0; n < count; ++n) {
        const double t = double(n) / 44100;
        const double f0 = 440 * (1 + 0.02 * std::sin(2 * pi * 5.5 * t));
        phase += 2 * pi * f0 / 44100;
        double v = 0;
        for (int k = 1; k * 440 * 1.02 < 8000; ++k) v += std::sin(k * phase) / k;
        wave[n] = v;
        power += v * v;
    }
    const double scale = std::pow(10.0, rms_dbfs / 20) / std::sqrt(power / double(count));
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n) samples[n] = float(wave[n] * scale);
    return samples;
}

// A voice at an ordinary singing level (-24 dBFS) does not light the 440 Hz
// crystal, one 12 dB louder does, and so does the quiet one at a
// sensitivity of 12 dB. At 0 dB the game plays exactly what it plays
// without the option.
TEST(SimProgram, SensitivityLetsAQuietVoiceLightTheCrystal)
{
    TempDir dir;
    write_sound(dir.file("voice-24.wav"), sung_vowel(4, -24), 1, 44100);
    write_sound(dir.file("voice-12.wav"), sung_vowel(4, -12), 1, 44100);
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
        if (options.find("{dir}") != std::string::npos) options.replace(options.find("{dir}"), 5, dir.path());
        SimRun run = run_sim(shell_quoted(dir.file(c.voice)) + " " + options);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> lines = lines_of(run.out);
        ASSERT_GE(lines.size(), 2u) << run.out;
        EXPECT_EQ(lines[1].rfind(std::string("crystal 0 (440 Hz): intensity ") + c.crystal0, 0), 0u)
            << c.voice << " " << c.options << ": " << lines[1];
    }
    const std::string plain = read_text(dir.file("plain.wav"));
    EXPECT_GT(plain.size(), 4u * 44100 * 4);
    EXPECT_TRUE(plain == read_text(dir.file("zero.wav")));
}

TEST(SimProgram, HelpPrintsUsage)
{
    SimRun run = run_sim("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: velmora-sim INPUT [--out OUTPUT.wav] [--timeline FILE.csv] [--frame-ms 10] "
                            "[--seconds S]\n",
                            0),
              0u)
        << run.out;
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

class SimRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(SimRefuses, WithOneLineAndNothingWritten)
{
    const Refusal& c = GetParam();
    TempDir dir;
    sox_synth(dir.file("tone.wav"), "-r 44100 -c 1 -b 16", "synth 1 sine 440 vol 0.5");
    std::ofstream(dir.file("notes.txt")) << "Just words, no sound.\n";
    std::ofstream(dir.file("empty.wav")).flush();
    write_sound(dir.file("silent-header.wav"), {}, 1, 44100);
    std::filesystem::create_directory(dir.file("folder"));
    std::vector<std::string> before = dir.entries();

    auto in_dir = [&](std::string text) {
        for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) {
            text.replace(at, 5, dir.path());
        }
        return text;
    };
    SimRun run = run_sim(in_dir(c.args));
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    std::vector<std::string> lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("velmora-sim: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(in_dir(c.message)), std::string::npos) << lines[0];
    EXPECT_EQ(dir.entries(), before);
}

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
                "--sensitivity must be 0 to 30 dB in steps of 3, not 5"},
        Refusal{"SensitivityTooHigh", "{dir}/tone.wav --sensitivity=33", 2,
                "--sensitivity must be 0 to 30 dB in steps of 3, not 33"},
        Refusal{"SensitivityNegative", "{dir}/tone.wav --sensitivity -3", 2,
                "--sensitivity must be 0 to 30 dB in steps of 3, not -3"},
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
                "cannot write {dir}/folder: it is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
