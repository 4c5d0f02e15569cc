// SPDX-License-Identifier: GPL-3.0-or-later
// The microphone maths on their own: this test links nothing but them, the
// elements and the settings (no GL, no screen, no sound).
#include "level/DemoLevel.h"
#include "mic/Calibration.h"
#include "mic/MicAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(MicMaths, DecibelsOfARatioAndTheirText)
{
    EXPECT_FLOAT_EQ(Mic::ratio_to_db(10.0f), 20.0f);
    EXPECT_FLOAT_EQ(Mic::ratio_to_db(0.5f), -6.0206f);
    EXPECT_EQ(Mic::ratio_to_db(1.0f), 0.0f);
    EXPECT_EQ(Mic::ratio_to_db(0.0f), -std::numeric_limits<float>::infinity());

    const struct {
        float db;
        const char* plain;
        const char* plus;
    } cases[] = {
        {0.0f, "0 dB", "+0 dB"}, {0.3f, "0 dB", "+0 dB"},      {-0.3f, "0 dB", "+0 dB"},  {5.49f, "5 dB", "+5 dB"},
        {5.5f, "6 dB", "+6 dB"}, {-12.0f, "-12 dB", "-12 dB"}, {-6.5f, "-7 dB", "-7 dB"}, {30.0f, "30 dB", "+30 dB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Mic::db_text(c.db), c.plain) << c.db;
        EXPECT_EQ(Mic::db_text(c.db, true), c.plus) << c.db;
    }
}

// The step both finders choose: the most room both ways, no more than
// enough counted, the quieter on a tie, each margin at least the least.
TEST(MicMaths, TheStepChosenLeavesTheMostRoomBothWays)
{
    const float none = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        float lights_db, dark_from_db;
        bool found;
        int step_db;
        float spare_db, short_db;
    } cases[] = {
        {"nothing to keep dark: enough spare, no more", 0.0f, none, true, 12, 12.0f, none},
        {"quieter on a tie past enough", -20.0f, none, true, -6, 14.0f, none},
        {"between the two, the most room", 0.0f, 10.0f, true, 6, 6.0f, 4.0f},
        {"margins of exactly the least", 2.5f, 3.5f, true, 3, 0.5f, 0.5f},
        {"too crowded for a step", 0.0f, 1.0f, false, 0, 0.0f, 0.0f},
        {"too quiet for the loudest step", 29.8f, none, false, 0, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Mic::StepChoice choice = Mic::choose_step(c.lights_db, c.dark_from_db);
        EXPECT_EQ(choice.found, c.found);
        EXPECT_EQ(choice.step_db, c.step_db);
        EXPECT_EQ(choice.spare_db, c.spare_db);
        EXPECT_EQ(choice.short_db, c.short_db);
    }
}

// The two helpers "Find my level" and "Find my voice" share.
TEST(MicMaths, MedianAndTheStepACrystalLightsFrom)
{
    EXPECT_EQ(Mic::median({}), 0.0f);
    EXPECT_EQ(Mic::median({3.0f}), 3.0f);
    EXPECT_EQ(Mic::median({5.0f, 1.0f, 3.0f}), 3.0f);
    EXPECT_EQ(Mic::median({4.0f, 1.0f, 3.0f, 2.0f}), 3.0f) << "the upper middle one";
    EXPECT_EQ(Mic::lights_from(Crystal::lighting_response), 0.0f);
    EXPECT_FLOAT_EQ(Mic::lights_from(Crystal::lighting_response / 10.0f), 20.0f);
    EXPECT_FLOAT_EQ(Mic::lights_from(Crystal::lighting_response * 2.0f), -6.0206f);
    EXPECT_EQ(Mic::lights_from(0.0f), std::numeric_limits<float>::infinity());
}

// The demo level's crystals, taken without any play screen: their notes are
// what the microphone screen names and calibrates against.
TEST(MicMaths, TheDemoCrystalsAndTheirNotes)
{
    const std::vector<Crystal> crystals = DemoLevel::crystals();
    ASSERT_EQ(crystals.size(), 3u);
    EXPECT_EQ(Mic::crystal_name(crystals[0]), "A4");
    EXPECT_EQ(Mic::crystal_name(crystals[1]), "D#4");
    EXPECT_EQ(Mic::crystal_name(crystals[2]), "B3");
    const struct {
        float hz;
        bool heard;
    } notes[] = {{440.0f, true},   {880.0f, true},  {4400.0f, true}, {452.0f, true},  {455.0f, false},
                 {4840.0f, false}, {220.0f, false}, {0.0f, false},   {-440.0f, false}};
    for (const auto& n : notes) EXPECT_EQ(Mic::is_crystal_note(crystals[0], n.hz), n.heard) << n.hz;
}
