// SPDX-License-Identifier: GPL-3.0-or-later
// A long random session in the editor: seeded sequences of pointer motions,
// button presses and releases, every mapped key (with random modifiers and
// held arrows) and unmapped ones, in every mode and drag state, with a frame
// update after each event. Built with AddressSanitizer and UBSan. After
// every step the level must still be sound: every wiring index names a path,
// every path has two nodes or more, every value is finite.
#include "EditorSupport.h"

#include "graphics/Graphics.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>

namespace editor_test {
namespace {

// Events in one session; each seed below runs a full session of this length.
constexpr int events_per_seed = 40000;

// The order matters: index 4 is SDLK_BACKSPACE, which the session uses when it swaps a space press
// for a delete.
const SDLKey mapped_keys[] = {SDLK_ESCAPE, SDLK_PAGEUP, SDLK_PAGEDOWN, SDLK_SPACE, SDLK_BACKSPACE, SDLK_TAB,
                              SDLK_RETURN, SDLK_a,      SDLK_z,        SDLK_c,     SDLK_x,         SDLK_UP,
                              SDLK_DOWN,   SDLK_0,      SDLK_1,        SDLK_2,     SDLK_3,         SDLK_4,
                              SDLK_5,      SDLK_6,      SDLK_7,        SDLK_8,     SDLK_9};
constexpr size_t mapped_key_count = sizeof(mapped_keys) / sizeof(mapped_keys[0]);
// Keys sent as events that are not in the mapped list. The left and right arrows still reach the
// editor as held keys through held.
const SDLKey other_keys[] = {SDLK_q, SDLK_F1, SDLK_LEFT, SDLK_RIGHT, SDLK_DELETE, SDLK_KP0, SDLK_LSHIFT};
// KMOD_NONE appears twice, so two draws in eight carry no modifier.
const int modifier_sets[] = {KMOD_NONE, KMOD_NONE, KMOD_LSHIFT, KMOD_RSHIFT, KMOD_LCTRL, KMOD_RCTRL,
                             KMOD_LCTRL | KMOD_LSHIFT, KMOD_LALT};

// What one run went through, so the test can show that it reached every
// mode with every key.
struct Coverage {
    // The per-mode arrays have nine slots, indexed directly by mode 0 to 8.
    std::array<long, 9> events_in_mode{};
    // Counts per mode (the mode before the event) and per index into mapped_keys.
    std::array<std::array<long, mapped_key_count>, 9> keys_in_mode{};
    // Event counts keyed by kind name; the names are printed in map order.
    std::map<std::string, long> kinds;
    std::array<long, 9> drags_started{};
    long quits = 0;
    // Sum of the per-step rises in attached_count; steps where wiring shrinks add nothing.
    long attached_ends = 0;
    size_t most_paths = 0, most_crystals = 0;
};

bool finite(float v)
{
    return std::isfinite(v);
}
bool finite(const Vec2& v)
{
    return finite(v.x) && finite(v.y);
}
bool finite(const Vec3& v)
{
    return finite(v.x) && finite(v.y) && finite(v.z);
}

// The first thing found wrong with the editor's level, or "".
std::string violation(const EditMode& ed, bool thorough)
{
    const LevelMode& level = ed.level;
    const size_t paths = level.paths.size();
    std::ostringstream why;
    auto list_ok = [&](const std::vector<uint32_t>& list, const char* what, size_t owner) {
        for (uint32_t i : list)
            if (i >= paths) {
                why << what << " of element " << owner << " names path " << i << " of " << paths;
                return false;
            }
        return true;
    };

    // Mode must be one of the nine states before any mode-specific index is trusted.
    if (ed.mode < 0 || ed.mode > 8)
        return "mode " + std::to_string(ed.mode);
    if (!finite(ed.pointer))
        return "pointer";
    switch (ed.mode) {
    case EditMode::dragging_crystal:
        if (ed.drag_index >= level.crystals.size())
            return "dragged crystal gone";
        break;
    case EditMode::dragging_orb:
        if (ed.drag_index >= level.orbs.size())
            return "dragged orb gone";
        break;
    case EditMode::dragging_rod:
    case EditMode::spinning_rod:
        if (ed.drag_index >= level.rods.size())
            return "dragged rod gone";
        // While spinning, drag_part must be 1 or 2; any other value means no rod end is held.
        if (ed.mode == EditMode::spinning_rod && ed.drag_part != 1 && ed.drag_part != 2)
            return "spinning by no end";
        break;
    case EditMode::dragging_path_point:
        // The drag index is checked first, so paths[drag_index] is read only when it is in range.
        if (ed.drag_index >= paths || ed.drag_part >= level.paths[ed.drag_index].nodes.size())
            return "dragged path point gone";
        break;
    default:
        break;
    }

    for (size_t c = 0; c < level.crystals.size(); ++c) {
        const Crystal& x = level.crystals[c];
        if (!list_ok(x.outputs, "crystal outputs", c))
            return why.str();
        // Intensity is checked as !(in range), so a NaN fails too, because both comparisons are
        // false.
        if (!finite(x.color) || !finite(x.position) || !finite(x.response) || !finite(x.angle) ||
            !(x.intensity >= 0.0f && x.intensity <= 1.0f))
            return "crystal " + std::to_string(c) + " value";
        for (const Harmonic& h : x.harmonics)
            if (!finite(h.freq))
                return "crystal " + std::to_string(c) + " harmonic frequency";
        if (thorough) {
            for (float w : x.in_filter)
                if (!finite(w) || w < 0.0f)
                    return "crystal " + std::to_string(c) + " input filter";
            for (float w : x.out_filter)
                if (!finite(w) || w < 0.0f)
                    return "crystal " + std::to_string(c) + " output filter";
            // Three facet entries are required for each normal.
            if (x.facets.size() != 3 * x.normals.size())
                return "crystal " + std::to_string(c) + " model";
        }
    }
    for (size_t o = 0; o < level.orbs.size(); ++o) {
        const Orb& x = level.orbs[o];
        if (!list_ok(x.inputs, "orb inputs", o))
            return why.str();
        if (!finite(x.color) || !finite(x.position) || !finite(x.charge) || !finite(x.flow) ||
            !finite(x.angle) || !finite(x.target) || x.target < 0.0f)
            return "orb " + std::to_string(o) + " value";
    }
    for (size_t r = 0; r < level.rods.size(); ++r) {
        const Rod& x = level.rods[r];
        if (!list_ok(x.inputs, "rod inputs", r) || !list_ok(x.gate_in, "rod gate_in", r) ||
            !list_ok(x.gate_out, "rod gate_out", r))
            return why.str();
        if (!finite(x.color) || !finite(x.position) || !finite(x.rotation) || !finite(x.angle) ||
            !finite(x.trip) || x.trip < 0.0f || !(x.open >= 0.0f && x.open <= 1.0f))
            return "rod " + std::to_string(r) + " value";
    }
    for (size_t p = 0; p < paths; ++p) {
        const Path& x = level.paths[p];
        if (x.nodes.size() < 2)
            return "path " + std::to_string(p) + " has " + std::to_string(x.nodes.size()) + " nodes";
        // Each path needs at least two samples, with the velocity and position arrays the same
        // length as values.
        if (x.values.size() < 2 || x.velocities.size() != x.values.size() || x.positions.size() != x.values.size())
            return "path " + std::to_string(p) + " samples";
        if (!finite(x.length) || !finite(x.phase) || !finite(x.carry))
            return "path " + std::to_string(p) + " value";
        for (const Vec2& n : x.nodes)
            if (!finite(n))
                return "path " + std::to_string(p) + " node";
        for (size_t i = 0; i < x.values.size(); ++i)
            if (!finite(x.values[i]) || !finite(x.velocities[i]) || !finite(x.positions[i]))
                return "path " + std::to_string(p) + " sample " + std::to_string(i);
    }
    if (thorough)
        for (float v : LevelMode::output_spectrum)
            if (!finite(v))
                return "output spectrum";
    // An empty string means no fault was found; callers compare the result against "".
    return "";
}

// Somewhere worth pointing at: near an element, a rod end, a path node or
// the middle of a path segment, so that hovers, drags and attachments happen.
Vec2 interesting_point(const LevelMode& level, std::mt19937& rng)
{
    // Candidates are each element's position, both gate points of each rod, and each path node
    // plus the midpoint of each segment.
    std::vector<Vec2> points;
    for (const Crystal& c : level.crystals)
        points.push_back(c.position);
    for (const Orb& o : level.orbs)
        points.push_back(o.position);
    for (const Rod& r : level.rods) {
        points.push_back(r.position);
        points.push_back(r.gate_in_point());
        points.push_back(r.gate_out_point());
    }
    for (const Path& p : level.paths)
        for (size_t i = 0; i < p.nodes.size(); ++i) {
            points.push_back(p.nodes[i]);
            if (i + 1 < p.nodes.size())
                points.push_back((p.nodes[i] + p.nodes[i + 1]) * 0.5f);
        }
    // An empty level has no candidates, so the origin is used instead.
    if (points.empty())
        return {0, 0};
    // Each axis is moved by up to 1.5 units, so the pointer lands near a target rather than
    // exactly on it.
    std::uniform_real_distribution<float> jitter(-1.5f, 1.5f);
    return points[rng() % points.size()] + Vec2(jitter(rng), jitter(rng));
}

// The window pixel showing a level point, kept inside the window.
SDL_Event motion_towards(const LevelMode& level, Vec2 at)
{
    const float A = Graphics::aspect();
    const float W = static_cast<float>(Graphics::screen_width);
    const float H = static_cast<float>(Graphics::screen_height);
    // Maps a level point to a pixel through the camera: x runs from -A to A camera units across
    // the width, scaled by camera.z. For example, a point at the camera's x and y maps to (W/2,
    // H/2).
    float mx = ((at.x - level.camera.x) / level.camera.z + A) * W / (2.0f * A);
    // The sign is flipped because window y grows downward while level y grows upward.
    float my = (1.0f - (at.y - level.camera.y) / level.camera.z) * H / 2.0f;
    // The pixel is rounded and clamped to [0, W] and [0, H], so off-screen targets pin to the
    // window edge.
    mx = std::min(std::max(std::round(mx), 0.0f), W);
    my = std::min(std::max(std::round(my), 0.0f), H);
    return motion(static_cast<int>(mx), static_cast<int>(my));
}

// Total wiring entries across all elements; comparing it before and after a step shows whether
// attachments happened.
size_t attached_count(const LevelMode& level)
{
    size_t n = 0;
    for (const Crystal& c : level.crystals)
        n += c.outputs.size();
    for (const Orb& o : level.orbs)
        n += o.inputs.size();
    for (const Rod& r : level.rods)
        n += r.inputs.size() + r.gate_in.size() + r.gate_out.size();
    return n;
}

class EditRandomSession : public EditorTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(EditRandomSession, KeepsTheLevelSound)
{
    const unsigned seed = GetParam();
    std::mt19937 rng(seed);
    // std::rand gets the same seed, so a run is repeatable from its seed alone.
    std::srand(seed);  // element models and colours
    std::uniform_real_distribution<float> frame(0.010f, 0.066f);
    Coverage cov;
    // The editor is pushed as a layer so a quit request has a flag to set; the layer is removed
    // again once the loop ends.
    layers.push_back(Layer{&ed, false});

