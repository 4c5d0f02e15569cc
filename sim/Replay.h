// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The headless replay: plays a recording to the demo level through the
// game's own sound module and play screen, on simulated clocks instead of a
// sound card and a window.
//
// The audio thread's pass (output block, device tick, input) runs
// synchronously over an in-memory stream, one 2048-frame buffer per tick;
// tick k hands over input samples [2048 k, 2048 (k + 1)) at the instant
// 2048 (k + 1) / 44100 s, when a real device would. LevelMode::update runs at
// every multiple of the frame step, after every tick due by then, so both
// arrive in the order real time would bring them. Nothing reads a wall
// clock, so the same samples always give the same timeline and output.

#include "mic/Calibration.h"
#include "mic/Voice.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct Level;

namespace Sim {

// Frame steps the frame loop can deliver, in milliseconds.
constexpr double min_frame_ms = 1;
constexpr double max_frame_ms = 66;
// Longest replay: an hour of sound in and out is already over a gigabyte.
constexpr double max_seconds = 3600;

struct ReplaySettings {
    double frame_ms = 10; // simulated time between two LevelMode updates
    double seconds = 0;   // simulated length, up to max_seconds; 0: the input's length
    bool keep_output = true; // false: Replay::output stays empty (saves its memory)
    int sensitivity_db = 0;  // the game's sensitivity setting: -12 to 30 dB in steps of 3
    const Level* level = nullptr; // the level played to; null: the demo level
    bool record_heard = false; // fill Replay::heard (at 0 dB sensitivity only)
};

// One row per frame of the level's state, and everything the speakers played.
struct Replay {
    // Column names of `rows`: crystal<c>_intensity, rod<r>_open,
    // orb<o>_charge, path<p>_output, in the level's list order.
    std::vector<std::string> columns;
    std::vector<double> times;            // seconds of simulated time, one per row
    std::vector<std::vector<float>> rows; // values in `columns` order
    std::vector<float> input_level;       // per row: RMS of the input heard since the last row
    std::vector<float> pitch_hz;          // per row: the newest window's sung pitch, 0 for no voice
    std::vector<float> output;            // played samples, 44100 Hz, mono, if kept
    std::vector<Mic::Heard> heard;        // one per frame that took new input, if recorded
    std::vector<Mic::VoiceGrab> voice;    // the same frames' pitch and low magnitudes, if recorded
    double seconds = 0;                   // simulated length
    double frame_ms = 0;

    // What the summary names the elements by.
    std::vector<float> crystal_freqs; // first harmonic's frequency, 0 if none
    std::vector<float> orb_targets;
    std::size_t rod_count = 0;
    // When every orb was first full at once (LevelMode::all_orbs_full);
    // never for a level without orbs.
    std::optional<double> complete_time;
    std::vector<Crystal> crystals;        // the level's crystals, as tuned, if heard was recorded

    // Index of `name` in `columns`; throws std::out_of_range if absent.
    std::size_t column(const std::string& name) const;
    // The column's values over all rows.
    std::vector<float> series(const std::string& name) const;
};

// Plays `samples` (mono, 44100 Hz) to a fresh level. Throws SimError
// for settings outside their range or a stream that fails.
Replay run_replay(std::vector<float> samples, const ReplaySettings& settings);

// Time of the first row at which `values` is above `level`, if any.
std::optional<double> first_time_above(const Replay& replay, const std::vector<float>& values, float level);

struct Summary {
    std::vector<std::optional<double>> crystal_past_half; // intensity > 0.5
    std::vector<std::optional<double>> rod_open_past_half; // open > 0.5
    std::vector<float> orb_final_charge;
    std::vector<std::optional<double>> orb_full_time;      // charge reached target
};

Summary summarise(const Replay& replay);

// The console summary, one line per element plus a speed line when
// wall_seconds > 0. With `finish`, a level that has orbs adds after them
// "level complete at T s" or "not complete".
std::vector<std::string> summary_lines(const Replay& replay, const Summary& summary, double wall_seconds,
                                       bool finish = false);

// The timeline as CSV: a header row ("time" and the columns), then one row
// per frame.
std::string timeline_csv(const Replay& replay);

// The sung pitch as CSV: a header row "time_s,pitch_hz", then one row per
// frame with the pitch the game heard at that frame (0: no voice).
std::string pitch_csv(const Replay& replay);

} // namespace Sim
