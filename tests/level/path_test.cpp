// SPDX-License-Identifier: GPL-3.0-or-later
// Energy paths: sample counts, transport, particles and the ribbon's shape.
#include "level/Path.h"

#include "base/Math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <deque>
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
    // Walks the segments, spending d on each, and interpolates inside the first segment long
    // enough to hold what is left. On the last segment it interpolates even when d runs past its
    // end, so a distance a little over the total length, as float rounding gives, still lands near
    // the last node.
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


// The path written out again in double precision from its rules, points as
// complex numbers: a second opinion on every constant of the particle step.
struct ReferencePath {
    using Point = std::complex<double>;
    // Sample o of values, velocities and positions is the same slot. Input enters at the back and
    // energy moves toward the front, so index o is sample j = n - 1 - o counted from the start of
    // the path.
    std::vector<Point> nodes;
    std::deque<double> values;
    std::deque<Point> velocities, positions;
    double carry = 0, phase = 0;

    explicit ReferencePath(const std::vector<Vec2>& from)
    {
        for (const Vec2& v : from) nodes.emplace_back(v.x, v.y);
        // Three samples per unit of length, rounded half away from zero by lround, never fewer
        // than two. For example, a 10-unit path gets 30 samples and a 0.5-unit path gets
        // lround(1.5) = 2.
        const size_t n = std::max<long>(2, std::lround(3 * total_length()));
        values.assign(n, 0);
        velocities.assign(n, 0);
        positions.assign(n, 0);
    }
    double total_length() const
    {
        double sum = 0;
        for (size_t i = 0; i + 1 < nodes.size(); ++i) sum += std::abs(nodes[i + 1] - nodes[i]);
        return sum;
    }
    // Coincident points have no direction, so (1, 0) is returned instead of dividing by zero.
    static Point unit(Point p) { return std::abs(p) == 0 ? Point(1, 0) : p / std::abs(p); }

    void update(double elapsed, double input)
    {
        double et = elapsed;
        // Each 0.05 s slot that this frame completes is topped up with the share of input it was
        // still owed, then shifted one place toward the front. For example, with carry 0.02 and
        // 0.031 s at input 1, the back gains 0.6 and only 0.001 s is left over.
        while (et + carry >= 0.05) {
            values.back() += (0.05 - carry) / 0.05 * input;
            values.pop_front();
            velocities.pop_front();
            velocities.push_back(0);
            // values has just been popped and is one short, so r starts at n - 2 and the fresh
            // zero velocity at the back is not blended. Going downward lets each r mix with its
            // predecessor's velocity from before this pass.
            for (size_t r = values.size() - 1; r >= 1; --r) velocities[r] = 0.1 * velocities[r - 1] + 0.9 * velocities[r];
            values.push_back(0);
            et -= 0.05 - carry;
            carry = 0;
        }
        // The leftover time becomes the new carry, and its share of input goes into the slot still
        // being filled.
        carry += et;
        values.back() += et / 0.05 * input;
        // Phase is kept in [0, 2π) so that the wiggle angle 5 * phase stays small.
        phase = std::fmod(phase + elapsed, double(two_pi));

        const size_t n = values.size();
        size_t s = 0;
        double t = 0;
        for (size_t j = 0; j < n; ++j) {
            const size_t o = n - 1 - j;
            const double seg = std::abs(nodes[s + 1] - nodes[s]);
            // Anchor j sits at (j + 1) * length / n along the path, so the last anchor is the last
            // node. t moves on to the next segment at most once per sample.
            t += total_length() / double(n);
            if (t > seg && s + 2 < nodes.size()) {
                t -= seg;
                ++s;
            }
            const Point a = nodes[s] + (nodes[s + 1] - nodes[s]) * (t / std::abs(nodes[s + 1] - nodes[s]));
            const double v = values[o];
            // Stiffness grows with energy: 5 with no energy, 25 at energy 1.
            const double k = 20 * v + 5;
            const double f = 4.0 * double(j) / double(n - 1);
            // f runs from 0 to 4 along the path, so the leash ramps up over the first quarter and
            // down over the last. It is zero at both ends and never longer than 1. For example,
            // with n = 30 and j = 7, f is about 0.966, so the leash is 0.966 × v.
            const double leash = std::clamp(v * std::clamp(f, 0.0, 1.0) * std::clamp(4 - f, 0.0, 1.0), 0.0, 1.0);
            Point& vel = velocities[o];
            Point& pos = positions[o];
            // The wiggle force is a fixed-size push whose angle turns with phase and differs from
            // sample to sample.
            vel += 0.2 * std::polar(1.0, 5 * phase + double(j));
            vel += (a - pos) * k * elapsed;
            // positions[o - 1] is the next sample along the path and has not moved yet this frame,
            // while positions[o + 1] already has. The reference follows the same order so that the
            // two stay comparable.
            if (o > 0) vel += unit(positions[o - 1] - pos) * 0.5 * k * elapsed;
            if (o + 1 < n) vel += unit(positions[o + 1] - pos) * 0.1 * k * elapsed;
            // Velocity is updated first and then used to move the particle.
            pos += vel * elapsed;
            const double d = std::abs(pos - a);
            // Only d > leash ≥ 0 divides, so d is never zero here. With no energy the leash is 0
            // and the particle snaps onto its anchor.
            if (leash < d) pos = a + (pos - a) / d * leash;
        }
    }
};

} // namespace

