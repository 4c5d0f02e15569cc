// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/DataPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace Data {

namespace {

// Relative to the folder of the executable; the build sets both (the build
// tree's layout, and the install's bin and share folders).
#ifndef VELMORA_BUILD_DATA_FROM_BIN
#define VELMORA_BUILD_DATA_FROM_BIN "../data"
#endif
#ifndef VELMORA_INSTALL_DATA_FROM_BIN
// Each relative path here is joined to the executable's folder in folders() and normalised there.
#define VELMORA_INSTALL_DATA_FROM_BIN "../share/velmora"
#endif

// Gives the current directory as an absolute path, or "." when the system cannot report it, so the
// working directory is still tried.
std::string working_directory()
{
    std::error_code error;
    std::filesystem::path cwd = std::filesystem::current_path(error);
    return error ? std::string(".") : cwd.string();
}

// Reads the /proc/self/exe link; the result is empty when the link cannot be read, and then the
// executable's folders are left out.
std::string own_executable()
{
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.string();
}

// True only for a regular file that this process may read; stat follows links, so a link to such a
// file counts, but a folder of the sought name is passed over.
bool readable_file(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), R_OK) == 0;
}

} // namespace

std::vector<std::string> folders(const char* env_dir, const std::string& executable)
{
    // The working directory always comes first; duplicates are kept, and find() stops at the first
    // match.
    std::vector<std::string> result{working_directory()};
    if (env_dir && *env_dir) {
        result.push_back(env_dir);
    }
    if (!executable.empty()) {
        const std::filesystem::path bin = std::filesystem::path(executable).parent_path();
        for (const char* relative : {VELMORA_BUILD_DATA_FROM_BIN, VELMORA_INSTALL_DATA_FROM_BIN}) {
            // With the executable /opt/v/bin/velmora this adds /opt/v/data and
            // /opt/v/share/velmora; lexically_normal folds the "bin/.." without touching the disk.
            result.push_back((bin / relative).lexically_normal().string());
        }
    }
    return result;
}

std::vector<std::string> folders()
{
    return folders(std::getenv("VELMORA_DATA_DIR"), own_executable());
}

std::optional<std::string> find(const std::string& name, const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders) {
        const std::string path = (std::filesystem::path(folder) / name).string();
        if (readable_file(path)) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> find(const std::string& name)
{
    return find(name, folders());
}

std::string not_found_line(const std::string& name, const std::vector<std::string>& folders)
{
    // Lists the folders comma-separated in lookup order, as in "Could not find 'x' in any of these
    // folders: /a, /b".
    std::string line = "Could not find '" + name + "' in any of these folders: ";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        line += (i ? ", " : "") + folders[i];
    }
    return line;
}

} // namespace Data
