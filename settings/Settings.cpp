// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/Settings.h"

#include "base/Files.h"
#include "base/UserPaths.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace Settings {

// The live settings and their file. An empty file_path means changes are kept only in memory.
Values current;
std::string file_path;

namespace {

// Far more than any settings file: anything larger is not one.
constexpr std::size_t max_file_bytes = 1 << 20;

// Written at the top of every saved file; parse skips it as a comment line.
const char* const header = "# Velmora settings: key=value, one per line (input, output, sensitivity, note_guide, pitch_lane)\n";

} // namespace

std::string default_path()
{
    return UserPaths::settings_file();
}

// A name that would break its line is not remembered.
static std::string one_line(const std::string& name)
{
    // A name containing CR or LF is saved as empty, because otherwise its remainder would be read
    // back as a separate line with a key of its own.
    return name.find_first_of("\r\n") == std::string::npos ? name : std::string();
}

std::string format(const Values& values)
{
    std::string text = header;
    text += "input=" + one_line(values.input_device) + "\n";
    text += "output=" + one_line(values.output_device) + "\n";
    text += "sensitivity=" + std::to_string(values.sensitivity_db) + "\n";
    text += std::string("note_guide=") + (values.note_guide ? "on" : "off") + "\n";
    text += std::string("pitch_lane=") + (values.pitch_lane ? "on" : "off") + "\n";
    // The range line is written only for a known range; when it is missing, parse leaves the range
    // at its default.
    if (values.range.known()) text += "range=" + format_range(values.range) + "\n";
    return text;
}

// A whole number of hertz, digits only.
static bool whole_hz(const std::string& text, int& hz)
{
    // No signs, no spaces and at most six digits, so atoi cannot overflow; the empty string is
    // rejected.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    hz = std::atoi(text.c_str());
    return true;
}

bool parse_range(const std::string& text, Range& range, std::string& error)
{
    // Splits at the first dash: "80-400" gives 80 and 400, while "80-400-5" fails because "400-5"
    // is not all digits.
    const std::size_t dash = text.find('-');
    Range read;
    if (dash == std::string::npos || !whole_hz(text.substr(0, dash), read.low_hz) ||
        !whole_hz(text.substr(dash + 1), read.high_hz)) {
        error = "range must be LOW-HIGH in whole hertz, not \"" + text + "\"";
        return false;
    }
    if (read.low_hz < min_range_hz || read.high_hz > max_range_hz || read.low_hz >= read.high_hz) {
        error = "range must run from a lower to a higher note within " + std::to_string(min_range_hz) + "-" +
                std::to_string(max_range_hz) + " Hz, not \"" + text + "\"";
        return false;
    }
    range = read;
    return true;
}

std::string format_range(const Range& range)
{
    return std::to_string(range.low_hz) + "-" + std::to_string(range.high_hz);
}

bool parse(const std::string& text, Values& values, std::string& error)
{
    Values read;
    // One flag for each key, at the slot numbers given below, so a key given twice is rejected.
    bool seen[6] = {};
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        // Accepts files with CRLF line endings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank and comment lines are skipped but still counted, so error messages name the line
        // as it stands in the file.
        if (line.empty() || line[0] == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            error = where + "expected key=value";
            return false;
        }
        const std::string key = line.substr(0, equals);
        // The value is everything after the first '=', so device names may contain '='; keys are
        // not trimmed, so "input =x" is an unknown key.
        const std::string value = line.substr(equals + 1);
        int slot;
        if (key == "input") {
            slot = 0;
            read.input_device = value;
        } else if (key == "output") {
            slot = 1;
            read.output_device = value;
        } else if (key == "sensitivity") {
            slot = 2;
            char* end = nullptr;
            errno = 0;
            // Rejected values include an empty value, trailing characters ("9 dB"), values out of
            // range for long, and values off the step grid.
            const long db = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || db < min_sensitivity_db ||
                db > max_sensitivity_db || !valid_sensitivity(int(db))) {
                error = where + "sensitivity must be -12 to 30 in steps of 3, not \"" + value + "\"";
                return false;
            }
            read.sensitivity_db = int(db);
        } else if (key == "note_guide") {
            slot = 3;
            if (value != "on" && value != "off") {
                error = where + "note_guide must be on or off, not \"" + value + "\"";
                return false;
            }
            read.note_guide = value == "on";
        } else if (key == "pitch_lane") {
            slot = 4;
            if (value != "on" && value != "off") {
                error = where + "pitch_lane must be on or off, not \"" + value + "\"";
                return false;
            }
            read.pitch_lane = value == "on";
        } else if (key == "range") {
            slot = 5;
            std::string why;
            if (!parse_range(value, read.range, why)) {
                error = where + why;
                return false;
            }
        } else {
            error = where + "unknown key \"" + key + "\"";
            return false;
        }
        // A duplicate is caught only after its value has been checked, so a duplicate with a bad
        // value reports the bad value.
        if (seen[slot]) {
            error = where + key + " is given twice";
            return false;
        }
        seen[slot] = true;
    }
    // The caller's values change only on success; any failure leaves them as they were.
    values = read;
    return true;
}

