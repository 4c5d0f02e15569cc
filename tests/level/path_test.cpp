// Energy paths: sample counts, transport, particles and the ribbon's shape.
#include "level/Path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

Path make_path(std::vector<Vec2> nodes)
{
    Path path;
    path.nodes = std::move(nodes);
    path.reset();
    return path;
}

// The point at distance d along the polyline.
Vec2 point_at(const std::vector<Vec2>& nodes, float d)
{
    for (size_t i = 0; i + 1 < nodes.size(); ++i) {
        float seg = length(nodes[i + 1] - nodes[i]);
        if (d <= seg || i + 2 == nodes.size()) return nodes[i] + (nodes[i + 1] - nodes[i]) * (d / seg);
        d -= seg;
    }
    return nodes.back();
}

bool finite(const Vec2& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y);
}

} // namespace

TEST(Path, SampleCountIsThreePerUnitRoundedWithAMinimumOfTwo)
{
    struct Case {
        std::vector<Vec2> nodes;
        float length;
        size_t samples;
    };
    const Case cases[] = {
        {{{0, 0}, {10, 0}}, 10.0f, 30},
        {{{0, 0}, {0, 1}}, 1.0f, 3},
        {{{0, 0}, {0.84f, 0}}, 0.84f, 3},
        {{{0, 0}, {0.5f, 0}}, 0.5f, 2},   // 1.5 rounds away from zero
        {{{0, 0}, {0.1f, 0}}, 0.1f, 2},
        {{{2, 2}, {2, 2}}, 0.0f, 2},
        // The demo level's four paths.
        {{{0, 0}, {2, 3}, {4, -3}, {10, 0}}, 16.638f, 50},
        {{{-5, 3.5f}, {-3, -3}}, 6.801f, 20},
        {{{5, 3.5f}, {-2.2427f, -2.5137f}}, 9.414f, 28},
        {{{-3.7573f, -3.4863f}, {-10, 0}}, 7.150f, 21},
    };
    for (const Case& c : cases) {
        Path path = make_path(c.nodes);
        EXPECT_NEAR(path.length, c.length, 1e-3f);
        EXPECT_EQ(path.values.size(), c.samples) << c.length;
        EXPECT_EQ(path.velocities.size(), c.samples);
        EXPECT_EQ(path.positions.size(), c.samples);
        EXPECT_EQ(path.carry, 0.0f);
        EXPECT_EQ(path.phase, 0.0f);
        EXPECT_EQ(path.output(), 0.0f);
    }
}

TEST(Path, ResetDiscardsEnergyInFlight)
{
    Path path = make_path({{0, 0}, {3, 0}});
    for (int i = 0; i < 50; ++i) path.update(0.016f, 1.0f);
    ASSERT_GT(path.output(), 0.0f);
    path.nodes.push_back({3, 3});
    path.reset();
    EXPECT_EQ(path.values.size(), 18u);
    for (size_t o = 0; o < path.values.size(); ++o) {
        EXPECT_EQ(path.values[o], 0.0f);
        EXPECT_EQ(path.velocities[o], Vec2(0, 0));
        EXPECT_EQ(path.positions[o], Vec2(0, 0));
    }
    EXPECT_EQ(path.carry, 0.0f);
    EXPECT_EQ(path.phase, 0.0f);
}

// A constant input reaches the end n - 1 slots after it started, whatever
// the frame time.
TEST(Path, ConstantInputArrivesAfterNMinusOneSlots)
{
    for (float step : {0.05f, 0.01f, 0.016f, 0.066f}) {
        Path path = make_path({{0, 0}, {10, 0}});
        const float delay = 0.05f * (path.values.size() - 1);  // 1.45 s
        float time = 0.0f;
        while (time < 3.0f) {
            path.update(step, 1.0f);
            time += step;
            if (time < delay - 0.001f) {
                ASSERT_EQ(path.output(), 0.0f) << "step " << step << " at " << time;
            } else if (time > delay + step + 0.001f) {
                ASSERT_NEAR(path.output(), 1.0f, 1e-5f) << "step " << step << " at " << time;
            }
        }
    }
    // With whole slots per frame the arrival is exact: 29 frames of 0.05 s.
    Path path = make_path({{0, 0}, {10, 0}});
    for (int frame = 1; frame <= 29; ++frame) {
        path.update(0.05f, 1.0f);
        EXPECT_EQ(path.output(), frame < 29 ? 0.0f : 1.0f) << frame;
    }
}

