// SPDX-License-Identifier: GPL-3.0-or-later
// A level moved into a voice's range: every frequency by one factor, the
// file's level untouched, and the move chosen so that the sung notes fit,
// whole octaves first.
#include "level/LevelFile.h"
#include "level/Transpose.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One crystal per note, and the notes sung one after the other.
Level singing(const std::vector<float>& notes, bool with_solution = true)
{
    Level level;
    level.paths.resize(1);
    level.paths[0].nodes = {Vec2(0, 0), Vec2(1, 0)};
    for (float note : notes) {
        Crystal crystal;
        crystal.harmonics = {{note, 1}};
        level.crystals.push_back(crystal);
        if (with_solution) level.solution.push_back({3.0f, {note}});
    }
    return level;
}

} // namespace

TEST(Transpose, MovesEveryFrequencyByOneFactorAndLeavesTheRest)
{
    Level level = LevelFile::load(VELMORA_SOURCE_DIR "/assets/levels/demo.json");
    level.crystals[0].harmonics.push_back({100.0f, 0x6});
    level.solution = {{6.0f, {440.0f, 310.0f}}, {2.0f, {}}};
    const std::string before = LevelFile::to_json(level);

    const Level same = Transpose::moved(level, 0);
    EXPECT_EQ(LevelFile::to_json(same), before);

    const Level down = Transpose::moved(level, -12);
    EXPECT_EQ(LevelFile::to_json(level), before) << "the level moved from stays as it was";
    EXPECT_FLOAT_EQ(down.crystals[0].harmonics[0].freq, 220.0f);
    EXPECT_FLOAT_EQ(down.crystals[0].harmonics[1].freq, 50.0f);
    EXPECT_EQ(down.crystals[0].harmonics[1].multiples, 0x6u);
    EXPECT_FLOAT_EQ(down.solution[0].notes[1], 155.0f);
    EXPECT_EQ(down.solution[0].seconds, 6.0f);
    EXPECT_TRUE(down.solution[1].notes.empty());

    const Level up = Transpose::moved(level, 3);
    EXPECT_NEAR(up.crystals[1].harmonics[0].freq, 310.0 * std::pow(2.0, 0.25), 1e-3);
    // Only frequencies move: with them put back, it is the same level.
    Level back = up;
    for (size_t c = 0; c < back.crystals.size(); ++c) back.crystals[c].harmonics = level.crystals[c].harmonics;
    back.solution = level.solution;
    EXPECT_EQ(LevelFile::to_json(back), before);
}

TEST(Transpose, SungNotesAreTheSolutionsElseEachCrystalsLowestHeard)
{
    EXPECT_EQ(Transpose::sung_notes(singing({300.0f, 450.0f})), (std::vector<float>{300.0f, 450.0f}));
    Level overtones = singing({646.0f}, false);
    overtones.crystals[0].harmonics[0].multiples = 0x6;  // the second and third multiples
    EXPECT_EQ(Transpose::sung_notes(overtones), (std::vector<float>{1292.0f}));
    overtones.solution = {{6.0f, {323.0f}}};
    EXPECT_EQ(Transpose::sung_notes(overtones), (std::vector<float>{323.0f}));
    EXPECT_TRUE(Transpose::sung_notes(Level()).empty());
}

TEST(Transpose, TheMoveFitsTheNotesIntoTheRangeWholeOctavesFirst)
{
    struct Case {
        std::vector<float> notes;
        float low, high;
        int semitones;
    };
    const Case cases[] = {
        // Levels spanning C#4-C#5, for the four kinds of voice.
        {{280.0f, 560.0f}, 98.0f, 330.0f, -12},   // low: G2-E4
        {{280.0f, 560.0f}, 131.0f, 440.0f, -12},  // middle: C3-A4 (5 semitones down would fit too)
        {{280.0f, 560.0f}, 175.0f, 587.0f, 0},    // alto: F3-D5
        {{280.0f, 560.0f}, 247.0f, 880.0f, 0},    // high: B3-A5
        // Of the octaves that fit, the nearest.
        {{430.7f}, 98.0f, 330.0f, -12},
        {{100.0f}, 150.0f, 900.0f, 12},
        // A note right on the range's edge is inside it.
        {{220.0f, 440.0f}, 110.0f, 220.0f, -12},
        // No octave fits: the smallest move that does.
        {{430.7f}, 500.0f, 600.0f, 3},
        {{400.0f, 500.0f}, 200.0f, 240.0f, -12},  // 200-250: the least outside
        // Wider than the range: as little outside as can be, then octaves.
        {{100.0f, 1000.0f}, 200.0f, 400.0f, 0},
        // Nothing to sing, or no range: nothing moves.
        {{}, 100.0f, 200.0f, 0},
        {{440.0f}, 300.0f, 300.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.notes.size() << " notes into " << c.low << "-" << c.high);
        const Level level = singing(c.notes);
        const int k = Transpose::semitones_into(level, c.low, c.high);
        EXPECT_EQ(k, c.semitones);
    }
}
