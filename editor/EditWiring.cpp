// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's dragging and path wiring. Sections, in order:
//   1. Dragging (apply_drag)
//   2. Path wiring: snap_path_ends, collect_path_ends, detach_path,
//      remove_path_index
#include "editor/EditMode.h"

#include "base/Assert.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float half_pi = 1.5707964f;
constexpr float pi = 3.1415927f;

void erase_all(std::vector<uint32_t>& list, uint32_t path)
{
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
}

} // namespace

// ---------------------------------------------------------------------------
// 1. Dragging
//
// The dragged thing is placed exactly at the pointer; the grab offset is not
// kept. A dragged end node attaches to a fitting element under the pointer
// and detaches again on the next motion that finds none.

void EditMode::apply_drag()
{
    switch (mode) {
    case dragging_crystal:
        if (drag_index < level.crystals.size()) {
            level.crystals[drag_index].position = pointer;
            snap_path_ends();
        }
        break;
    case dragging_orb:
        if (drag_index < level.orbs.size()) {
            level.orbs[drag_index].position = pointer;
            snap_path_ends();
        }
        break;
    case dragging_rod:
        if (drag_index < level.rods.size()) {
            level.rods[drag_index].position = pointer;
            snap_path_ends();
        }
        break;
    case spinning_rod:
        if (drag_index < level.rods.size()) {
            Rod& rod = level.rods[drag_index];
            // Turns the grabbed end onto the ray from the centre to the pointer.
            const float a = std::atan2(pointer.y - rod.position.y, pointer.x - rod.position.x) - half_pi;
            if (drag_part == rod_part_gate_in) {
                rod.rotation = a;
                snap_path_ends();
            } else if (drag_part == rod_part_gate_out) {
                rod.rotation = a + pi;
                snap_path_ends();
            }
        }
        break;
    case dragging_path_point: {
        if (drag_index >= level.paths.size())
            break;
        std::vector<Vec2>& nodes = level.paths[drag_index].nodes;
        const size_t n = nodes.size();
        const uint32_t k = drag_part;
        if (k >= n)
            break;
        nodes[k] = pointer;
        if (k == 0) {
            // A start attaches to a crystal or a rod's gate-out end.
            detach_path(true, false, drag_index);
            if (hover_crystal < level.crystals.size()) {
                Crystal& crystal = level.crystals[hover_crystal];
                nodes[0] = crystal.position;
                crystal.outputs.push_back(drag_index);
            }
            if (hover_rod < level.rods.size() && hover_rod_part == rod_part_gate_out) {
                Rod& rod = level.rods[hover_rod];
                nodes[0] = rod.gate_out_point();
                rod.gate_out.push_back(drag_index);
            }
        }
        if (k + 1 == n) {
            // An end attaches to an orb, a rod's centre or a rod's gate-in end.
            detach_path(false, true, drag_index);
            if (hover_orb < level.orbs.size()) {
                Orb& orb = level.orbs[hover_orb];
                nodes[n - 1] = orb.position;
                orb.inputs.push_back(drag_index);
            }
            if (hover_rod < level.rods.size()) {
                Rod& rod = level.rods[hover_rod];
                if (hover_rod_part == rod_part_centre) {
                    nodes[n - 1] = rod.position;
                    rod.inputs.push_back(drag_index);
                } else if (hover_rod_part == rod_part_gate_in) {
                    nodes[n - 1] = rod.gate_in_point();
                    rod.gate_in.push_back(drag_index);
                }
            }
        }
        level.paths[drag_index].reset();
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// 2. Path wiring
//
// A path end counts as attached when exactly one list of its kind names it,
// repeats included; an end named twice or more is left where it is.

void EditMode::snap_path_ends()
{
    const size_t m = level.paths.size();
    std::vector<uint32_t> start_count(m, 0);
    std::vector<Vec2> start_point(m);
    std::vector<uint32_t> end_count(m, 0);
    std::vector<Vec2> end_point(m);

    for_each_wiring(level, [&](const std::vector<uint32_t>& list, PathEnd end, const Vec2& point) {
        if (end == PathEnd::start)
            collect_path_ends(list, point, start_count, start_point);
        else
            collect_path_ends(list, point, end_count, end_point);
    });

    for (size_t p = 0; p < m; ++p) {
        ASSERT(level.paths[p].nodes.size() >= 2);
        Path& path = level.paths[p];
        if (start_count[p] == 1) {
            path.nodes.front() = start_point[p];
            path.reset();
        }
        if (end_count[p] == 1) {
            path.nodes.back() = end_point[p];
            path.reset();
        }
    }
}

void EditMode::collect_path_ends(const std::vector<uint32_t>& source, const Vec2& point,
                                 std::vector<uint32_t>& dest, std::vector<Vec2>& pos_dest)
{
    for (size_t i = 0; i < source.size(); ++i) {
        ASSERT(source[i] < dest.size());
        dest[source[i]] += 1;
        ASSERT(source[i] < pos_dest.size());
        pos_dest[source[i]] = point;
    }
}

void EditMode::detach_path(bool starts, bool ends, unsigned path)
{
    for_each_wiring(level, [&](std::vector<uint32_t>& list, PathEnd end, const Vec2&) {
        if (end == PathEnd::start ? starts : ends) erase_all(list, path);
    });
}

void EditMode::remove_path_index(std::vector<uint32_t>& list, unsigned path)
{
    size_t i = 0;
    while (i < list.size()) {
        if (list[i] == path) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (list[i] > path)
            list[i] -= 1;
        ++i;
    }
}
