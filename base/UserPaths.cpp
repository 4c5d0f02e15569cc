// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/UserPaths.h"

#include <cstdlib>

namespace UserPaths {

namespace {

// Null counts as not absolute, so an unset variable falls through just as a relative one does.
bool absolute(const char* path)
{
    return path && path[0] == '/';
}

} // namespace

// With XDG_CONFIG_HOME unset and HOME=/home/p, the config base is /home/p/.config; a relative
// value such as "cfg" is passed over the same way.
std::string base_folder(const char* xdg_value, const char* home, const char* under_home)
{
    if (absolute(xdg_value)) {
        return xdg_value;
    }
    if (absolute(home)) {
        return std::string(home) + "/" + under_home;
    }
    return std::string();
}

std::string config_home()
{
    return base_folder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), ".config");
}

std::string data_home()
{
    return base_folder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), ".local/share");
}

std::string cache_home()
{
    return base_folder(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"), ".cache");
}

std::string game_file(const std::string& base, const std::string& name)
{
    // For example, /home/p/.config and "settings" give /home/p/.config/velmora/settings.
    return base.empty() ? std::string() : base + "/velmora/" + name;
}

std::string settings_file()
{
    return game_file(config_home(), "settings");
}

std::string wisdom_file()
{
    return game_file(cache_home(), "fftw-wisdom");
}

std::string levels_folder()
{
    // The trailing slash lets a file name be appended directly.
    return game_file(data_home(), "levels/");
}

std::string progress_file()
{
    return game_file(data_home(), "progress");
}

} // namespace UserPaths
