// SPDX-License-Identifier: GPL-3.0-or-later
// The faceted mesh builder: ring generation, stitching, normals, profiles.
#include "base/Math.h"
#include "level/FacetedMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {


// A generator that plays back a script, then zeros; and one that records
// what the game's generator gave.
std::vector<int> script;
size_t script_at = 0;
int scripted()
{
    return script_at < script.size() ? script[script_at++] : 0;
}
void play(std::vector<int> values)
{
    script = std::move(values);
    script_at = 0;
}

std::vector<int> recorded;
int recording()
{
    int r = next_random();
    recorded.push_back(r);
    return r;
}

// Point counts of the middle rings, read back from the recorded draws: a
// count draw, then two draws per point.
std::vector<int> ring_sizes(const std::vector<int>& draws, unsigned middle_rings)
{
    std::vector<int> sizes;
    size_t at = 0;
    for (unsigned m = 0; m < middle_rings; ++m) {
        int n = draws.at(at) % 4 + 5;
        sizes.push_back(n);
        at += 1 + 2 * n;
    }
    EXPECT_EQ(at, draws.size()) << "every draw belongs to a ring";
    return sizes;
}

// Shows the ring points themselves: x = azimuth, y = axial.
Vec3 raw(const RingPoint& p)
{
    return {p.azimuth, p.axial, 0.0f};
}

size_t facet_count(const FacetedModel& model)
{
    size_t count = 0;
    for (size_t s = 0; s < model.normals.size(); ++s) {
        EXPECT_EQ(model.facets[s].size(), 3 * model.normals[s].size());
        count += model.normals[s].size();
    }
    return count;
}

struct Shape {
    const char* name;
    FacetedModel (*build)(RandomSource);
    bool per_segment;
};

const Shape shapes[] = {
    {"crystal", crystal_model, false},
    {"orb", orb_model, false},
    {"rod", rod_model, true},
};

} // namespace

TEST(FacetedMesh, GameGeneratorGivesFifteenBitValues)
{
    int lowest = 32767, highest = 0;
    for (int i = 0; i < 20000; ++i) {
        int r = next_random();
        lowest = std::min(lowest, r);
        highest = std::max(highest, r);
    }
    EXPECT_GE(lowest, 0);
    EXPECT_LE(highest, 32767);
    EXPECT_GT(highest, 32000) << "the whole range is used";
    EXPECT_LT(lowest, 700);
}

// Facet counts follow the ring sizes: 2 + 2 x middle points for the flat
// models, 1 + p, p + q and q + 1 for a rod's three segments.
TEST(FacetedMesh, FacetCountsFollowTheRingSizes)
{
    for (const Shape& shape : shapes) {
        for (int build = 0; build < 200; ++build) {
            recorded.clear();
            FacetedModel model = shape.build(recording);
            std::vector<int> sizes = ring_sizes(recorded, shape.per_segment ? 2 : 4);
            size_t total = facet_count(model);
            if (shape.per_segment) {
                ASSERT_EQ(model.normals.size(), 3u) << shape.name;
                EXPECT_EQ(model.normals[0].size(), size_t(1 + sizes[0]));
                EXPECT_EQ(model.normals[1].size(), size_t(sizes[0] + sizes[1]));
                EXPECT_EQ(model.normals[2].size(), size_t(sizes[1] + 1));
                EXPECT_GE(total, 22u);
                EXPECT_LE(total, 34u);
            } else {
                ASSERT_EQ(model.normals.size(), 1u) << shape.name;
                EXPECT_EQ(total, size_t(2 + 2 * (sizes[0] + sizes[1] + sizes[2] + sizes[3]))) << shape.name;
                EXPECT_GE(total, 42u);
                EXPECT_LE(total, 66u);
            }
        }
    }
}

