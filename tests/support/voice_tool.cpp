// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-voice: writes a WAV of the test singer (Voice.h), for scripts and
// end-to-end tests that play a person into the microphone.

#include "Voice.h"

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Turns command-line stretches into a mono float WAV sung by the test singer. Each stretch,
// written as PITCH/SECONDS or given as a JSON list, passes through add_word or add_json into
// add_stretch. add_stretch keeps one list of glides per voice, each holding exactly one glide for
// every stretch so far, so that all voices stay aligned in time. run then moves every pitch by the
// shift, sings each voice with its own seed, and mixes them. Any bad input throws a Failure, which
// main reports with exit status 2.
const char* const usage =
    "usage: velmora-voice OUT.wav [--vowel ah|oh|ee|hum] [--level DBFS] [--seed N] [--shift SEMITONES]\n"
    "                     [--stretches JSON] [PITCH/SECONDS ...]\n"
    "Sings the stretches in order, mono 32-bit float at 44100 Hz. A stretch is written\n"
    "PITCH/SECONDS: 440/2 holds A4 for 2 s, 0/1 rests 1 s, 220-440/3 glides up an octave\n"
    "in 3 s, 440+554.4/2 sings two notes together (voice i sings the i-th pitch of every\n"
    "stretch and rests where a stretch has fewer). --stretches takes a level's solution:\n"
    "[{\"seconds\": 6, \"notes\": [430.7]}, {\"seconds\": 4, \"notes\": []}].\n"
    "--level is each voice's RMS while it sings (default -24 dBFS); --shift moves every\n"
    "pitch by a number of semitones.\n";

struct Failure {
    std::string message;
};

double number(const std::string& what, const std::string& text)
{
    // strtod leaves end at the start of text that is not a number; checking *end rejects trailing
    // junk such as "440x". The empty string must be checked apart because there end already points
    // at '\0'. The isfinite test rejects "inf" and "nan", which strtod accepts.
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value)) {
        throw Failure{what + " needs a number, not \"" + text + "\""};
    }
    return value;
}

double pitch(const std::string& text)
{
    const double hz = number("a pitch", text);
    // 0 is a rest; any other value must lie in 20 to 5000 Hz, so 10 fails and 0 passes.
    if (hz != 0 && !(hz >= 20 && hz <= 5000)) {
        throw Failure{"a pitch is 0 (a rest) or 20 to 5000 Hz, not " + text};
    }
    return hz;
}

// One voice's part of each stretch.
using Parts = std::vector<std::vector<test_support::Glide>>;

// `lengths` holds every stretch's seconds so far.
void add_stretch(Parts& parts, std::vector<double>& lengths, double seconds,
                 const std::vector<test_support::Glide>& voices)
{
    // Written negated so that anything outside (0, 3600] fails, including NaN from JSON.
    if (!(seconds > 0 && seconds <= 3600)) {
        throw Failure{"a stretch lasts more than 0 and at most 3600 s"};
    }
    // A voice first seen in a later stretch is given rests for every earlier stretch. For example,
    // after 440/1, the stretch 440+660/2 gives the second voice rest(1) before its 660 Hz note.
    while (parts.size() < voices.size()) {
        // A voice that joins late has rested so far.
        std::vector<test_support::Glide> part;
        for (double length : lengths) {
            part.push_back(test_support::rest(length));
        }
        parts.push_back(part);
    }
    for (std::size_t v = 0; v < parts.size(); ++v) {
        // Voices beyond this stretch's count rest. The glides arrive with 0 seconds, so the
        // stretch's length is set here for every voice.
        test_support::Glide glide = v < voices.size() ? voices[v] : test_support::rest(0);
        glide.seconds = seconds;
        parts[v].push_back(glide);
    }
    lengths.push_back(seconds);
}

void add_word(Parts& parts, std::vector<double>& lengths, const std::string& word)
{
    // The last slash divides the text: pitches before it, seconds after it.
    const std::size_t slash = word.rfind('/');
    if (slash == std::string::npos) {
        throw Failure{"a stretch is PITCH/SECONDS, not " + word};
    }
    std::vector<test_support::Glide> voices;
    std::stringstream items(word.substr(0, slash));
    std::string item;
    while (std::getline(items, item, '+')) {
        // The search starts at 1 so that a leading minus sign is not read as a glide. "220-440"
        // splits at index 3, while "-5" stays whole and is then refused by pitch.
        const std::size_t dash = item.find('-', 1);
        const double from = pitch(item.substr(0, dash));
        const double to = dash == std::string::npos ? from : pitch(item.substr(dash + 1));
        // Both ends must be rests or both must be pitches, so "0-440" fails.
        if ((from == 0) != (to == 0)) {
            throw Failure{"a glide runs between two pitches, not from or to a rest: " + item};
        }
        voices.push_back(test_support::glide(0, from, to));
    }
    add_stretch(parts, lengths, number("a stretch's length", word.substr(slash + 1)), voices);
}

