// SPDX-License-Identifier: GPL-3.0-or-later
// The demo level the play screen opens on: its layout and wiring, and how
// it plays when the microphone hears the crystals' notes, sung through the
// sound module's in-memory stream at the audio loop's own pace.
#include "LevelHarness.h"

#include <algorithm>
#include <string>

using namespace level_harness;

namespace {

using DemoLevel = SoundOverMemory;

void expect_near(const Vec2& actual, const Vec2& expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-4f) << what;
}

} // namespace

TEST(DemoLevelLayout, ElementsWiringAndPathsAsBuilt)
{
    LevelMode level;
    ASSERT_EQ(level.crystals.size(), 3u);
    ASSERT_EQ(level.orbs.size(), 2u);
    ASSERT_EQ(level.rods.size(), 1u);
    ASSERT_EQ(level.paths.size(), 4u);
    EXPECT_EQ(level.camera, Vec3(0, 0, 10));

    struct CrystalRow {
        float freq;
        Vec3 color;
        Vec2 position;
        uint32_t output;
    };
    const CrystalRow crystals[] = {{440, {1.0f, 0.5f, 0.5f}, {0, 0}, 0},
                                   {310, {0.0f, 1.0f, 0.5f}, {-5, 3.5f}, 1},
                                   {240, {0.4f, 0.3f, 1.0f}, {5, 3.5f}, 2}};
    for (size_t c = 0; c < 3; ++c) {
        const Crystal& crystal = level.crystals[c];
        ASSERT_EQ(crystal.harmonics.size(), 1u);
        EXPECT_EQ(crystal.harmonics[0].freq, crystals[c].freq);
        EXPECT_EQ(crystal.harmonics[0].multiples, 0x3FFu);
        EXPECT_EQ(crystal.color, crystals[c].color);
        EXPECT_EQ(crystal.position, crystals[c].position);
        EXPECT_EQ(crystal.outputs, std::vector<uint32_t>{crystals[c].output});
        // init ran: the filters hold the tuning and the model exists.
        EXPECT_FLOAT_EQ(crystal.out_filter[unsigned(crystals[c].freq / 10)], 4.0f);
        EXPECT_FALSE(crystal.facets.empty());
    }

    const Orb& right = level.orbs[0];
    const Orb& left = level.orbs[1];
    EXPECT_EQ(right.position, Vec2(10, 0));
    EXPECT_EQ(right.target, 10.0f);
    EXPECT_EQ(right.inputs, std::vector<uint32_t>{0});
    EXPECT_EQ(left.position, Vec2(-10, 0));
    EXPECT_EQ(left.target, 5.0f);
    EXPECT_EQ(left.inputs, std::vector<uint32_t>{3});
    for (const Orb& orb : level.orbs) {
        EXPECT_EQ(orb.color, Vec3(1, 1, 1));
        EXPECT_EQ(orb.charge, 0.0f);
        EXPECT_FALSE(orb.facets.empty());
    }

    const Rod& rod = level.rods[0];
    EXPECT_EQ(rod.color, Vec3(0.7f, 0.5f, 0.4f));
    EXPECT_EQ(rod.position, Vec2(-3, -3));
    EXPECT_EQ(rod.rotation, -1.0f);
    EXPECT_EQ(rod.trip, 0.5f);
    EXPECT_FALSE(rod.negative);
    EXPECT_EQ(rod.open, 0.0f);
    EXPECT_EQ(rod.inputs, std::vector<uint32_t>{1});
    EXPECT_EQ(rod.gate_in, std::vector<uint32_t>{2});
    EXPECT_EQ(rod.gate_out, std::vector<uint32_t>{3});
    EXPECT_EQ(rod.facets.size(), 3u);

    // Samples 50, 20, 28, 21; the gated paths end on the rod's tips.
    const size_t samples[] = {50, 20, 28, 21};
    const float lengths[] = {16.638f, 6.801f, 9.414f, 7.150f};
    for (size_t p = 0; p < 4; ++p) {
        EXPECT_EQ(level.paths[p].values.size(), samples[p]) << "path " << p;
        EXPECT_NEAR(level.paths[p].length, lengths[p], 1e-3f) << "path " << p;
    }
    EXPECT_EQ(level.paths[0].nodes, (std::vector<Vec2>{{0, 0}, {2, 3}, {4, -3}, {10, 0}}));
    EXPECT_EQ(level.paths[1].nodes, (std::vector<Vec2>{{-5, 3.5f}, {-3, -3}}));
    ASSERT_EQ(level.paths[2].nodes.size(), 2u);
    EXPECT_EQ(level.paths[2].nodes[0], Vec2(5, 3.5f));
    expect_near(level.paths[2].nodes[1], {-2.2427f, -2.5137f}, "path 2 ends on the rod's gate-in tip");
    ASSERT_EQ(level.paths[3].nodes.size(), 2u);
    expect_near(level.paths[3].nodes[0], {-3.7573f, -3.4863f}, "path 3 starts on the rod's gate-out tip");
    EXPECT_EQ(level.paths[3].nodes[1], Vec2(-10, 0));

    // A new play screen starts the shared spectra from silence.
    LevelMode::input_magnitudes[3] = 1.0f;
    LevelMode::output_spectrum[44] = 1.0f;
    LevelMode again;
    EXPECT_EQ(LevelMode::input_magnitudes[3], 0.0f);
    EXPECT_EQ(LevelMode::output_spectrum[44], 0.0f);
}

