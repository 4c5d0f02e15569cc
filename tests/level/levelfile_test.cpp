// SPDX-License-Identifier: GPL-3.0-or-later
// Level files: every field survives a save and a load bit for bit, the demo
// level's file is the demo level, and a file that is wrong in any way is
// refused with one line naming the file, the place and the fault, before
// anything is built.
#include "level/LevelFile.h"
#include "level/LevelMode.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace {

namespace fs = std::filesystem;

// Copies the float's bytes into an integer so that comparisons see the exact bit pattern, where ==
// would not: 0.0f and -0.0f compare equal as floats but differ here in the sign bit, and two NaNs
// compare by pattern instead of always failing.
uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

void expect_same(float a, float b, const std::string& what)
{
    // Compares bit patterns, not values, and prints the label and both values so a failure names
    // the field that changed.
    EXPECT_EQ(bits(a), bits(b)) << what << ": " << a << " vs " << b;
}
void expect_same(const Vec2& a, const Vec2& b, const std::string& what)
{
    // Each component gets its own label suffix, so a failure reads as, for example, "camera.z" or
    // "crystal 1 position.y".
    expect_same(a.x, b.x, what + ".x");
    expect_same(a.y, b.y, what + ".y");
}
void expect_same(const Vec3& a, const Vec3& b, const std::string& what)
{
    expect_same(a.x, b.x, what + ".x");
    expect_same(a.y, b.y, what + ".y");
    expect_same(a.z, b.z, what + ".z");
}

// Every field a level file holds, compared bit for bit.
void expect_same_level(const Level& a, const Level& b)
{
    // Compares only what a level file stores. Derived play state such as sampled path values,
    // lengths, filters and facets is left to the tests that build a LevelMode.
    expect_same(a.camera, b.camera, "camera");
    // The counts are asserted before the loop so that indexing b with a's indices stays in range;
    // an ASSERT here returns from this helper only, and the calling test goes on.
    ASSERT_EQ(a.crystals.size(), b.crystals.size());
    for (size_t c = 0; c < a.crystals.size(); ++c) {
        const std::string at = "crystal " + std::to_string(c);
        expect_same(a.crystals[c].color, b.crystals[c].color, at + " color");
        expect_same(a.crystals[c].position, b.crystals[c].position, at + " position");
        // The harmonic counts must match before the inner loop indexes both lists; the message
        // names the crystal.
        ASSERT_EQ(a.crystals[c].harmonics.size(), b.crystals[c].harmonics.size()) << at;
        for (size_t h = 0; h < a.crystals[c].harmonics.size(); ++h) {
            expect_same(a.crystals[c].harmonics[h].freq, b.crystals[c].harmonics[h].freq, at + " freq");
            // multiples is an integer field, so plain equality is already exact.
            EXPECT_EQ(a.crystals[c].harmonics[h].multiples, b.crystals[c].harmonics[h].multiples) << at;
        }
        EXPECT_EQ(a.crystals[c].outputs, b.crystals[c].outputs) << at;
    }
    ASSERT_EQ(a.orbs.size(), b.orbs.size());
    for (size_t o = 0; o < a.orbs.size(); ++o) {
        const std::string at = "orb " + std::to_string(o);
        expect_same(a.orbs[o].color, b.orbs[o].color, at + " color");
        expect_same(a.orbs[o].position, b.orbs[o].position, at + " position");
        expect_same(a.orbs[o].target, b.orbs[o].target, at + " target");
        EXPECT_EQ(a.orbs[o].inputs, b.orbs[o].inputs) << at;
    }
    ASSERT_EQ(a.rods.size(), b.rods.size());
    for (size_t r = 0; r < a.rods.size(); ++r) {
        const std::string at = "rod " + std::to_string(r);
        expect_same(a.rods[r].color, b.rods[r].color, at + " color");
        expect_same(a.rods[r].position, b.rods[r].position, at + " position");
        expect_same(a.rods[r].rotation, b.rods[r].rotation, at + " rotation");
        expect_same(a.rods[r].trip, b.rods[r].trip, at + " trip");
        EXPECT_EQ(a.rods[r].negative, b.rods[r].negative) << at;
        EXPECT_EQ(a.rods[r].inputs, b.rods[r].inputs) << at;
        EXPECT_EQ(a.rods[r].gate_in, b.rods[r].gate_in) << at;
        EXPECT_EQ(a.rods[r].gate_out, b.rods[r].gate_out) << at;
    }
    // A solution is a list of stretches, each with a length in seconds and the notes held
    // together; both are compared bit for bit.
    ASSERT_EQ(a.solution.size(), b.solution.size());
    for (size_t s = 0; s < a.solution.size(); ++s) {
        const std::string at = "stretch " + std::to_string(s);
        expect_same(a.solution[s].seconds, b.solution[s].seconds, at + " seconds");
        ASSERT_EQ(a.solution[s].notes.size(), b.solution[s].notes.size()) << at;
        for (size_t n = 0; n < a.solution[s].notes.size(); ++n)
            expect_same(a.solution[s].notes[n], b.solution[s].notes[n], at + " note");
    }
    // Paths are compared by their nodes alone, the only part of a path a file holds.
    ASSERT_EQ(a.paths.size(), b.paths.size());
    for (size_t p = 0; p < a.paths.size(); ++p) {
        ASSERT_EQ(a.paths[p].nodes.size(), b.paths[p].nodes.size()) << "path " << p;
        for (size_t n = 0; n < a.paths[p].nodes.size(); ++n)
            expect_same(a.paths[p].nodes[n], b.paths[p].nodes[n], "path " + std::to_string(p));
    }
}

