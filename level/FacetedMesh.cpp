// SPDX-License-Identifier: GPL-3.0-or-later
#include "level/FacetedMesh.h"

#include "base/Assert.h"
#include "base/Math.h"

#include <cmath>

namespace {

// Used only by orb_vertex, where an axial of ±0.5 half turns becomes a latitude of ±pi/2.
constexpr float pi = 3.14159265f;

// Stitches the band between two rings, walking both around the axis: each
// step makes one facet from the current point of each ring and the next
// point of whichever ring lags behind. Indices wrap so the band closes.
void stitch(const std::vector<RingPoint>& last_strip, const std::vector<RingPoint>& strip, Profile profile,
            std::vector<Vec3>& facets, std::vector<Vec3>& normals)
{
    const size_t L = last_strip.size();
    const size_t S = strip.size();
    size_t last = 0;
    size_t cur = 0;
    // Each pass advances exactly one of the two indices, and neither index passes its ring's size,
    // so a band gets L + S facets: from a one-point pole to a five-point ring, six. The facet made
    // when the pole index wraps has two vertices at the pole and so no area.
    while (!(last >= L && cur >= S)) {
        const RingPoint& a = last_strip[last % L];
        const RingPoint& b = strip[cur % S];
        // Taken before the three pushes, so the normal below reads the vertices just appended.
        const size_t first = facets.size();
        facets.push_back(profile(b));
        facets.push_back(profile(a));
        // The ring whose current point has the smaller azimuth lags and gives the next vertex; cur
        // < S stops the new ring once it has wrapped back to its first point, after which the old
        // ring finishes.
        if (cur < S && a.azimuth > b.azimuth) {
            ASSERT(cur < strip.size());
            ++cur;
            facets.push_back(profile(strip[cur % S]));
        } else if (last < L) {
            ASSERT(last < last_strip.size());
            ++last;
            facets.push_back(profile(last_strip[last % L]));
        } else {
            ASSERT(cur < strip.size());
            ++cur;
            facets.push_back(profile(strip[cur % S]));
        }
        normals.push_back(facet_normal(facets[first], facets[first + 1], facets[first + 2]));
    }
}

} // namespace

// Negating cross(e2, e1) gives cross(p1 - p3, p2 - p3), the right-handed normal of p1, p2, p3.
Vec3 facet_normal(const Vec3& p1, const Vec3& p2, const Vec3& p3)
{
    Vec3 e1 = p1 - p3;
    Vec3 e2 = p2 - p3;
    return -normalize(cross(e2, e1));
}

FacetedModel build_model(unsigned ring_intervals, AxialOfRing axial_of_ring, Profile profile,
                         bool per_segment, RandomSource random)
{
    FacetedModel model;
    if (!per_segment) {
        model.facets.emplace_back();
        model.normals.emplace_back();
    }
    std::vector<RingPoint> last_strip;
    std::vector<RingPoint> strip;
    // m runs to ring_intervals inclusive: ring_intervals + 1 rings and ring_intervals bands.
    for (unsigned m = 0; m <= ring_intervals; ++m) {
        const float axial = axial_of_ring(m);
        strip.clear();
        if (m == 0 || m == ring_intervals) {
            strip.push_back({axial, 0.0f});
        } else {
            // Each point sits at a random angle within its own sector, so the
            // ring comes out in rising azimuth; its height is jittered by 0.05.
            const int n = random() % 4 + 5;
            // random() % 4 + 5 gives 5 to 8 points; with r1 and r2 below, the calls to random()
            // come in a fixed order, so one sequence gives one model.
            for (int j = 0; j < n; ++j) {
                const int r1 = random();
                const int r2 = random();
                RingPoint point;
                // r1 / 32767 lies in 0..1, so point j lands in [j, j + 1] / n of a turn: n = 5, j
                // = 2, r1 = 16383 gives about half a turn.
                point.azimuth = (static_cast<float>(r1) / 32767.0f + static_cast<float>(j)) / static_cast<float>(n) * two_pi;
                point.axial = axial - 0.05f + static_cast<float>(r2) / 32767.0f * 0.1f;
                strip.push_back(point);
            }
        }
        // Ring 0 has no band below it; it only becomes the lower ring of band 1.
        if (m == 0) {
            last_strip.swap(strip);
            continue;
        }
        if (per_segment) {
            model.facets.emplace_back();
            model.normals.emplace_back();
        }
        stitch(last_strip, strip, profile, model.facets.back(), model.normals.back());
        last_strip.swap(strip);
    }
    return model;
}

float crystal_axial(unsigned m)
{
    // Rings 0..5 map to -1, -0.6, -0.2, 0.2, 0.6 and 1.
    return (static_cast<float>(m) / 5.0f - 0.5f) * 2.0f;
}

Vec3 crystal_vertex(const RingPoint& point)
{
    // 0.5 - (a / sqrt 2)^2, written so that the poles come out at radius 0 exactly.
    const float r = (1.0f - point.axial * point.axial) * 0.5f;
    return {r * std::cos(point.azimuth), r * std::sin(point.azimuth), point.axial};
}

FacetedModel crystal_model(RandomSource random)
{
    return build_model(crystal_ring_intervals, crystal_axial, crystal_vertex, false, random);
}

float orb_axial(unsigned m)
{
    // Rings 0..5 map to latitudes -0.5 .. 0.5 half turns, the poles at ±0.5.
    return static_cast<float>(m) / 5.0f - 0.5f;
}

Vec3 orb_vertex(const RingPoint& point)
{
    const float rho = std::cos(pi * point.axial) * 0.5f;
    return {rho * std::cos(point.azimuth), rho * std::sin(point.azimuth), std::sin(pi * point.axial) * 0.5f};
}

FacetedModel orb_model(RandomSource random)
{
    return build_model(orb_ring_intervals, orb_axial, orb_vertex, false, random);
}

float rod_axial(unsigned m)
{
    return (static_cast<float>(m) / 3.0f - 0.5f) * 2.0f;
}

Vec3 rod_vertex(const RingPoint& point)
{
    // The cap holds the radius at 0.3 up to |axial| 0.97; only the last 0.03 tapers, to 0 at ±1.
    // The middle rings, near ±1/3 after jitter, sit at full radius.
    float r = 10.0f - 10.0f * std::fabs(point.axial);
    if (r > 0.3f) r = 0.3f;
    return {r * std::cos(point.azimuth), r * std::sin(point.azimuth), point.axial};
}

FacetedModel rod_model(RandomSource random)
{
    return build_model(rod_ring_intervals, rod_axial, rod_vertex, true, random);
}
