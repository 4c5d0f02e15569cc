// SPDX-License-Identifier: GPL-3.0-or-later
#include "level/DemoLevel.h"

#include <cstdint>
#include <utility>

namespace {

// Appends a crystal tuned to one base frequency and all of its first ten
// multiples.
void add_crystal(std::vector<Crystal>& crystals, float freq, const Vec3& color, const Vec2& position)
{
    crystals.emplace_back();
    Crystal& crystal = crystals.back();
    // Mask 0x3FF sets bits 0 to 9, so multiples k = 1..10 are heard: for 440 Hz, 440 to 4400 Hz.
    // init comes last since it builds the filters from these harmonics.
    crystal.harmonics.push_back(Harmonic{freq, 0x3FF});
    crystal.color = color;
    crystal.position = position;
    crystal.init();
}

void add_path(std::vector<Path>& paths, std::vector<Vec2> nodes)
{
    paths.emplace_back();
    paths.back().nodes = std::move(nodes);
    paths.back().reset();
}

void add_orb(std::vector<Orb>& orbs, const Vec2& position, float target, uint32_t input)
{
    orbs.emplace_back();
    Orb& orb = orbs.back();
    orb.color = Vec3(1.0f, 1.0f, 1.0f);
    orb.position = position;
    orb.target = target;
    orb.inputs.push_back(input);
    orb.init();
}

} // namespace

namespace DemoLevel {

std::vector<Crystal> crystals()
{
    std::vector<Crystal> tuned;
    add_crystal(tuned, 440.0f, Vec3(1.0f, 0.5f, 0.5f), Vec2(0.0f, 0.0f));
    add_crystal(tuned, 310.0f, Vec3(0.0f, 1.0f, 0.5f), Vec2(-5.0f, 3.5f));
    add_crystal(tuned, 240.0f, Vec3(0.4f, 0.3f, 1.0f), Vec2(5.0f, 3.5f));
    return tuned;
}

void build(std::vector<Crystal>& crystals, std::vector<Orb>& orbs, std::vector<Rod>& rods, std::vector<Path>& paths)
{
    // The indices wired below assume orbs, rods and paths start empty.
    crystals = DemoLevel::crystals();

    add_path(paths, {crystals[0].position, Vec2(2.0f, 3.0f), Vec2(4.0f, -3.0f), Vec2(10.0f, 0.0f)});
    // Output 0 is the path just added, the first in paths.
    crystals[0].outputs.push_back(0);

    // Orb 0 sits on path 0's last node and fills from it up to a target of 10.
    add_orb(orbs, Vec2(10.0f, 0.0f), 10.0f, 0);

    rods.emplace_back();
    Rod& rod = rods.back();
    rod.color = Vec3(0.7f, 0.5f, 0.4f);
    rod.position = Vec2(-3.0f, -3.0f);
    rod.rotation = -1.0f;
    rod.trip = 0.5f;
    rod.negative = false;
    // These paths do not exist yet; they get indices 1, 2 and 3 only because they are added in
    // that order next.
    rod.inputs.push_back(1); // paths 1 to 3 follow below
    rod.gate_in.push_back(2);
    rod.gate_out.push_back(3);
    rod.init();

    // These paths start or end at the rod's position and gate points, so they are added after the
    // rod is set up.
    add_path(paths, {crystals[1].position, rods[0].position});
    crystals[1].outputs.push_back(1);
    add_path(paths, {crystals[2].position, rods[0].gate_in_point()});
    crystals[2].outputs.push_back(2);
    // Path 3 leaves from the rod's gate out and feeds orb 1, the input given on the next line.
    add_path(paths, {rods[0].gate_out_point(), Vec2(-10.0f, 0.0f)});

    add_orb(orbs, Vec2(-10.0f, 0.0f), 5.0f, 3);
}

} // namespace DemoLevel
