// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Random.h"
#include "base/Vec.h"

#include <vector>

// The small irregular solids of revolution that every level element is drawn
// as: a few rings of randomly placed points around the z axis, stitched into
// triangles. Each element's init builds a fresh one.

// A point of a ring: `axial` is its place along the axis in profile units,
// `azimuth` its angle around the axis in radians.
struct RingPoint {
    float axial = 0.0f;
    float azimuth = 0.0f;
};

// Source of random integers 0..32767; the game uses next_random.
using RandomSource = int (*)();


// `axial` of ring m, m = 0..ring_intervals.
using AxialOfRing = float (*)(unsigned m);
// Turns a ring point into a vertex of the model's own frame (z = axis).
using Profile = Vec3 (*)(const RingPoint& point);

// Triangles, three vertices per facet, and one unit normal per facet. With
// per_segment each band between two consecutive rings is its own segment
// (a rod lights its tips and its middle differently); otherwise there is
// exactly one segment holding every facet.
struct FacetedModel {
    std::vector<std::vector<Vec3>> facets;
    std::vector<std::vector<Vec3>> normals;
};

// Rings 0 and ring_intervals are single-point poles; the rings between hold
// 5 to 8 points. Facets run band by band from ring 0 upwards and, within a
// band, around the axis: an orb's fill display relies on that order.
FacetedModel build_model(unsigned ring_intervals, AxialOfRing axial_of_ring, Profile profile,
                         bool per_segment, RandomSource random = next_random);

// Normal of the facet (p1, p2, p3) as appended: the unit normal of the
// counter-clockwise triangle, (-1, 0, 0) for a facet without area.
Vec3 facet_normal(const Vec3& p1, const Vec3& p2, const Vec3& p3);

// The three element profiles.
// Crystal: a spindle of length 2 (poles at z = -1 and 1), radius 0.5 at its middle.
float crystal_axial(unsigned m);
Vec3 crystal_vertex(const RingPoint& point);
FacetedModel crystal_model(RandomSource random = next_random);
// Orb: a ball of radius 0.5; `axial` is the latitude in half turns.
float orb_axial(unsigned m);
Vec3 orb_vertex(const RingPoint& point);
FacetedModel orb_model(RandomSource random = next_random);
// Rod: a bar of radius 0.3 with pointed ends at z = -1 and 1, in three segments.
float rod_axial(unsigned m);
Vec3 rod_vertex(const RingPoint& point);
FacetedModel rod_model(RandomSource random = next_random);

// Ring intervals of the profiles: crystals and orbs have four middle rings,
// rods two.
constexpr unsigned crystal_ring_intervals = 5;
constexpr unsigned orb_ring_intervals = 5;
constexpr unsigned rod_ring_intervals = 3;