TEST(Path, SampleCountIsThreePerUnitRoundedWithAMinimumOfTwo)
{
    struct Case {
        std::vector<Vec2> nodes;
        float length;
        size_t samples;
    };
    // 0.84 × 3 = 2.52 rounds to 3, and the demo's 16.638 × 3 = 49.9 rounds to 50. A zero-length
    // path still gets the minimum of two samples.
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
    // The added node makes the path 3 + 3 = 6 units long, so reset has to rebuild it at 18 samples
    // and drop the energy already in flight.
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
        // The first filled slot needs n - 1 shifts to reach the front.
        const float delay = 0.05f * (path.values.size() - 1);  // 1.45 s
        float time = 0.0f;
        while (time < 3.0f) {
            path.update(step, 1.0f);
            time += step;
            // Between the two bounds the arriving slot may be only partly filled, so no value is
            // checked there. The 0.001 margin absorbs the rounding in the summed time.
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
    // Two whole slots of 0.05 s are filled with 2 and shifted on, and the last 0.02 s puts 0.02 /
    // 0.05 × 2 = 0.8 into the back.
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
    // 0.02 + 0.031 completes the slot: 0.8 + (0.03 / 0.05) × 1 = 1.4, shifted to n - 2. The
    // remaining 0.001 s adds 0.02 at the back.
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
        // No input means a zero leash, so a single update puts every particle on its anchor.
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
            // Matches the reference's leash: a ramp over the first and last quarters, capped at 1.
            float leash = path.values[o] * std::min(1.0f, f) * std::min(1.0f, std::max(0.0f, 4.0f - f));
            float d = length(path.positions[o] - path.anchor(j));
            ASSERT_LE(d, std::min(1.0f, leash) + 1e-5f) << "frame " << frame << " sample " << j;
            furthest = std::max(furthest, d);
        }
        ASSERT_GE(path.phase, 0.0f);
        ASSERT_LT(path.phase, two_pi);
    }
    EXPECT_GT(furthest, 0.05f) << "an energised path wriggles";
    // Sample j = 0 sits at index n - 1, and f = 0 and f = 4 give a zero leash, so both end
    // particles stay pinned.
    EXPECT_EQ(path.positions[n - 1], path.anchor(0)) << "the start is held still";
    EXPECT_EQ(path.positions[0], path.anchor(n - 1)) << "so is the end";
}