TEST(FacetedMesh, ScriptedRingsComeOutAsDrawn)
{
    // Ring sizes 5, 6, 7, 8 for the four middle rings, then stitch counts.
    std::vector<int> values;
    for (int m = 0; m < 4; ++m) {
        values.push_back(m + 4);  // 4 % 4 + 5 = 5, then 6, 7, 8
        for (int j = 0; j < m + 5; ++j) {
            values.push_back(1000 * j + 17 * m + 1);  // azimuth draw
            values.push_back(32767 - 3000 * j);       // height draw
        }
    }
    play(values);
    FacetedModel model = build_model(5, crystal_axial, raw, false, scripted);
    EXPECT_EQ(script_at, values.size());
    ASSERT_EQ(facet_count(model), size_t(2 + 2 * (5 + 6 + 7 + 8)));

    // Every middle-ring point appears among the vertices exactly where the
    // draws put it: azimuth from the first draw, height from the second.
    const std::vector<Vec3>& v = model.facets[0];
    for (int m = 0; m < 4; ++m) {
        int n = m + 5;
        for (int j = 0; j < n; ++j) {
            float r1 = 1000.0f * j + 17.0f * m + 1.0f;
            float r2 = 32767.0f - 3000.0f * j;
            float azimuth = (r1 / 32767.0f + j) / n * two_pi;
            float axial = crystal_axial(m + 1) - 0.05f + r2 / 32767.0f * 0.1f;
            bool found = false;
            for (const Vec3& p : v) found = found || (std::fabs(p.x - azimuth) < 1e-6f && std::fabs(p.y - axial) < 1e-6f);
            EXPECT_TRUE(found) << "ring " << m + 1 << " point " << j;
        }
    }
}

TEST(FacetedMesh, AllZeroGeneratorGivesEvenFivePointRings)
{
    play({});
    FacetedModel model = build_model(5, crystal_axial, raw, false, scripted);
    ASSERT_EQ(facet_count(model), 42u);
    const std::vector<Vec3>& v = model.facets[0];
    // The lowest band: the walk goes once round ring 1 (5 points) and once
    // past the pole, in order.
    const Vec3 pole(0.0f, -1.0f, 0.0f);
    const float ring1 = crystal_axial(1) - 0.05f;
    EXPECT_EQ(v[0], Vec3(0.0f, ring1, 0.0f));
    EXPECT_EQ(v[1], pole);
    EXPECT_EQ(v[2], pole);
    for (int j = 1; j <= 5; ++j) {
        // Facet j: (ring1 point j mod 5... ) advancing along ring 1.
        EXPECT_NEAR(v[3 * j + 2].x, j % 5 * two_pi / 5, 1e-6) << j;
        EXPECT_FLOAT_EQ(v[3 * j + 2].y, ring1);
    }
    // Every middle point of every ring is at azimuth 2 pi j / 5, lowered by 0.05.
    for (const Vec3& p : v) {
        if (std::fabs(p.y) > 0.99f) continue;  // poles
        float j = p.x / (two_pi / 5);
        EXPECT_NEAR(j, std::round(j), 1e-5) << p.x;
        bool on_ring = false;
        for (unsigned m = 1; m <= 4; ++m) on_ring = on_ring || p.y == crystal_axial(m) - 0.05f;
        EXPECT_TRUE(on_ring) << p.y;
    }
}

TEST(FacetedMesh, PoleBandsStartWithFlatFacetsFacingMinusX)
{
    for (const Shape& shape : shapes) {
        for (int build = 0; build < 50; ++build) {
            recorded.clear();
            FacetedModel model = shape.build(recording);
            std::vector<int> sizes = ring_sizes(recorded, shape.per_segment ? 2 : 4);
            // Index of the first facet of the highest band, and the vertex
            // list it sits in.
            const std::vector<Vec3>& low = model.facets.front();
            const std::vector<Vec3>& high = model.facets.back();
            const std::vector<Vec3>& high_normals = model.normals.back();
            size_t first_high = shape.per_segment ? 0 : high_normals.size() - (size_t(sizes.back()) + 1);

            EXPECT_EQ(low[1], low[2]) << shape.name << ": (first of ring 1, pole, pole)";
            EXPECT_EQ(model.normals.front()[0], Vec3(-1.0f, 0.0f, 0.0f)) << shape.name;
            // The upper pole band starts (pole, first of the last middle
            // ring, pole) unless that point drew azimuth 0 exactly.
            size_t last_ring_first_draw = recorded.size() - 2 * size_t(sizes.back());
            if (recorded[last_ring_first_draw] != 0) {
                EXPECT_EQ(high[3 * first_high], high[3 * first_high + 2]) << shape.name;
                EXPECT_EQ(high_normals[first_high], Vec3(-1.0f, 0.0f, 0.0f)) << shape.name;
            }
        }
    }
}

