// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/UndoHistory.h"

#include <utility>

void UndoHistory::start(std::string snapshot)
{
    current = std::move(snapshot);
    undo_steps.clear();
    redo_steps.clear();
}

void UndoHistory::push(std::string snapshot)
{
    undo_steps.push_back(std::move(current));
    if (undo_steps.size() > max_steps) undo_steps.erase(undo_steps.begin());
    current = std::move(snapshot);
    redo_steps.clear();
}

namespace {

// Makes the last of `from` the current step, keeping the current one last
// in `to`.
bool step(std::string& current, std::vector<std::string>& from, std::vector<std::string>& to)
{
    if (from.empty()) return false;
    to.push_back(std::move(current));
    current = std::move(from.back());
    from.pop_back();
    return true;
}

} // namespace

bool UndoHistory::undo()
{
    return step(current, undo_steps, redo_steps);
}

bool UndoHistory::redo()
{
    return step(current, redo_steps, undo_steps);
}
