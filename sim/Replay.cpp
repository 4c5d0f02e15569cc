// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Replay.h"

#include "level/Level.h"
#include "level/LevelMode.h"
#include "settings/Settings.h"
#include "sim/OutputFile.h"
#include "sound/MemoryStream.h"
#include "sound/Sound.h"

#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace Sim {

namespace {

// Opens the sound module on an in-memory stream that the caller drives pass
// by pass, and puts the module back as it was when the replay ends.
class MemorySound {
public:
    // Sets the sound module's globals for a synchronous in-memory run before Sound::init reads
    // them, then checks the outcome. run_replay's tick timing depends on buffer_size staying equal
    // to fft_input_size.
    explicit MemorySound(std::vector<float> samples) : tape(std::make_shared<Sound::MemoryTape>())
    {
        tape->input = std::move(samples);
        // Estimated plans round the same way in every run; measured ones
        // are picked by timing and may not.
        Sound::fft_plan_flags = FFTW_ESTIMATE;
        Sound::use_stream_factory(Sound::MemoryStream::factory(tape));
        Sound::use_audio_thread = false;
        Sound::buffer_size = Sound::fft_input_size;
        Sound::input_device = 1;
        Sound::output_device = 1;
        // A previous replay in this process would otherwise be heard in the
        // first block of this one.
        Sound::clear_synthesis();
        Sound::init();
        if (Sound::stream_state() != Sound::StreamState::running || Sound::buffer_size != Sound::fft_input_size) {
            // A constructor that throws never runs the destructor, so the module has to be put
            // back here by hand.
            close();
            throw SimError("the in-memory sound stream did not start");
        }
    }

    // Puts the module back whether the replay returns or throws.
    ~MemorySound() { close(); }

    // Runs one pass of the sound module and turns a failed pass into a SimError.
    void pass()
    {
        if (!Sound::run_pass()) {
            throw SimError("the in-memory sound stream failed");
        }
    }

    std::shared_ptr<Sound::MemoryTape> tape;

private:
    // Shuts the module down with std::cout silenced, then resets the stream factory and turns the
    // audio-thread setting back on, so later use of the module is not left on the in-memory
    // stream.
    void close()
    {
        // The module's shutdown lines are the game's console talk, not the
        // replay's summary.
        std::streambuf* console = std::cout.rdbuf(nullptr);
        Sound::deinit();
        std::cout.rdbuf(console);
        std::cout.clear();
        Sound::use_stream_factory({});
        Sound::use_audio_thread = true;
    }
};

// Builds a column name, for example indexed("rod", 2, "open") gives "rod2_open". run_replay,
// summarise and the plot must all spell the names the same way.
std::string indexed(const char* kind, std::size_t index, const char* field)
{
    return std::string(kind) + std::to_string(index) + "_" + field;
}

} // namespace

// A linear search that returns the first matching index.
std::size_t Replay::column(const std::string& name) const
{
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == name) {
            return i;
        }
    }
    throw std::out_of_range("no timeline column " + name);
}

// Copies the column out of every row, in row order. Each row must be longer than the column index,
// which holds for rows that run_replay builds.
std::vector<float> Replay::series(const std::string& name) const
{
    std::size_t c = column(name);
    std::vector<float> values;
    values.reserve(rows.size());
    for (const std::vector<float>& row : rows) {
        values.push_back(row[c]);
    }
    return values;
}

