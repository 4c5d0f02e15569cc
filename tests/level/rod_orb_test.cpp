// SPDX-License-Identifier: GPL-3.0-or-later
// Rods (gates) and orbs (targets): switching, filling, spin and init.
#include "base/Math.h"
#include "level/FacetedMesh.h"
#include "level/Orb.h"
#include "level/Rod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Any comparison with NaN is false, so the last two cases feed it to show that neither kind of rod
// treats a NaN input as reaching the trip value.
const float not_a_number = std::numeric_limits<float>::quiet_NaN();

// The rod sits at (-3, -3), and init is called before it is returned. The tests then overwrite
// open and angle whenever a case needs a starting value.
Rod make_rod(bool negative, float trip)
{
    Rod rod;
    rod.position = Vec2(-3.0f, -3.0f);
    rod.trip = trip;
    rod.negative = negative;
    rod.init();
    return rod;
}

} // namespace

// Each case: operation, trip, starting open, constant input, frames of
// `step` seconds, open after them.
TEST(Rod, OpensAndClosesAgainstTheTripValue)
{
    // The rates follow from the cases. A normal rod opens from 0 to 0.5 in 0.05 s (10 per second)
    // and closes from 1 to 0.9 (2 per second). A negative rod shuts at 10 per second and reopens
    // at 2. An input equal to the trip value counts as tripped.
    struct Case {
        const char* what;
        bool negative;
        float trip, open, input, step;
        int frames;
        float expected;
    };
    const Case cases[] = {
        {"tripped at equality", false, 0.5f, 0.0f, 0.5f, 0.05f, 1, 0.5f},
        {"trip 0 opens on silence", false, 0.0f, 0.0f, 0.0f, 0.05f, 20, 1.0f},
        {"below trip stays shut", false, 0.5f, 0.0f, 0.49f, 0.05f, 20, 0.0f},
        {"normal closes slowly", false, 0.5f, 1.0f, 0.0f, 0.05f, 1, 0.9f},
        {"normal shut after half a second", false, 0.5f, 1.0f, 0.0f, 0.05f, 10, 0.0f},
        {"negative rests open", true, 0.5f, 1.0f, 0.0f, 0.05f, 20, 1.0f},
        {"negative half shut", true, 0.5f, 1.0f, 1.0f, 0.05f, 1, 0.5f},
        {"negative shut after 0.1 s", true, 0.5f, 1.0f, 1.0f, 0.05f, 2, 0.0f},
        {"negative reopens slowly", true, 0.5f, 0.0f, 0.0f, 0.05f, 1, 0.1f},
        {"NaN never trips a normal rod", false, 0.0f, 1.0f, not_a_number, 0.05f, 1, 0.9f},
        {"NaN never trips a negative rod", true, 0.0f, 0.0f, not_a_number, 0.05f, 1, 0.1f},
    };
    for (const Case& c : cases) {
        Rod rod = make_rod(c.negative, c.trip);
        rod.open = c.open;
        for (int i = 0; i < c.frames; ++i) {
            rod.update(c.step, c.input);
            // Open is checked after every frame, so a rate that overshoots 0 or 1 before clamping
            // fails at once.
            ASSERT_GE(rod.open, 0.0f) << c.what;
            ASSERT_LE(rod.open, 1.0f) << c.what;
        }
        EXPECT_NEAR(rod.open, c.expected, 1e-6f) << c.what;
    }
}

TEST(Rod, SpinsBackwardsWithABonusOnlyAboveHalfOpen)
{
    // The cases fit turn = 0.1 + shown input + 0.5 when open is above half. A normal rod at 0.51
    // gives 0.1 + 0.2 + 0.5 = 0.8. A negative rod at 1 with input 0 gives 0.1 + 1 + 0.5 = 1.6.
    struct Case {
        bool negative;
        float open, input, turn;  // turn: radians per second, backwards
    };
    const Case cases[] = {
        {false, 0.5f, 0.2f, 0.3f},
        {false, 0.51f, 0.2f, 0.8f},
        {true, 0.0f, 0.2f, 0.9f},   // shows 1 - input
        {true, 1.0f, 0.0f, 1.6f},
    };
    for (const Case& c : cases) {
        // A trip of 100 keeps every input below it.
        Rod rod = make_rod(c.negative, 100.0f);
        rod.open = c.open;
        rod.angle = 1.0f;
        rod.update(0.1f, c.input);
        EXPECT_NEAR(rod.angle, 1.0f - c.turn * 0.1f, 1e-6f) << c.negative << " " << c.open;
    }
    // fmod keeps the sign: the angle runs negative and stays above -2 pi.
    Rod rod = make_rod(false, 100.0f);
    // A shut normal rod with no input turns 0.1 per second, so one second takes it to -6.3, which
    // lies below -2 pi and is wrapped.
    rod.angle = -6.2f;
    rod.update(1.0f, 0.0f);
    EXPECT_NEAR(rod.angle, -6.3f + two_pi, 1e-5f);
}

TEST(Rod, GatePointsLieOnItsAxis)
{
    Rod rod = make_rod(false, 0.5f);
    // The gate points lie 0.9 from the position along the rotated axis, the in point at position +
    // 0.9 (-sin r, cos r). At r = -1 this is (-3 + 0.7573, -3 + 0.4863).
    EXPECT_NEAR(rod.gate_in_point().x, -3.0f, 1e-6f);
    EXPECT_NEAR(rod.gate_in_point().y, -2.1f, 1e-6f);
    EXPECT_NEAR(rod.gate_out_point().x, -3.0f, 1e-6f);
    EXPECT_NEAR(rod.gate_out_point().y, -3.9f, 1e-6f);
    rod.rotation = -1.0f;
    EXPECT_NEAR(rod.gate_in_point().x, -2.2427f, 1e-4f);
    EXPECT_NEAR(rod.gate_in_point().y, -2.5137f, 1e-4f);
    EXPECT_NEAR(rod.gate_out_point().x, -3.7573f, 1e-4f);
    EXPECT_NEAR(rod.gate_out_point().y, -3.4863f, 1e-4f);
}

