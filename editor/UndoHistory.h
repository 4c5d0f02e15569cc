// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Undo and redo over snapshots: each step of an edit is kept whole (the
// editor keeps the level as text), so going back is taking an older
// snapshot, never reversing an operation. Knows nothing of what the
// snapshots hold.

#include <cstddef>
#include <string>
#include <vector>

struct UndoHistory {
    // Steps kept for undo; older ones are forgotten.
    static constexpr std::size_t max_steps = 200;

    std::string current;                 // the step the edit is at
    std::vector<std::string> undo_steps; // before it, the most recent last
    std::vector<std::string> redo_steps; // after it, the next one last

    // Starts at `snapshot` with nothing to undo or redo.
    void start(std::string snapshot);
    // Makes `snapshot` the current step: the one it replaces can be undone,
    // and what could have been redone is dropped.
    void push(std::string snapshot);
    // Back one step, or forth one step: `current` is then the snapshot to
    // go to. False, and nothing changes, when there is none.
    bool undo();
    bool redo();
};