// Every kind of element and wiring, with floats that print badly: thirds,
// tenths, a negative zero, the smallest subnormal, the largest float.
Level rich_level()
{
    // The smallest subnormal and the largest finite float are the two ends where a printed decimal
    // most easily reads back as a different float, or as zero or infinity.
    const float denormal = std::numeric_limits<float>::denorm_min();
    const float biggest = std::numeric_limits<float>::max();
    Level level;
    // 1/3 and -0.1 have no exact short decimal form, so only a writer that prints enough digits
    // reads them back bit for bit.
    level.camera = Vec3(1.0f / 3.0f, -0.1f, 12.345678f);
    for (int i = 0; i < 6; ++i) {
        Path path;
        // Each path starts with three nodes, including a negative zero and a subnormal, before
        // being resized below.
        path.nodes = {Vec2(0.1f * float(i), -0.0f), Vec2(9999.99f, denormal), Vec2(-7.0f / 3.0f, 2.7182817f)};
        // The resize gives node counts of 2, 3, 4, 2, 3, 4. For i = 0 it cuts the third node; for
        // i = 2 it appends one filler node (0.002, 3.1415927). Every count stays at or above the
        // two nodes a file path needs.
        path.nodes.resize(2 + size_t(i % 3), Vec2(1e-3f * float(i), 3.1415927f));
        level.paths.push_back(path);
    }
    Crystal a;
    a.color = Vec3(0.1f, 0.2f, 0.3f);
    a.position = Vec2(-12.5f, 1.0f / 7.0f);
    // 0xFFFFFFFF is the largest value multiples may hold; pairing it with a subnormal and the
    // largest float as frequencies covers both ends of each field.
    a.harmonics = {{440.0f, 0x3FF}, {466.16376f, 0xFFFFFFFFu}, {denormal, 0}, {biggest, 1}};
    // Path 0 is listed twice and path 5 is the last of the six paths, so a repeated index and the
    // highest index must both survive.
    a.outputs = {0, 5, 0};
    level.crystals.push_back(a);
    // Empty harmonics and outputs check that empty arrays are written and read back as empty, not
    // dropped.
    Crystal b;  // no harmonics, no outputs
    b.color = Vec3(1.0f, 0.0f, 0.57735026f);
    b.position = Vec2(3.0e-5f, -99999.0f);
    level.crystals.push_back(b);
    Orb orb;
    orb.color = Vec3(0.70710677f, 0.0f, 1.0f);
    orb.position = Vec2(10.0f, 0.0f);
    orb.target = 2.5f;
    orb.inputs = {1, 2};
    level.orbs.push_back(orb);
    // The same Orb object is reused, so the second orb differs only in a zero target and an empty
    // input list.
    orb.target = 0.0f;
    orb.inputs.clear();
    level.orbs.push_back(orb);
    Rod rod;
    rod.color = Vec3(0.7f, 0.5f, 0.4f);
    rod.position = Vec2(-3.0f, -3.0f);
    rod.rotation = -1.5707964f;
    // A trip of 1e30 is far from any decimal with few digits, which tests the float writer on a
    // large exponent.
    rod.trip = 1e30f;
    rod.negative = true;
    rod.inputs = {3};
    // A repeated gate_in index {4, 4} must be kept as written, not merged.
    rod.gate_in = {4, 4};
    rod.gate_out = {5};
    level.rods.push_back(rod);
    rod.negative = false;
    rod.rotation = 4.712389f;
    rod.trip = 0.0f;
    rod.inputs.clear();
    level.rods.push_back(rod);
    // Three stretches: one note, a stretch with no notes and a length of one third, and one with
    // notes at 20 and 5000, the two ends of the note range that version 3 files accept.
    level.solution = {{6.0f, {430.7f}}, {1.0f / 3.0f, {}}, {0.0f, {20.0f, 5000.0f, 261.62558f}}};
    return level;
}

std::string demo_json()
{
    // The source directory comes from a build-time macro joined to the literal by string
    // concatenation, so the test reads the file as checked in.
    return test_support::read_file(VELMORA_SOURCE_DIR "/assets/levels/demo.json");
}

