#include "level/Level.h"

#include "base/Assert.h"
#include "level/LevelMode.h"

#include <cstring>

namespace {

bool indices_below(const std::vector<uint32_t>& list, size_t count)
{
    for (uint32_t index : list)
        if (index >= count)
            return false;
    return true;
}

// Each element's builder settings, without anything play made of them.
Crystal settings_of(const Crystal& from)
{
    Crystal to;
    to.color = from.color;
    to.position = from.position;
    to.harmonics = from.harmonics;
    to.outputs = from.outputs;
    return to;
}

Orb settings_of(const Orb& from)
{
    Orb to;
    to.color = from.color;
    to.position = from.position;
    to.target = from.target;
    to.inputs = from.inputs;
    return to;
}

Rod settings_of(const Rod& from)
{
    Rod to;
    to.color = from.color;
    to.position = from.position;
    to.rotation = from.rotation;
    to.trip = from.trip;
    to.negative = from.negative;
    to.inputs = from.inputs;
    to.gate_in = from.gate_in;
    to.gate_out = from.gate_out;
    return to;
}

Path settings_of(const Path& from)
{
    Path to;
    to.nodes = from.nodes;
    return to;
}

template <class T>
std::vector<T> settings_of(const std::vector<T>& list)
{
    std::vector<T> out;
    out.reserve(list.size());
    for (const T& from : list)
        out.push_back(settings_of(from));
    return out;
}

} // namespace

Level level_of(const LevelMode& mode)
{
    Level level;
    level.camera = mode.camera;
    level.crystals = settings_of(mode.crystals);
    level.orbs = settings_of(mode.orbs);
    level.rods = settings_of(mode.rods);
    level.paths = settings_of(mode.paths);
    return level;
}

namespace {

bool same(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool same(const Vec2& a, const Vec2& b)
{
    return same(a.x, b.x) && same(a.y, b.y);
}
bool same(const Vec3& a, const Vec3& b)
{
    return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z);
}

bool same_crystal(const Crystal& a, const Crystal& b)
{
    if (!same(a.color, b.color) || !same(a.position, b.position) || a.outputs != b.outputs ||
        a.harmonics.size() != b.harmonics.size())
        return false;
    for (size_t h = 0; h < a.harmonics.size(); ++h)
        if (!same(a.harmonics[h].freq, b.harmonics[h].freq) || a.harmonics[h].multiples != b.harmonics[h].multiples)
            return false;
    return true;
}

bool same_orb(const Orb& a, const Orb& b)
{
    return same(a.color, b.color) && same(a.position, b.position) && same(a.target, b.target) &&
           a.inputs == b.inputs;
}

bool same_rod(const Rod& a, const Rod& b)
{
    return same(a.color, b.color) && same(a.position, b.position) && same(a.rotation, b.rotation) &&
           same(a.trip, b.trip) && a.negative == b.negative && a.inputs == b.inputs && a.gate_in == b.gate_in &&
           a.gate_out == b.gate_out;
}

bool same_path(const Path& a, const Path& b)
{
    if (a.nodes.size() != b.nodes.size())
        return false;
    for (size_t n = 0; n < a.nodes.size(); ++n)
        if (!same(a.nodes[n], b.nodes[n]))
            return false;
    return true;
}

} // namespace

void update_level(LevelMode& mode, const Level& level)
{
    // Elements that stay are moved aside and put back in their places.
    std::vector<Crystal> crystals = std::move(mode.crystals);
    std::vector<Orb> orbs = std::move(mode.orbs);
    std::vector<Rod> rods = std::move(mode.rods);
    std::vector<Path> paths = std::move(mode.paths);
    use_level(mode, level);
    for (size_t c = 0; c < crystals.size() && c < mode.crystals.size(); ++c)
        if (same_crystal(crystals[c], mode.crystals[c]))
            mode.crystals[c] = std::move(crystals[c]);
    for (size_t o = 0; o < orbs.size() && o < mode.orbs.size(); ++o)
        if (same_orb(orbs[o], mode.orbs[o]))
            mode.orbs[o] = std::move(orbs[o]);
    for (size_t r = 0; r < rods.size() && r < mode.rods.size(); ++r)
        if (same_rod(rods[r], mode.rods[r]))
            mode.rods[r] = std::move(rods[r]);
    for (size_t p = 0; p < paths.size() && p < mode.paths.size(); ++p)
        if (same_path(paths[p], mode.paths[p]))
            mode.paths[p] = std::move(paths[p]);
}

void use_level(LevelMode& mode, const Level& level)
{
    const size_t paths = level.paths.size();
    for (const Path& path : level.paths)
        ASSERT(path.nodes.size() >= 2);
    for (const Crystal& crystal : level.crystals)
        ASSERT(indices_below(crystal.outputs, paths));
    for (const Orb& orb : level.orbs)
        ASSERT(indices_below(orb.inputs, paths));
    for (const Rod& rod : level.rods)
        ASSERT(indices_below(rod.inputs, paths) && indices_below(rod.gate_in, paths) &&
               indices_below(rod.gate_out, paths));

    mode.camera = level.camera;
    mode.crystals = settings_of(level.crystals);
    mode.orbs = settings_of(level.orbs);
    mode.rods = settings_of(level.rods);
    mode.paths = settings_of(level.paths);
    for (Crystal& crystal : mode.crystals)
        crystal.init();
    for (Orb& orb : mode.orbs)
        orb.init();
    for (Rod& rod : mode.rods)
        rod.init();
    for (Path& path : mode.paths)
        path.reset();
}
