// SPDX-License-Identifier: GPL-3.0-or-later
#include "level/Orb.h"

#include "base/Math.h"
#include "level/FacetedMesh.h"

#include <cmath>


void Orb::init()
{
    angle = two_pi * static_cast<float>(next_random()) / 32767.0f;
    facets.clear();
    normals.clear();
    FacetedModel model = orb_model();
    // Only the first facet and normal lists of the model are kept.
    facets = std::move(model.facets.front());
    normals = std::move(model.normals.front());
    charge = 0.0f;
    flow = 0.0f;
}

void Orb::update(float elapsed, float input)
{
    // The cap below assigns target itself, so a full orb compares equal.
    const float bonus = charge == target ? 0.5f : 0.0f;
    // fmod keeps the angle within (-2pi, 2pi). The 0.1 keeps an idle orb turning, and a full orb
    // turns 0.5 rad/s faster.
    angle = std::fmod(angle - (input + 0.1f + bonus) * elapsed, two_pi);
    charge += input * elapsed;
    flow = input;
    // Overshoot is dropped, e.g. charge 0.9, target 1, input 2 for 0.1 s gives 1.0 and flow 0.
    if (charge > target) {
        charge = target;
        flow = 0.0f;
    }
}