// The ribbon of a bent path fed a rising and falling input, frame by frame
// against the reference: the particles follow it to within float rounding.
TEST(Path, ParticlesMoveAsTheReferenceSays)
{
    // The segments are 3 + 2 + 3 = 8 units long, giving 24 samples. The input steps down from 1.8
    // to 0.7 to 0 so that rising, falling and empty paths are all compared.
    const std::vector<Vec2> nodes = {{0, 0}, {3, 0}, {3, 2}, {6, 2}};
    Path path = make_path(nodes);
    ReferencePath reference(nodes);
    ASSERT_EQ(path.values.size(), reference.values.size());
    const size_t n = path.values.size();
    double furthest = 0, wiggle = 0;
    for (int frame = 0; frame < 150; ++frame) {
        const float input = frame < 60 ? 1.8f : frame < 100 ? 0.7f : 0.0f;
        // Frame times that never end a frame within rounding of a slot's end.
        const float elapsed = frame % 3 == 0 ? 0.0137f : 0.0291f;
        path.update(elapsed, input);
        reference.update(elapsed, input);
        for (size_t o = 0; o < n; ++o) {
            const ReferencePath::Point p(path.positions[o].x, path.positions[o].y);
            const ReferencePath::Point v(path.velocities[o].x, path.velocities[o].y);
            // The float path is checked against the double reference, so the tolerances allow for
            // float rounding built up over 150 frames.
            ASSERT_NEAR(path.values[o], reference.values[o], 1e-5) << "frame " << frame << " sample " << o;
            ASSERT_LT(std::abs(p - reference.positions[o]), 2e-4) << "frame " << frame << " sample " << o;
            ASSERT_LT(std::abs(v - reference.velocities[o]), 2e-3) << "frame " << frame << " sample " << o;
            furthest = std::max(furthest, std::abs(p - ReferencePath::Point(path.anchor(n - 1 - o).x, path.anchor(n - 1 - o).y)));
            wiggle = std::max(wiggle, std::abs(v));
        }
    }
    // The case means something: particles strayed and moved.
    EXPECT_GT(furthest, 0.3);
    EXPECT_GT(wiggle, 1.0);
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
    // The straight path is 3 units long with 9 samples, so the spacing is 1/3. Sample 5 holds no
    // energy yet gets 2 × spacing × 0.02, so the width there does not come from its own value
    // alone.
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
    // The shapes cover a path below the two-sample minimum (0.3 × 3 rounds to 1), nodes that
    // coincide, doubled and tripled nodes, and a segment of 1e-30.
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

// Updated together, paths of different lengths (and one never reset, and
// an odd number of them) end up exactly as when each is updated on its own.
TEST(Path, UpdatedTogetherEveryPathIsAsWhenUpdatedAlone)
{
    // Path() was never reset and has no samples. Five paths, each with its own input, are updated
    // together to check that update_all matches separate updates.
    std::vector<Path> together = {
        make_path({{0, 0}, {2, 3}, {4, -3}, {10, 0}}), make_path({{0, 0}, {0.3f, 0}}), Path(),
        make_path({{1, 1}, {4, 1}, {4, 1}, {4, 5}}), make_path({{-5, 0}, {0, 2}}),
    };
    std::vector<Path> alone = together;
    for (int frame = 0; frame < 120; ++frame) {
        std::vector<float> inputs;
        for (size_t p = 0; p < together.size(); ++p) inputs.push_back(frame < 70 ? 0.4f * float(p + 1) : 0.0f);
        const float elapsed = frame % 4 == 0 ? 0.031f : 0.0127f;
        Path::update_all(together, elapsed, inputs);
        for (size_t p = 0; p < alone.size(); ++p) alone[p].update(elapsed, inputs[p]);
        for (size_t p = 0; p < alone.size(); ++p) {
            // Exact equality is required: updating together must not change a single bit of any
            // path.
            ASSERT_EQ(together[p].phase, alone[p].phase) << "path " << p << " frame " << frame;
            ASSERT_EQ(together[p].carry, alone[p].carry) << "path " << p << " frame " << frame;
            ASSERT_TRUE(together[p].values == alone[p].values) << "path " << p << " frame " << frame;
            ASSERT_TRUE(together[p].velocities == alone[p].velocities) << "path " << p << " frame " << frame;
            ASSERT_TRUE(together[p].positions == alone[p].positions) << "path " << p << " frame " << frame;
        }
    }
    // The particles moved: the comparison above was not of resting paths.
    const Path& bent = alone[0];
    float furthest = 0.0f;
    for (size_t o = 0; o < bent.positions.size(); ++o)
        furthest = std::max(furthest, length(bent.positions[o] - bent.anchor(bent.positions.size() - 1 - o)));
    EXPECT_GT(furthest, 0.05f);
    // The never-reset path stays empty through update_all.
    EXPECT_TRUE(alone[2].values.empty());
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
    // Reset needs at least two nodes.
    EXPECT_DEATH(path.reset(), "Assertion failed: nodes.size\\(\\) >= 2, file level/Path.cpp, line [0-9]+");
    Path ready = make_path({{0, 0}, {1, 0}});
    // Update accepts elapsed down to -0.001, so only a larger negative step stops it.
    EXPECT_DEATH(ready.update(-0.01f, 0.0f), "Assertion failed: et > -0.001, file level/Path.cpp, line [0-9]+");
}
