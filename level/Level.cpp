#include "level/Level.h"

#include "base/Assert.h"
#include "level/LevelMode.h"

namespace {

bool indices_below(const std::vector<uint32_t>& list, size_t count)
{
    for (uint32_t index : list)
        if (index >= count)
            return false;
    return true;
}

} // namespace

Level level_of(const LevelMode& mode)
{
    Level level;
    level.camera = mode.camera;
    level.crystals.reserve(mode.crystals.size());
    for (const Crystal& from : mode.crystals) {
        level.crystals.emplace_back();
        Crystal& to = level.crystals.back();
        to.color = from.color;
        to.position = from.position;
        to.harmonics = from.harmonics;
        to.outputs = from.outputs;
    }
    for (const Orb& from : mode.orbs) {
        Orb to;
        to.color = from.color;
        to.position = from.position;
        to.target = from.target;
        to.inputs = from.inputs;
        level.orbs.push_back(std::move(to));
    }
    for (const Rod& from : mode.rods) {
        Rod to;
        to.color = from.color;
        to.position = from.position;
        to.rotation = from.rotation;
        to.trip = from.trip;
        to.negative = from.negative;
        to.inputs = from.inputs;
        to.gate_in = from.gate_in;
        to.gate_out = from.gate_out;
        level.rods.push_back(std::move(to));
    }
    for (const Path& from : mode.paths) {
        Path to;
        to.nodes = from.nodes;
        level.paths.push_back(std::move(to));
    }
    return level;
}

void use_level(LevelMode& mode, const Level& level)
{
    const size_t paths = level.paths.size();
    for (const Path& path : level.paths)
        ASSERT(path.nodes.size() >= 2);

    mode.camera = level.camera;
    mode.crystals.clear();
    mode.crystals.reserve(level.crystals.size());
    for (const Crystal& from : level.crystals) {
        ASSERT(indices_below(from.outputs, paths));
        mode.crystals.emplace_back();
        Crystal& to = mode.crystals.back();
        to.color = from.color;
        to.position = from.position;
        to.harmonics = from.harmonics;
        to.outputs = from.outputs;
        to.init();
    }
    mode.orbs.clear();
    for (const Orb& from : level.orbs) {
        ASSERT(indices_below(from.inputs, paths));
        Orb to;
        to.color = from.color;
        to.position = from.position;
        to.target = from.target;
        to.inputs = from.inputs;
        to.init();
        mode.orbs.push_back(std::move(to));
    }
    mode.rods.clear();
    for (const Rod& from : level.rods) {
        ASSERT(indices_below(from.inputs, paths) && indices_below(from.gate_in, paths) &&
               indices_below(from.gate_out, paths));
        Rod to;
        to.color = from.color;
        to.position = from.position;
        to.rotation = from.rotation;
        to.trip = from.trip;
        to.negative = from.negative;
        to.inputs = from.inputs;
        to.gate_in = from.gate_in;
        to.gate_out = from.gate_out;
        to.init();
        mode.rods.push_back(std::move(to));
    }
    mode.paths.clear();
    for (const Path& from : level.paths) {
        Path to;
        to.nodes = from.nodes;
        to.reset();
        mode.paths.push_back(std::move(to));
    }
}
