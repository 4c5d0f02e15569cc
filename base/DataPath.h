// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where the game's data files (the font) are looked up, in order: the
// working directory, the folder named by VELMORA_DATA_DIR, then the data
// folders that belong to the executable, found relative to its own path so
// that a relocated build or install still finds its data: the build tree's
// data/ and the installed share/velmora/.

#include <optional>
#include <string>
#include <vector>

namespace Data {

// The folders to try, in order. `env_dir` is the value of VELMORA_DATA_DIR
// (null or empty: not tried); `executable` is the program's own path (empty:
// its folders are not tried). The working directory is ".".
std::vector<std::string> folders(const char* env_dir, const std::string& executable);
// The same for this process: its environment and /proc/self/exe.
std::vector<std::string> folders();

// The path of `name` in the first of `folders` that holds a readable file of
// that name, or nothing.
std::optional<std::string> find(const std::string& name, const std::vector<std::string>& folders);
// The same over this process's folders.
std::optional<std::string> find(const std::string& name);

// "'NAME' is in none of: A, B, C": the line printed when the lookup fails.
std::string not_found_line(const std::string& name, const std::vector<std::string>& folders);

} // namespace Data