    for (int step = 0; step < events_per_seed; ++step) {
        const int32_t mode_before = ed.mode;
        // Events are counted under the mode the event arrived in, not the mode it led to.
        ++cov.events_in_mode[static_cast<size_t>(mode_before)];
        const size_t attached_before = attached_count(ed.level);

        // One step in twenty changes the held set; case 0 lets go of every arrow.
        if (rng() % 20 == 0) {
            // Hold or let go of the arrows that change values continuously.
            held.clear();
            switch (rng() % 4) {
            case 1: held = {SDLK_LEFT}; break;
            case 2: held = {SDLK_RIGHT}; break;
            case 3: held = {SDLK_LEFT, SDLK_RIGHT}; break;
            default: break;
            }
        }

        // The roll splits as 40% motion, 8% press, 8% release, 40% mapped key and 4% other key.
        const unsigned roll = rng() % 100;
        if (roll < 40) {
            // Seven motions in ten aim near something; the rest pick any pixel in 0..800 by
            // 0..600.
            const bool aimed = rng() % 10 < 7;
            SDL_Event e = aimed ? motion_towards(ed.level, interesting_point(ed.level, rng))
                                : motion(static_cast<int>(rng() % 801), static_cast<int>(rng() % 601));
            ed.handle_event(e);
            ++cov.kinds["motion"];
        } else if (roll < 48) {
            ed.handle_event(button(true, 1 + static_cast<int>(rng() % 5)));
            // A drag counts as started only when an editing mode (0 to 3) moves into a drag state
            // (4 to 8) on this press.
            if (mode_before < 4 && ed.mode >= 4)
                ++cov.drags_started[static_cast<size_t>(ed.mode)];
            ++cov.kinds["press"];
        } else if (roll < 56) {
            ed.handle_event(button(false, 1 + static_cast<int>(rng() % 5)));
            ++cov.kinds["release"];
        } else if (roll < 96) {
            size_t k = rng() % mapped_key_count;
            SDLKey sym = mapped_keys[k];
            // Keep the level at a size a player would build.
            if (sym == SDLK_SPACE && (ed.level.crystals.size() > 10 || ed.level.orbs.size() > 12 ||
                                      ed.level.rods.size() > 12 || ed.level.paths.size() > 20)) {
                sym = SDLK_BACKSPACE;
                k = 4;
            }
            // A modifier set is applied before the key event, so the editor reads it while
            // handling that key.
            SDL_SetModState(static_cast<SDLMod>(modifier_sets[rng() % (sizeof(modifier_sets) / sizeof(int))]));
            // The second argument to key is true for nine keys in ten.
            ed.handle_event(key(sym, rng() % 10 != 0));
            ++cov.keys_in_mode[static_cast<size_t>(mode_before)][k];
            ++cov.kinds["mapped key"];
        } else {
            ed.handle_event(key(other_keys[rng() % (sizeof(other_keys) / sizeof(other_keys[0]))]));
            ++cov.kinds["other key"];
        }

        // Checked before the frame too, so a dangling index is reported
        // here rather than by the level's own assertion.
        const std::string after_event = violation(ed, false);
        ASSERT_EQ(after_event, "") << "seed " << seed << ", event " << step << ", mode " << ed.mode;

        // The quit flag is counted and then cleared, so the session carries on and each later quit
        // is counted once.
        if (layers.back().quit) {
            ++cov.quits;
            layers.back().quit = false;
        }
        // The frame runs only after the post-event check has passed.
        ed.update(frame(rng));

        // Every 97th step, starting with step 0, runs the fuller check and reads the overlay.
        const bool thorough = step % 97 == 0;
        const std::string wrong = violation(ed, thorough);
        ASSERT_EQ(wrong, "") << "seed " << seed << ", event " << step << ", mode " << ed.mode;
        if (thorough) {
            // The overlay's text reads the same indices.
            ASSERT_FALSE(ed.status_line().empty());
            (void)ed.info_lines();
        }
        const size_t attached_after = attached_count(ed.level);
        // Only rises are counted, so steps that drop wiring do not subtract from the total.
        if (attached_after > attached_before)
            cov.attached_ends += static_cast<long>(attached_after - attached_before);
        cov.most_paths = std::max(cov.most_paths, ed.level.paths.size());
        cov.most_crystals = std::max(cov.most_crystals, ed.level.crystals.size());
    }
    layers.clear();