struct Song {
    const char* what;
    std::vector<double> notes;  // Hz, sung together
    double seconds;
    bool right_orb_fills;  // orb 0 (440 Hz crystal, target 10)
    bool left_orb_fills;   // orb 1 (240 Hz through the rod, target 5)
    bool gate_passes;      // anything ever enters path 3
    bool gated_note_arrives;          // path 2 delivers to the rod's gate
    std::vector<float> intensities;   // of crystals 0, 1, 2 at the end
};

class DemoSong : public DemoLevel, public ::testing::WithParamInterface<Song> {};

TEST_P(DemoSong, FillsTheOrbsTheNotesReach)
{
    const Song& c = GetParam();
    LevelMode level;
    hear(tones(c.notes, 0.6 / double(c.notes.size()), c.seconds));
    const int frames = int(c.seconds / step);
    float path3_most = 0.0f;
    float path2_end_most = 0.0f;
    float rod_most = 0.0f;
    // Stop while the song still sounds, so the crystals that hear it are charged.
    for (int i = 0; i < frames - 2; ++i) {
        frame(level);
        for (float v : level.paths[3].values) path3_most = std::max(path3_most, v);
        path2_end_most = std::max(path2_end_most, level.paths[2].output());
        rod_most = std::max(rod_most, level.rods[0].open);
    }
    const Orb& right = level.orbs[0];
    const Orb& left = level.orbs[1];
    std::printf("%s: orb 0 %.3f/10, orb 1 %.3f/5, rod open at most %.2f, path 2 end %.2f, path 3 %.2f\n", c.what,
                right.charge, left.charge, rod_most, path2_end_most, path3_most);

    if (c.right_orb_fills) {
        EXPECT_EQ(right.charge, right.target);
    } else {
        EXPECT_LT(right.charge, right.target);
    }
    if (c.left_orb_fills) {
        EXPECT_EQ(left.charge, left.target);
    } else {
        EXPECT_EQ(left.charge, 0.0f);
    }
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(level.crystals[k].intensity, c.intensities[k]) << "crystal " << k;
    if (c.gated_note_arrives) {
        EXPECT_GT(path2_end_most, 0.9f);
    } else {
        EXPECT_EQ(path2_end_most, 0.0f);
    }
    if (c.gate_passes) {
        EXPECT_GT(path3_most, 0.5f);
        EXPECT_EQ(rod_most, 1.0f);
    } else {
        EXPECT_EQ(path3_most, 0.0f) << "nothing may pass the closed rod";
        EXPECT_EQ(rod_most, 0.0f);
    }
}

// 440 Hz needs 2.45 s to cross path 0 and 10 s to fill orb 0; 310 Hz opens
// the rod for 240 Hz, whose energy then needs 2.35 s and 5 s for orb 1.
INSTANTIATE_TEST_SUITE_P(
    Table, DemoSong,
    ::testing::Values(Song{"440 Hz", {440}, 15.0, true, false, false, false, {1, 0, 0}},
                      Song{"240 Hz", {240}, 10.0, false, false, false, true, {0, 0, 1}},
                      Song{"310 Hz and 240 Hz", {310, 240}, 11.0, false, true, true, true, {0, 1, 1}}));
