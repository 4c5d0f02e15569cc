// SPDX-License-Identifier: GPL-3.0-or-later
// The window a long list is seen through: the menu's device lists and the
// level chooser scroll by it alike.
#include "screen/ListWindow.h"

#include <gtest/gtest.h>

TEST(ListWindow, AShortListShowsWhole)
{
    for (const std::size_t count : {std::size_t(0), std::size_t(1), ListWindow::rows}) {
        ListWindow list{count, 0};
        EXPECT_TRUE(list.fits());
        EXPECT_EQ(list.shown(), count);
        list.scroll(5);
        list.show(count);
        EXPECT_EQ(list.first, 0u);
        EXPECT_EQ(list.above(), 0u);
        EXPECT_EQ(list.below(), 0u);
    }
    ListWindow shrunk{3, 7}; // the list was longer when it was scrolled
    shrunk.scroll(0);
    EXPECT_EQ(shrunk.first, 0u);
}

TEST(ListWindow, ALongListScrollsWithinItsEnds)
{
    const struct {
        std::size_t first;
        long by;
        std::size_t now;
    } cases[] = {
        {0, -3, 0},  {0, 3, 3},   {3, -ListWindow::page_step, 0}, {0, ListWindow::page_step, 9}, {9, 100, 15},
        {15, 1, 15}, {40, 0, 15}, // the list shrank under it
    };
    for (const auto& c : cases) {
        ListWindow list{25, c.first};
        ASSERT_FALSE(list.fits());
        list.scroll(c.by);
        EXPECT_EQ(list.first, c.now) << c.first << " by " << c.by;
        EXPECT_EQ(list.shown(), ListWindow::scrolled_rows);
        EXPECT_EQ(list.above() + list.shown() + list.below(), 25u);
    }
    ListWindow list{25, 3};
    EXPECT_EQ(list.above_text(), "^ 3 more");
    EXPECT_EQ(list.below_text(), "v 12 more");
}

TEST(ListWindow, ShowingAnEntryMovesJustFarEnough)
{
    const struct {
        std::size_t first, index, now;
    } cases[] = {
        {5, 5, 5},    {5, 14, 5}, {5, 15, 6}, {5, 4, 4},
        {5, 24, 15},  {5, 0, 0},  {5, 25, 5}, // beyond the list: nothing to show, kept in range
        {30, 99, 15},
    };
    for (const auto& c : cases) {
        ListWindow list{25, c.first};
        list.show(c.index);
        EXPECT_EQ(list.first, c.now) << "from " << c.first << " showing " << c.index;
    }
}
