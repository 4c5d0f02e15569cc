// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the player chose and the game remembers from one run to the next:
// the audio devices (by name), the sensitivity, the note guide, the pitch
// lane and the range of the player's voice.
//
// The file is plain text, one "key=value" per line, read at start and
// written only when the player changes something:
//
//     # Velmora settings
//     input=MicBus
//     output=Speakers
//     sensitivity=12
//     note_guide=on
//     pitch_lane=off
//     range=110-392
//
// Blank lines and lines starting with '#' are ignored. The value is
// everything after the first '=' (a device name is kept as written, blanks
// included). Keys: input, output (device names as the device list prints
// them; empty or missing: none chosen), sensitivity (decibels, -12 to 30 in
// steps of 3; default 0), note_guide and pitch_lane (on or off; default
// off; a file without them, as older games wrote, loads as before), range
// (the player's comfortable lowest and highest notes, LOW-HIGH in whole
// hertz, min_range_hz <= LOW < HIGH <= max_range_hz; missing: none known,
// and written only when known). Any other
// line, or a key given twice, makes the whole file malformed: the game then
// says so in one line, starts from the defaults and leaves the file alone
// until the player changes something.

#include <cstdint>
#include <string>
#include <vector>

namespace Settings {

constexpr int min_sensitivity_db = -12;
constexpr int max_sensitivity_db = 30;
constexpr int sensitivity_step_db = 3;
constexpr int min_range_hz = 20;
constexpr int max_range_hz = 5000;

// The notes a player sings comfortably, in whole hertz; none known while
// high_hz is 0.
struct Range {
    int low_hz = 0;
    int high_hz = 0;

    bool known() const { return high_hz > 0; }
    bool operator==(const Range& other) const { return low_hz == other.low_hz && high_hz == other.high_hz; }
};

// Reads "LOW-HIGH" (whole hertz, min_range_hz <= LOW < HIGH <= max_range_hz)
// into `range`; on a fault returns false and says why in `error`.
bool parse_range(const std::string& text, Range& range, std::string& error);
// "110-392".
std::string format_range(const Range& range);

struct Values {
    std::string input_device;   // name; empty: none chosen
    std::string output_device;  // name; empty: none chosen
    int sensitivity_db = 0;     // gain on the input magnitudes, -12..30 in steps of 3
    bool note_guide = false;    // note names beside crystals, markers on the spectrum
    bool pitch_lane = false;    // the sung pitch against the crystals' notes, in a level run
    Range range{};              // levels from the chooser are moved into it, when known

    bool operator==(const Values& other) const
    {
        return input_device == other.input_device && output_device == other.output_device &&
               sensitivity_db == other.sensitivity_db && note_guide == other.note_guide &&
               pitch_lane == other.pitch_lane && range == other.range;
    }
};

// What this run uses. Starts at the defaults.
extern Values current;
// Where changes are written; empty: nowhere (tests and tools start so).
extern std::string file_path;

// XDG_CONFIG_HOME/velmora/settings (an absolute XDG_CONFIG_HOME only), else
// HOME/.config/velmora/settings; empty when neither is usable.
std::string default_path();

// The file's text for `values`.
std::string format(const Values& values);
// Reads the file's text into `values` (left unchanged on failure); on a fault
// returns false with the reason, naming the line, in `error`.
bool parse(const std::string& text, Values& values, std::string& error);

// Reads `path`: a missing file gives the defaults silently; an unreadable or
// malformed one prints one line on the error stream and gives the defaults.
Values load(const std::string& path);
// Writes `values` to `path` through a temporary file in the same folder
// renamed over it, making the folder if needed. On failure prints one line
// on the error stream, leaves any old file as it was and returns false.
bool save(const std::string& path, const Values& values);

// Called after the player has changed `current`: writes it to file_path,
// when there is one.
void changed();

// Switches the note guide on or off and remembers it.
void toggle_note_guide();
// Switches the pitch lane on or off and remembers it.
void toggle_pitch_lane();

// Whether `db` is one of the sensitivity steps (-12, -9, ... 30).
bool valid_sensitivity(int db);
// The sensitivity as a factor on magnitudes, 10^(db / 20); exactly 1 at 0 dB.
float input_gain(int db);
// Multiplies `count` input magnitudes by the current sensitivity's gain.
// At 0 dB nothing is touched, so the game hears exactly what it always did.
void apply_sensitivity(float* magnitudes, unsigned count);

// The game's start: file_path = default_path(), current = load(file_path).
void start();

} // namespace Settings
