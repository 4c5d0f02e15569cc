// SPDX-License-Identifier: GPL-3.0-or-later
// The remembered settings: the file's text both ways, what a damaged or
// unreachable file does, and how remembered devices are chosen at start.

#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// A folder of its own, removed afterwards.
class TempDir {
public:
    // mkdtemp rewrites the trailing XXXXXX of the buffer in place with a unique suffix and creates
    // the folder, which is why the pattern string's own writable buffer is passed. A failure only
    // marks the test failed; construction goes on and path keeps whatever the buffer then holds.
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "velmora-settings-XXXXXX").string();
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
        path = pattern;
    }
    // Runs after the fixture's TearDown. The error_code overloads keep the destructor from
    // throwing when a folder is already gone or cannot be changed.
    ~TempDir()
    {
        std::error_code error;
        // One test leaves a subfolder with only read and execute for its owner. The write
        // permission is added back here first, because remove_all cannot delete entries inside a
        // folder it may not write.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(path, error);
    }
    std::string path;
};

// Returns the file's bytes unchanged. A path that cannot be opened gives an empty string and no
// error, and the unwritable-place test relies on that for its before text.
std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the missing parent folders first, so a test can write dir/velmora/settings before the
// velmora folder exists. The unnamed ofstream is flushed and closed at the end of the statement.
void write_text(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// What a call printed on the error stream.
template <class Call>
std::string error_stream_of(Call call)
{
    // gtest redirects the process's error stream to a temporary file until GetCapturedStderr, so
    // output from the Settings code inside call is collected too. Captures cannot be nested.
    testing::internal::CaptureStderr();
    call();
    return testing::internal::GetCapturedStderr();
}

// Counts newline characters only, so a message without a final newline counts as 0. A result of 1
// therefore means exactly one finished line.
std::size_t lines(const std::string& text)
{
    std::size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// Each test gets a fresh TempDir, and the settings file sits at <dir>/velmora/settings. That is
// the same layout the start test expects default_path to build when XDG_CONFIG_HOME points at the
// folder.
class SettingsFile : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Settings::current and Settings::file_path are shared static state that several tests
        // set. Without this reset, a later test would start from another test's values and saving
        // path.
        Settings::current = Settings::Values();
        Settings::file_path.clear();
    }
    TempDir dir;
    std::string file() const { return dir.path + "/velmora/settings"; }
};

TEST_F(SettingsFile, RoundTripThroughTheFile)
{
    Settings::Values values;
    values.input_device = "Monitor of MicBus";
    // The two leading blanks, the two trailing blanks and the '=' inside the value must all come
    // back through load, so the loader may neither trim values nor split a line at any '=' but the
    // first.
    values.output_device = "  Speakers = left  ";  // blanks and '=' are part of a name
    values.sensitivity_db = 27;
    values.note_guide = true;
    values.pitch_lane = true;
    values.range = Settings::Range{98, 330};

    // Each search below starts with a newline, so the key must begin a line of its own, and none
    // of these lines can be the first line of the file.
    ASSERT_TRUE(Settings::save(file(), values));
    const std::string text = read_text(file());
    EXPECT_NE(text.find("\nrange=98-330\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ninput=Monitor of MicBus\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nsensitivity=27\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nnote_guide=on\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\npitch_lane=on\n"), std::string::npos) << text;
    // Whole-struct equality, so every field, the range included, must round-trip and not only the
    // lines checked above.
    EXPECT_EQ(Settings::load(file()), values);
    // The temporary file was renamed over the settings: nothing else is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path + "/velmora"), fs::directory_iterator()), 1);

    // Saved again over an older file; the defaults round-trip too, and with
    // no range known the file has no line for it, as before ranges were kept.
    ASSERT_TRUE(Settings::save(file(), Settings::Values()));
    // Saving defaults over a file that held a range must not leave the old range behind.
    EXPECT_EQ(Settings::load(file()), Settings::Values());
    EXPECT_EQ(read_text(file()).find("range"), std::string::npos);
}

TEST_F(SettingsFile, MissingFileMeansDefaultsSilently)
{
    Settings::Values values;
    // The lambda captures values by reference, so load's result is assigned outside while the
    // error stream is being captured.
    const std::string said = error_stream_of([&] { values = Settings::load(file()); });
    EXPECT_EQ(values, Settings::Values());
    EXPECT_EQ(said, "");
    // Loading a missing file must not create it.
    EXPECT_FALSE(fs::exists(file()));
}