Values load(const std::string& path)
{
    Values values;
    // An empty path reads nothing and gives the defaults.
    if (path.empty()) return values;
    const Files::ReadResult file = Files::read_whole(path, max_file_bytes);
    using Fault = Files::ReadResult::Fault;
    if (file.fault == Fault::too_large) {
        std::cerr << "velmora: ignoring malformed settings " << path
                  << " (larger than 1 MiB); using defaults: remove the file, or change a setting to write it anew"
                  << std::endl;
        return values;
    }
    if (!file.ok()) {
        // A file that does not exist yet, as on a first run, is not reported; every other read
        // fault is.
        if (file.fault != Fault::open || file.error != ENOENT) {
            std::cerr << "velmora: could not read settings " << path << ": " << Files::describe(file.error)
                      << "; using defaults: check the file and its folder's permissions" << std::endl;
        }
        return values;
    }
    std::string error;
    // A failed parse leaves values at their defaults, so a file with a single bad line loses all
    // of its settings.
    if (!parse(file.bytes, values, error)) {
        std::cerr << "velmora: ignoring malformed settings " << path << " (" << error
                  << "); using defaults: mend or remove the file, or change a setting to write it anew" << std::endl;
    }
    return values;
}

bool save(const std::string& path, const Values& values)
{
    // A nonzero return is the error code of the write.
    if (const int error = Files::write_whole_making_folders(path, format(values))) {
        std::cerr << "velmora: could not save settings to " << path << ": " << Files::describe(error)
                  << "; the choice holds until the game ends: check the folder and its permissions" << std::endl;
        return false;
    }
    return true;
}

void changed()
{
    // A failed save has already been reported by save, and current keeps the change for the rest
    // of the run.
    if (!file_path.empty()) {
        save(file_path, current);
    }
}

void toggle_note_guide()
{
    current.note_guide = !current.note_guide;
    changed();
}

void toggle_pitch_lane()
{
    current.pitch_lane = !current.pitch_lane;
    changed();
}

bool valid_sensitivity(int db)
{
    // C++ remainder truncates toward zero, so -12 % 3 is 0 and -12 passes, while -10 % 3 is -1 and
    // -10 is rejected.
    return db >= min_sensitivity_db && db <= max_sensitivity_db && db % sensitivity_step_db == 0;
}

float input_gain(int db)
{
    // Amplitude gain at 20 dB per factor of ten: +6 dB gives about 1.995 and -12 dB about 0.251; 0
    // dB returns exactly 1 without calling pow.
    return db == 0 ? 1.0f : float(std::pow(10.0, double(db) / 20.0));
}

void apply_sensitivity(float* magnitudes, unsigned count)
{
    // At 0 dB the gain is exactly 1, so the loop is skipped.
    if (current.sensitivity_db == 0) return;
    const float gain = input_gain(current.sensitivity_db);
    for (unsigned k = 0; k < count; ++k) {
        magnitudes[k] *= gain;
    }
}

void start()
{
    // file_path is set before loading, so later changes are saved to the same file that was read.
    file_path = default_path();
    current = load(file_path);
}

} // namespace Settings