TEST(Path, UpdateCompletesWholeSlotsAndCarriesTheRest)
{
    Path path = make_path({{0, 0}, {10, 0}});
    const size_t n = path.values.size();
    path.update(0.12f, 2.0f);
    EXPECT_NEAR(path.carry, 0.02f, 1e-6f);
    EXPECT_NEAR(path.values[n - 1], 0.4f * 2.0f, 1e-5f);
    EXPECT_FLOAT_EQ(path.values[n - 2], 2.0f);
    EXPECT_FLOAT_EQ(path.values[n - 3], 2.0f);
    EXPECT_EQ(path.values[n - 4], 0.0f);
    EXPECT_EQ(path.values.size(), n);
    EXPECT_EQ(path.velocities.size(), n);
    // The carried part completes its slot with the next input.
    path.update(0.031f, 1.0f);
    EXPECT_NEAR(path.values[n - 2], 0.8f + 0.6f, 1e-5f);
    EXPECT_NEAR(path.values[n - 1], 0.02f, 1e-5f);
    EXPECT_NEAR(path.carry, 0.001f, 1e-6f);
    EXPECT_NEAR(path.phase, 0.151f, 1e-6f);
}

TEST(Path, EmptyPathRestsEveryParticleOnItsAnchor)
{
    const std::vector<std::vector<Vec2>> shapes = {
        {{0, 0}, {10, 0}},
        {{0, 0}, {4, 0}, {4, 4}},
        {{1, -2}, {-3, 5}, {6, 6}, {6, -1}},
    };
    for (const auto& nodes : shapes) {
        Path path = make_path(nodes);
        path.update(0.016f, 0.0f);
        const size_t n = path.values.size();
        const float spacing = path.length / n;
        for (size_t j = 0; j < n; ++j) {
            const size_t o = n - 1 - j;
            ASSERT_EQ(path.positions[o], path.anchor(j)) << j;
            Vec2 expected = point_at(nodes, spacing * (j + 1));
            EXPECT_NEAR(path.positions[o].x, expected.x, 1e-4f) << j;
            EXPECT_NEAR(path.positions[o].y, expected.y, 1e-4f) << j;
        }
        EXPECT_NEAR(path.positions[0].x, nodes.back().x, 1e-5f) << "the last rests on the last node";
        EXPECT_NEAR(path.positions[0].y, nodes.back().y, 1e-5f);
    }
}

TEST(Path, EnergisedParticlesStayOnTheirLeash)
{
    Path path = make_path({{0, 0}, {8, 0}});
    const size_t n = path.values.size();
    float furthest = 0.0f;
    for (int frame = 0; frame < 500; ++frame) {
        path.update(0.016f, 1.0f);
        for (size_t j = 0; j < n; ++j) {
            const size_t o = n - 1 - j;
            float f = 4.0f * j / (n - 1);
            float leash = path.values[o] * std::min(1.0f, f) * std::min(1.0f, std::max(0.0f, 4.0f - f));
            float d = length(path.positions[o] - path.anchor(j));
            ASSERT_LE(d, std::min(1.0f, leash) + 1e-5f) << "frame " << frame << " sample " << j;
            furthest = std::max(furthest, d);
        }
        ASSERT_GE(path.phase, 0.0f);
        ASSERT_LT(path.phase, 6.2831855f);
    }
    EXPECT_GT(furthest, 0.05f) << "an energised path wriggles";
    EXPECT_EQ(path.positions[n - 1], path.anchor(0)) << "the start is held still";
    EXPECT_EQ(path.positions[0], path.anchor(n - 1)) << "so is the end";
}

