// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's state and keys. Sections, in order:
//   1. Construction and the frame (update with held keys)
//   2. Pointer and hover search
//   3. Mouse and key events
//   4. Adding, deleting, re-initialising
//   5. Notes, rounding and colours
//   6. Editing steps: undo and redo
// Dragging and path wiring live in EditWiring.cpp, saving in EditSave.cpp,
// the overlay (draw and its text) in EditOverlay.cpp.
#include "editor/EditMode.h"

#include "base/Assert.h"
#include "base/Random.h"
#include "graphics/Graphics.h"
#include "level/LevelFile.h"
#include "settings/Settings.h"

#include <SDL/SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace {

constexpr float half_pi = 1.5707964f;

bool sdl_key_held(SDLKey key)
{
    int count = 0;
    const Uint8* state = SDL_GetKeyState(&count);
    return state && static_cast<int>(key) < count && state[key] != 0;
}

// Orb targets and rod trip values step by halves and never go below 0.
float step_half(float value, float direction)
{
    float stepped = EditMode::round_half_away(2.0f * value + direction) * 0.5f;
    return stepped < 0.0f ? 0.0f : stepped;
}

} // namespace

// ---------------------------------------------------------------------------
// 1. Construction and the frame

EditMode::EditMode() : key_held(sdl_key_held)
{
    pointer = Vec2(0.0f, 0.0f);
    selected_harmonic = 0;
    update_hover();
    mode = mode_crystal;
    start_history();
}

EditMode::EditMode(const Level& start, std::string file) : key_held(sdl_key_held), level_file(std::move(file))
{
    struct stat status {};
    level_file_is_new = !level_file.empty() && ::stat(level_file.c_str(), &status) != 0 && errno == ENOENT;
    use_level(level, start);
    heading.version = start.version;
    heading.title = start.title;
    heading.hint = start.hint;
    heading.solution = start.solution;
    pointer = Vec2(0.0f, 0.0f);
    selected_harmonic = 0;
    update_hover();
    mode = mode_crystal;
    start_history();
}

EditMode::~EditMode() = default;

// On the heap: an editor carries a whole level.
void EditMode::run(std::shared_ptr<const Level>& level, std::string& file)
{
    std::unique_ptr<EditMode> mode = level ? std::make_unique<EditMode>(*level, file) : std::make_unique<EditMode>();
    mode->on_saved = [&level, &file](const Level& saved, const std::string& saved_file) {
        level = std::make_shared<const Level>(saved);
        file = saved_file;
    };
    run_screen(*mode);
}

void EditMode::update(float elapsed_seconds)
{
    // The level keeps listening, ringing and carrying energy while edited.
    level.update(elapsed_seconds);

    float d = 0.0f;
    if (key_held(SDLK_LEFT))
        d -= 1.0f * elapsed_seconds;
    if (key_held(SDLK_RIGHT))
        d += 1.0f * elapsed_seconds;

    bool changing = false;
    if (mode == mode_orbs && hover_orb < level.orbs.size()) {
        Orb& orb = level.orbs[hover_orb];
        orb.target += d;
        if (orb.target < 0.0f)
            orb.target = 0.0f;
        changing = d != 0.0f;
    }
    if (mode == mode_rods && hover_rod < level.rods.size()) {
        Rod& rod = level.rods[hover_rod];
        rod.trip += d;
        if (rod.trip < 0.0f)
            rod.trip = 0.0f;
        changing = d != 0.0f;
    }
    // A whole hold of Left or Right is one editing step.
    if (changing) {
        holding_value = true;
    } else if (holding_value) {
        holding_value = false;
        record_step();
    }

    if (notice_seconds > 0.0f) {
        notice_seconds -= elapsed_seconds;
        if (notice_seconds <= 0.0f) {
            notice_seconds = 0.0f;
            notice.clear();
        }
    }
}

