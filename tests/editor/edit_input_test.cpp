// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's input: pointer mapping, the hover search with its ties and
// strict tolerance, the mouse state machine, the general keys, each mode's
// keys (modifiers through SDL's modifier state, held keys through the
// editor's key reader) and the element operations behind them.
#include "EditorSupport.h"

#include "graphics/Graphics.h"
#include "level/FacetedMesh.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace editor_test {
namespace {

using List = std::vector<uint32_t>;

TEST_F(EditorTest, StartsOnTheDemoLevelInCrystalModeWithCrystalZeroUnderThePointer)
{
    EXPECT_EQ(ed.level.crystals.size(), 3u);
    EXPECT_EQ(ed.level.paths.size(), 4u);
    EXPECT_EQ(ed.mode, EditMode::mode_crystal);
    EXPECT_EQ(ed.pointer, Vec2(0.0f, 0.0f));
    EXPECT_EQ(ed.hover_crystal, 0u);  // crystal 0 sits at the origin
    EXPECT_EQ(ed.hover_path, 0u);     // and so does path 0's start
    EXPECT_EQ(ed.hover_node, 0u);
    EXPECT_EQ(ed.selected_harmonic, 0u);
}

TEST_F(EditorTest, MouseMotionMapsPixelsToLevelUnits)
{
    struct Case {
        int x, y;
        Vec3 camera;
        Vec2 expected;
    };
    const float A = Graphics::aspect();
    const Case cases[] = {
        {400, 300, {0, 0, 10}, {0, 0}},
        {0, 0, {0, 0, 10}, {-10 * A, 10}},
        {800, 600, {0, 0, 10}, {10 * A, -10}},
        {600, 150, {0, 0, 10}, {5 * A, 5}},
        {400, 300, {2, -1, 5}, {2, -1}},
        {0, 600, {2, -1, 5}, {2 - 5 * A, -6}},
    };
    for (const Case& c : cases) {
        ed.level.camera = c.camera;
        ed.handle_event(motion(c.x, c.y));
        EXPECT_NEAR(ed.pointer.x, c.expected.x, 1e-4) << c.x << "," << c.y;
        EXPECT_NEAR(ed.pointer.y, c.expected.y, 1e-4) << c.x << "," << c.y;
    }
}

// Distances are compared strictly against the tolerance 0.1 * camera.z and
// against the best so far, so the earlier of two equals wins.
TEST_F(EditorTest, HoverTakesOnlyStrictlyNearerCandidates)
{
    struct Case {
        const char* name;
        bool orbs;
        std::vector<Vec2> at;
        Vec2 pointer;
        float camera_z;
        uint32_t expected;
    };
    const Case cases[] = {
        {"crystal exactly at the tolerance", false, {{1, 0}}, {0, 0}, 10, EditMode::none},
        {"crystal just inside", false, {{0.999f, 0}}, {0, 0}, 10, 0},
        {"tolerance scales with the camera", false, {{1.5f, 0}}, {0, 0}, 20, 0},
        {"equal distances: the earlier", false, {{-0.5f, 0}, {0.5f, 0}}, {0, 0}, 10, 0},
        {"the nearer, even when later", false, {{0.6f, 0}, {0, 0.5f}}, {0, 0}, 10, 1},
        {"orb exactly at the tolerance", true, {{0, -1}}, {0, 0}, 10, EditMode::none},
        {"orbs at equal distances", true, {{3, 3.5f}, {3, 2.5f}}, {3, 3}, 10, 0},
    };
    for (const Case& c : cases) {
        clear_level();
        ed.level.camera.z = c.camera_z;
        for (Vec2 p : c.at)
            (void)(c.orbs ? add_orb(p) : add_crystal(p));
        move_to(c.pointer);
        EXPECT_EQ(c.orbs ? ed.hover_orb : ed.hover_crystal, c.expected) << c.name;
    }
}

// Of a rod's three points the centre is tried first, then the gate-in end,
// then the gate-out end; a tie keeps the earlier.
TEST_F(EditorTest, HoverRodPartTiesFavourTheCentre)
{
    struct Case {
        Vec2 pointer;
        uint32_t rod, part;
    };
    clear_level();
    add_rod({0, 0}, 0.0f);   // gate-in end (0, 0.9), gate-out end (0, -0.9)
    add_rod({0, 4}, 0.0f);
    const Case cases[] = {
        {{0, 0.45f}, 0, EditMode::rod_part_centre},   // centre and gate-in tie
        {{0, -0.45f}, 0, EditMode::rod_part_centre},  // centre and gate-out tie
        {{0, 0.5f}, 0, EditMode::rod_part_gate_in},
        {{0.3f, -1.5f}, 0, EditMode::rod_part_gate_out},
        {{0, 2}, 0, EditMode::rod_part_none},         // 1.1 from both rods' ends
        {{0, 2.45f}, 1, EditMode::rod_part_gate_out}, // the second rod's gate-out end
        {{5, 5}, EditMode::none, EditMode::rod_part_none},
    };
    for (const Case& c : cases) {
        move_to(c.pointer);
        EXPECT_EQ(ed.hover_rod, c.part == EditMode::rod_part_none ? EditMode::none : c.rod)
            << c.pointer.x << "," << c.pointer.y;
        EXPECT_EQ(ed.hover_rod_part, c.part) << c.pointer.x << "," << c.pointer.y;
    }
}

TEST_F(EditorTest, HoverPathPicksTheNearerNodeOfTheNearestSegment)
{
    struct Case {
        Vec2 pointer;
        uint32_t path, segment, node;
    };
    clear_level();
    add_path({{-2, 0}, {2, 0}, {2, 4}});
    add_path({{6, 1}, {6, 1}, {9, 1}});  // a zero-length first segment
    const Case cases[] = {
        {{0, 0.5f}, 0, 0, 1},         // exact middle: the later node
        {{-0.01f, 0.5f}, 0, 0, 0},
        {{2.5f, 3.5f}, 0, 1, 2},
        {{-2.5f, 0}, 0, 0, 0},        // beyond the start, clamped to it
        {{6, 1.2f}, 1, 0, 1},         // the zero-length segment counts as a point
        {{8.5f, 0.9f}, 1, 1, 2},
        {{0, 3}, EditMode::none, EditMode::none, EditMode::none},
    };
    for (const Case& c : cases) {
        move_to(c.pointer);
        EXPECT_EQ(ed.hover_path, c.path) << c.pointer.x << "," << c.pointer.y;
        EXPECT_EQ(ed.hover_segment, c.segment) << c.pointer.x << "," << c.pointer.y;
        EXPECT_EQ(ed.hover_node, c.node) << c.pointer.x << "," << c.pointer.y;
    }
}

// A press starts a drag only on an element of the mode's own kind; the
// release returns each drag state to its mode.
TEST_F(EditorTest, PressStartsTheModesDragAndReleaseEndsIt)
{
    struct Case {
        int32_t mode;
        Vec2 at;           // demo level
        int32_t dragging;  // the mode after the press
        uint32_t index, part;
    };
    const Rod& rod = ed.level.rods[0];
    const Case cases[] = {
        {EditMode::mode_crystal, {-5, 3.5f}, EditMode::dragging_crystal, 1, EditMode::none},
        {EditMode::mode_crystal, {10, 0}, EditMode::mode_crystal, EditMode::none, EditMode::none},  // an orb
        {EditMode::mode_orbs, {-10, 0}, EditMode::dragging_orb, 1, EditMode::none},
        {EditMode::mode_orbs, {5, 3.5f}, EditMode::mode_orbs, EditMode::none, EditMode::none},
        {EditMode::mode_rods, rod.position, EditMode::dragging_rod, 0, EditMode::none},
        {EditMode::mode_rods, rod.gate_in_point(), EditMode::spinning_rod, 0, 1},
        {EditMode::mode_rods, rod.gate_out_point(), EditMode::spinning_rod, 0, 2},
        {EditMode::mode_rods, {0, 0}, EditMode::mode_rods, EditMode::none, EditMode::none},
        {EditMode::mode_paths, {4, -3}, EditMode::dragging_path_point, 0, 2},
        {EditMode::mode_paths, {0, 9}, EditMode::mode_paths, EditMode::none, EditMode::none},
    };
    for (const Case& c : cases) {
        ed.mode = c.mode;
        ed.drag_index = EditMode::none;
        ed.drag_part = EditMode::none;
        move_to(c.at);
        press();
        EXPECT_EQ(ed.mode, c.dragging) << "mode " << c.mode << " at " << c.at.x << "," << c.at.y;
        EXPECT_EQ(ed.drag_index, c.index) << "mode " << c.mode;
        EXPECT_EQ(ed.drag_part, c.part) << "mode " << c.mode;
        release();
        EXPECT_EQ(ed.mode, c.mode);
    }
}

TEST_F(EditorTest, PressWithoutMotionActsOnTheLastHover)
{
    ed.pointer = ed.level.orbs[0].position;  // moved, but no hover update yet
    ed.mode = EditMode::mode_orbs;
    press();
    EXPECT_EQ(ed.mode, EditMode::mode_orbs);
    ed.mode = EditMode::mode_crystal;
    press();  // crystal 0 is still the one found at construction
    EXPECT_EQ(ed.mode, EditMode::dragging_crystal);
    EXPECT_EQ(ed.drag_index, 0u);
}

TEST_F(EditorTest, PageKeysCycleTheFourModes)
{
    const int32_t up[] = {1, 2, 3, 0};
    const int32_t down[] = {3, 0, 1, 2};
    for (int32_t m = 0; m < 4; ++m) {
        ed.mode = m;
        type(SDLK_PAGEUP);
        EXPECT_EQ(ed.mode, up[m]);
        ed.mode = m;
        type(SDLK_PAGEDOWN);
        EXPECT_EQ(ed.mode, down[m]);
    }
}

// Escape leaves the editor, but not in the middle of a drag: there every key
// is ignored and the drag goes on.
TEST_F(EditorTest, EscapeQuitsExceptDuringADrag)
{
    layers.push_back(Layer{&ed, false});
    move_to({0, 0});
    press();
    ASSERT_EQ(ed.mode, EditMode::dragging_crystal);
    for (SDLKey k : {SDLK_ESCAPE, SDLK_PAGEUP, SDLK_SPACE, SDLK_BACKSPACE, SDLK_TAB, SDLK_RETURN, SDLK_c})
        type(k);
    EXPECT_FALSE(layers.back().quit);
    EXPECT_EQ(ed.mode, EditMode::dragging_crystal);
    EXPECT_EQ(ed.level.crystals.size(), 3u);
    EXPECT_EQ(ed.level.crystals[0].harmonics.size(), 1u);
    move_to({1, 1});
    EXPECT_EQ(ed.level.crystals[0].position, Vec2(1, 1));
    release();

    type(SDLK_ESCAPE);
    EXPECT_TRUE(layers.back().quit);
    layers.clear();
}

// Up and Down snap the selected harmonic to the semitone above or below its
// rounded note, and the crystal rings at once.
TEST_F(EditorTest, ArrowsStepTheSelectedHarmonicBySemitones)
{
    struct Case {
        float freq;
        SDLKey key;
        float expected;
    };
    const Case cases[] = {
        {440.0f, SDLK_UP, 466.1638f},
        {450.0f, SDLK_DOWN, 415.3047f},  // note 69.39 rounds to 69
        {440.0f, SDLK_DOWN, 415.3047f},
        {430.0f, SDLK_UP, 466.1638f},    // note 68.60 rounds to 69
        {55.0f, SDLK_DOWN, 51.9131f},
    };
    Crystal& c = ed.level.crystals[0];
    for (const Case& k : cases) {
        c.harmonics = {Harmonic{100.0f, 1}, Harmonic{k.freq, 5}};
        ed.selected_harmonic = 1;
        c.intensity = 0.0f;
        type(k.key);
        EXPECT_NEAR(c.harmonics[1].freq, k.expected, 0.01f) << k.freq;
        EXPECT_EQ(c.harmonics[1].multiples, 5u);
        EXPECT_EQ(c.harmonics[0].freq, 100.0f);
        EXPECT_EQ(c.intensity, 1.0f);
    }
}

// Digits flip a multiple: 0 counts as 10, Shift adds 10, Ctrl adds 20, and
// anything beyond 32 does nothing.
TEST_F(EditorTest, DigitsWithModifiersFlipMultiples)
{
    struct Case {
        SDLKey key;
        int mods;
        int multiple;  // 0: nothing flips
    };
    const Case cases[] = {
        {SDLK_1, KMOD_NONE, 1},
        {SDLK_0, KMOD_NONE, 10},
        {SDLK_0, KMOD_LSHIFT, 20},
        {SDLK_7, KMOD_RSHIFT, 17},
        {SDLK_5, KMOD_RCTRL, 25},
        {SDLK_0, KMOD_LCTRL, 30},
        {SDLK_2, KMOD_LCTRL | KMOD_RSHIFT, 32},
        {SDLK_3, KMOD_LCTRL | KMOD_LSHIFT, 0},
        {SDLK_0, KMOD_RCTRL | KMOD_RSHIFT, 0},
        {SDLK_4, KMOD_LALT, 4},  // other modifiers do not count
    };
    Crystal& c = ed.level.crystals[0];
    for (const Case& k : cases) {
        c.harmonics = {Harmonic{440.0f, 0x3FF}};
        c.intensity = 0.0f;
        const float angle = c.angle;
        SDL_SetModState(static_cast<SDLMod>(k.mods));
        type(k.key);
        const uint32_t flipped = k.multiple ? 1u << (k.multiple - 1) : 0u;
        EXPECT_EQ(c.harmonics[0].multiples, 0x3FFu ^ flipped) << k.key << " mods " << k.mods;
        EXPECT_EQ(c.intensity, k.multiple ? 1.0f : 0.0f);
        if (!k.multiple) {
            EXPECT_EQ(c.angle, angle);  // not rebuilt
        }
        // The filters follow the new tuning.
        if (k.multiple == 1) {
            EXPECT_EQ(c.out_filter[44], 0.0f);
        }
    }
}

TEST_F(EditorTest, HarmonicSelectionWrapsMakeAndDelete)
{
    Crystal& c = ed.level.crystals[0];
    c.harmonics = {Harmonic{100, 1}, Harmonic{200, 1}, Harmonic{300, 1}};
    ed.selected_harmonic = 0;
    type(SDLK_z);
    EXPECT_EQ(ed.selected_harmonic, 2u);
    type(SDLK_a);
    EXPECT_EQ(ed.selected_harmonic, 0u);
    type(SDLK_a);
    EXPECT_EQ(ed.selected_harmonic, 1u);

    // c appends {220 Hz, multiple 1}, selects it and rings.
    c.intensity = 0;
    type(SDLK_c);
    ASSERT_EQ(c.harmonics.size(), 4u);
    EXPECT_EQ(c.harmonics[3].freq, 220.0f);
    EXPECT_EQ(c.harmonics[3].multiples, 1u);
    EXPECT_EQ(ed.selected_harmonic, 3u);
    EXPECT_EQ(c.intensity, 1.0f);

    // x erases the selected one; the selection stays, now out of range,
    // until the next hover update puts it back to 0.
    type(SDLK_x);
    EXPECT_EQ(c.harmonics.size(), 3u);
    EXPECT_EQ(ed.selected_harmonic, 3u);
    type(SDLK_x);
    type(SDLK_UP);
    EXPECT_EQ(c.harmonics.size(), 3u);
    EXPECT_EQ(c.harmonics[2].freq, 300.0f);
    move_to({0.1f, 0});
    EXPECT_EQ(ed.selected_harmonic, 0u);

    // Without harmonics a and z find nothing to select.
    c.harmonics.clear();
    type(SDLK_a);
    EXPECT_EQ(ed.selected_harmonic, 0u);
    type(SDLK_z);
    EXPECT_EQ(ed.selected_harmonic, EditMode::none);
}

TEST_F(EditorTest, ReturnTapsAHoveredCrystalWithoutRebuildingIt)
{
    Crystal& c = ed.level.crystals[0];
    const float angle = c.angle;
    c.intensity = 0.2f;
    type(SDLK_RETURN);
    EXPECT_EQ(c.intensity, 1.0f);
    EXPECT_EQ(c.angle, angle);

    move_to({0, 5});  // nothing hovered: the crystal keys do nothing
    c.intensity = 0.2f;
    for (SDLKey k : {SDLK_RETURN, SDLK_c, SDLK_x, SDLK_UP, SDLK_1})
        type(k);
    EXPECT_EQ(c.intensity, 0.2f);
    EXPECT_EQ(c.harmonics.size(), 1u);
}

// Orb targets and rod trip values move by halves, snapped to multiples of
// 0.5, never below 0.
TEST_F(EditorTest, UpAndDownStepTargetsAndTripValuesByHalves)
{
    struct Case {
        float from;
        SDLKey key;
        float to;
    };
    const Case cases[] = {
        {0.3f, SDLK_UP, 1.0f},  {0.3f, SDLK_DOWN, 0.0f}, {0.0f, SDLK_DOWN, 0.0f},
        {1.25f, SDLK_UP, 2.0f}, {1.25f, SDLK_DOWN, 1.0f}, {10.0f, SDLK_DOWN, 9.5f},
    };
    Orb& orb = ed.level.orbs[0];
    Rod& rod = ed.level.rods[0];
    for (const Case& c : cases) {
        ed.mode = EditMode::mode_orbs;
        move_to(orb.position);
        orb.target = c.from;
        type(c.key);
        EXPECT_EQ(orb.target, c.to) << "orb from " << c.from;

        ed.mode = EditMode::mode_rods;
        move_to(rod.position);
        rod.trip = c.from;
        type(c.key);
        EXPECT_EQ(rod.trip, c.to) << "rod from " << c.from;
    }
}

TEST_F(EditorTest, ReturnFlipsARodsOperationWithoutInit)
{
    ed.mode = EditMode::mode_rods;
    Rod& rod = ed.level.rods[0];
    move_to(rod.position);
    rod.open = 0.25f;
    type(SDLK_RETURN);
    EXPECT_TRUE(rod.negative);
    EXPECT_EQ(rod.open, 0.25f);
    type(SDLK_RETURN);
    EXPECT_FALSE(rod.negative);
}

// Left and Right change the hovered orb's target or rod's trip value by 1
// per second while held, with no rounding; the simulation runs on meanwhile.
TEST_F(EditorTest, HeldArrowsChangeValuesContinuously)
{
    struct Case {
        int32_t mode;
        std::set<SDLKey> keys;
        float from, to;
    };
    const Case cases[] = {
        {EditMode::mode_orbs, {SDLK_RIGHT}, 10.0f, 10.5f},
        {EditMode::mode_orbs, {SDLK_LEFT}, 10.0f, 9.5f},
        {EditMode::mode_orbs, {SDLK_LEFT, SDLK_RIGHT}, 10.0f, 10.0f},
        {EditMode::mode_rods, {SDLK_RIGHT}, 0.5f, 1.0f},
        {EditMode::mode_rods, {SDLK_LEFT}, 0.25f, 0.0f},  // stops at 0
        {EditMode::mode_crystal, {SDLK_RIGHT}, 10.0f, 10.0f},
    };
    Orb& orb = ed.level.orbs[0];
    Rod& rod = ed.level.rods[0];
    for (const Case& c : cases) {
        ed.mode = c.mode;
        const bool rods = c.mode == EditMode::mode_rods;
        move_to(rods ? rod.position : orb.position);
        float& value = rods ? rod.trip : orb.target;
        value = c.from;
        held = c.keys;
        for (int i = 0; i < 50; ++i)
            ed.update(0.01f);
        EXPECT_NEAR(value, c.to, 1e-4) << "mode " << c.mode;
    }
    held.clear();

    // The level itself advanced: a tapped crystal decays by 1 per second.
    ed.mode = EditMode::mode_crystal;
    move_to({0, 0});
    type(SDLK_RETURN);
    ed.update(0.05f);
    EXPECT_NEAR(ed.level.crystals[0].intensity, 0.95f, 1e-5);
}

TEST_F(EditorTest, ReturnInPathsModeInsertsThePointerAsAnInnerNode)
{
    ed.mode = EditMode::mode_paths;
    // On path 0's second segment, from (2, 3) to (4, -3).
    const Vec2 at{3.1f, 0.1f};
    move_to(at);
    ASSERT_EQ(ed.hover_path, 0u);
    ASSERT_EQ(ed.hover_segment, 1u);
    charge(0);
    type(SDLK_RETURN);
    const std::vector<Vec2>& nodes = ed.level.paths[0].nodes;
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[1], Vec2(2, 3));
    EXPECT_EQ(nodes[2], at);
    EXPECT_EQ(nodes[3], Vec2(4, -3));
    EXPECT_TRUE(is_reset(0));
    EXPECT_EQ(ed.hover_node, 2u);  // hover found again on the new node
}

