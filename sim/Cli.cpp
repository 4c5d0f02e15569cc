// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Cli.h"

#include "level/LevelFile.h"
#include "level/Notes.h"
#include "level/Transpose.h"
#include "sim/Plot.h"
#include "sim/Replay.h"
#include "sim/OutputFile.h"
#include "settings/Settings.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <optional>

namespace Sim {

// Printed on its own line above help_text when --help or -h is given; the header also shares it
// under the same name.
const char* const usage =
    "usage: velmora-sim INPUT [--level FILE] [--out OUTPUT.wav] [--timeline FILE.csv] [--plot FILE.svg]\n"
    "                   [--frame-ms 10] [--seconds S] [--sensitivity DB]\n"
    "                   [--calibrate] [--pitch FILE.csv] [--range LOW-HIGH]";

namespace {

// Only printed for --help or -h, after usage, and then the tool exits with status 0 without
// reading any file.
const char* const help_text =
    "Plays a sound file (WAV, FLAC, Ogg, ...) to the demo level without a window or a sound card,\n"
    "on simulated clocks, and prints when each crystal rang, when the rod opened and how full\n"
    "each orb got.\n"
    "  --level FILE         play to the level in this level file instead of the demo level;\n"
    "                       for a level file of version 2 or 3 with orbs, says whether and when\n"
    "                       every orb was full (\"level complete at T s\" or \"not complete\")\n"
    "  --out OUTPUT.wav     what the speakers would have played (mono float WAV, 44100 Hz)\n"
    "  --timeline FILE.csv  one row per frame: time and every element's state\n"
    "  --plot FILE.svg      the timeline as a picture: every crystal, rod and orb against time\n"
    "  --frame-ms MS        simulated frame step, 1 to 66 ms (default 10)\n"
    "  --seconds S          simulated length, up to 3600 s (default: the input's length;\n"
    "                       silence follows the input)\n"
    "  --sensitivity DB     gain on what the level hears, -12 to 30 dB in steps of 3\n"
    "                       (default 0, the game's own default)\n"
    "  --range LOW-HIGH     move the level of --level into this voice's range (whole hertz)\n"
    "                       as the game does with a saved range, and say by how much\n"
    "                       (\"moved by K semitones\"); the file is not changed\n"
    "  --calibrate          find the sensitivity for the note sung in INPUT: the step at\n"
    "                       which it lights its own crystal with the most room to spare\n"
    "                       and no other crystal lights (as the game's \"Find my level\");\n"
    "                       for a comfortable low note then a high one, each held about 2 s,\n"
    "                       the range of the voice and the step that lights level crystals\n"
    "                       on its notes and none two semitones away (\"Find my voice\")\n"
    "  --pitch FILE.csv     one row per frame: time and the pitch the game heard sung\n"
    "                       (time_s,pitch_hz; 0 while no voice is heard)\n"
    "  --version            print the version and exit\n";

// A command-line mistake: reported with a pointer to --help, status 2.
struct UsageError {
    // run_cli prints this after "velmora-sim: " and adds a pointer to --help, then returns 2
    // before any file is read or made.
    std::string message;
};

// Each optional stays empty until its option is given, so a later step can tell "not given" apart
// from a default. set_once keeps every valued option to a single use.
struct Options {
    std::string input;
    std::optional<std::string> out;
    std::optional<std::string> timeline;
    std::optional<std::string> plot;
    std::optional<std::string> pitch;
    std::optional<std::string> level;
    std::optional<double> frame_ms;
    std::optional<double> seconds;
    std::optional<int> sensitivity_db;
    std::optional<Settings::Range> range;
    bool calibrate = false;
    bool help = false;
    bool version = false;
};

// strtod must use up the whole text, so "12abc" and "12 " fail. The empty-text test is needed
// because strtod stops at the start of "", which equals begin plus a size of 0. The isfinite test
// turns away "inf" and "nan".
double parse_number(const std::string& option, const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    if (text.empty() || end != begin + text.size() || !std::isfinite(value)) {
        throw UsageError{option + " needs a number, not \"" + text + "\""};
    }
    return value;
}

// Giving an option twice is an error even when both values are equal, so "--out a.wav --out a.wav"
// is refused.
template <typename T>
void set_once(std::optional<T>& slot, T value, const std::string& option)
{
    if (slot) {
        throw UsageError{option + " is given twice"};
    }
    slot = std::move(value);
}

// Two spellings of one file, such as "./x.wav" and "x.wav", both become one canonical path and so
// match. If canonicalising fails, the raw text is the key and only identical spellings match.
std::string same_file_key(const std::string& path)
{
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical.string();
}

// Arguments are read left to right, so an error met before --help or --version is still thrown.
// For example, "--bogus --help" reports the unknown option. A value may follow as "--name=value"
// or as the next argument.
Options parse(const std::vector<std::string>& args)
{
    Options options;
    bool have_input = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        if (arg == "--version") {
            options.version = true;
            return options;
        }
        // --calibrate is the only option without a value, so it is handled before the name=value
        // split.
        if (arg == "--calibrate") {
            if (options.calibrate) {
                throw UsageError{"--calibrate is given twice"};
            }
            options.calibrate = true;
            continue;
        }
        // A lone "-" is not taken as an option and falls through to become the input file name.
        if (arg.size() > 1 && arg[0] == '-') {
            std::string name = arg;
            std::optional<std::string> value;
            // Only the first '=' splits, so "--out=a=b.wav" names the file "a=b.wav", and "--out="
            // gives an empty value that is rejected below.
            std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            }
            // Names are checked before any value is looked for, so a bad option is reported as
            // unknown, not as missing a value.
            if (name != "--out" && name != "--timeline" && name != "--plot" && name != "--pitch" &&
                name != "--level" && name != "--frame-ms" && name != "--seconds" && name != "--sensitivity" &&
                name != "--range") {
                throw UsageError{"unknown option " + name};
            }
            // The next argument is taken as the value even when it starts with '-'. This lets
            // "--sensitivity -3" work, but it also lets "--out --plot" name a file "--plot".
            if (!value) {
                if (i + 1 >= args.size()) {
                    throw UsageError{name + " needs a value"};
                }
                value = args[++i];
            }
            if (name == "--out" || name == "--timeline" || name == "--plot" || name == "--pitch" ||
                name == "--level") {
                if (value->empty()) {
                    throw UsageError{name + " needs a file name"};
                }
                // The name was limited to the five file options just above, so the last branch can
                // only be --level.
                std::optional<std::string>& slot = name == "--out"        ? options.out
                                                   : name == "--timeline" ? options.timeline
                                                   : name == "--plot"     ? options.plot
                                                   : name == "--pitch"    ? options.pitch
                                                                          : options.level;
                set_once(slot, *value, name);
            } else if (name == "--frame-ms") {
                double ms = parse_number(name, *value);
                // The test is written negated so that anything not inside the limits fails.
                if (!(ms >= min_frame_ms && ms <= max_frame_ms)) {
                    throw UsageError{"--frame-ms must be between 1 and 66 ms, not " + *value};
                }
                set_once(options.frame_ms, ms, name);
            } else if (name == "--sensitivity") {
                double db = parse_number(name, *value);
                // The range is tested before the value is cast to int, so a huge number is never
                // converted. Then floor rejects "4.5", and valid_sensitivity rejects "7" but
                // accepts "6" and "6.0".
                if (!(db >= Settings::min_sensitivity_db && db <= Settings::max_sensitivity_db &&
                      db == std::floor(db) && Settings::valid_sensitivity(int(db)))) {
                    throw UsageError{"--sensitivity must be -12 to 30 dB in steps of 3, not " + *value};
                }
                set_once(options.sensitivity_db, int(db), name);
            } else if (name == "--range") {
                Settings::Range range;
                std::string why;
                if (!Settings::parse_range(*value, range, why)) {
                    throw UsageError{"--" + why};
                }
                set_once(options.range, range, name);
            } else {
                double seconds = parse_number(name, *value);
                // 0 is refused because the run uses a length of 0 to mean "as long as the input".
                if (!(seconds > 0 && seconds <= max_seconds)) {
                    throw UsageError{"--seconds must be more than 0 and at most 3600, not " + *value};
                }
                set_once(options.seconds, seconds, name);
            }
            continue;
        }
        // Only one positional argument is allowed, and the message names both the first and the
        // second one.
        if (have_input) {
            throw UsageError{"one input file only (got " + options.input + " and " + arg + ")"};
        }
        options.input = arg;
        have_input = true;
    }
    if (!have_input) {
        throw UsageError{"no input file given"};
    }
    // The cross-option checks run after every argument is read, so they apply whatever the order
    // on the command line.
    if (options.range && !options.level) {
        throw UsageError{"--range moves a level file: give it with --level"};
    }
    // --calibrate works on the demo level's crystals, so a --range that moves a level is
    // meaningless with it.
    if (options.calibrate && options.range) {
        throw UsageError{"--calibrate finds a sensitivity for the demo level's crystals: give it without --range"};
    }
    // Calibration returns before anything is written, so options that choose the sensitivity or
    // write files are refused with it.
    if (options.calibrate && (options.sensitivity_db || options.out || options.timeline || options.plot)) {
        throw UsageError{"--calibrate chooses the sensitivity and writes nothing: give it without --sensitivity, "
                         "--out, --timeline and --plot"};
    }
    if (options.calibrate && options.pitch) {
        throw UsageError{"--calibrate writes nothing: give it without --pitch"};
    }
    // Outputs replace their files whole; make sure that never eats the input,
    // the level or another output.
    std::string input_key = same_file_key(options.input);
    // A level key exists only when --level was given, so outputs are compared against it only
    // then.
    const std::optional<std::string> level_key =
        options.level ? std::optional<std::string>(same_file_key(*options.level)) : std::nullopt;
    // The display name is paired with each output slot so a clash message can name both options.
    const std::pair<const char*, const std::optional<std::string>*> outputs[] = {
        {"--out", &options.out}, {"--timeline", &options.timeline}, {"--plot", &options.plot},
        {"--pitch", &options.pitch}};
    // Every given output is checked against the input, the level file and every later output.
    // Starting b at a+1 compares each pair once.
    for (std::size_t a = 0; a < std::size(outputs); ++a) {
        const std::optional<std::string>& output = *outputs[a].second;
        if (!output) {
            continue;
        }
        const std::string key = same_file_key(*output);
        if (key == input_key) {
            throw UsageError{"the output " + *output + " would overwrite the input"};
        }
        if (level_key && key == *level_key) {
            throw UsageError{"the output " + *output + " would overwrite the level file"};
        }
        for (std::size_t b = a + 1; b < std::size(outputs); ++b) {
            const std::optional<std::string>& other = *outputs[b].second;
            if (other && same_file_key(*other) == key) {
                throw UsageError{std::string(outputs[a].first) + " and " + outputs[b].first + " name the same file"};
            }
        }
    }
    return options;
}