void add_json(Parts& parts, std::vector<double>& lengths, const std::string& text)
{
    nlohmann::json list;
    try {
        list = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw Failure{std::string("--stretches: ") + error.what()};
    }
    if (!list.is_array()) {
        throw Failure{"--stretches takes a list of {\"seconds\": S, \"notes\": [HZ, ...]}"};
    }
    for (const nlohmann::json& stretch : list) {
        if (!stretch.is_object() || !stretch.contains("seconds") || !stretch["seconds"].is_number() ||
            !stretch.contains("notes") || !stretch["notes"].is_array()) {
            throw Failure{"--stretches: every stretch has \"seconds\" and \"notes\": " + stretch.dump()};
        }
        std::vector<test_support::Glide> voices;
        for (const nlohmann::json& hz : stretch["notes"]) {
            if (!hz.is_number()) {
                throw Failure{"--stretches: a note is a number of Hz: " + hz.dump()};
            }
            // dump() turns the JSON number into text such as "430.7", so JSON notes get the same
            // range check as typed ones.
            voices.push_back(test_support::note(0, pitch(hz.dump())));
        }
        add_stretch(parts, lengths, stretch["seconds"].get<double>(), voices);
    }
}

int run(int argc, char** argv)
{
    std::string out;
    test_support::VoiceStyle style;
    double shift = 0;
    Parts parts;
    std::vector<double> lengths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << usage;
            return 0;
        }
        // Only text longer than "--" that starts with it is an option. The first other argument is
        // the output file, and the rest are stretches.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            if (i + 1 >= argc) {
                throw Failure{arg + " needs a value"};
            }
            const std::string value = argv[++i];
            if (arg == "--vowel") {
                if (!test_support::parse_vowel(value, style.vowel)) {
                    throw Failure{"--vowel is ah, oh, ee or hum, not " + value};
                }
            } else if (arg == "--level") {
                style.rms_dbfs = number(arg, value);
            } else if (arg == "--seed") {
                style.seed = uint32_t(number(arg, value));
            } else if (arg == "--shift") {
                shift = number(arg, value);
            } else if (arg == "--stretches") {
                add_json(parts, lengths, value);
            } else {
                throw Failure{"unknown option " + arg};
            }
        } else if (out.empty()) {
            out = arg;
        } else {
            add_word(parts, lengths, arg);
        }
    }
    // Options alone, or a file with no stretches, write nothing.
    if (out.empty() || lengths.empty()) {
        throw Failure{"give the output file and at least one stretch"};
    }
    // A shift of -12 gives a factor of 0.5, so 440 Hz becomes 220 Hz. Rests stay at 0 Hz.
    const double factor = std::pow(2.0, shift / 12);
    std::vector<std::vector<float>> voices;
    for (std::size_t v = 0; v < parts.size(); ++v) {
        for (test_support::Glide& glide : parts[v]) {
            glide.from_hz *= factor;
            glide.to_hz *= factor;
        }
        test_support::VoiceStyle own = style;
        // Each voice's seed is the base seed plus its index, so two voices on one note do not sing
        // identically.
        own.seed = style.seed + uint32_t(v);
        voices.push_back(test_support::sing(parts[v], own).samples);
    }
    std::vector<float> samples = test_support::mix(voices);
    // When every stretch has no notes, no part exists. The file is then silence as long as all
    // stretches together, so 0/1.5 gives 66150 zero samples.
    if (voices.empty()) {
        double seconds = 0;
        for (double length : lengths) {
            seconds += length;
        }
        samples.assign(std::size_t(std::llround(seconds * test_support::voice_rate)), 0.0f);
    }

    SF_INFO info = {};
    info.samplerate = test_support::voice_rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(out.c_str(), SFM_WRITE, &info);
    if (!file) {
        throw Failure{"cannot write " + out + ": " + sf_strerror(nullptr)};
    }
    const sf_count_t written = sf_write_float(file, samples.data(), sf_count_t(samples.size()));
    const int closed = sf_close(file);
    // A short write or a failed close removes the file, so no partial WAV remains.
    if (written != sf_count_t(samples.size()) || closed != 0) {
        std::remove(out.c_str());
        throw Failure{"cannot write " + out};
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        // Only Failure is caught here and turned into exit status 2; --help and a successful write
        // return 0.
        return run(argc, argv);
    } catch (const Failure& failure) {
        std::cerr << "velmora-voice: " << failure.message << " (velmora-voice --help for usage)\n";
        return 2;
    }
}