TEST(Path, RibbonHasZeroWidthAtBothEnds)
{
    Path path = make_path({{0, 0}, {4, 0}, {4, 4}});
    const size_t n = path.values.size();
    for (int frame = 0; frame < 200; ++frame) {
        path.update(0.016f, frame < 100 ? 1.0f : 0.0f);
        ASSERT_EQ(path.ribbon_offset(0), Vec2(0, 0));
        ASSERT_EQ(path.ribbon_offset(n - 1), Vec2(0, 0));
    }
    // In between: perpendicular to the neighbours, scaled by energy.
    Path straight = make_path({{0, 0}, {3, 0}});
    straight.update(0.016f, 0.0f);
    straight.values[4] = 1.0f;
    const Vec2 w = straight.ribbon_offset(4);
    const float spacing = 1.0f / 3.0f;
    EXPECT_NEAR(w.x, 0.0f, 1e-6f);
    EXPECT_NEAR(w.y, 2 * spacing * 0.07f, 1e-6f);
    EXPECT_NEAR(straight.ribbon_offset(5).y, 2 * spacing * 0.02f, 1e-6f);
}

// Short paths run on two samples; coincident nodes give anchors on the node.
TEST(Path, ShortAndDegeneratePathsRunWithoutNaN)
{
    const std::vector<std::vector<Vec2>> shapes = {
        {{0, 0}, {0.3f, 0}},
        {{1, 1}, {1, 1}},
        {{0, 0}, {2, 0}, {2, 0}, {4, 0}},
        {{1, 1}, {1, 1}, {3, 1}},
        {{0, 0}, {0.2f, 0}, {0.2f, 0}, {0.2f, 0}},
        {{0, 0}, {1e-30f, 0}, {1, 0}},
    };
    for (const auto& nodes : shapes) {
        Path path = make_path(nodes);
        const size_t n = path.values.size();
        for (size_t j = 0; j < n; ++j) ASSERT_TRUE(finite(path.anchor(j))) << j;
        float arrived = 0.0f;
        for (int frame = 0; frame < 1000; ++frame) {
            path.update(0.016f, 1.0f);
            arrived = std::max(arrived, path.output());
            for (size_t o = 0; o < n; ++o) {
                ASSERT_TRUE(std::isfinite(path.values[o]));
                ASSERT_TRUE(finite(path.positions[o])) << "frame " << frame << " sample " << o;
                ASSERT_TRUE(finite(path.velocities[o]));
                ASSERT_TRUE(finite(path.ribbon_offset(o)));
            }
        }
        EXPECT_NEAR(arrived, 1.0f, 1e-5f) << "energy still gets through";
        EXPECT_NEAR(path.positions[0].x, nodes.back().x, 1e-5f);
        EXPECT_NEAR(path.positions[0].y, nodes.back().y, 1e-5f);
    }
    // Anchors of a path with a doubled middle node stay on the line.
    Path path = make_path({{0, 0}, {2, 0}, {2, 0}, {4, 0}});
    for (size_t j = 0; j < path.values.size(); ++j) {
        EXPECT_EQ(path.anchor(j).y, 0.0f);
        EXPECT_GE(path.anchor(j).x, 0.0f);
        EXPECT_LE(path.anchor(j).x, 4.0f);
    }
}

TEST(Path, NeverResetPathCarriesNothing)
{
    Path path;
    path.update(0.016f, 1.0f);
    EXPECT_EQ(path.output(), 0.0f);
    EXPECT_TRUE(path.values.empty());
}

TEST(PathDeathTest, BrokenPreconditionsStopWithTheirCondition)
{
    Path path;
    path.nodes = {{0, 0}};
    EXPECT_DEATH(path.reset(), "Assertion failed: nodes.size\\(\\) >= 2, file level/Path.cpp, line [0-9]+");
    Path ready = make_path({{0, 0}, {1, 0}});
    EXPECT_DEATH(ready.update(-0.01f, 0.0f), "Assertion failed: et > -0.001, file level/Path.cpp, line [0-9]+");
}