TEST_F(EditorTest, XInPathsModeDeletesANodeButKeepsTwo)
{
    ed.mode = EditMode::mode_paths;
    // Path 1 has two nodes: nothing happens.
    move_to({-5, 3.5f});
    ASSERT_EQ(ed.hover_path, 1u);
    type(SDLK_x);
    EXPECT_EQ(ed.level.paths[1].nodes.size(), 2u);
    EXPECT_EQ(ed.level.crystals[1].outputs, List{1});

    // Path 0 has four: an inner node goes, the wiring stays.
    move_to({2, 3});
    ASSERT_EQ(ed.hover_node, 1u);
    type(SDLK_x);
    EXPECT_EQ(ed.level.paths[0].nodes, (std::vector<Vec2>{{0, 0}, {4, -3}, {10, 0}}));
    EXPECT_EQ(ed.level.crystals[0].outputs, List{0});
    EXPECT_EQ(ed.level.orbs[0].inputs, List{0});

    // Its first node: the start is no longer on the crystal.
    move_to({0.2f, 0});
    ASSERT_EQ(ed.hover_node, 0u);
    type(SDLK_x);
    EXPECT_EQ(ed.level.paths[0].nodes, (std::vector<Vec2>{{4, -3}, {10, 0}}));
    EXPECT_TRUE(ed.level.crystals[0].outputs.empty());
    EXPECT_EQ(ed.level.orbs[0].inputs, List{0});

    // Path 0 (now two nodes) can't lose more; give it a third and drop the last.
    ed.level.paths[0].nodes.push_back({12, 0});
    move_to({11.9f, 0.1f});
    ASSERT_EQ(ed.hover_node, 2u);
    type(SDLK_x);
    EXPECT_EQ(ed.level.paths[0].nodes.size(), 2u);
    EXPECT_TRUE(ed.level.orbs[0].inputs.empty());
}

