// SPDX-License-Identifier: GPL-3.0-or-later
// Dragging and path wiring: end nodes attaching to and detaching from the
// elements' lists, elements and rod ends carrying their paths along, and the
// renumbering of lists when a path is deleted.
#include "EditorSupport.h"

#include <cmath>
#include <string>

namespace editor_test {
namespace {

using List = std::vector<uint32_t>;

// A crystal on the left, an orb on the right and an upright rod below
// (gate-in end at (0, -5.1), gate-out end at (0, -6.9)), with a three-node
// path above them that nothing names yet.
class EditWiring : public EditorTest {
protected:
    uint32_t crystal, orb, rod, path;

    void SetUp() override
    {
        clear_level();
        crystal = add_crystal({-6.0f, 0.0f});
        orb = add_orb({6.0f, 0.0f});
        rod = add_rod({0.0f, -6.0f}, 0.0f);
        path = add_path({{-2.0f, 5.0f}, {0.0f, 6.0f}, {2.0f, 5.0f}});
        ed.mode = EditMode::mode_paths;
    }
    // Grabs node `node` of the path and moves it to `to`.
    void drag_node(uint32_t node, Vec2 to)
    {
        move_to(ed.level.paths[path].nodes[node]);
        ASSERT_EQ(ed.hover_node, node);
        press();
        ASSERT_EQ(ed.mode, EditMode::dragging_path_point);
        move_to(to);
    }
    // Every list of the level that names the path, by name.
    std::vector<std::string> lists_naming(uint32_t p) const
    {
        std::vector<std::string> names;
        auto scan = [&](const List& list, const char* name) {
            for (uint32_t i : list)
                if (i == p)
                    names.push_back(name);
        };
        for (const Crystal& c : ed.level.crystals)
            scan(c.outputs, "crystal outputs");
        for (const Orb& o : ed.level.orbs)
            scan(o.inputs, "orb inputs");
        for (const Rod& r : ed.level.rods) {
            scan(r.inputs, "rod inputs");
            scan(r.gate_in, "rod gate_in");
            scan(r.gate_out, "rod gate_out");
        }
        return names;
    }
};

enum Target { crystal_centre, orb_centre, rod_centre, rod_gate_in, rod_gate_out };

struct EndCase {
    const char* name;
    bool start;          // first node, else last node
    Target target;
    const char* joins;   // the list it joins, or "" when it stays unattached
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class EditEndNode : public EditWiring, public ::testing::WithParamInterface<EndCase> {
protected:
    Vec2 target_point(Target t) const
    {
        switch (t) {
        case crystal_centre: return ed.level.crystals[crystal].position;
        case orb_centre: return ed.level.orbs[orb].position;
        case rod_centre: return ed.level.rods[rod].position;
        case rod_gate_in: return ed.level.rods[rod].gate_in_point();
        case rod_gate_out: return ed.level.rods[rod].gate_out_point();
        }
        return {};
    }
};

// An end node dropped near an element within the tolerance jumps onto it and
// joins that element's list once, but only for the lists of its own kind;
// moving on out of reach detaches it and the node follows the pointer again.
TEST_P(EditEndNode, AttachesOnlyToItsKindAndDetachesOnTheNextMotion)
{
    const EndCase& c = GetParam();
    const uint32_t node = c.start ? 0u : 2u;
    const Vec2 at = target_point(c.target);
    const Vec2 near = at + Vec2(0.05f, 0.02f);

    charge(path);
    drag_node(node, near);
    // A second motion nearby must not add the path to the list again.
    move_to(at + Vec2(0.04f, 0.03f));
    const std::vector<std::string> joined = lists_naming(path);
    const Vec2 placed = ed.level.paths[path].nodes[node];
    if (*c.joins) {
        EXPECT_EQ(joined, std::vector<std::string>{c.joins});
        EXPECT_EQ(placed, at);
    } else {
        EXPECT_TRUE(joined.empty());
        EXPECT_EQ(placed, at + Vec2(0.04f, 0.03f));
    }
    EXPECT_TRUE(is_reset(path));

    move_to({3.0f, 8.0f});
    EXPECT_TRUE(lists_naming(path).empty());
    EXPECT_EQ(ed.level.paths[path].nodes[node], Vec2(3.0f, 8.0f));
    release();
    EXPECT_EQ(ed.mode, EditMode::mode_paths);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EditEndNode,
    ::testing::Values(EndCase{"start_on_crystal", true, crystal_centre, "crystal outputs"},
                      EndCase{"start_on_gate_out", true, rod_gate_out, "rod gate_out"},
                      EndCase{"start_on_rod_centre", true, rod_centre, ""},
                      EndCase{"start_on_gate_in", true, rod_gate_in, ""},
                      EndCase{"start_on_orb", true, orb_centre, ""},
                      EndCase{"end_on_orb", false, orb_centre, "orb inputs"},
                      EndCase{"end_on_rod_centre", false, rod_centre, "rod inputs"},
                      EndCase{"end_on_gate_in", false, rod_gate_in, "rod gate_in"},
                      EndCase{"end_on_gate_out", false, rod_gate_out, ""},
                      EndCase{"end_on_crystal", false, crystal_centre, ""}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(EditWiring, InnerNodeMovesWithoutWiring)
{
    ed.level.crystals[crystal].outputs = {path};
    ed.level.orbs[orb].inputs = {path};
    const Vec2 beside = ed.level.crystals[crystal].position + Vec2(0.1f, 0.0f);
    drag_node(1, beside);
    EXPECT_EQ(ed.level.paths[path].nodes[1], beside);
    EXPECT_EQ(ed.level.crystals[crystal].outputs, List{path});
    EXPECT_EQ(ed.level.orbs[orb].inputs, List{path});
    EXPECT_TRUE(ed.level.rods[rod].inputs.empty());
}

// On a two-node path node 0 is only the start and node 1 only the end.
TEST_F(EditWiring, TwoNodePathEndsAreIndependent)
{
    ed.level.paths[path].nodes = {ed.level.crystals[crystal].position, ed.level.orbs[orb].position};
    ed.level.paths[path].reset();
    ed.level.crystals[crystal].outputs = {path};
    ed.level.orbs[orb].inputs = {path};

    drag_node(0, {0.0f, 3.0f});
    EXPECT_TRUE(ed.level.crystals[crystal].outputs.empty());
    EXPECT_EQ(ed.level.orbs[orb].inputs, List{path});
    move_to(ed.level.crystals[crystal].position + Vec2(0.0f, 0.3f));
    EXPECT_EQ(ed.level.crystals[crystal].outputs, List{path});
    release();

    drag_node(1, {0.0f, 3.0f});
    EXPECT_TRUE(ed.level.orbs[orb].inputs.empty());
    EXPECT_EQ(ed.level.crystals[crystal].outputs, List{path});
}

// A start dropped where a crystal and a rod's gate-out end are both in reach
// joins both lists and lies on the rod's end; named twice, it then stays put
// when either element moves.
TEST_F(EditWiring, StartOnTwoElementsJoinsBothAndStaysPut)
{
    ed.level.crystals[crystal].position = ed.level.rods[rod].gate_out_point() + Vec2(0.5f, 0.0f);
    drag_node(0, ed.level.rods[rod].gate_out_point() + Vec2(0.2f, 0.0f));
    EXPECT_EQ(lists_naming(path), (std::vector<std::string>{"crystal outputs", "rod gate_out"}));
    const Vec2 end = ed.level.rods[rod].gate_out_point();
    EXPECT_EQ(ed.level.paths[path].nodes[0], end);
    release();

    ed.mode = EditMode::mode_crystal;
    move_to(ed.level.crystals[crystal].position);
    press();
    move_to({-8.0f, 2.0f});
    EXPECT_EQ(ed.level.crystals[crystal].position, Vec2(-8.0f, 2.0f));
    EXPECT_EQ(ed.level.paths[path].nodes[0], end);
}

// Moving an element re-anchors the ends of its paths and resets every path
// with an attached end, even one that did not move.
TEST_F(EditWiring, MovedCrystalCarriesAndResetsItsPaths)
{
    const uint32_t second = add_path({{-6.0f, 0.0f}, {-6.0f, -4.0f}});
    const uint32_t loose = add_path({{8.0f, 8.0f}, {9.0f, 9.0f}});
    ed.level.crystals[crystal].outputs = {path, second};
    ed.level.orbs[orb].inputs = {path};
    for (uint32_t p : {path, second, loose})
        charge(p);

    ed.mode = EditMode::mode_crystal;
    move_to(ed.level.crystals[crystal].position);
    press();
    ASSERT_EQ(ed.mode, EditMode::dragging_crystal);
    move_to({-4.0f, 2.0f});

    EXPECT_EQ(ed.level.paths[path].nodes.front(), Vec2(-4.0f, 2.0f));
    EXPECT_EQ(ed.level.paths[second].nodes.front(), Vec2(-4.0f, 2.0f));
    EXPECT_EQ(ed.level.paths[path].nodes.back(), Vec2(6.0f, 0.0f));
    EXPECT_EQ(ed.level.paths[second].nodes.back(), Vec2(-6.0f, -4.0f));
    EXPECT_TRUE(is_reset(path));
    EXPECT_TRUE(is_reset(second));
    EXPECT_FALSE(is_reset(loose));
    // Length follows the new nodes.
    EXPECT_NEAR(ed.level.paths[second].length, std::hypot(2.0f, 6.0f), 1e-5);
}

TEST_F(EditWiring, PathNamedByTwoCrystalsKeepsItsStart)
{
    const uint32_t other = add_crystal({-6.0f, 3.0f});
    ed.level.crystals[crystal].outputs = {path};
    ed.level.crystals[other].outputs = {path};
    const Vec2 start = ed.level.paths[path].nodes[0];
    ed.mode = EditMode::mode_crystal;
    for (uint32_t c : {crystal, other}) {
        move_to(ed.level.crystals[c].position);
        press();
        move_to({-9.0f, -2.0f + static_cast<float>(c)});
        release();
        EXPECT_EQ(ed.level.paths[path].nodes[0], start);
    }
}

// Either end of a rod can be grabbed to turn it: the grabbed end ends up 0.9
// from the centre towards the pointer, and paths at both ends follow.
class EditSpin : public EditWiring, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(EditSpin, GrabbedEndPointsAtThePointerAndPathsFollow)
{
    const uint32_t part = GetParam();
    Rod& r = ed.level.rods[rod];
    const uint32_t out_path = add_path({r.gate_out_point(), {-8.0f, -8.0f}});
    const uint32_t in_path = add_path({{8.0f, -8.0f}, r.gate_in_point()});
    r.gate_out = {out_path};
    r.gate_in = {in_path};

    ed.mode = EditMode::mode_rods;
    move_to(part == EditMode::rod_part_gate_in ? r.gate_in_point() : r.gate_out_point());
    ASSERT_EQ(ed.hover_rod_part, part);
    press();
    ASSERT_EQ(ed.mode, EditMode::spinning_rod);
    const Vec2 target{3.0f, -2.0f};
    move_to(target);

    const Rod& turned = ed.level.rods[rod];
    const Vec2 end = part == EditMode::rod_part_gate_in ? turned.gate_in_point() : turned.gate_out_point();
    const Vec2 expected = turned.position + normalize(target - turned.position) * 0.9f;
    EXPECT_NEAR(end.x, expected.x, 1e-5);
    EXPECT_NEAR(end.y, expected.y, 1e-5);
    EXPECT_EQ(turned.position, Vec2(0.0f, -6.0f));
    EXPECT_EQ(ed.level.paths[out_path].nodes.front(), turned.gate_out_point());
    EXPECT_EQ(ed.level.paths[in_path].nodes.back(), turned.gate_in_point());
    release();
    EXPECT_EQ(ed.mode, EditMode::mode_rods);
}

INSTANTIATE_TEST_SUITE_P(Ends, EditSpin, ::testing::Values(1u, 2u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return std::string(info.param == 1 ? "by_gate_in" : "by_gate_out");
                         });

TEST(EditRemovePathIndex, DropsThePathAndRenumbersLaterOnes)
{
    struct Case {
        List before;
        unsigned path;
        List after;
    };
    const Case cases[] = {
        {{2, 1, 0, 1}, 1, {1, 0}},
        {{1, 1, 1}, 1, {}},          // repeats next to each other all go
        {{3, 1, 3, 0}, 1, {2, 2, 0}},
        {{0, 2}, 5, {0, 2}},          // nothing above the deleted path
        {{}, 0, {}},
    };
    for (const Case& c : cases) {
        List list = c.before;
        EditMode::remove_path_index(list, c.path);
        EXPECT_EQ(list, c.after) << "deleting path " << c.path;
    }
}

// Backspace in Paths mode: with four paths and path 2 hovered, no list names
// 2 afterwards and every 3 has become 2, in all five kinds of list.
TEST_F(EditWiring, DeletingAPathRenumbersEveryList)
{
    add_path({{-4.0f, -9.0f}, {4.0f, -9.0f}});  // path 1
    const uint32_t doomed = add_path({{-4.0f, 9.0f}, {4.0f, 9.0f}});
    add_path({{-9.0f, -4.0f}, {-9.0f, 4.0f}});  // path 3
    ASSERT_EQ(doomed, 2u);
    ed.level.crystals[crystal].outputs = {3, 2, 0};
    ed.level.orbs[orb].inputs = {2, 3};
    Rod& r = ed.level.rods[rod];
    r.inputs = {1, 2};
    r.gate_in = {3, 3};
    r.gate_out = {2};

    move_to({0.0f, 9.0f});
    ASSERT_EQ(ed.hover_path, doomed);
    type(SDLK_BACKSPACE);

    ASSERT_EQ(ed.level.paths.size(), 3u);
    EXPECT_EQ(ed.level.paths[2].nodes[0], Vec2(-9.0f, -4.0f));
    EXPECT_EQ(ed.level.crystals[crystal].outputs, (List{2, 0}));
    EXPECT_EQ(ed.level.orbs[orb].inputs, (List{2}));
    EXPECT_EQ(r.inputs, (List{1}));
    EXPECT_EQ(r.gate_in, (List{2, 2}));
    EXPECT_TRUE(r.gate_out.empty());
    EXPECT_EQ(ed.hover_path, EditMode::none);
}

TEST_F(EditWiring, DetachPathLeavesOtherEntriesInOrder)
{
    ed.level.crystals[crystal].outputs = {0, 4, 0, 2};
    ed.level.orbs[orb].inputs = {0, 1};
    ed.level.rods[rod].gate_out = {0};
    ed.level.rods[rod].gate_in = {3, 0};
    ed.detach_path(true, false, 0);
    EXPECT_EQ(ed.level.crystals[crystal].outputs, (List{4, 2}));
    EXPECT_TRUE(ed.level.rods[rod].gate_out.empty());
    EXPECT_EQ(ed.level.orbs[orb].inputs, (List{0, 1}));
    ed.detach_path(false, true, 0);
    EXPECT_EQ(ed.level.orbs[orb].inputs, (List{1}));
    EXPECT_EQ(ed.level.rods[rod].gate_in, (List{3}));
}

// The wiring checks stop the program with their own condition text.
TEST_F(EditWiring, BrokenWiringStopsWithItsAssertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ed.level.crystals[crystal].outputs = {7};
    ed.mode = EditMode::dragging_crystal;
    ed.drag_index = crystal;
    EXPECT_DEATH(move_to({1.0f, 1.0f}),
                 "Assertion failed: source\\[i\\] < dest.size\\(\\), file editor/EditWiring.cpp");

    ed.level.crystals[crystal].outputs.clear();
    ed.level.paths[path].nodes.resize(1);
    EXPECT_DEATH(move_to({1.0f, 1.0f}),
                 "Assertion failed: level.paths\\[p\\].nodes.size\\(\\) >= 2, file editor/EditWiring.cpp");

    ed.mode = EditMode::dragging_orb;
    EXPECT_DEATH(ed.add_element(), "Assertion failed: mode < 4, file editor/EditMode.cpp");
    EXPECT_DEATH(ed.delete_element(), "Assertion failed: mode < 4, file editor/EditMode.cpp");
}

} // namespace
} // namespace editor_test