// ---------------------------------------------------------------------------
// 2. Pointer and hover search
//
// Every search starts at the tolerance and takes a candidate only when it is
// strictly nearer than the best so far, so on a tie the earlier one wins.

void EditMode::update_hover()
{
    const float tolerance = 0.1f * level.camera.z;
    float best;

    hover_crystal = none;
    best = tolerance;
    for (size_t i = 0; i < level.crystals.size(); ++i) {
        float d = length(level.crystals[i].position - pointer);
        if (d < best) {
            best = d;
            hover_crystal = static_cast<uint32_t>(i);
        }
    }
    if (hover_crystal < level.crystals.size() &&
        selected_harmonic >= level.crystals[hover_crystal].harmonics.size())
        selected_harmonic = 0;

    hover_orb = none;
    best = tolerance;
    for (size_t i = 0; i < level.orbs.size(); ++i) {
        float d = length(level.orbs[i].position - pointer);
        if (d < best) {
            best = d;
            hover_orb = static_cast<uint32_t>(i);
        }
    }

    hover_rod = none;
    hover_rod_part = rod_part_none;
    best = tolerance;
    for (size_t i = 0; i < level.rods.size(); ++i) {
        const Rod& rod = level.rods[i];
        // Centre first, so it wins a tie with either end; gate-in beats gate-out.
        const Vec2 points[3] = {rod.position, rod.gate_in_point(), rod.gate_out_point()};
        const uint32_t parts[3] = {rod_part_centre, rod_part_gate_in, rod_part_gate_out};
        for (int c = 0; c < 3; ++c) {
            float d = length(points[c] - pointer);
            if (d < best) {
                best = d;
                hover_rod = static_cast<uint32_t>(i);
                hover_rod_part = parts[c];
            }
        }
    }

    hover_path = none;
    hover_node = none;
    hover_segment = none;
    best = tolerance;
    for (size_t p = 0; p < level.paths.size(); ++p) {
        const std::vector<Vec2>& nodes = level.paths[p].nodes;
        for (size_t s = 0; s + 1 < nodes.size(); ++s) {
            const Vec2 a = nodes[s];
            const Vec2 b = nodes[s + 1];
            const Vec2 dir = normalize(b - a);
            const float seg = length(b - a);
            float t = dot(dir, pointer - a);
            if (t < 0.0f)
                t = 0.0f;
            if (seg < t)
                t = seg;
            const Vec2 c = a + dir * t;
            float d = length(c - pointer);
            if (d < best) {
                best = d;
                hover_path = static_cast<uint32_t>(p);
                hover_segment = static_cast<uint32_t>(s);
                // The nearer end of the segment; at the exact middle the later one.
                hover_node = static_cast<uint32_t>(seg * 0.5f > t ? s : s + 1);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// 3. Mouse and key events

void EditMode::handle_event(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_MOUSEMOTION: {
        const float A = Graphics::aspect();
        const float W = static_cast<float>(Graphics::screen_width);
        const float H = static_cast<float>(Graphics::screen_height);
        const float mx = static_cast<float>(event.motion.x);
        const float my = static_cast<float>(event.motion.y);
        pointer.x = ((A * mx * 2.0f) / W - A) * level.camera.z + level.camera.x;
        pointer.y = (1.0f - 2.0f * my / H) * level.camera.z + level.camera.y;
        update_hover();
        apply_drag();
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
        // Acts on what the last motion found under the pointer.
        if (mode == mode_crystal && hover_crystal < level.crystals.size()) {
            mode = dragging_crystal;
            drag_index = hover_crystal;
        } else if (mode == mode_orbs && hover_orb < level.orbs.size()) {
            mode = dragging_orb;
            drag_index = hover_orb;
        } else if (mode == mode_rods && hover_rod < level.rods.size()) {
            if (hover_rod_part == rod_part_gate_in || hover_rod_part == rod_part_gate_out) {
                mode = spinning_rod;
                drag_part = hover_rod_part;
            } else {
                mode = dragging_rod;
            }
            drag_index = hover_rod;
        } else if (mode == mode_paths && hover_path < level.paths.size() &&
                   hover_node < level.paths[hover_path].nodes.size()) {
            mode = dragging_path_point;
            drag_index = hover_path;
            drag_part = hover_node;
        }
        break;
    case SDL_MOUSEBUTTONUP:
        switch (mode) {
        case dragging_crystal: mode = mode_crystal; break;
        case dragging_orb: mode = mode_orbs; break;
        case dragging_rod:
        case spinning_rod: mode = mode_rods; break;
        case dragging_path_point: mode = mode_paths; break;
        default: break;
        }
        // A whole drag is one editing step.
        record_step();
        break;
    case SDL_KEYDOWN:
        // The modifiers as they were when the key went down: by the time a
        // busy frame gets to the event, Ctrl may be up again.
        key_mods = event.key.keysym.mod;
        handle_key(event.key.keysym.sym);
        record_step();
        break;
    default:
        break;
    }
}

// General keys work in the four editing modes; the mode's own keys follow
// in the mode left by them. During a drag every key is ignored.
void EditMode::handle_key(SDLKey key)
{
    if (mode >= mode_crystal && mode <= mode_paths) {
        switch (key) {
        case SDLK_ESCAPE:
            if (may_leave())
                quit_screen(*this);
            return;
        case SDLK_PAGEUP:
            mode = (mode + 1) % 4;
            break;
        case SDLK_PAGEDOWN:
            mode = (mode + 3) % 4;
            break;
        case SDLK_SPACE:
            add_element();
            update_hover();
            break;
        case SDLK_BACKSPACE:
            delete_element();
            update_hover();
            break;
        case SDLK_TAB:
            reinit_level();
            update_hover();
            break;
        case SDLK_g:
            Settings::toggle_note_guide();
            break;
        case SDLK_s:
            if (key_mods & KMOD_CTRL)
                save_level();
            break;
        case SDLK_u:
            undo();
            break;
        case SDLK_r:
            redo();
            break;
        default:
            break;
        }
    }

    switch (mode) {
    case mode_crystal: crystal_key(key); break;
    case mode_orbs:
    case mode_rods: orb_or_rod_key(key); break;
    case mode_paths: path_key(key); break;
    default: break;
    }
}

void EditMode::crystal_key(SDLKey key)
{
    if (hover_crystal >= level.crystals.size())
        return;
    Crystal& crystal = level.crystals[hover_crystal];
    std::vector<Harmonic>& harmonics = crystal.harmonics;
    const uint32_t n = static_cast<uint32_t>(harmonics.size());
    uint32_t& s = selected_harmonic;

    // An edited crystal rings at once so the player hears the new tuning.
    auto rebuild = [&crystal]() {
        crystal.init();
        crystal.intensity = 1.0f;
    };

    switch (key) {
    case SDLK_RETURN:
        crystal.intensity = 1.0f;
        return;
    case SDLK_a:
        s = s + 1;
        if (s >= n)
            s = 0;
        return;
    case SDLK_z:
        s = s - 1;  // from 0 this wraps round to the last harmonic
        if (s >= n)
            s = n - 1;
        return;
    case SDLK_c:
        s = n;
        harmonics.push_back(Harmonic{220.0f, 1});
        rebuild();
        return;
    default:
        break;
    }

    if (s >= n)
        return;
    Harmonic& h = harmonics[s];

    if (key == SDLK_x) {
        harmonics.erase(harmonics.begin() + s);
        rebuild();
    } else if (key == SDLK_UP || key == SDLK_DOWN) {
        float note = frequency_to_note(h.freq);
        note = round_half_away(note) + (key == SDLK_UP ? 1.0f : -1.0f);
        h.freq = note_to_frequency(note);
        rebuild();
    } else if (key >= SDLK_0 && key <= SDLK_9) {
        unsigned k = static_cast<unsigned>(key - SDLK_0);
        if (k == 0)
            k = 10;
        const SDLMod mods = SDL_GetModState();
        if (mods & 3)
            k += 10;
        if (mods & 0xC0)
            k += 20;
        if (k >= 1 && k <= 32) {
            h.multiples ^= 1u << (k - 1);
            rebuild();
        }
    }
}

void EditMode::orb_or_rod_key(SDLKey key)
{
    const float direction = key == SDLK_UP ? 1.0f : key == SDLK_DOWN ? -1.0f : 0.0f;
    if (mode == mode_orbs) {
        if (hover_orb >= level.orbs.size() || direction == 0.0f)
            return;
        Orb& orb = level.orbs[hover_orb];
        orb.target = step_half(orb.target, direction);
        return;
    }
    if (hover_rod >= level.rods.size())
        return;
    Rod& rod = level.rods[hover_rod];
    if (key == SDLK_RETURN)
        rod.negative = !rod.negative;  // open drifts to the new resting value on its own
    else if (direction != 0.0f)
        rod.trip = step_half(rod.trip, direction);
}

void EditMode::path_key(SDLKey key)
{
    if (hover_path >= level.paths.size())
        return;
    const uint32_t p = hover_path;
    Path& path = level.paths[p];
    std::vector<Vec2>& nodes = path.nodes;
    const size_t n = nodes.size();

    if (key == SDLK_RETURN) {
        if (hover_segment < n && hover_segment + 1 < n) {
            nodes.insert(nodes.begin() + (hover_segment + 1), pointer);
            path.reset();
            update_hover();
        }
    } else if (key == SDLK_x) {
        // A path keeps at least two nodes.
        if (hover_node < n && n > 2) {
            const uint32_t node = hover_node;
            nodes.erase(nodes.begin() + node);
            path.reset();
            // The new end node lies elsewhere, so that end is no longer attached.
            if (node == 0)
                detach_path(true, false, p);
            if (node == nodes.size())
                detach_path(false, true, p);
            update_hover();
        }
    }
}

// ---------------------------------------------------------------------------
// 4. Adding, deleting, re-initialising

void EditMode::add_element()
{
    ASSERT(mode < 4);
    const Vec3 color = random_color();
    switch (mode) {
    case mode_crystal: {
        level.crystals.emplace_back();
        Crystal& crystal = level.crystals.back();
        crystal.harmonics.push_back(Harmonic{440.0f, 1023});  // multiples 1 to 10
        crystal.color = color;
        crystal.position = pointer;
        crystal.init();  // silent until tuned, tapped or excited
        break;
    }
    case mode_orbs: {
        level.orbs.emplace_back();
        Orb& orb = level.orbs.back();
        orb.color = color;
        orb.position = pointer;
        orb.target = 1.0f;
        orb.init();
        break;
    }
    case mode_rods: {
        level.rods.emplace_back();
        Rod& rod = level.rods.back();
        rod.color = color;
        rod.position = pointer;
        rod.rotation = half_pi;
        rod.trip = 0.5f;
        rod.negative = false;
        rod.init();
        break;
    }
    case mode_paths: {
        level.paths.emplace_back();
        Path& path = level.paths.back();
        const float half = 0.1f * level.camera.z;
        path.nodes = {pointer + Vec2(-half, 0.0f), pointer + Vec2(half, 0.0f)};
        path.reset();
        break;
    }
    default:
        break;
    }
}

void EditMode::delete_element()
{
    ASSERT(mode < 4);
    switch (mode) {
    case mode_crystal:
        if (hover_crystal < level.crystals.size())
            level.crystals.erase(level.crystals.begin() + hover_crystal);
        break;
    case mode_orbs:
        if (hover_orb < level.orbs.size())
            level.orbs.erase(level.orbs.begin() + hover_orb);
        break;
    case mode_rods:
        if (hover_rod < level.rods.size())
            level.rods.erase(level.rods.begin() + hover_rod);
        break;
    case mode_paths: {
        if (hover_path >= level.paths.size())
            break;
        const uint32_t p = hover_path;
        // Renumber first so every list still names the same paths afterwards.
        for_each_wiring(level, [p](std::vector<uint32_t>& list, PathEnd, const Vec2&) { remove_path_index(list, p); });
        level.paths.erase(level.paths.begin() + p);
        break;
    }
    default:
        break;
    }
}

void EditMode::reinit_level()
{
    for (Crystal& crystal : level.crystals)
        crystal.init();
    for (Orb& orb : level.orbs)
        orb.init();
    for (Rod& rod : level.rods)
        rod.init();
    for (Path& path : level.paths)
        path.reset();
}

// ---------------------------------------------------------------------------
// 5. Notes, rounding and colours

float EditMode::frequency_to_note(float hz)
{
    const float log_ratio = std::log(hz / 440.0f);
    const float log_two = std::log(2.0f);
    return 12.0f * (log_ratio / log_two) + 69.0f;
}

float EditMode::note_to_frequency(float note)
{
    return std::pow(2.0f, (note - 69.0f) / 12.0f) * 440.0f;
}

float EditMode::round_half_away(float x)
{
    // trunc rather than a cast to int: no overflow for notes far out of
    // range. Adding 0 turns trunc's -0 (from -0.4, say) into the 0 an
    // integer would give, so a stepped-down target shows as "0", not "-0".
    return (x > 0.0f ? std::trunc(x + 0.5f) : std::trunc(x - 0.5f)) + 0.0f;
}

Vec3 EditMode::random_color()
{
    const float b = static_cast<float>(next_random()) / 32767.0f;
    const float g = static_cast<float>(next_random()) / 32767.0f;
    const float r = static_cast<float>(next_random()) / 32767.0f;
    return normalize(Vec3(r, g, b));
}

// ---------------------------------------------------------------------------
// 6. Editing steps: undo and redo
//
// Every editing step leaves the level's text (the level file's own
// serializer) as a snapshot in the history; undo and redo go back to one of
// them, keeping the elements that it does not change as they are, energy
// and all.

void EditMode::show_notice(const std::string& text)
{
    notice = text;
    notice_seconds = 4.0f;
}

void EditMode::remember_step(Level step, std::string text)
{
    step_level = std::move(step);
    step_level_text = std::move(text);
}

void EditMode::start_history()
{
    Level start = level_of(level);
    std::string text = LevelFile::to_json(start);
    saved_text = text;
    history.start(text);
    remember_step(std::move(start), std::move(text));
}

void EditMode::record_step()
{
    if (mode < mode_crystal || mode > mode_paths || holding_value) return;
    // Most keys and releases change nothing: the fields say so at a small
    // part of the cost of the text.
    if (history.current == step_level_text && holds(level, step_level)) return;
    Level now = level_of(level);
    std::string step = LevelFile::to_json(now);
    if (step != history.current) history.push(step);
    remember_step(std::move(now), std::move(step));
}

void EditMode::go_to_current_step()
{
    Level to = LevelFile::from_snapshot(history.current);
    update_level(level, to);
    remember_step(std::move(to), history.current);
    update_hover();
}

void EditMode::undo()
{
    walk_history(true);
}

void EditMode::redo()
{
    walk_history(false);
}

void EditMode::walk_history(bool back)
{
    const std::string verb = back ? "undo" : "redo";
    if (!(back ? history.undo() : history.redo())) {
        show_notice("nothing to " + verb);
        return;
    }
    go_to_current_step();
    const std::size_t more = (back ? history.undo_steps : history.redo_steps).size();
    show_notice((back ? "undone, " : "redone, ") + std::to_string(more) + " more to " + verb);
}
