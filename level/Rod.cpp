// SPDX-License-Identifier: GPL-3.0-or-later
#include "level/Rod.h"

#include "base/Math.h"
#include "level/FacetedMesh.h"

#include <cmath>


void Rod::init()
{
    angle = two_pi * static_cast<float>(next_random()) / 32767.0f;
    facets.clear();
    normals.clear();
    FacetedModel model = rod_model();
    facets = std::move(model.facets);
    normals = std::move(model.normals);
    open = negative ? 1.0f : 0.0f;
}

void Rod::update(float elapsed, float input)
{
    const float shown = negative ? 1.0f - input : input;
    const float bonus = open > 0.5f ? 0.5f : 0.0f;
    // Rods turn the other way from crystals; fmod keeps the sign, so the angle runs negative.
    angle = std::fmod(angle - (shown + 0.1f + bonus) * elapsed, two_pi);

    // Written as a comparison that is false for NaN: an input that is not a
    // number never trips the rod.
    const bool tripped = input >= trip;
    if (tripped)
        open += (negative ? -10.0f : 10.0f) * elapsed;
    else
        open += (negative ? 2.0f : -2.0f) * elapsed;
    if (open < 0.0f) open = 0.0f;
    if (open > 1.0f) open = 1.0f;
}

Vec2 Rod::gate_in_point() const
{
    return position + Vec2(-std::sin(rotation), std::cos(rotation)) * 0.9f;
}

Vec2 Rod::gate_out_point() const
{
    return position - Vec2(-std::sin(rotation), std::cos(rotation)) * 0.9f;
}