// Checks the settings and starts the in-memory sound module, then steps simulated time one frame
// at a time. Each frame first runs every sound pass due by then, then updates the level and
// records a row of its state, the pitch and the input's RMS. Last, the kept output is trimmed or
// padded to the replay's exact length.
Replay run_replay(std::vector<float> samples, const ReplaySettings& settings)
{
    // The range test is negated so that a NaN frame step, which fails every comparison, is
    // rejected too.
    if (!(settings.frame_ms >= min_frame_ms && settings.frame_ms <= max_frame_ms)) {
        throw SimError("the frame step must be between 1 and 66 ms");
    }
    if (!Settings::valid_sensitivity(settings.sensitivity_db)) {
        throw SimError("the sensitivity must be -12 to 30 dB in steps of 3");
    }
    if (settings.record_heard && settings.sensitivity_db != 0) {
        throw SimError("what the level hears is recorded at 0 dB only");
    }
    Replay replay;
    replay.frame_ms = settings.frame_ms;
    // Zero means the input's own length, so 88200 samples give 2 s. This reads samples.size()
    // before the samples are moved into the sound module below.
    replay.seconds = settings.seconds > 0 ? settings.seconds : double(samples.size()) / Sound::sample_rate;
    // Rejects a negative or NaN requested length, as well as a resulting length outside (0,
    // max_seconds].
    if (!(settings.seconds >= 0) || !(replay.seconds > 0 && replay.seconds <= max_seconds)) {
        throw SimError("the replay must last more than 0 and at most 3600 s");
    }

    // The tape collects every played buffer; growing it as it fills would
    // copy it over and over.
    const std::size_t played = std::size_t(std::llround(replay.seconds * Sound::sample_rate));
    MemorySound sound(std::move(samples));
    if (settings.keep_output) {
        sound.tape->output.reserve(played + std::size_t(Sound::buffer_size));
    }
    // The level hears its input through the game's sensitivity setting.
    struct Sensitivity {
        // Sets the game's sensitivity for this replay and restores the old value on any exit,
        // including an exception thrown from the loop.
        explicit Sensitivity(int db) : saved(Settings::current.sensitivity_db) { Settings::current.sensitivity_db = db; }
        ~Sensitivity() { Settings::current.sensitivity_db = saved; }
        int saved;
    } sensitivity(settings.sensitivity_db);
    // A default LevelMode is the demo level. use_level replaces it when a level was given.
    LevelMode level;
    if (settings.level) {
        use_level(level, *settings.level);
    }

    // Columns are added as crystals, rods, orbs, then paths. Each row below pushes its values in
    // that same order, so the two lists must change together.
    for (std::size_t c = 0; c < level.crystals.size(); ++c) {
        replay.columns.push_back(indexed("crystal", c, "intensity"));
        const std::vector<Harmonic>& harmonics = level.crystals[c].harmonics;
        replay.crystal_freqs.push_back(harmonics.empty() ? 0.0f : harmonics[0].freq);
    }
    for (std::size_t r = 0; r < level.rods.size(); ++r) {
        replay.columns.push_back(indexed("rod", r, "open"));
    }
    replay.rod_count = level.rods.size();
    if (settings.record_heard) {
        replay.crystals = level.crystals;
    }
    for (std::size_t o = 0; o < level.orbs.size(); ++o) {
        replay.columns.push_back(indexed("orb", o, "charge"));
        replay.orb_targets.push_back(level.orbs[o].target);
    }
    for (std::size_t p = 0; p < level.paths.size(); ++p) {
        replay.columns.push_back(indexed("path", p, "output"));
    }

    // Times are compared in samples-times-milliseconds, products of whole
    // numbers for a whole-millisecond step, so a tick and a frame that fall
    // on the same instant are ordered the same way every time: the tick
    // first, as its input is already there when the frame starts.
    const double tick_units = double(Sound::buffer_size) * 1000.0;
    // With a 2048-sample buffer at 44100 Hz and a 10 ms step, tick_units is 2048000 and
    // frame_units is 441000. Tick 1, ending at 46.4 ms, therefore runs in frame 5, since 2048000
    // <= 5 * 441000 but 2048000 > 4 * 441000.
    const double frame_units = settings.frame_ms * Sound::sample_rate;
    const double frame_seconds = settings.frame_ms / 1000.0;
    // The small epsilon keeps an exact count such as 2 s / 0.01 s = 200 from rounding down to 199
    // when the division lands just below it.
    const long long frames = (long long)(std::floor(replay.seconds / frame_seconds + 1e-9));
    replay.times.reserve(std::size_t(frames));
    replay.rows.reserve(std::size_t(frames));
    replay.input_level.reserve(std::size_t(frames));
    replay.pitch_hz.reserve(std::size_t(frames));
    // The input stays on the tape, so the RMS below reads it directly instead of through the sound
    // module.
    const std::vector<float>& heard = sound.tape->input;
    std::size_t heard_from = 0;

    long long ticks = 0;
    for (long long f = 1; f <= frames; ++f) {
        // fresh marks a frame in which at least one pass delivered new input. passes counts those
        // passes, which gives the voice grab the length of input it covers.
        bool fresh = false;
        int passes = 0;
        // Runs every tick whose end is at or before this frame's time, so a tick and a frame at
        // the same instant put the tick first.
        while (double(ticks + 1) * tick_units <= double(f) * frame_units) {
            sound.pass();
            ++ticks;
            ++passes;
            fresh = true;
            // When output is not kept, it is emptied after each pass, so memory does not grow with
            // the replay's length.
            if (!settings.keep_output) {
                sound.tape->output.clear();
            }
        }
        level.update(float(frame_seconds));
        // Set only once, at the first frame in which all orbs are full together.
        if (!replay.complete_time && level.all_orbs_full()) {
            replay.complete_time = double(f) * frame_seconds;
        }
        // Heard data is taken only on frames with new input, so `heard` and `voice` hold one entry
        // per such frame, not one per row.
        if (settings.record_heard && fresh) {
            replay.heard.push_back(Mic::hear(level.crystals, LevelMode::input_magnitudes));
            replay.voice.push_back(Mic::hear_voice(Sound::input_pitch().hz,
                                                   float(passes * Sound::buffer_size) / Sound::sample_rate,
                                                   LevelMode::input_magnitudes));
        }

        std::vector<float> row;
        row.reserve(replay.columns.size());
        for (const Crystal& crystal : level.crystals) {
            row.push_back(crystal.intensity);
        }
        for (const Rod& rod : level.rods) {
            row.push_back(rod.open);
        }
        for (const Orb& orb : level.orbs) {
            row.push_back(orb.charge);
        }
        for (const Path& path : level.paths) {
            row.push_back(path.output());
        }
        replay.times.push_back(double(f) * frame_seconds);
        replay.rows.push_back(std::move(row));
        replay.pitch_hz.push_back(Sound::input_pitch().hz);

        // What the microphone heard during this frame (silence after the input).
        const std::size_t heard_to = std::size_t(std::llround(double(f) * frame_seconds * Sound::sample_rate));
        double power = 0;
        for (std::size_t n = heard_from; n < heard_to && n < heard.size(); ++n) {
            power += double(heard[n]) * double(heard[n]);
        }
        // A frame that spans no whole sample records 0 instead of dividing by zero.
        replay.input_level.push_back(heard_to > heard_from ? float(std::sqrt(power / double(heard_to - heard_from))) : 0.0f);
        heard_from = heard_to;
    }

    // The speakers go on playing the last requested spectrum until the end
    // of the simulated time, partway through a buffer.
    if (!settings.keep_output) {
        return replay;
    }
    // Runs extra passes until at least `played` samples exist. The resize below then cuts off the
    // last buffer's overshoot.
    while (sound.tape->output.size() < played) {
        sound.pass();
    }
    replay.output = std::move(sound.tape->output);
    replay.output.resize(played);
    return replay;
}

