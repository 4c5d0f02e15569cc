// SPDX-License-Identifier: GPL-3.0-or-later
// The undo history alone: snapshots in, snapshots out, no editor.
#include "editor/UndoHistory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Steps = std::vector<std::string>;

// One history is walked end to end: after start, push and undo move the current snapshot onto the
// back of one stack and take the back of the other, so undo and redo return false, and leave
// current alone, when the stack they draw from is empty.
TEST(UndoHistory, UndoAndRedoWalkTheStepsAndANewStepDropsTheRedos)
{
    UndoHistory history;
    history.start("a");
    EXPECT_FALSE(history.undo());
    EXPECT_FALSE(history.redo());
    EXPECT_EQ(history.current, "a");

    history.push("b");
    history.push("c");
    EXPECT_EQ(history.undo_steps, (Steps{"a", "b"}));
    EXPECT_TRUE(history.redo_steps.empty());

    ASSERT_TRUE(history.undo());
    EXPECT_EQ(history.current, "b");
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(history.current, "a");
    // The snapshot undone last (b) sits at the back of redo_steps, so it is the one the next redo
    // brings back.
    EXPECT_EQ(history.redo_steps, (Steps{"c", "b"}));
    EXPECT_FALSE(history.undo()) << "nothing before the start";
    EXPECT_EQ(history.current, "a");

    ASSERT_TRUE(history.redo());
    EXPECT_EQ(history.current, "b");
    EXPECT_EQ(history.undo_steps, (Steps{"a"}));
    EXPECT_EQ(history.redo_steps, (Steps{"c"}));

    // Pushing from b moves b onto undo_steps and empties redo_steps, so c is lost for good.
    history.push("d");
    EXPECT_TRUE(history.redo_steps.empty()) << "c can no longer be reached";
    EXPECT_EQ(history.undo_steps, (Steps{"a", "b"}));
    EXPECT_FALSE(history.redo());
    EXPECT_EQ(history.current, "d");

    // A second start discards both stacks instead of recording a step.
    history.start("e");
    EXPECT_EQ(history.current, "e");
    EXPECT_TRUE(history.undo_steps.empty());
    EXPECT_TRUE(history.redo_steps.empty());
}

TEST(UndoHistory, KeepsTheLatestStepsAndForgetsTheOldest)
{
    UndoHistory history;
    history.start("0");
    // With "0" first, pushing max_steps + 50 more puts max_steps + 50 snapshots on the undo stack,
    // so the 50 oldest ("0" to "49") must fall off the front.
    const std::size_t pushed = UndoHistory::max_steps + 50;
    for (std::size_t i = 1; i <= pushed; ++i) history.push(std::to_string(i));
    ASSERT_EQ(history.undo_steps.size(), UndoHistory::max_steps);
    EXPECT_EQ(history.undo_steps.front(), "50");
    EXPECT_EQ(history.undo_steps.back(), std::to_string(pushed - 1));

    std::size_t undone = 0;
    while (history.undo()) ++undone;
    EXPECT_EQ(undone, UndoHistory::max_steps);
    EXPECT_EQ(history.current, "50");
    // Redoing every step returns to the last pushed value and refills the undo stack to max_steps,
    // not beyond it.
    while (history.redo()) {}
    EXPECT_EQ(history.current, std::to_string(pushed));
    EXPECT_EQ(history.undo_steps.size(), UndoHistory::max_steps) << "redoing never keeps more than the most";
}
