// SPDX-License-Identifier: GPL-3.0-or-later
#include "level/Level.h"

#include "base/Assert.h"
#include "level/LevelMode.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace {

// Each kind's builder fields, the list in Level.h: what copying a level and
// comparing two levels look at, written once.
auto fields(const Crystal*)
{
    return std::make_tuple(&Crystal::color, &Crystal::position, &Crystal::harmonics, &Crystal::outputs);
}
auto fields(const Orb*)
{
    return std::make_tuple(&Orb::color, &Orb::position, &Orb::target, &Orb::inputs);
}
auto fields(const Rod*)
{
    return std::make_tuple(&Rod::color, &Rod::position, &Rod::rotation, &Rod::trip, &Rod::negative, &Rod::inputs,
                           &Rod::gate_in, &Rod::gate_out);
}
auto fields(const Path*)
{
    return std::make_tuple(&Path::nodes);
}

// An element's builder settings, without anything play made of them.
template <class T>
T settings_of(const T& from)
{
    T to;
    std::apply([&](auto... field) { ((to.*field = from.*field), ...); }, fields(&from));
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

// Equal to the bit: a float field and its text must both stay the same.
bool same(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool same(bool a, bool b)
{
    return a == b;
}
bool same(uint32_t a, uint32_t b)
{
    return a == b;
}
bool same(const Vec2& a, const Vec2& b)
{
    return same(a.x, b.x) && same(a.y, b.y);
}
bool same(const Vec3& a, const Vec3& b)
{
    return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z);
}
bool same(const Harmonic& a, const Harmonic& b)
{
    return same(a.freq, b.freq) && same(a.multiples, b.multiples);
}
template <class T>
auto same(const T& a, const T& b) -> decltype(fields(&a), bool());

template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const T& x, const T& y) { return same(x, y); });
}

// Elements: every builder field the same.
template <class T>
auto same(const T& a, const T& b) -> decltype(fields(&a), bool())
{
    return std::apply([&](auto... field) { return (same(a.*field, b.*field) && ...); }, fields(&a));
}

} // namespace

bool playable(const Level& level)
{
    const size_t paths = level.paths.size();
    const auto below = [paths](const std::vector<uint32_t>& list) {
        return std::all_of(list.begin(), list.end(), [paths](uint32_t index) { return index < paths; });
    };
    for (const Path& path : level.paths)
        if (path.nodes.size() < 2)
            return false;
    bool wired = true;
    for_each_wiring(level,
                    [&](const std::vector<uint32_t>& list, PathEnd, const Vec2&) { wired = wired && below(list); });
    return wired;
}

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

// Puts each element of `old` whose settings equal those of the fresh one at
// its place back there, with its state of play.
template <class T>
void keep_unchanged(std::vector<T>& old, std::vector<T>& fresh)
{
    for (size_t i = 0; i < old.size() && i < fresh.size(); ++i)
        if (same(old[i], fresh[i]))
            fresh[i] = std::move(old[i]);
}

// The first path an orb or rod is wired to; none: the path count.
size_t first_path(const std::vector<uint32_t>& list, size_t none)
{
    return list.empty() ? none : *std::min_element(list.begin(), list.end());
}

template <class Element>
size_t first_path(const Element& element, size_t none)
{
    size_t first = none;
    wiring_of(element, [&](const std::vector<uint32_t>& list, PathEnd, const Vec2&) {
        first = std::min(first, first_path(list, none));
    });
    return first;
}

// Elements draw their spins and models from the one random sequence as
// they start, so the order they start in decides what they look like. A
// level is started in the order its builder lays it out, the demo level's
// order: the crystals first, then each orb and rod as the first path wired
// to it is laid (an orb before a rod on the same path), the unwired ones
// last, each kind in list order. So the demo level read from its file
// looks just as Play builds it.
void start_in_building_order(LevelMode& mode)
{
    for (Crystal& crystal : mode.crystals)
        crystal.init();
    struct Start {
        size_t path;
        int kind;  // 0: orb, 1: rod
        size_t index;
        bool operator<(const Start& other) const
        {
            return std::tie(path, kind, index) < std::tie(other.path, other.kind, other.index);
        }
    };
    const size_t none = mode.paths.size();
    std::vector<Start> starts;
    starts.reserve(mode.orbs.size() + mode.rods.size());
    for (size_t o = 0; o < mode.orbs.size(); ++o)
        starts.push_back(Start{first_path(mode.orbs[o], none), 0, o});
    for (size_t r = 0; r < mode.rods.size(); ++r)
        starts.push_back(Start{first_path(mode.rods[r], none), 1, r});
    std::sort(starts.begin(), starts.end());
    for (const Start& start : starts) {
        if (start.kind == 0)
            mode.orbs[start.index].init();
        else
            mode.rods[start.index].init();
    }
    for (Path& path : mode.paths)
        path.reset();
}

} // namespace

bool holds(const LevelMode& mode, const Level& level)
{
    return same(mode.camera, level.camera) && same(mode.crystals, level.crystals) && same(mode.orbs, level.orbs) &&
           same(mode.rods, level.rods) && same(mode.paths, level.paths);
}

void update_level(LevelMode& mode, const Level& level)
{
    // Elements that stay are moved aside and put back in their places.
    std::vector<Crystal> crystals = std::move(mode.crystals);
    std::vector<Orb> orbs = std::move(mode.orbs);
    std::vector<Rod> rods = std::move(mode.rods);
    std::vector<Path> paths = std::move(mode.paths);
    use_level(mode, level);
    keep_unchanged(crystals, mode.crystals);
    keep_unchanged(orbs, mode.orbs);
    keep_unchanged(rods, mode.rods);
    keep_unchanged(paths, mode.paths);
}

void use_level(LevelMode& mode, const Level& level)
{
    ASSERT(playable(level));

    mode.camera = level.camera;
    mode.crystals = settings_of(level.crystals);
    mode.orbs = settings_of(level.orbs);
    mode.rods = settings_of(level.rods);
    mode.paths = settings_of(level.paths);
    start_in_building_order(mode);
}