// Returns the time of the first row whose value is strictly above the level, searching only as far
// as the shorter of values and times.
std::optional<double> first_time_above(const Replay& replay, const std::vector<float>& values, float level)
{
    for (std::size_t i = 0; i < values.size() && i < replay.times.size(); ++i) {
        if (values[i] > level) {
            return replay.times[i];
        }
    }
    return std::nullopt;
}

// Reads the named timeline columns: the first time each crystal and rod passes its threshold, and
// for each orb its last charge and the first row at which the charge reached the target.
Summary summarise(const Replay& replay)
{
    Summary summary;
    for (std::size_t c = 0; c < replay.crystal_freqs.size(); ++c) {
        summary.crystal_past_half.push_back(
            first_time_above(replay, replay.series(indexed("crystal", c, "intensity")), Crystal::lit_intensity));
    }
    for (std::size_t r = 0; r < replay.rod_count; ++r) {
        summary.rod_open_past_half.push_back(first_time_above(replay, replay.series(indexed("rod", r, "open")), 0.5f));
    }
    for (std::size_t o = 0; o < replay.orb_targets.size(); ++o) {
        std::vector<float> charge = replay.series(indexed("orb", o, "charge"));
        // A replay with no rows gives a final charge of 0.
        summary.orb_final_charge.push_back(charge.empty() ? 0.0f : charge.back());
        std::optional<double> full;
        for (std::size_t i = 0; i < charge.size(); ++i) {
            // The orb caps its charge at the target itself, so full is equal.
            if (charge[i] >= replay.orb_targets[o]) {
                full = replay.times[i];
                break;
            }
        }
        summary.orb_full_time.push_back(full);
    }
    return summary;
}

