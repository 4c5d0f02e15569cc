// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Sound files into the game's format: any file libsndfile reads, mixed to
// mono and brought to 44100 Hz. Feeds the in-memory stream and the replay.

#include <stdexcept>
#include <string>
#include <vector>

namespace Sound {

// A file that cannot be used; the text names the file and what is wrong.
class SoundFileError : public std::runtime_error {
public:
    explicit SoundFileError(const std::string& message) : std::runtime_error(message) {}
};

struct SoundInput {
    std::vector<float> samples; // mono, 44100 Hz
    int source_rate = 0;        // Hz, as stored in the file
    int source_channels = 0;
    double seconds() const;
};

// Reads `path`, mixes its channels to mono (their mean) and resamples it to
// 44100 Hz where its rate differs. With max_seconds > 0 only about that much
// is decoded. Throws SoundFileError for a missing or unreadable file, one that
// libsndfile cannot read, one without any sound, or samples that are not
// finite numbers.
SoundInput load_sound_file(const std::string& path, double max_seconds = 0);

// Mono 44100 Hz samples resampled from `rate` Hz, as many as the same
// length at 44100 Hz holds. Returns the input unchanged when `rate` is 44100.
// libsamplerate's fastest sinc converter: its 80% passband reaches far above
// the highest note a crystal listens for, at a third of the medium one's cost.
std::vector<float> resample_to_game_rate(std::vector<float> mono, int rate);

} // namespace Sound
