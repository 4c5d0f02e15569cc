// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The player's own folders, after the XDG base directory rules: each from
// its variable when that holds an absolute path (a relative one is ignored,
// as the rules say), else the usual place under an absolute HOME, else
// nothing (empty: the game then keeps nothing there). Everything the game
// keeps for the player asks here.

#include <string>

namespace UserPaths {

// The base folder from the variable's value and HOME's (null: unset):
// `xdg_value` when absolute, else HOME/`under_home` when HOME is absolute,
// else empty.
std::string base_folder(const char* xdg_value, const char* home, const char* under_home);

// From this process's environment.
std::string config_home();  // $XDG_CONFIG_HOME, else $HOME/.config
std::string data_home();    // $XDG_DATA_HOME, else $HOME/.local/share
std::string cache_home();   // $XDG_CACHE_HOME, else $HOME/.cache

// `name` in the game's folder of `base` (base/velmora/name); empty when
// `base` is.
std::string game_file(const std::string& base, const std::string& name);

// The game's files, each empty when its base folder is unknown.
std::string settings_file();  // config_home()/velmora/settings
std::string wisdom_file();    // cache_home()/velmora/fftw-wisdom (the plan cache)
std::string levels_folder();  // data_home()/velmora/levels/ (saved levels)
std::string progress_file();  // data_home()/velmora/progress

} // namespace UserPaths
