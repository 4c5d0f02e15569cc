// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Vec.h"

#include <cstddef>
#include <deque>
#include <vector>

// Carries energy along a polyline from its first node to its last with a
// fixed delay: the input is averaged over 50 ms slots and every slot moves
// one sample towards the end each 50 ms. The samples are also drawn as a
// ribbon of particles, each held near its resting place by a spring that
// stiffens and loosens its leash with the sample's energy.
struct Path {
    static constexpr float slot = 0.05f;                // seconds per slot
    static constexpr float samples_per_unit = 3.0f;
    static constexpr unsigned min_samples = 2;

    std::vector<Vec2> nodes;        // the polyline, start first; 2 or more once reset
    std::deque<float> values;       // energy samples; back() = start (input), front() = end (output)
    std::deque<Vec2> velocities;    // one per sample, indexed as values
    std::deque<Vec2> positions;     // drawn particle per sample, indexed as values
    float carry = 0.0f;             // seconds of the current slot already in values.back()
    float length = 0.0f;            // total length of the polyline
    float phase = 0.0f;             // wobble phase, radians in [0, 2pi)
    std::vector<Vec2> anchors;      // resting place of each particle, from the start; made by reset
    std::vector<float> tapers;      // how far each particle's leash reaches, 0..1, indexed as anchors

    // Measures the polyline, sizes the samples, places their anchors and
    // clears all energy.
    void reset();
    // Advances by `elapsed` seconds while `input` is fed into the start.
    // A path that was never reset is left alone.
    void update(float elapsed, float input);
    // Updates every path as update does, path p fed inputs[p]. The paths'
    // particles are moved two paths side by side, which is quicker than
    // one path after the other and gives the very same results.
    static void update_all(std::vector<Path>& paths, float elapsed, const std::vector<float>& inputs);
    // What has arrived at the end (0 for a path that was never reset).
    float output() const;
    // The additive ribbon, in the current model-view transform (world units).
    void draw() const;

    // Resting place of the particle j samples from the start (j = 0..n-1).
    Vec2 anchor(size_t j) const;
    // Half-width vector of the ribbon at queue index o; zero at both ends.
    Vec2 ribbon_offset(size_t o) const;

private:
    struct Sweep;
    // The values' and velocities' move towards the end, and the phase.
    void transport(float elapsed, float input);
};