// "+9.2 dB", never "-0.0 dB".
std::string signed_db(float db)
{
    // Values under 0.05 in size are set to zero first, so -0.04 prints as "+0.0 dB" and never
    // "-0.0 dB". The %+ flag always writes a sign, which callers can remove with substr(1).
    if (std::fabs(db) < 0.05f) {
        db = 0.0f;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f dB", double(db));
    return text;
}

// "low note: A2 110 Hz held 2.3 s, lights from +9.2 dB; two semitones away from +27.0 dB"
std::string voice_note_line(const char* which, const Mic::VoiceNote& note)
{
    char held[32];
    std::snprintf(held, sizeof held, " held %.1f s", double(note.seconds));
    // A neighbour threshold that is not finite means no tried step lit a crystal two semitones
    // away, so the line says "never".
    return std::string(which) + ": " + note_label(note.hz) + held + ", lights from " +
           signed_db(note.lights_from_db) + "; two semitones away " +
           (std::isfinite(note.neighbours_from_db) ? "from " + signed_db(note.neighbours_from_db)
                                                   : std::string("never"));
}

// Find my voice's lines, for a recording of a low and a high note: how each
// note lights, the range, the step chosen and the player's sentence. False
// when no step would do.
bool voice_lines(const Mic::FoundVoice& found, std::ostream& out, std::ostream& err)
{
    // Both note lines and the range are printed before the heard() check, so a failed search still
    // shows what was measured.
    out << voice_note_line("low note", found.low) << "\n" << voice_note_line("high note", found.high) << "\n";
    out << "range: " << found.low_hz << "-" << found.high_hz << " Hz\n";
    if (!found.heard()) {
        // out is flushed before err is written, so the lines keep their order when both streams go
        // to one terminal.
        out.flush();
        err << "velmora-sim: no sensitivity step: " << Mic::describe(found) << std::endl;
        return false;
    }
    // substr(1) drops the sign from signed_db, so a spare of 9.2 prints "9.2 dB past lighting".
    out << "sensitivity: " << signed_db(float(found.step_db)) << " (the quieter note "
        << signed_db(found.spare_db).substr(1) << " past lighting";
    // The sign of the neighbour figure picks the wording. For example, 3.0 gives "3.0 dB short of
    // lighting" and -3.0 gives "3.0 dB past lighting". fabs followed by substr(1) removes the sign
    // in both cases.
    if (std::isfinite(found.neighbours_short_db)) {
        out << "; two semitones away " << signed_db(std::fabs(found.neighbours_short_db)).substr(1)
            << (found.neighbours_short_db >= 0 ? " short of lighting" : " past lighting");
    }
    out << ")\n" << Mic::describe(found) << "\n";
    out.flush();
    return true;
}

// The calibration's lines: when each crystal lights, the step chosen and its
// margins, and the player's sentence. False when no step would do. A
// recording of a low and a high note finds the player's voice instead.
bool calibration_lines(const Replay& replay, std::ostream& out, std::ostream& err)
{
    // The voice search runs first. Only when it finds no range is the single-note calibration
    // tried.
    const Mic::FoundVoice voice = Mic::find_voice(replay.voice);
    if (voice.has_range()) {
        return voice_lines(voice, out, err);
    }
    const Mic::Calibration chosen = Mic::calibrate(replay.crystals, replay.heard);
    // crystal_freqs is read with the same index as crystals. %g prints a frequency of 440 as
    // "440", with no trailing zeros.
    for (std::size_t c = 0; c < replay.crystals.size(); ++c) {
        char name[64];
        std::snprintf(name, sizeof name, "crystal %zu (%g Hz): ", c, double(replay.crystal_freqs[c]));
        const float from = chosen.lights_from_db[c];
        // The sung crystal is found by comparing indexes, so an out-of-range sung value marks no
        // crystal.
        out << name << (int(c) == chosen.sung ? "the note sung, " : "")
            << (std::isfinite(from) ? "lights from " + signed_db(from) : std::string("heard nothing")) << "\n";
    }
    // Any outcome other than chosen ends the calibration with status 1. The per-crystal lines have
    // already gone to out by then.
    if (chosen.outcome != Mic::Calibration::Outcome::chosen) {
        out.flush();
        err << "velmora-sim: no sensitivity step: " << Mic::describe(chosen, replay.crystals) << std::endl;
        return false;
    }
    out << "sensitivity: " << signed_db(float(chosen.step_db)) << " (crystal " << chosen.sung << " "
        << signed_db(chosen.spare_db).substr(1) << " past lighting";
    // A negative nearest_other means no other crystal lit at any step, so no margin is printed.
    if (chosen.nearest_other >= 0) {
        out << "; crystal " << chosen.nearest_other << " " << signed_db(chosen.nearest_other_short_db).substr(1)
            << " short of lighting";
    }
    out << ")\n" << Mic::describe(chosen, replay.crystals) << "\n";
    out.flush();
    return true;
}

// "chord.wav on levels/01.json (First light) at +0 dB sensitivity": what
// was played, to which level, heard how.
std::string plot_title(const std::string& input, const std::optional<std::string>& level_file, const Level* level,
                       int sensitivity_db)
{
    std::string title = input + " on ";
    if (level_file) {
        title += *level_file;
        // The level's title is added in parentheses only when a level was loaded and its title is
        // not empty.
        if (level && !level->title.empty()) {
            title += " (" + level->title + ")";
        }
    } else {
        title += "the demo level";
    }
    char heard[48];
    // %+d always writes a sign, so the default prints "+0 dB sensitivity".
    std::snprintf(heard, sizeof heard, " at %+d dB sensitivity", sensitivity_db);
    return title + heard;
}

std::string describe_input(const std::string& path, const SoundInput& input, double frame_ms)
{
    char text[96];
    std::snprintf(text, sizeof text, ": %.3f s, %d Hz, %d channel%s, frame step %g ms", input.seconds(),
                  input.source_rate, input.source_channels, input.source_channels == 1 ? "" : "s", frame_ms);
    return path + text;
}

} // namespace