// Space puts a new, unwired element of the mode's kind at the pointer.
TEST_F(EditorTest, SpaceAddsAnElementAtThePointer)
{
    const Vec2 at{-7, -7};
    move_to(at);

    ed.mode = EditMode::mode_crystal;
    type(SDLK_SPACE);
    ASSERT_EQ(ed.level.crystals.size(), 4u);
    const Crystal& c = ed.level.crystals.back();
    EXPECT_EQ(c.position, at);
    ASSERT_EQ(c.harmonics.size(), 1u);
    EXPECT_EQ(c.harmonics[0].freq, 440.0f);
    EXPECT_EQ(c.harmonics[0].multiples, 1023u);
    EXPECT_EQ(c.intensity, 0.0f);  // silent until tuned or tapped
    EXPECT_NEAR(length(c.color), 1.0f, 1e-5);
    EXPECT_TRUE(c.outputs.empty());
    EXPECT_FALSE(c.facets.empty());
    EXPECT_EQ(ed.hover_crystal, 3u);

    ed.mode = EditMode::mode_orbs;
    type(SDLK_SPACE);
    ASSERT_EQ(ed.level.orbs.size(), 3u);
    EXPECT_EQ(ed.level.orbs.back().position, at);
    EXPECT_EQ(ed.level.orbs.back().target, 1.0f);
    EXPECT_NEAR(length(ed.level.orbs.back().color), 1.0f, 1e-5);

    ed.mode = EditMode::mode_rods;
    type(SDLK_SPACE);
    ASSERT_EQ(ed.level.rods.size(), 2u);
    const Rod& r = ed.level.rods.back();
    EXPECT_EQ(r.position, at);
    EXPECT_EQ(r.rotation, 1.5707964f);
    EXPECT_EQ(r.trip, 0.5f);
    EXPECT_FALSE(r.negative);
    EXPECT_EQ(r.facets.size(), 3u);
    EXPECT_TRUE(r.inputs.empty() && r.gate_in.empty() && r.gate_out.empty());

    // A path 0.2 * camera.z long, horizontal, centred, starting on the left.
    ed.level.camera.z = 5;
    ed.mode = EditMode::mode_paths;
    type(SDLK_SPACE);
    ASSERT_EQ(ed.level.paths.size(), 5u);
    EXPECT_EQ(ed.level.paths.back().nodes, (std::vector<Vec2>{{-7.5f, -7}, {-6.5f, -7}}));
    EXPECT_EQ(ed.level.paths.back().length, 1.0f);
    EXPECT_TRUE(is_reset(4));
}

