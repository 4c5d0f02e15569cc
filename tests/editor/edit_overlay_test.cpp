// SPDX-License-Identifier: GPL-3.0-or-later
// The overlay's text: the status line of every mode and drag state, and the
// info panel of the hovered crystal, orb or rod.
#include "EditorSupport.h"

#include <string>

namespace editor_test {
namespace {

using Lines = std::vector<std::string>;

// The suffix that ends every expected status line below, so each line is the mode's own text
// followed by these key hints.
const std::string keys = " -- backspace delete, space add, pgup/pgdown change mode, tab re-inits";

TEST_F(EditorTest, StatusLineNamesTheModeAndHintsOnlyForItsOwnKind)
{
    // One hover check: the edit mode to set, a level point for move_to, and the exact status line
    // that results.
    struct Case {
        int32_t mode;
        Vec2 at;  // on the demo level
        std::string expected;
    };
    // A point that hovers nothing on the demo level, so each mode shows only its bare name.
    const Vec2 nothing{0, 9};
    // The two gate end points of rod 0; hovering either one changes the rod hint from "drag" to
    // "rotate".
    const Vec2 gate_in = ed.level.rods[0].gate_in_point();
    const Vec2 gate_out = ed.level.rods[0].gate_out_point();
    // Modes 0 to 3 are crystal, orb, rod and path editing. Each mode's hint appears only when an
    // element of that mode's own kind is under the pointer.
    const Case cases[] = {
        {0, {0, 0},
         "Editing Crystal click drag, a/z sel, arrows Hz, ctrl/shift/0-9 multiples, x del, c make, enter tap" + keys},
        {0, nothing, "Editing Crystal" + keys},
        {0, {10, 0}, "Editing Crystal" + keys},  // an orb is not the mode's kind
        {1, {10, 0}, "Editing Orbs click to drag, arrows for target" + keys},
        {1, nothing, "Editing Orbs" + keys},
        {2, {-3, -3}, "Editing Rods click to drag, arrows for threshold, enter for neg" + keys},
        {2, gate_in, "Editing Rods click to rotate, arrows for threshold, enter for neg" + keys},
        {2, gate_out, "Editing Rods click to rotate, arrows for threshold, enter for neg" + keys},
        {2, nothing, "Editing Rods" + keys},
        {3, {2, 3}, "Editing Paths click to move point, enter to insert, x to delete" + keys},
        {3, nothing, "Editing Paths" + keys},
    };
    // Every case sets the mode before it moves, so the hover is worked out in that mode.
    for (const Case& c : cases) {
        ed.mode = c.mode;
        move_to(c.at);
        EXPECT_EQ(ed.status_line(), c.expected);
    }

    // During a drag: only the drag's text, and no info panel.
    const char* drags[] = {"Dragging crystal", "Dragging orb", "Dragging rod", "Spinning rod",
                           "Dragging path point"};
    move_to({0, 0});
    // Modes 4 to 8 are the drag states, matched to drags by m - 4; for example, mode 6 expects
    // "Dragging rod release to drop".
    for (int32_t m = 4; m <= 8; ++m) {
        ed.mode = m;
        EXPECT_EQ(ed.status_line(), std::string(drags[m - 4]) + " release to drop");
        EXPECT_TRUE(ed.info_lines().empty()) << m;
    }
}

TEST_F(EditorTest, PathsHintNeedsAValidNode)
{
    ed.mode = EditMode::mode_paths;
    move_to({2, 3});
    // Set after move_to, so path 0 stays hovered but the node index is out of range; the hint is
    // dropped and only the bare mode text is left.
    ed.hover_node = 4;  // past path 0's last node
    EXPECT_EQ(ed.status_line(), "Editing Paths" + keys);
}

TEST_F(EditorTest, InfoLinesDescribeTheHoveredElementOfTheMode)
{
    Crystal& c = ed.level.crystals[0];
    c.color = Vec3(1, 0.5f, 0.25f);
    // The expected rows show the amplitude word bit by bit in 32 columns: bit i appears as digit
    // (i+1) mod 10 and a clear bit as a dot. So 1023 gives "1234567890", 1<<9 gives a "0" in
    // column ten, and 0x80000001 gives a "1" first and a "2" last.
    c.harmonics = {Harmonic{440, 1023}, Harmonic{466.1638f, 1u << 9}, Harmonic{27.5f, 0x80000001u}};
    // The selected harmonic's row is wrapped in brackets.
    ed.selected_harmonic = 0;
    EXPECT_EQ(ed.info_lines(), (Lines{"Crystal:", "  Color: ( 1, 0.5, 0.25 )", "  Harmonics: ",
                                      "    [440Hz 1234567890......................]",
                                      "    466.164Hz .........0......................",
                                      "    27.5Hz 1..............................2"}));

    // The selection brackets its own line only; out of range, none.
    ed.selected_harmonic = 1;
    EXPECT_EQ(ed.info_lines()[4], "    [466.164Hz .........0......................]");
    // Index 3 is past the three harmonics, so no row is bracketed.
    ed.selected_harmonic = 3;
    for (const std::string& line : ed.info_lines())
        EXPECT_EQ(line.find('['), std::string::npos) << line;

    // With no harmonics, only the three header lines remain.
    c.harmonics.clear();
    EXPECT_EQ(ed.info_lines(), (Lines{"Crystal:", "  Color: ( 1, 0.5, 0.25 )", "  Harmonics: "}));

    // In Crystal mode with only an orb hovered: no panel.
    move_to({10, 0});
    EXPECT_TRUE(ed.info_lines().empty());

    ed.mode = EditMode::mode_orbs;
    ed.level.orbs[0].color = Vec3(0.6f, 0.8f, 0);
    EXPECT_EQ(ed.info_lines(), (Lines{"Orb:", "  Color: ( 0.6, 0.8, 0 )", "  Target: 10"}));
    ed.level.orbs[0].target = 0.3f;
    type(SDLK_DOWN);  // lands on 0, shown as "0" and not "-0"
    EXPECT_EQ(ed.info_lines()[2], "  Target: 0");
    ed.level.orbs[0].target = 1234567.0f;
    // format_number keeps six significant digits, so 1234567 prints as 1.23457e+06.
    EXPECT_EQ(ed.info_lines()[2], "  Target: 1.23457e+06");

    ed.mode = EditMode::mode_rods;
    move_to({-3, -3});
    Rod& r = ed.level.rods[0];
    // The demo rod's values as loaded, before the two fields below are changed.
    EXPECT_EQ(ed.info_lines(),
              (Lines{"Rod:", "  Color: ( 0.7, 0.5, 0.4 )", "  Trip Value: 0.5", "  Operation: Normal"}));
    r.negative = true;
    r.trip = 2.25f;
    EXPECT_EQ(ed.info_lines()[2], "  Trip Value: 2.25");
    EXPECT_EQ(ed.info_lines()[3], "  Operation: Negative");

    ed.mode = EditMode::mode_paths;
    move_to({2, 3});
    // Paths mode has no info panel, even with a path point hovered.
    EXPECT_TRUE(ed.info_lines().empty());
}

TEST(EditFormat, NumbersAsADefaultStreamWritesThem)
{
    struct Case {
        float value;
        const char* text;
    };
    // These match a default-formatted stream: six significant digits, so 466.1638 becomes
    // "466.164". Exponent form appears once the exponent reaches six or falls below -4, so 100000
    // stays plain while 1000000 becomes "1e+06" and 1e-7 becomes "1e-07".
    const Case cases[] = {{440, "440"}, {466.1638f, "466.164"}, {0.5f, "0.5"}, {0, "0"},
                          {1e-7f, "1e-07"}, {-2.25f, "-2.25"}, {100000, "100000"}, {1000000, "1e+06"}};
    for (const Case& c : cases)
        EXPECT_EQ(EditMode::format_number(c.value), c.text);
}

} // namespace
} // namespace editor_test
