// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A list of entries shown in a column of `rows` rows: the whole list when it
// fits; otherwise `scrolled_rows` entries from `first` on, between a row
// above and a row below that tell how many more lie that way ("^ 3 more",
// "v 5 more") and turn a page when clicked. The menu's device lists and the
// level chooser scroll alike through it. A plain record: the owner keeps
// `count` up to date.

#include <cstddef>
#include <string>

struct ListWindow {
    static constexpr std::size_t rows = 12;
    static constexpr std::size_t scrolled_rows = rows - 2;
    // Entries one wheel step scrolls by; a page keeps one entry of the last
    // one in view.
    static constexpr long wheel_step = 3;
    static constexpr long page_step = long(scrolled_rows) - 1;

    std::size_t count = 0; // entries in the list
    std::size_t first = 0; // first entry shown; 0 while the list fits

    bool fits() const { return count <= rows; }
    // Entries shown, and those hidden above and below them.
    std::size_t shown() const { return fits() ? count : scrolled_rows; }
    std::size_t above() const { return fits() ? 0 : first; }
    std::size_t below() const { return fits() ? 0 : count - first - scrolled_rows; }

    // Moves `first` by `entries` (negative: up), kept where a whole window
    // of entries is shown.
    void scroll(long entries)
    {
        if (fits()) {
            first = 0;
            return;
        }
        const long last = long(count - scrolled_rows);
        const long moved = long(first) + entries;
        first = std::size_t(moved < 0 ? 0 : moved > last ? last : moved);
    }
    // Moves `first` just far enough to show entry `index`; an index beyond
    // the list only keeps `first` in range.
    void show(std::size_t index)
    {
        if (!fits() && index < count) {
            if (index < first)
                first = index;
            else if (index >= first + scrolled_rows)
                first = index + 1 - scrolled_rows;
        }
        scroll(0);
    }

    std::string above_text() const { return "^ " + std::to_string(above()) + " more"; }
    std::string below_text() const { return "v " + std::to_string(below()) + " more"; }
};