// A file an older game wrote, without the pitch lane, loads as it did.
TEST_F(SettingsFile, AnOlderFileWithoutThePitchLaneLoadsAsBefore)
{
    write_text(file(), "# Velmora settings: key=value, one per line (input, output, sensitivity, note_guide)\n"
                       "input=MicBus\noutput=Speakers\nsensitivity=12\nnote_guide=on\n");
    Settings::Values expected;
    expected.input_device = "MicBus";
    expected.output_device = "Speakers";
    expected.sensitivity_db = 12;
    expected.note_guide = true;
    // The EXPECT inside the lambda runs while the error stream is captured. Any warning about the
    // absent pitch_lane line would make said non-empty.
    std::string said = error_stream_of([&] { EXPECT_EQ(Settings::load(file()), expected); });
    EXPECT_EQ(said, "");
}

TEST_F(SettingsFile, HandWrittenFileWithCommentsAndBlankLines)
{
    // Covers a comment line, an empty line ending in CRLF, CRLF endings on key lines, and an empty
    // value for input. The expected struct leaves input_device as a default Values has it, so an
    // empty value reads as the default.
    write_text(file(), "# mine\n\r\nnote_guide=on\r\nsensitivity=3\ninput=\nrange=110-392\r\n");
    Settings::Values expected;
    expected.note_guide = true;
    expected.sensitivity_db = 3;
    expected.range = Settings::Range{110, 392};
    EXPECT_EQ(Settings::load(file()), expected);
}

// name becomes the gtest case name and must be a valid identifier. text is the file written, and
// reason is a piece the one error line must contain.
struct Malformed {
    const char* name;
    const char* text;
    const char* reason;
};

// Takes over the SettingsFile fixture, so each case gets its own folder and the statics are reset
// after it.
class MalformedSettings : public SettingsFile, public ::testing::WithParamInterface<Malformed> {};

// One line on the error stream, the defaults, and the file left alone until
// the player changes something.
TEST_P(MalformedSettings, GiveOneLineAndDefaultsAndStayUntilAChange)
{
    const Malformed& c = GetParam();
    write_text(file(), c.text);
    Settings::Values values;
    // A value that is not the default is set before loading, so the check that follows proves load
    // replaced it with defaults rather than leaving it alone.
    values.sensitivity_db = 9;
    const std::string said = error_stream_of([&] { values = Settings::load(file()); });
    EXPECT_EQ(values, Settings::Values());
    EXPECT_EQ(lines(said), 1u) << said;
    // rfind with position 0 can only match at the start, so this is a starts-with test: the
    // message must begin with the fixed prefix and the file's path.
    EXPECT_EQ(said.rfind("velmora: ignoring malformed settings " + file(), 0), 0u) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    // A damaged file is only reported on load, never rewritten, so a player can still repair it by
    // hand.
    EXPECT_EQ(read_text(file()), c.text);

    // A change by the player replaces it with a good file.
    Settings::file_path = file();
    // The player's change is made on top of the defaults that load returned, then saved through
    // the game's own path via file_path.
    Settings::current = values;
    Settings::current.sensitivity_db = 6;
    Settings::changed();
    // Reading the file back gives 6, which shows that changed() wrote a well-formed file over the
    // damaged one.
    EXPECT_EQ(Settings::load(file()).sensitivity_db, 6);
}