namespace {

// printf-style formatting for up to three doubles, cut off at 159 characters.
std::string format(const char* pattern, double a, double b = 0, double c = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

} // namespace

// The summary must come from the same replay, because its indices are used to read
// replay.crystal_freqs and replay.orb_targets.
std::vector<std::string> summary_lines(const Replay& replay, const Summary& summary, double wall_seconds,
                                       bool finish)
{
    std::vector<std::string> lines;
    for (std::size_t c = 0; c < summary.crystal_past_half.size(); ++c) {
        std::string line = "crystal " + std::to_string(c) + format(" (%g Hz): ", replay.crystal_freqs[c]);
        const std::optional<double>& time = summary.crystal_past_half[c];
        line += time ? format("intensity past 0.5 at %.3f s", *time) : "intensity never past 0.5";
        lines.push_back(line);
    }
    for (std::size_t r = 0; r < summary.rod_open_past_half.size(); ++r) {
        const std::optional<double>& time = summary.rod_open_past_half[r];
        lines.push_back("rod " + std::to_string(r) + ": " +
                        (time ? format("open past 0.5 at %.3f s", *time) : "never open past 0.5"));
    }
    for (std::size_t o = 0; o < summary.orb_final_charge.size(); ++o) {
        const std::optional<double>& time = summary.orb_full_time[o];
        lines.push_back("orb " + std::to_string(o) + ": " +
                        format("final charge %.3f of %g, ", summary.orb_final_charge[o], replay.orb_targets[o]) +
                        (time ? format("full at %.3f s", *time) : "not full"));
    }
    if (finish && !replay.orb_targets.empty()) {
        lines.push_back(replay.complete_time ? format("level complete at %.3f s", *replay.complete_time)
                                             : std::string("not complete"));
    }
    if (wall_seconds > 0) {
        // Speed is the simulated length over wall time, so 60 s of sound run in 0.5 s prints 120x.
        lines.push_back(format("speed: %.0fx real time (%.3f s of sound in %.3f s)", replay.seconds / wall_seconds,
                               replay.seconds, wall_seconds));
    }
    return lines;
}

// Times are written with six decimals and values with %.9g, one line per row, with the columns in
// replay.columns order.
std::string timeline_csv(const Replay& replay)
{
    std::string text = "time";
    for (const std::string& name : replay.columns) {
        text += "," + name;
    }
    text += "\n";
    char number[32];
    for (std::size_t i = 0; i < replay.rows.size(); ++i) {
        std::snprintf(number, sizeof number, "%.6f", replay.times[i]);
        text += number;
        for (float value : replay.rows[i]) {
            // Nine significant digits bring every float back exactly.
            std::snprintf(number, sizeof number, ",%.9g", double(value));
            text += number;
        }
        text += "\n";
    }
    return text;
}

// Stops at the shorter of times and pitch_hz.
std::string pitch_csv(const Replay& replay)
{
    std::string text = "time_s,pitch_hz\n";
    char row[64];
    for (std::size_t i = 0; i < replay.times.size() && i < replay.pitch_hz.size(); ++i) {
        std::snprintf(row, sizeof row, "%.6f,%.9g\n", replay.times[i], double(replay.pitch_hz[i]));
        text += row;
    }
    return text;
}

} // namespace Sim
