#include "sound/Wisdom.h"

#include <fftw3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace Sound {

std::string wisdom_file;

namespace {

bool read_whole(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) {
        return false;
    }
    text = content.str();
    return true;
}

} // namespace

std::string wisdom_path(const char* xdg_cache_home, const char* home)
{
    std::string cache;
    if (xdg_cache_home && xdg_cache_home[0] == '/') {
        cache = xdg_cache_home;
    } else if (home && home[0] != '\0') {
        cache = std::string(home) + "/.cache";
    } else {
        return std::string();
    }
    return cache + "/velmora/fftw-wisdom";
}

std::string wisdom_path()
{
    return wisdom_path(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
}

bool load_wisdom(const std::string& path)
{
    std::string text;
    if (path.empty() || !read_whole(path, text) || text.empty()) {
        return false;
    }
    // FFTW checks the text and keeps its old wisdom when it is not valid.
    return fftwf_import_wisdom_from_string(text.c_str()) != 0;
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

    std::string old;
    if (read_whole(path, old) && old == text) {
        return;
    }
    const std::filesystem::path target(path);
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    const std::string temporary = path + ".new" + std::to_string(getpid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        file.close();
        if (!file) {
            std::remove(temporary.c_str());
            return;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
    }
}

} // namespace Sound