TEST(Rod, InitRestsTheGateAndBuildsThreeSegments)
{
    for (bool negative : {false, true}) {
        Rod rod = make_rod(negative, 0.5f);
        rod.open = 0.3f;
        // The same seed before next_random and before init makes init draw the same r, so the
        // angle maps r in 0..32767 onto one full turn.
        std::srand(99);
        int r = next_random();
        FacetedModel expected = rod_model();
        std::srand(99);
        rod.init();
        EXPECT_EQ(rod.open, negative ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ(rod.angle, two_pi * r / 32767.0f);
        ASSERT_EQ(rod.facets.size(), 3u);
        ASSERT_EQ(rod.normals.size(), 3u);
        EXPECT_EQ(rod.facets, expected.facets);
        EXPECT_EQ(rod.normals, expected.normals);
    }
}

// Each case: target, charge, input, elapsed, then charge and flow after.
TEST(Orb, CollectsUpToItsTarget)
{
    struct Case {
        float target, charge, input, elapsed, expected_charge, expected_flow;
    };
    // In the fourth case, 1 + 2 × 0.5 = 2 stays below the target. In the first, 9.9 + 20 × 0.01 =
    // 10.1 is capped to 10 and the flow drops to 0.
    const Case cases[] = {
        {10.0f, 9.9f, 20.0f, 0.01f, 10.0f, 0.0f},  // overshoot is capped
        {10.0f, 9.5f, 2.0f, 0.25f, 10.0f, 2.0f},   // lands exactly: flow kept
        {10.0f, 10.0f, 0.0f, 0.1f, 10.0f, 0.0f},   // full stays full
        {10.0f, 1.0f, 2.0f, 0.5f, 2.0f, 2.0f},
        {0.0f, 0.0f, 0.0f, 0.1f, 0.0f, 0.0f},
        {0.0f, 0.0f, 3.0f, 0.1f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        Orb orb;
        orb.target = c.target;
        // Init comes before charge is set because init empties charge and flow.
        orb.init();
        orb.charge = c.charge;
        orb.update(c.elapsed, c.input);
        EXPECT_EQ(orb.charge, c.expected_charge) << c.target << " " << c.charge << " " << c.input;
        EXPECT_EQ(orb.flow, c.expected_flow) << c.target << " " << c.charge << " " << c.input;
    }
}

TEST(Orb, SpinsFasterOnlyWhenExactlyFull)
{
    struct Case {
        float target, charge, input, turn;
    };
    // The cases fit turn = 0.1 + input + 0.5 when the charge equals the target exactly. So 9.999
    // turns only 0.1.
    const Case cases[] = {
        {10.0f, 10.0f, 0.0f, 0.6f},
        {10.0f, 9.999f, 0.0f, 0.1f},
        {0.0f, 0.0f, 0.0f, 0.6f},   // target 0: full from the first update on
        {10.0f, 2.0f, 1.0f, 1.1f},
    };
    for (const Case& c : cases) {
        Orb orb;
        orb.target = c.target;
        orb.init();
        orb.charge = c.charge;
        orb.angle = 0.5f;
        orb.update(0.1f, c.input);
        EXPECT_NEAR(orb.angle, 0.5f - c.turn * 0.1f, 1e-6f) << c.target << " " << c.charge;
    }
    // Filled exactly in one frame, it gets the bonus from the next frame on.
    Orb orb;
    orb.target = 10.0f;
    orb.init();
    orb.charge = 9.5f;
    orb.angle = 0.0f;
    // This update raises 9.5 by 2 × 0.25 to exactly 10. It turns at 0.1 + 2 = 2.1 without the
    // bonus, which comes on the next frame.
    orb.update(0.25f, 2.0f);
    EXPECT_NEAR(orb.angle, -2.1f * 0.25f, 1e-6f);
    orb.update(0.25f, 0.0f);
    EXPECT_NEAR(orb.angle, -2.1f * 0.25f - 0.6f * 0.25f, 1e-6f);
}

TEST(Orb, InitEmptiesAFullOrbAndRebuildsItsModel)
{
    Orb orb;
    orb.target = 5.0f;
    orb.init();
    // A hundred frames of 0.1 s at 1 per second would add 10, so the charge is capped at the
    // target of 5.
    for (int i = 0; i < 100; ++i) orb.update(0.1f, 1.0f);
    ASSERT_EQ(orb.charge, 5.0f);
    std::srand(7);
    int r = next_random();
    FacetedModel expected = orb_model();
    std::srand(7);
    orb.init();
    EXPECT_EQ(orb.charge, 0.0f);
    EXPECT_EQ(orb.flow, 0.0f);
    EXPECT_FLOAT_EQ(orb.angle, two_pi * r / 32767.0f);
    EXPECT_EQ(orb.facets, expected.facets[0]);
    EXPECT_EQ(orb.normals, expected.normals[0]);
    // The facets hold three entries for each normal, one normal per triangle.
    EXPECT_EQ(orb.facets.size(), 3 * orb.normals.size());
}