    std::cout << "seed " << seed << ": " << events_per_seed << " events";
    for (const auto& kind : cov.kinds)
        std::cout << ", " << kind.second << " " << kind.first;
    std::cout << "\n  events per mode:";
    for (size_t m = 0; m < 9; ++m)
        std::cout << " " << m << ":" << cov.events_in_mode[m];
    std::cout << "\n  drags started:";
    for (size_t m = 4; m < 9; ++m)
        std::cout << " " << m << ":" << cov.drags_started[m];
    std::cout << "\n  quits " << cov.quits << ", wiring entries added " << cov.attached_ends << ", most paths "
              << cov.most_paths << ", most crystals " << cov.most_crystals << std::endl;

    // Every mode saw every mapped key, and every drag state happened.
    for (size_t m = 0; m < 9; ++m) {
        for (size_t k = 0; k < mapped_key_count; ++k) {
            EXPECT_GT(cov.keys_in_mode[m][k], 0) << "mode " << m << " never got key " << mapped_keys[k];
        }
    }
    for (size_t m = 4; m < 9; ++m)
        EXPECT_GT(cov.drags_started[m], 0) << "drag state " << m << " never started";
    // The session must also have quit at least once and added at least one wiring entry.
    EXPECT_GT(cov.quits, 0);
    EXPECT_GT(cov.attached_ends, 0);
}

// Three seeds, each reported as its own test named seed_1, seed_2 and seed_3.
INSTANTIATE_TEST_SUITE_P(Seeds, EditRandomSession, ::testing::Values(1u, 2u, 3u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return "seed_" + std::to_string(info.param);
                         });

} // namespace
} // namespace editor_test