// Random models hold some folded slivers (a ring point far ahead of its
// neighbours, or two close points at jittered heights), so the outward rule
// is checked on the even models of the all-zero generator.
TEST(FacetedMesh, NormalsAreUnitAndEvenModelsFaceOutwards)
{
    for (const Shape& shape : shapes) {
        for (int build = 0; build < 50; ++build) {
            FacetedModel model = shape.build(next_random);
            for (const std::vector<Vec3>& normals : model.normals)
                for (const Vec3& normal : normals) ASSERT_NEAR(length(normal), 1.0f, 1e-5f) << shape.name;
        }
        play({});
        FacetedModel model = shape.build(scripted);
        size_t flat = 0;
        for (size_t s = 0; s < model.normals.size(); ++s) {
            for (size_t f = 0; f < model.normals[s].size(); ++f) {
                const Vec3* p = &model.facets[s][3 * f];
                const Vec3& normal = model.normals[s][f];
                if (length(cross(p[1] - p[0], p[2] - p[0])) == 0.0f) {
                    EXPECT_EQ(normal, Vec3(-1, 0, 0));
                    ++flat;
                    continue;
                }
                Vec3 centre = (p[0] + p[1] + p[2]) / 3.0f;
                EXPECT_GT(dot(normal, centre), 0.0f) << shape.name << " segment " << s << " facet " << f;
                EXPECT_GT(normal.x * centre.x + normal.y * centre.y, 0.0f) << "away from the axis";
            }
        }
        EXPECT_EQ(flat, 2u) << shape.name << ": each pole band has one facet with the pole twice";
    }
}

TEST(FacetedMesh, NormalRuleOnKnownTriangles)
{
    // Counter-clockwise seen from +x: the normal points to +x.
    EXPECT_EQ(facet_normal({1, 0, 0}, {1, 1, 0}, {1, 0, 1}), Vec3(1, 0, 0));
    EXPECT_EQ(facet_normal({0, 0, 2}, {0, 0, 2}, {0, 0, 2}), Vec3(-1, 0, 0));
    EXPECT_EQ(facet_normal({0, 0, 0}, {1, 1, 1}, {2, 2, 2}), Vec3(-1, 0, 0));
}

TEST(FacetedMesh, ProfilesPlaceVerticesOnTheirSolids)
{
    for (int build = 0; build < 100; ++build) {
        const FacetedModel crystal = crystal_model(next_random);
        const FacetedModel orb = orb_model(next_random);
        const FacetedModel rod = rod_model(next_random);
        for (const Vec3& p : crystal.facets[0]) {
            float radius = std::hypot(p.x, p.y);
            EXPECT_LE(radius, 0.5f);
            // A spindle, not a double cone: radius (1 - z^2) / 2.
            EXPECT_NEAR(radius, (1.0f - p.z * p.z) * 0.5f, 1e-6f) << "at z = " << p.z;
            if (std::fabs(p.z) == 1.0f) {
                EXPECT_EQ(radius, 0.0f) << "poles sit on the axis";
            } else {
                EXPECT_LE(std::fabs(p.z), 0.65f + 1e-6f);
            }
        }
        for (const Vec3& p : orb.facets[0]) EXPECT_NEAR(length(p), 0.5f, 1e-6f);
        for (const std::vector<Vec3>& segment : rod.facets) {
            for (const Vec3& p : segment) {
                float radius = std::hypot(p.x, p.y);
                if (std::fabs(p.z) == 1.0f)
                    EXPECT_EQ(radius, 0.0f);
                else
                    EXPECT_NEAR(radius, 0.3f, 1e-6f);
            }
        }
    }
    // Both crystal poles are there, at z = -1 and 1.
    int low = 0, high = 0;
    const FacetedModel crystal = crystal_model(next_random);
    for (const Vec3& p : crystal.facets[0]) {
        low += p == Vec3(0, 0, -1);
        high += p == Vec3(0, 0, 1);
    }
    EXPECT_GT(low, 0);
    EXPECT_GT(high, 0);
}
