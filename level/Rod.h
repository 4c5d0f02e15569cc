// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Vec.h"

#include <cstdint>
#include <vector>

// The gate: its control input (the paths of `inputs`) trips it open, or shut
// for a negative rod; the play screen scales what arrives on `gate_in` by
// `open` and feeds it into `gate_out`.
struct Rod {
    Vec3 color;                         // drawing only
    Vec2 position;                      // level units; `inputs` paths end here
    float rotation = 0.0f;              // radians; 0 runs along the level's y axis
    float trip = 0.0f;                  // control input at or above which the rod is tripped
    bool negative = false;              // false: "Normal", true: "Negative"
    float open = 0.0f;                  // gate factor, 0..1
    std::vector<uint32_t> inputs;       // indices into paths: summed control input
    std::vector<uint32_t> gate_in;      // indices into paths: summed and gated
    std::vector<uint32_t> gate_out;     // indices into paths: receive the gated sum
    float angle = 0.0f;                 // spin of the drawn model, radians in (-2pi, 2pi)
    std::vector<std::vector<Vec3>> facets;   // per segment, three vertices per facet
    std::vector<std::vector<Vec3>> normals;  // per segment, one per facet

    // New spin angle and model (three segments); open at rest: 1 if negative, else 0.
    void init();
    // input: sum of the `inputs` paths' outputs this frame.
    void update(float elapsed, float input);
    // Ends of the rod, 0.9 from its centre along its direction.
    Vec2 gate_in_point() const;
    Vec2 gate_out_point() const;
    void draw() const;
};