// A scratch folder of the test's own, removed afterwards.
struct Scratch {
    // Absolute path of the unique directory made by the constructor; the destructor removes it
    // together with everything inside.
    fs::path dir;
    Scratch()
    {
        // mkdtemp rewrites the XXXXXX in place to make a unique name, so the template has to be a
        // writable array and not a string literal.
        char name[] = "/tmp/velmora-levelfile-XXXXXX";
        dir = ::mkdtemp(name);
    }
    ~Scratch()
    {
        std::error_code ignored;
        // Owner permissions are given back before removal so that the directory can be listed and
        // emptied. The error_code overloads keep the destructor from throwing when a call fails.
        fs::permissions(dir, fs::perms::owner_all, ignored);
        fs::remove_all(dir, ignored);
    }
};

void write(const fs::path& path, const std::string& text)
{
    // Binary mode writes the text byte for byte with no newline translation; the temporary stream
    // is closed at the end of the statement, so the file is complete before any later read.
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

// The round trip goes through text first and then through a real file, so both the string path and
// save/load are covered.
TEST(LevelFile, EveryFieldSurvivesSaveAndLoadBitForBit)
{
    const Level level = rich_level();
    const std::string text = LevelFile::to_json(level);
    // The second argument is the name placed at the head of each error line, as the refusal tests
    // show; here it only matters if the parse fails.
    const Level back = LevelFile::from_json(text, "rich.json");
    expect_same_level(level, back);
    // Written again, it is the same text.
    EXPECT_EQ(LevelFile::to_json(back), text);

    Scratch scratch;
    const std::string path = (scratch.dir / "rich.json").string();
    // save and load go through disk in the scratch folder, which the Scratch destructor removes
    // when the test ends.
    LevelFile::save(path, level);
    expect_same_level(level, LevelFile::load(path));
}

// A float such as 0.1f is written as "0.1", not with its full expansion. Negative zero keeps its
// sign as "-0.0", and a whole number keeps ".0", with no spaces inside the array.
TEST(LevelFile, FloatsAreWrittenWithTheFewestDigitsThatReadBack)
{
    Level level;
    level.camera = Vec3(0.1f, -0.0f, 10.0f);
    const std::string text = LevelFile::to_json(level);
    EXPECT_NE(text.find("\"camera\": [0.1,-0.0,10.0]"), std::string::npos) << text;
}

// from_snapshot takes values that from_json refuses: an infinite frequency, the largest float as a
// target, and coordinates beyond the ±100000 a file allows. It still reads back every field bit
// for bit.
TEST(LevelFile, SnapshotsKeepNumbersNoFileMayHold)
{
    Level level = rich_level();
    level.crystals[0].harmonics[1].freq = std::numeric_limits<float>::infinity();
    level.orbs[0].target = std::numeric_limits<float>::max();
    level.rods[0].position = Vec2(-1e7f, 2e7f);  // beyond a file's coordinates
    const std::string text = LevelFile::to_json(level);
    expect_same_level(level, LevelFile::from_snapshot(text));

    // The same text is no level file: the place and the fault are named.
    try {
        // The same text must be refused by the file reader. The error names the first fault it
        // meets by its JSON pointer, with the value in parentheses.
        LevelFile::from_json(text, "snap.json");
        // FAIL is reached only if from_json returned instead of throwing.
        FAIL() << "an infinite frequency was accepted";
    } catch (const LevelFile::Error& error) {
        EXPECT_STREQ(error.what(), "snap.json: /crystals/0/harmonics/1/freq: not a finite number (inf)");
    }
}

// The demo file must match, field for field, the level that LevelMode's default constructor
// builds, and writing that level must give the file byte for byte.
TEST(LevelFile, TheDemoFileIsTheDemoLevel)
{
    LevelMode demo;
    // level_of copies the file-held fields out of a built LevelMode into a Level.
    const Level built = level_of(demo);
    const Level loaded = LevelFile::from_json(demo_json(), "demo.json");
    expect_same_level(loaded, built);
    // Written from the level the constructor builds, it is the file itself.
    EXPECT_EQ(LevelFile::to_json(built), demo_json());
    // It is placed beside the game, as the font is.
    EXPECT_EQ(test_support::read_file(VELMORA_DATA_DIR "/levels/demo.json"), demo_json());

    // Played, it is wired as the demo level: every element starts as the
    // constructor starts it.
    LevelMode played;
    // use_level rebuilds the play screen from a Level. The checks below compare derived state it
    // must set up just as the constructor does.
    use_level(played, loaded);
    ASSERT_EQ(played.crystals.size(), demo.crystals.size());
    for (size_t c = 0; c < demo.crystals.size(); ++c) {
        // memcmp over sizeof compares the whole filter array byte for byte, so any bin that was
        // tuned differently fails the check.
        EXPECT_EQ(0, std::memcmp(played.crystals[c].in_filter, demo.crystals[c].in_filter,
                                 sizeof demo.crystals[c].in_filter));
        EXPECT_EQ(0, std::memcmp(played.crystals[c].out_filter, demo.crystals[c].out_filter,
                                 sizeof demo.crystals[c].out_filter));
        EXPECT_FALSE(played.crystals[c].facets.empty());
    }
    for (size_t r = 0; r < demo.rods.size(); ++r) {
        EXPECT_EQ(played.rods[r].open, demo.rods[r].open);
        // Each rod is expected to have three facets.
        EXPECT_EQ(played.rods[r].facets.size(), 3u);
    }
    for (size_t p = 0; p < demo.paths.size(); ++p) {
        EXPECT_EQ(played.paths[p].values.size(), demo.paths[p].values.size());
        // Sample counts and lengths are derived from the nodes, so equal values show that
        // use_level resampled the paths the same way.
        EXPECT_EQ(played.paths[p].length, demo.paths[p].length);
    }
}

// Elements draw their spins and models as they start: from the same point
// of the random sequence, the demo level's file starts every element as
// Play's demo level does, rod and orbs included.
TEST(LevelFile, TheDemoFileLooksAsThePlayedDemoLevel)
{
    // The file is parsed before seeding so that parsing cannot take numbers from the random
    // sequence.
    const Level loaded = LevelFile::from_json(demo_json(), "demo.json");
    std::srand(7);
    LevelMode demo;
    LevelMode played;
    // Reseeding after both objects are built discards whatever the played object's own
    // construction drew, so use_level draws from the same point the demo constructor started from.
    std::srand(7);
    use_level(played, loaded);

    ASSERT_EQ(played.crystals.size(), demo.crystals.size());
    for (size_t c = 0; c < demo.crystals.size(); ++c) {
        // Angles and facets are compared exactly, which holds only if both sides drew the same
        // random numbers in the same order.
        EXPECT_EQ(played.crystals[c].angle, demo.crystals[c].angle) << "crystal " << c;
        EXPECT_EQ(played.crystals[c].facets, demo.crystals[c].facets) << "crystal " << c;
    }
    ASSERT_EQ(played.orbs.size(), demo.orbs.size());
    for (size_t o = 0; o < demo.orbs.size(); ++o) {
        EXPECT_EQ(played.orbs[o].angle, demo.orbs[o].angle) << "orb " << o;
        EXPECT_EQ(played.orbs[o].facets, demo.orbs[o].facets) << "orb " << o;
    }
    ASSERT_EQ(played.rods.size(), demo.rods.size());
    for (size_t r = 0; r < demo.rods.size(); ++r) {
        EXPECT_EQ(played.rods[r].angle, demo.rods[r].angle) << "rod " << r;
        EXPECT_EQ(played.rods[r].facets, demo.rods[r].facets) << "rod " << r;
    }
}

// Each case is the demo file with one change, or a text of its own, and the
// whole line it must be refused with.
TEST(LevelFile, MalformedFilesAreRefusedWithOneLine)
{
    const std::string demo = demo_json();
    // Replaces the first match of from in the demo text. If the demo lacks it, the EXPECT_NE
    // reports which search string was missing, and the unchanged demo is returned instead of
    // calling replace at npos.
    auto replaced = [&demo](const std::string& from, const std::string& to) {
        const size_t at = demo.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        std::string text = demo;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    struct Case {
        std::string text;
        std::string line;
    };
    // Syntax faults are placed by line and column, while faults in structure or value are placed
    // by a JSON pointer, or "(top level)" for the root object. Forty opening brackets are refused
    // at column 17, the first bracket past 16 levels. Only four paths exist, so index 4 is
    // refused. 1e999 overflows the parser itself, while 1e39 parses but is above the largest
    // float, about 3.4e38. The last case has four segments of about 282840 units each, about
    // 1131000 together, which is over the 1000000 allowed.
    const Case cases[] = {
        {"", "bad.json: line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', "
             "'{', or a literal"},
        {"{\"version\": 1,\n  \"camera\": [0, 0, 10]\n  \"crystals\": []}",
         "bad.json: line 3, column 12: syntax error while parsing object - unexpected string literal; expected '}'"},
        {std::string(40, '[') + std::string(40, ']'), "bad.json: line 1, column 17: nested deeper than 16 levels"},
        {"[]", "bad.json: (top level): expected an object, found an array"},
        {replaced("\"version\": 1", "\"version\": 4"),
         "bad.json: /version: unknown format version 4 (this game reads 1 to 3)"},
        {replaced("\"version\": 1,\n", ""), "bad.json: (top level): missing field \"version\""},
        {replaced("\"camera\"", "\"kamera\""), "bad.json: (top level): missing field \"camera\""},
        {replaced("\"negative\":false,", "\"negative\":false,\"colour\":1,"),
         "bad.json: /rods/0: unknown field \"colour\" at line 14, column 95"},
        {replaced("\"outputs\":[2]", "\"outputs\":[4]"),
         "bad.json: /crystals/2/outputs/0: path 4 does not exist (the level has 4 paths)"},
        {replaced("\"gate_out\":[3]", "\"gate_out\":[4294967295]"),
         "bad.json: /rods/0/gate_out/0: path 4294967295 does not exist (the level has 4 paths)"},
        {replaced("\"inputs\":[3]", "\"inputs\":[-1]"), "bad.json: /orbs/1/inputs/0: path -1 does not exist"},
        {replaced("\"inputs\":[3]", "\"inputs\":[1.5]"),
         "bad.json: /orbs/1/inputs/0: expected a whole number, found 1.5"},
        {replaced("\"inputs\":[3]", "\"inputs\":3"), "bad.json: /orbs/1/inputs: expected an array, found a number"},
        {replaced("{\"nodes\":[[-5.0,3.5],[-3.0,-3.0]]}", "{\"nodes\":[[-5.0,3.5]]}"),
         "bad.json: /paths/1/nodes: 1 node, a path needs 2 or more"},
        {replaced("[[-5.0,3.5],[-3.0,-3.0]]", "[[-5.0,3.5],[-3.0]]"), "bad.json: /paths/1/nodes/1: expected [x, y]"},
        {replaced("\"freq\":310.0", "\"freq\":1e999"), "bad.json: line 6, column 71: number overflow parsing '1e999'"},
        {replaced("\"freq\":310.0", "\"freq\":1e39"), "bad.json: /crystals/1/harmonics/0/freq: beyond the range of a float"},
        {replaced("\"freq\":310.0", "\"freq\":\"nan\""),
         "bad.json: /crystals/1/harmonics/0/freq: not a finite number (nan)"},
        {replaced("\"freq\":310.0", "\"freq\":-310"),
         "bad.json: /crystals/1/harmonics/0/freq: must be 0 or more, not -310"},
        {replaced("\"freq\":310.0", "\"freq\":\"310\""),
         "bad.json: /crystals/1/harmonics/0/freq: expected a number, found a string"},
        {replaced("\"multiples\":1023}],\"outputs\":[1]", "\"multiples\":4294967296}],\"outputs\":[1]"),
         "bad.json: /crystals/1/harmonics/0/multiples: 4294967296 is more than 4294967295"},
        {replaced("\"trip\":0.5", "\"trip\":-0.5"), "bad.json: /rods/0/trip: must be 0 or more, not -0.5"},
        {replaced("\"target\":5.0", "\"target\":-1e-3"), "bad.json: /orbs/1/target: must be 0 or more, not -0.001"},
        {replaced("\"negative\":false", "\"negative\":0"),
         "bad.json: /rods/0/negative: expected true or false, found a number"},
        {replaced("\"color\":[0.7,0.5,0.4]", "\"color\":[0.7,1.5,0.4]"),
         "bad.json: /rods/0/color/1: 1.5 is outside 0 .. 1"},
        {replaced("\"camera\": [0.0,0.0,10.0]", "\"camera\": [0.0,0.0,0.0]"),
         "bad.json: /camera/2: 0 is outside 0.01 .. 1000"},
        {replaced("\"position\":[10.0,0.0]", "\"position\":[1e6,0.0]"),
         "bad.json: /orbs/0/position/0: 1000000 is outside -100000 .. 100000"},
        {replaced("\"target\":5.0", "\"target\":null"), "bad.json: /orbs/1/target: expected a number, found a null"},
        {replaced("{\"nodes\":[[-5.0,3.5],[-3.0,-3.0]]}",
                  "{\"nodes\":[[-99999,-99999],[99999,99999],[-99999,-99999],[99999,99999],[-99999,-99999]]}"),
         "bad.json: /paths/1: the paths are longer than 1000000 level units together"},
    };
    // Every case must throw. ADD_FAILURE, unlike FAIL, lets the loop go on, so one accepted case
    // does not hide the others.
    for (const Case& c : cases) {
        try {
            LevelFile::from_json(c.text, "bad.json");
            ADD_FAILURE() << "accepted: " << c.line;
        } catch (const LevelFile::Error& error) {
            EXPECT_EQ(std::string(error.what()), c.line);
        }
    }
}

// Version 2 names a level and gives a hint, both optional; version 1 knows
// neither, and both are checked as strictly as every other field.
TEST(LevelFile, TitlesAndHintsComeWithVersionTwo)
{
    const std::string demo = demo_json();
    // Inserts the given fields right after the version line and changes the version number. It
    // relies on the demo holding that line exactly as written here.
    auto with = [&demo](const std::string& version, const std::string& fields) {
        std::string text = demo;
        const std::string from = "\"version\": 1,\n";
        return text.replace(text.find(from), from.size(), "\"version\": " + version + ",\n" + fields);
    };
    struct Case {
        std::string text;
        std::string title;  // what is read, or
        std::string hint;
        std::string line;   // the refusal
    };
    // Titles and hints count characters from 1: the tab in "a\tb" is character 2, and in "café"
    // the first byte of the é is character 4. A title may have up to 60 characters and a hint up
    // to 200, so 61 and 201 are refused. A version 1 file gets title as an unknown field.
    const Case cases[] = {
        {with("2", ""), "", "", ""},
        {with("2", "  \"title\": \"One crystal\",\n"), "One crystal", "", ""},
        {with("2", "  \"hint\": \"Sing \\\"A\\\" and hold it.\",\n"), "", "Sing \"A\" and hold it.", ""},
        {with("2", "  \"title\": \"T\",\n  \"hint\": \"H\",\n"), "T", "H", ""},
        {with("1", "  \"title\": \"One crystal\",\n"), "", "", "bad.json: (top level): unknown field \"title\" at line 3, column 3"},
        {with("2", "  \"subtitle\": \"x\",\n"), "", "", "bad.json: (top level): unknown field \"subtitle\" at line 3, column 3"},
        {with("2", "  \"title\": 7,\n"), "", "", "bad.json: /title: expected a string, found a number"},
        {with("2", "  \"hint\": \"a\\tb\",\n"), "", "", "bad.json: /hint: character 2 is not printable ASCII"},
        {with("2", "  \"title\": \"caf\u00e9\",\n"), "", "", "bad.json: /title: character 4 is not printable ASCII"},
        {with("2", "  \"title\": \"" + std::string(61, 'x') + "\",\n"), "", "",
         "bad.json: /title: 61 characters, more than the 60 it may have"},
        {with("2", "  \"hint\": \"" + std::string(201, 'x') + "\",\n"), "", "",
         "bad.json: /hint: 201 characters, more than the 200 it may have"},
    };
    for (const Case& c : cases) {
        try {
            // For an accepted case the refusal line must be empty, and the level must report
            // version 2 with the expected title and hint.
            const Level level = LevelFile::from_json(c.text, "bad.json");
            EXPECT_EQ(c.line, "") << "accepted";
            EXPECT_EQ(level.version, 2);
            EXPECT_EQ(level.title, c.title);
            EXPECT_EQ(level.hint, c.hint);
            // Written again, it is the same text, and the level is the demo.
            EXPECT_EQ(LevelFile::to_json(level), c.text);
            expect_same_level(level, LevelFile::from_json(demo, "demo.json"));
        } catch (const LevelFile::Error& error) {
            EXPECT_EQ(std::string(error.what()), c.line);
        }
    }

    // A version 1 level is written as version 1; given a title it becomes 2.
    Level level = LevelFile::from_json(demo, "demo.json");
    // A level read from a version 1 file reports version 1 and is written back unchanged.
    EXPECT_EQ(level.version, 1);
    EXPECT_EQ(LevelFile::to_json(level), demo);
    // Setting a title alone is enough to make the written file declare version 2, with the title
    // after the version line.
    level.title = "Demo";
    EXPECT_EQ(LevelFile::to_json(level), with("2", "  \"title\": \"Demo\",\n"));
}

// Version 3 may say how the level is solved: the stretches sung one after
// the other, each its length and the notes held together. A length below 0
// or a note no voice sings is refused with its line and column.
TEST(LevelFile, ASolutionComesWithVersionThree)
{
    const std::string demo = demo_json();
    auto with = [&demo](const std::string& version, const std::string& fields) {
        std::string text = demo;
        const std::string from = "\"version\": 1,\n";
        return text.replace(text.find(from), from.size(), "\"version\": " + version + ",\n" + fields);
    };
    // The expected text writes a whole number of seconds as 6, without the ".0" that camera
    // coordinates get, and an empty note list as [].
    const std::string written =
        "  \"solution\": [{\"seconds\": 6, \"notes\": [430.7]}, {\"seconds\": 4, \"notes\": []}],\n";
    struct Case {
        std::string text;
        size_t stretches;  // what is read, or
        std::string line;  // the refusal
    };
    // Seconds run from 0 to 3600 and notes from 20 to 5000 Hz, and the stretches together may last
    // no longer than 3600 s: 3000 + 601 = 3601 is refused at the second stretch. Range faults
    // inside a solution also give a line and column, and a version 2 file gets solution as an
    // unknown field.
    const Case cases[] = {
        {with("3", ""), 0, ""},
        {with("3", "  \"title\": \"T\",\n  \"hint\": \"H\",\n" + written), 2, ""},
        {with("3", "  \"solution\": [{\"seconds\": 0.5, \"notes\": [20, 5000, 323, 495.3]}],\n"), 1, ""},
        {with("2", written), 0, "bad.json: (top level): unknown field \"solution\" at line 3, column 3"},
        {with("3", "  \"solution\": [{\"seconds\": 6, \"notes\": [430.7]},\n    {\"seconds\": -4, \"notes\": []}],\n"), 0,
         "bad.json: /solution/1/seconds: -4 is outside 0 .. 3600 at line 4, column 17"},
        {with("3", "  \"solution\": [{\"seconds\": 6, \"notes\": [430.7, 19.5]}],\n"), 0,
         "bad.json: /solution/0/notes/1: 19.5 is outside 20 .. 5000 at line 3, column 48"},
        {with("3", "  \"solution\": [{\"seconds\": 6, \"notes\": [5000.5]}],\n"), 0,
         "bad.json: /solution/0/notes/0: 5000.5 is outside 20 .. 5000 at line 3, column 41"},
        {with("3", "  \"solution\": [{\"seconds\": 3000, \"notes\": []}, {\"seconds\": 601, \"notes\": []}],\n"), 0,
         "bad.json: /solution/1/seconds: the solution lasts longer than 3600 s at line 3, column 60"},
        {with("3", "  \"solution\": [{\"seconds\": 6}],\n"), 0, "bad.json: /solution/0: missing field \"notes\""},
        {with("3", "  \"solution\": [{\"seconds\": 6, \"notes\": 430.7}],\n"), 0,
         "bad.json: /solution/0/notes: expected an array, found a number"},
        {with("3", "  \"solution\": [{\"seconds\": \"6\", \"notes\": []}],\n"), 0,
         "bad.json: /solution/0/seconds: expected a number, found a string"},
    };
    for (const Case& c : cases) {
        try {
            const Level level = LevelFile::from_json(c.text, "bad.json");
            EXPECT_EQ(c.line, "") << "accepted";
            EXPECT_EQ(level.version, 3);
            EXPECT_EQ(level.solution.size(), c.stretches);
            // An accepted solution must be written back to exactly the text it came from.
            EXPECT_EQ(LevelFile::to_json(level), c.text);
        } catch (const LevelFile::Error& error) {
            EXPECT_EQ(std::string(error.what()), c.line);
        }
    }

    // A level given a solution is written as version 3, exactly so.
    Level level = LevelFile::from_json(demo, "demo.json");
    // Giving a version 1 level a solution makes it written as version 3, with the solution line
    // right after the version line.
    level.solution = {{6.0f, {430.7f}}, {4.0f, {}}};
    EXPECT_EQ(LevelFile::to_json(level), with("3", written));
    // Reading the written text back must give the same level, solution included.
    expect_same_level(LevelFile::from_json(LevelFile::to_json(level), "again.json"), level);
}

TEST(LevelFile, CountsBeyondTheLimitsAreRefusedBeforeBuilding)
{
    std::string crystals;
    // The loop runs to max_crystals inclusive, making one crystal more than allowed. Each is an
    // empty object, so the count must be checked before any crystal's missing fields would be
    // reported.
    for (size_t i = 0; i <= LevelFile::max_crystals; ++i)
        crystals += std::string(i ? "," : "") + "{}";
    const std::string text =
        "{\"version\":1,\"camera\":[0,0,10],\"crystals\":[" + crystals + "],\"orbs\":[],\"rods\":[],\"paths\":[]}";
    try {
        LevelFile::from_json(text, "many.json");
        FAIL() << "too many crystals were accepted";
    } catch (const LevelFile::Error& error) {
        // The message shows the limit: 257 crystals against the 256 allowed.
        EXPECT_STREQ(error.what(), "many.json: /crystals: 257 crystals, more than the 256 a level may have");
    }
}

TEST(LevelFile, FilesThatCannotBeReadSayWhy)
{
    Scratch scratch;
    const fs::path big = scratch.dir / "big.json";
    // A file one byte larger than max_file_bytes must be refused; the message states the limit as
    // 4194304 bytes.
    write(big, std::string(LevelFile::max_file_bytes + 1, ' '));
    const struct {
        std::string path;
        std::string line;
    } cases[] = {
        {(scratch.dir / "missing.json").string(),
         (scratch.dir / "missing.json").string() + ": cannot open: No such file or directory"},
        {scratch.dir.string(), scratch.dir.string() + ": cannot read: Is a directory"},
        {big.string(), big.string() + ": more than the 4194304 bytes a level file may have"},
    };
    for (const auto& c : cases) {
        try {
            LevelFile::load(c.path);
            ADD_FAILURE() << "loaded " << c.path;
        } catch (const LevelFile::Error& error) {
            EXPECT_EQ(std::string(error.what()), c.line);
        }
    }
}

TEST(LevelFile, SavingReplacesTheFileWholeOrNotAtAll)
{
    Scratch scratch;
    const std::string path = (scratch.dir / "level.json").string();
    // The old file is given mode 0640 first, so the check below can tell whether save keeps the
    // mode of the file it replaces.
    write(path, demo_json());
    ::chmod(path.c_str(), 0640);

    const Level level = rich_level();
    LevelFile::save(path, level);
    expect_same_level(LevelFile::load(path), level);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits, dropping the file-type bits that st_mode
    // also holds.
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the saved file keeps the old one's permissions";

    // A level no file may hold is not written, and the file stays as it was.
    Level wrong = level;
    // Infinity is refused when saving just as when reading, and the message adds "; not saved" to
    // the usual fault line.
    wrong.crystals[0].harmonics[0].freq = std::numeric_limits<float>::infinity();
    try {
        LevelFile::save(path, wrong);
        ADD_FAILURE() << "an infinite frequency was saved";
    } catch (const LevelFile::Error& error) {
        EXPECT_EQ(std::string(error.what()), path + ": /crystals/0/harmonics/0/freq: not a finite number (inf); not saved");
    }
    // After the refused save the file still reads as the earlier rich level, so nothing was
    // written.
    expect_same_level(LevelFile::load(path), level);

    // A folder that cannot be written to: one line, no file left behind.
    // (root writes anywhere; a missing folder fails for everyone.)
    const std::string nowhere = (scratch.dir / "no-such-folder" / "level.json").string();
    try {
        LevelFile::save(nowhere, level);
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const LevelFile::Error& error) {
        // A missing folder fails for every user, root included, so this case does not depend on
        // who runs the tests.
        EXPECT_EQ(std::string(error.what()), nowhere + ": cannot save: No such file or directory");
    }
    // Nothing but the level itself is left in the folder.
    size_t files = 0;
    // Any temporary file from either save would show up here beside level.json, and the test would
    // fail.
    for (const auto& entry : fs::directory_iterator(scratch.dir)) {
        EXPECT_EQ(entry.path().filename(), "level.json");
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

// The wiring table names every list that holds path indices once, with the
// end of the path it names and where that end attaches: the demo level's
// wiring read through it, for a Level and for the play screen alike.
TEST(Level, TheWiringTableNamesEveryPathListWithItsEnd)
{
    const LevelMode demo;
    struct Wire {
        std::vector<uint32_t> paths;
        PathEnd end;
        Vec2 at;
    };
    // The order is fixed: each crystal's outputs at its position as path starts, then each orb's
    // inputs as path ends, the rod's inputs at its position, gate_out as a start at the gate-out
    // point, and gate_in as an end at the gate-in point.
    const std::vector<Wire> expected = {
        {{0}, PathEnd::start, demo.crystals[0].position},     {{1}, PathEnd::start, demo.crystals[1].position},
        {{2}, PathEnd::start, demo.crystals[2].position},     {{0}, PathEnd::end, demo.orbs[0].position},
        {{3}, PathEnd::end, demo.orbs[1].position},           {{1}, PathEnd::end, demo.rods[0].position},
        {{3}, PathEnd::start, demo.rods[0].gate_out_point()}, {{2}, PathEnd::end, demo.rods[0].gate_in_point()},
    };
    // The same table must be produced by the Level overload and the LevelMode overload of
    // for_each_wiring; SCOPED_TRACE labels each failure with the overload that produced it.
    for (const bool as_level : {true, false}) {
        SCOPED_TRACE(as_level ? "Level" : "LevelMode");
        std::vector<Wire> seen;
        // The visitor records every call in order, so the comparison checks the call order as well
        // as the lists, ends and points.
        auto visit = [&](const std::vector<uint32_t>& list, PathEnd end, const Vec2& at) {
            seen.push_back({list, end, at});
        };
        if (as_level) {
            const Level level = level_of(demo);
            for_each_wiring(level, visit);
        } else {
            for_each_wiring(demo, visit);
        }
        ASSERT_EQ(seen.size(), expected.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].paths, expected[i].paths) << i;
            EXPECT_EQ(seen[i].end, expected[i].end) << i;
            EXPECT_EQ(seen[i].at, expected[i].at) << i;
        }
    }
    // Every path's start and end is named exactly once in the demo level.
    std::vector<int> starts(demo.paths.size()), ends(demo.paths.size());
    for_each_wiring(demo, [&](const std::vector<uint32_t>& list, PathEnd end, const Vec2&) {
        // The conditional picks the starts or ends counter vector, and that vector's entry for
        // path p is then incremented.
        for (uint32_t p : list) ++(end == PathEnd::start ? starts : ends)[p];
    });
    // Each demo path must be started exactly once and ended exactly once across all the wiring
    // lists.
    EXPECT_EQ(starts, std::vector<int>(demo.paths.size(), 1));
    EXPECT_EQ(ends, std::vector<int>(demo.paths.size(), 1));
}
