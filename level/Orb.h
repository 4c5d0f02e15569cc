// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Vec.h"

#include <cstdint>
#include <vector>

// The target: collects what arrives on its `inputs` paths until it holds
// `target`, then stays full.
struct Orb {
    Vec3 color;                         // drawing only
    Vec2 position;                      // level units
    float target = 0.0f;                // charge at which the orb is full
    std::vector<uint32_t> inputs;       // indices into paths
    float charge = 0.0f;                // collected so far, at most target after update
    float flow = 0.0f;                  // last input, 0 when that update filled the orb
    float angle = 0.0f;                 // spin of the drawn model, radians in (-2pi, 2pi)
    std::vector<Vec3> facets;           // three vertices per facet, bottom pole first
    std::vector<Vec3> normals;          // one per facet

    // New spin angle and model; empties the orb.
    void init();
    // input: sum of the `inputs` paths' outputs this frame.
    void update(float elapsed, float input);
    void draw() const;
};