// Deleting an element leaves the paths that were attached to it alone.
TEST_F(EditorTest, BackspaceDeletesTheHoveredElementOfTheMode)
{
    const std::vector<Vec2> path0 = ed.level.paths[0].nodes;
    move_to({10, 0});  // orb 0, in Crystal mode
    type(SDLK_BACKSPACE);
    EXPECT_EQ(ed.level.orbs.size(), 2u);
    EXPECT_EQ(ed.level.crystals.size(), 3u);

    move_to({0, 0});
    type(SDLK_BACKSPACE);
    ASSERT_EQ(ed.level.crystals.size(), 2u);
    EXPECT_EQ(ed.level.crystals[0].position, Vec2(-5, 3.5f));
    EXPECT_EQ(ed.level.paths[0].nodes, path0);
    EXPECT_EQ(ed.level.paths.size(), 4u);

    ed.mode = EditMode::mode_rods;
    move_to({-3, -3});
    type(SDLK_BACKSPACE);
    EXPECT_TRUE(ed.level.rods.empty());
    EXPECT_EQ(ed.hover_rod, EditMode::none);
    EXPECT_EQ(ed.level.paths.size(), 4u);
}

// Tab starts every element over where it stands.
TEST_F(EditorTest, TabReinitialisesEveryElementInPlace)
{
    LevelMode& level = ed.level;
    level.orbs[0].charge = 3;
    level.crystals[2].intensity = 1;
    level.rods[0].negative = true;
    level.rods[0].open = 0.3f;
    for (uint32_t p = 0; p < 4; ++p)
        charge(p);
    type(SDLK_TAB);
    EXPECT_EQ(level.orbs[0].charge, 0.0f);
    EXPECT_EQ(level.orbs[0].target, 10.0f);
    EXPECT_EQ(level.crystals[2].intensity, 0.0f);
    EXPECT_EQ(level.crystals[2].position, Vec2(5, 3.5f));
    EXPECT_EQ(level.rods[0].open, 1.0f);  // the resting value of a negative rod
    for (uint32_t p = 0; p < 4; ++p)
        EXPECT_TRUE(is_reset(p));
    EXPECT_EQ(level.crystals[0].outputs, List{0});
}

