// SPDX-License-Identifier: GPL-3.0-or-later
#include "chooser/Progress.h"

#include "base/Files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

std::optional<double> Progress::best_of(const std::string& level) const
{
    const auto found = best.find(level);
    if (found == best.end())
        return std::nullopt;
    return found->second;
}

// Only a strictly faster time replaces the best; an equal time returns false and keeps the old
// one.
bool Progress::finished(const std::string& level, double seconds)
{
    const auto found = best.find(level);
    if (found != best.end() && found->second <= seconds)
        return false;
    best[level] = seconds;
    return true;
}

namespace ProgressFile {

bool valid_name(const std::string& name)
{
    std::string file;
    // rfind from position 0 tests a prefix; the 8 and 4 are the lengths of "shipped/" and "own/".
    if (name.rfind("shipped/", 0) == 0)
        file = name.substr(8);
    else if (name.rfind("own/", 0) == 0)
        file = name.substr(4);
    else
        return false;
    // "own/.." and "own/" are refused here; anything with a further slash, a byte below 0x20 or
    // DEL is refused below.
    if (file.empty() || file == "." || file == "..")
        return false;
    for (char c : file)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

namespace {

// A time as written: digits, a point and digits; at most a day.
bool parse_seconds(const std::string& text, double& seconds)
{
    // Only digits and points pass, so signs, exponents and spaces are refused. "1.2.3" passes this
    // test but fails the end check, since strtod stops at the second point.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(seconds) && seconds >= 0 && seconds <= 86400;
}

} // namespace

std::string format(const Progress& progress)
{
    std::string text = "# Velmora progress: a finished level and its best time in seconds a line\n";
    char seconds[32];
    for (const auto& [name, best] : progress.best) {
        if (!valid_name(name))
            continue;  // could not be read back
        // Three decimals, so a time read back can differ from the one recorded by up to half a
        // millisecond.
        std::snprintf(seconds, sizeof seconds, "%.3f", best);
        text += name + "=" + seconds + "\n";
    }
    return text;
}

bool parse(const std::string& text, Progress& progress, std::string& error)
{
    Progress read;
    std::istringstream lines(text);
    std::string line;
    // Line numbers count blank and comment lines too, so errors name the line as an editor shows
    // it.
    for (int number = 1; std::getline(lines, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        // The time holds no '=', a file name may.
        const std::size_t equals = line.rfind('=');
        const std::string name = line.substr(0, equals);
        double seconds = 0;
        // With no '=' the short-circuit stops before equals + 1 is used; the name is then the
        // whole line.
        if (equals == std::string::npos || !valid_name(name) || !parse_seconds(line.substr(equals + 1), seconds)) {
            error = "line " + std::to_string(number) + ": expected shipped/FILE=SECONDS or own/FILE=SECONDS";
            return false;
        }
        if (read.best.count(name)) {
            error = "line " + std::to_string(number) + ": " + name + " is given twice";
            return false;
        }
        read.best[name] = seconds;
    }
    // `progress` is replaced only once every line has passed, so a failed parse leaves it
    // untouched.
    progress = std::move(read);
    return true;
}

Loaded load(const std::string& path)
{
    Loaded loaded;
    // An empty path gives empty progress that stays writable; save then refuses the same empty
    // path.
    if (path.empty())
        return loaded;
    const Files::ReadResult file = Files::read_whole(path, max_bytes);
    // Only a missing file at open counts as no progress yet; any other fault leaves the file
    // unwritable.
    if (file.fault == Files::ReadResult::Fault::open && file.error == ENOENT)
        return loaded;
    std::string error;
    if (file.fault == Files::ReadResult::Fault::too_large)
        error = "more than " + std::to_string(max_bytes) + " bytes";
    else if (!file.ok())
        error = Files::describe(file.error);
    else if (parse(file.bytes, loaded.progress, error))
        return loaded;
    std::cerr << "velmora: progress file " << path << " not used (" << error
              << "); it is left as it is and finishes are not saved: mend or remove it" << std::endl;
    // Callers should not save over a file that ended here, so whatever it holds can be mended by
    // hand.
    loaded.writable = false;
    return loaded;
}

bool save(const std::string& path, const Progress& progress)
{
    if (path.empty())
        return false;
    // Zero means written; any other value is an error number for Files::describe.
    const int error = Files::write_whole_making_folders(path, format(progress));
    if (error == 0) return true;
    std::cerr << "velmora: could not save progress to " << path << ": " << Files::describe(error)
              << "; check the folder and its permissions" << std::endl;
    return false;
}

} // namespace ProgressFile