// Each sensitivity case breaks one rule: 10 is in range but not a multiple of 3, 33 is above 30,
// -15 is below -12, and -4 is in range but off the step. Only OffStep checks the wording of the
// rule; the others check that the bad value is quoted. The last case is bytes that are not text
// and have no '='. The lambda at the end names each case by its name field.
INSTANTIATE_TEST_SUITE_P(
    Texts, MalformedSettings,
    ::testing::Values(Malformed{"NoEquals", "input=MicBus\nsensitivity 12\n", "line 2: expected key=value"},
                      Malformed{"UnknownKey", "volume=11\n", "line 1: unknown key \"volume\""},
                      Malformed{"OffStep", "sensitivity=10\n", "sensitivity must be -12 to 30 in steps of 3"},
                      Malformed{"TooHigh", "sensitivity=33\n", "not \"33\""},
                      Malformed{"NotANumber", "sensitivity=12dB\n", "not \"12dB\""},
                      Malformed{"TooLow", "sensitivity=-15\n", "not \"-15\""},
                      Malformed{"NegativeOffStep", "sensitivity=-4\n", "not \"-4\""},
                      Malformed{"GuideWord", "note_guide=yes\n", "note_guide must be on or off"},
                      Malformed{"LaneWord", "pitch_lane=1\n", "pitch_lane must be on or off, not \"1\""},
                      Malformed{"LaneTwice", "pitch_lane=on\npitch_lane=on\n", "line 2: pitch_lane is given twice"},
                      Malformed{"RangeWords", "range=low-high\n", "line 1: range must be LOW-HIGH in whole hertz"},
                      Malformed{"RangeOneNote", "range=220\n", "not \"220\""},
                      Malformed{"RangeFractions", "range=110.5-392\n", "not \"110.5-392\""},
                      Malformed{"RangeUpsideDown", "range=392-110\n", "from a lower to a higher note within 20-5000"},
                      Malformed{"RangeTooLow", "range=10-392\n", "not \"10-392\""},
                      Malformed{"RangeTooHigh", "range=110-6000\n", "not \"110-6000\""},
                      Malformed{"RangeTwice", "range=110-392\nrange=98-330\n", "line 2: range is given twice"},
                      Malformed{"Twice", "input=a\ninput=b\n", "line 2: input is given twice"},
                      Malformed{"Binary", "\x7f" "ELF\x02\x01", "line 1: expected key=value"}),
    [](const auto& info) { return std::string(info.param.name); });

// load is expected to report a path it cannot read as a file and fall back to defaults, not treat
// it as missing or end the program.
TEST_F(SettingsFile, UnreadableFileGivesOneLineAndDefaults)
{
    // A folder where the file should be cannot be read as one.
    fs::create_directories(file());
    Settings::Values values;
    const std::string said = error_stream_of([&] { values = Settings::load(file()); });
    EXPECT_EQ(values, Settings::Values());
    EXPECT_EQ(lines(said), 1u) << said;
    // A different prefix from the malformed case, so "cannot read" and "bad content" stay apart on
    // the error stream.
    EXPECT_EQ(said.rfind("velmora: could not read settings " + file(), 0), 0u) << said;
}

TEST_F(SettingsFile, UnwritablePlaceGivesOneLineAndKeepsTheOldFile)
{
    Settings::Values values;
    values.sensitivity_db = 12;

    // The folder is a plain file.
    write_text(dir.path + "/blocked", "not a folder\n");
    // A folder no one may write in, not even root.
    std::vector<std::string> places = {dir.path + "/blocked/settings", "/sys/velmora-test/settings"};
    // Permission bits do not stop root, so the read-only folder can only refuse a save when the
    // test runs as another user, and it is added only then.
    if (geteuid() != 0) {
        fs::create_directories(dir.path + "/readonly");
        write_text(dir.path + "/readonly/settings", "sensitivity=3\n");
        // permissions without options replaces the mode. With read and execute alone, the old file
        // stays readable, but nothing new can be created or renamed in the folder.
        fs::permissions(dir.path + "/readonly", fs::perms::owner_read | fs::perms::owner_exec);
        places.push_back(dir.path + "/readonly/settings");
    }
    for (const std::string& place : places) {
        // For the two places that cannot be opened, before is the empty string that read_text
        // returns.
        const std::string before = read_text(place);
        bool saved = true;
        const std::string said = error_stream_of([&] { saved = Settings::save(place, values); });
        EXPECT_FALSE(saved) << place;
        EXPECT_EQ(lines(said), 1u) << said;
        // The path is followed by ": " and then a reason the test does not check.
        EXPECT_EQ(said.rfind("velmora: could not save settings to " + place + ": ", 0), 0u) << said;
        // A failed save must leave the old file byte for byte, the read-only folder's
        // "sensitivity=3" line included.
        EXPECT_EQ(read_text(place), before) << place;
    }

    // The game's own saving path says the same and goes on.
    Settings::file_path = places[0];
    Settings::current = values;
    // changed() takes its values from Settings::current and its path from Settings::file_path and
    // returns nothing, so only its one line on the error stream can be checked.
    const std::string said = error_stream_of([] { Settings::changed(); });
    EXPECT_EQ(lines(said), 1u) << said;
}