TEST(EditUtility, NotesRoundingAndColours)
{
    EXPECT_NEAR(EditMode::frequency_to_note(440.0f), 69.0f, 1e-5);
    EXPECT_NEAR(EditMode::frequency_to_note(880.0f), 81.0f, 1e-4);
    EXPECT_NEAR(EditMode::frequency_to_note(450.0f), 69.389f, 1e-3);
    EXPECT_NEAR(EditMode::note_to_frequency(57.0f), 220.0f, 1e-3);
    EXPECT_NEAR(EditMode::note_to_frequency(70.0f), 466.1638f, 1e-3);

    struct Case {
        float x, rounded;
    };
    const Case cases[] = {{2.5f, 3}, {-2.5f, -3}, {2.49f, 2}, {-0.5f, -1}, {0.5f, 1},
                          {0.0f, 0}, {7.0f, 7}, {1e30f, 1e30f}, {-1e30f, -1e30f}};
    for (const Case& c : cases)
        EXPECT_EQ(EditMode::round_half_away(c.x), c.rounded) << c.x;
    // An integer part of -0.9 is 0, not -0 (which would print as "-0").
    EXPECT_FALSE(std::signbit(EditMode::round_half_away(-0.4f)));

    // Blue, green and red are drawn in that order.
    std::srand(11);
    const float b = static_cast<float>(next_random()) / 32767.0f;
    const float g = static_cast<float>(next_random()) / 32767.0f;
    const float r = static_cast<float>(next_random()) / 32767.0f;
    std::srand(11);
    const Vec3 color = EditMode::random_color();
    const Vec3 expected = normalize(Vec3(r, g, b));
    EXPECT_EQ(color, expected);
}

} // namespace
} // namespace editor_test