// Usage errors return 2. Level, sound, run and memory failures return 1 with one line on err. Both
// help and version return 0.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    Options options;
    try {
        options = parse(args);
    } catch (const UsageError& error) {
        err << "velmora-sim: " << error.message << " (velmora-sim --help for usage)" << std::endl;
        return 2;
    }
    // Help is checked before version, but parse returns at whichever of the two comes first, so
    // only one of them is ever set.
    if (options.help) {
        out << usage << "\n" << help_text;
        out.flush();
        return 0;
    }
    if (options.version) {
        out << "velmora-sim " << VELMORA_VERSION << std::endl;
        return 0;
    }

    try {
        // Made before the run, so an unwritable place fails at once; they
        // only take their names once everything has succeeded.
        // The level first: a level file that cannot be used leaves no
        // output files begun.
        std::optional<Level> level;
        std::optional<int> moved_by;
        if (options.level) {
            // A level that fails to load throws LevelFile::Error before any output file exists.
            level = LevelFile::load(*options.level);
            if (options.range) {
                // The level held in memory is replaced by a transposed copy, and the file on disk
                // is left as it was.
                moved_by = Transpose::semitones_into(*level, float(options.range->low_hz),
                                                     float(options.range->high_hz));
                level = Transpose::moved(*level, *moved_by);
            }
        }
        // Each output is opened before decoding and replay, so an unwritable path fails before any
        // work. If an exception leaves one uncommitted, its destructor removes its temporary file.
        std::unique_ptr<PendingFile> out_file;
        std::unique_ptr<PendingFile> timeline_file;
        std::unique_ptr<PendingFile> plot_file;
        std::unique_ptr<PendingFile> pitch_file;
        if (options.out) {
            out_file = std::make_unique<PendingFile>(*options.out);
        }
        if (options.timeline) {
            timeline_file = std::make_unique<PendingFile>(*options.timeline);
        }
        if (options.plot) {
            plot_file = std::make_unique<PendingFile>(*options.plot);
        }
        if (options.pitch) {
            pitch_file = std::make_unique<PendingFile>(*options.pitch);
        }

        ReplaySettings settings;
        // The pointer aims into the optional above, which lives until this block ends, longer than
        // the replay.
        settings.level = level ? &*level : nullptr;
        settings.frame_ms = options.frame_ms.value_or(settings.frame_ms);
        // 0 means "the input's length" to the replay. --seconds never gives 0, because parse
        // refuses it.
        settings.seconds = options.seconds.value_or(0);
        // The speakers' samples are kept only when --out will write them.
        settings.keep_output = bool(out_file);
        settings.sensitivity_db = options.sensitivity_db.value_or(0);
        // The heard magnitudes that calibration needs are recorded only for --calibrate.
        settings.record_heard = options.calibrate;

        auto start = std::chrono::steady_clock::now();
        // Decode no more than the replay can use (a little past the limit
        // tells an over-long input apart).
        SoundInput input = Sound::load_sound_file(options.input, settings.seconds > 0 ? settings.seconds : max_seconds + 1);
        // With --seconds, a longer input is not an error: decoding and replay stop at that length.
        if (settings.seconds == 0 && input.seconds() > max_seconds) {
            throw SimError(options.input + " lasts more than 3600 s; replay a part of it with --seconds");
        }
        // The header is built while input still has its samples, because they are moved into the
        // replay on the next line.
        std::string header = describe_input(options.input, input, settings.frame_ms);
        Replay replay = run_replay(std::move(input.samples), settings);
        // The wall time covers decoding and the replay together, measured from before the sound
        // file was loaded.
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // parse forbids every output option with --calibrate, so no file was opened and none is
        // left behind.
        if (options.calibrate) {
            out << header << "\n";
            return calibration_lines(replay, out, err) ? 0 : 1;
        }

        // All content is written before any commit, so a failure while writing leaves no output
        // under its final name.
        if (out_file) {
            out_file->write_wav(replay.output);
        }
        if (timeline_file) {
            timeline_file->write_text(timeline_csv(replay));
        }
        if (plot_file) {
            plot_file->write_text(timeline_svg(replay, plot_title(options.input, options.level, level ? &*level : nullptr,
                                                                  settings.sensitivity_db)));
        }
        if (pitch_file) {
            pitch_file->write_text(pitch_csv(replay));
        }
        if (out_file) {
            out_file->commit();
        }
        if (timeline_file) {
            timeline_file->commit();
        }
        if (plot_file) {
            plot_file->commit();
        }
        if (pitch_file) {
            pitch_file->commit();
        }

        // The summary is printed only after every output has been committed.
        out << header << "\n";
        if (moved_by) {
            out << "moved by " << *moved_by << " semitones\n";
        }
        // A level of the format that ships levels to finish says whether it
        // was finished; older files and the demo level print as they always have.
        const bool finish = level && level->version >= 2;
        // summarise(replay) builds the measures that summary_lines turns into text, using the wall
        // time and the finish flag.
        for (const std::string& line : summary_lines(replay, summarise(replay), wall, finish)) {
            out << line << "\n";
        }
        if (out_file) {
            out << "output: " << out_file->path() << "\n";
        }
        if (timeline_file) {
            out << "timeline: " << timeline_file->path() << "\n";
        }
        if (plot_file) {
            out << "plot: " << plot_file->path() << "\n";
        }
        if (pitch_file) {
            out << "pitch: " << pitch_file->path() << "\n";
        }
        out.flush();
        return 0;
    } catch (const SimError& error) {
        err << "velmora-sim: " << error.what() << std::endl;
    } catch (const Sound::SoundFileError& error) {
        err << "velmora-sim: " << error.what() << std::endl;
    } catch (const LevelFile::Error& error) {
        err << "velmora-sim: " << error.what() << std::endl;
    } catch (const std::bad_alloc&) {
        // Memory running out during decoding or the replay is reported in one line and gives
        // status 1.
        err << "velmora-sim: not enough memory for this replay" << std::endl;
    }
    return 1;
}

} // namespace Sim
