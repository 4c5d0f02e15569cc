// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/Wisdom.h"

#include "base/Files.h"
#include "base/UserPaths.h"

#include <fftw3.h>

#include <cstdlib>

namespace Sound {

std::string wisdom_file;

namespace {

// Far more than the wisdom of the module's two plans.
constexpr std::size_t max_wisdom_bytes = 16u << 20;

} // namespace

std::string wisdom_path(const char* xdg_cache_home, const char* home)
{
    return UserPaths::game_file(UserPaths::base_folder(xdg_cache_home, home, ".cache"), "fftw-wisdom");
}

std::string wisdom_path()
{
    return UserPaths::wisdom_file();
}

bool load_wisdom(const std::string& path)
{
    if (path.empty()) {
        return false;
    }
    const Files::ReadResult file = Files::read_whole(path, max_wisdom_bytes);
    if (!file.ok() || file.bytes.empty()) {
        return false;
    }
    // FFTW checks the text and keeps its old wisdom when it is not valid.
    return fftwf_import_wisdom_from_string(file.bytes.c_str()) != 0;
}

void save_wisdom(const std::string& path)
{
    if (path.empty()) {
        return;
    }
    char* exported = fftwf_export_wisdom_to_string();
    if (!exported) {
        return;
    }
    const std::string text(exported);
    std::free(exported);

    if (Files::read_whole(path, max_wisdom_bytes).bytes == text) {
        return;
    }
    // Silent on failure: the next start measures again.
    Files::write_whole_making_folders(path, text);
}

} // namespace Sound