// XDG_CONFIG_HOME is used only when it is absolute. A relative or empty value falls back to
// HOME/.config, and with neither variable set the result is an empty path.
TEST(SettingsPath, FollowsXdgConfigHomeElseHome)
{
    struct Case {
        const char* config;  // null: unset
        const char* home;
        const char* path;
    };
    for (const Case& c : {Case{"/cfg", "/home/p", "/cfg/velmora/settings"},
                          Case{nullptr, "/home/p", "/home/p/.config/velmora/settings"},
                          Case{"relative/cfg", "/home/p", "/home/p/.config/velmora/settings"},
                          Case{"", "/home/p", "/home/p/.config/velmora/settings"},
                          Case{nullptr, nullptr, ""}}) {
        // A null config means the variable is removed, not set to an empty string. The
        // empty-string case is tested separately.
        if (c.config) setenv("XDG_CONFIG_HOME", c.config, 1); else unsetenv("XDG_CONFIG_HOME");
        if (c.home) setenv("HOME", c.home, 1); else unsetenv("HOME");
        // The variable's value, or "(unset)", labels a failing case. Setting config to null would
        // make the insertion undefined, hence the conditional.
        EXPECT_EQ(Settings::default_path(), c.path) << (c.config ? c.config : "(unset)");
    }
}

TEST_F(SettingsFile, StartReadsTheFileOfTheEnvironmentAndWritesNothing)
{
    // default_path then resolves to <dir>/velmora/settings, which is exactly file(), so start()
    // reads the fixture's file.
    setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
    write_text(file(), "input=Gone\n");
    Settings::start();
    EXPECT_EQ(Settings::file_path, file());
    EXPECT_EQ(Settings::current.input_device, "Gone");
    // The file stays exactly as written. start() reads it and keeps its path, but does not
    // reformat or resave it, even though a saved file would carry more lines.
    EXPECT_EQ(read_text(file()), "input=Gone\n");
}

TEST(Sensitivity, StepsAndGain)
{
    // Covers a few values past each end of -12 to 30. In C++, -9 % 3 is 0 and -4 % 3 is -1, so the
    // expression holds for negative steps too.
    for (int db = -16; db <= 33; ++db) {
        EXPECT_EQ(Settings::valid_sensitivity(db), db >= -12 && db <= 30 && db % 3 == 0) << db;
    }
    // The gain is 10^(dB/20): 12 dB gives 3.98107, 30 dB gives 31.6228 and -12 dB gives 0.251189,
    // each checked to about a millionth of its size.
    EXPECT_EQ(Settings::input_gain(0), 1.0f);
    EXPECT_NEAR(Settings::input_gain(12), 3.98107f, 1e-5f);
    EXPECT_NEAR(Settings::input_gain(30), 31.6228f, 1e-4f);
    EXPECT_NEAR(Settings::input_gain(-12), 0.251189f, 1e-6f);
    // Steps below 0 read back from the file as written.
    Settings::Values read;
    std::string error;
    // The braces fill Values' first members in declaration order, with -9 landing in
    // sensitivity_db, and the rest keep their defaults. format and parse are tested directly,
    // without a file.
    ASSERT_TRUE(Settings::parse(Settings::format(Settings::Values{"", "", -9, false}), read, error)) << error;
    EXPECT_EQ(read.sensitivity_db, -9);

    // At 0 dB the magnitudes are not touched at all (NaN payloads included).
    float magnitudes[3] = {0.25f, std::nanf("7"), 3.0f};
    float copy[3];
    std::memcpy(copy, magnitudes, sizeof copy);
    // apply_sensitivity takes its step from Settings::current, not from an argument.
    Settings::current.sensitivity_db = 0;
    Settings::apply_sensitivity(magnitudes, 3);
    EXPECT_EQ(std::memcmp(copy, magnitudes, sizeof copy), 0);
    Settings::current.sensitivity_db = 6;
    Settings::apply_sensitivity(magnitudes, 3);
    // Only the finite magnitudes are checked after the 6 dB gain; the NaN entry is left out.
    EXPECT_FLOAT_EQ(magnitudes[0], 0.25f * Settings::input_gain(6));
    EXPECT_FLOAT_EQ(magnitudes[2], 3.0f * Settings::input_gain(6));
    // This TEST has no fixture TearDown, so it puts the shared settings back itself.
    Settings::current = Settings::Values();
}

} // namespace
