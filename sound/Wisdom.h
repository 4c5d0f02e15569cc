// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// FFTW's wisdom kept between runs: the measuring planner times its
// candidates on the first start, and later starts import what it found and
// make the same plans at once.

#include <string>

namespace Sound {

// Where the wisdom file lives: $XDG_CACHE_HOME/velmora/fftw-wisdom, or
// $HOME/.cache/velmora/fftw-wisdom when XDG_CACHE_HOME is unset, empty or
// not absolute; empty when neither is known (a relative HOME is not one).
// The folders come from UserPaths.
std::string wisdom_path(const char* xdg_cache_home, const char* home);
// The same from this process's environment.
std::string wisdom_path();

// Imports the wisdom in `path`. A missing, unreadable or corrupt file is
// ignored without a word (the plans are then measured as usual); returns
// whether anything was imported.
bool load_wisdom(const std::string& path);
// Writes FFTW's wisdom to `path`, creating its folder, unless the file
// already holds exactly that; the old file is replaced in one step, so a
// reader never sees half a file. Failures are silent: the next start simply
// measures again.
void save_wisdom(const std::string& path);

// The file alloc_buffers loads before it plans and saves after; empty (the
// default) keeps wisdom out of it. The game sets it; tools that must repeat
// to the sample leave it empty, so that no earlier run changes their plans.
extern std::string wisdom_file;

} // namespace Sound
