// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/SoundFile.h"

#include "base/Files.h"
#include "sound/Sound.h"

#include <samplerate.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace Sound {

namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

} // namespace

double SoundInput::seconds() const
{
    return double(samples.size()) / sample_rate;
}

SoundInput load_sound_file(const std::string& path, double max_seconds)
{
    // Checked by hand first: libsndfile would call all of these "not a sound
    // file", which sends the user looking in the wrong place.
    struct stat status = {};
    if (stat(path.c_str(), &status) != 0) {
        throw SoundFileError("cannot open " + path + ": " + Files::describe(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        throw SoundFileError("cannot read " + path + ": it is a directory");
    }
    int probe = open(path.c_str(), O_RDONLY);
    if (probe < 0) {
        throw SoundFileError("cannot open " + path + ": " + Files::describe(errno));
    }
    close(probe);
    if (S_ISREG(status.st_mode) && status.st_size == 0) {
        throw SoundFileError(path + " is empty");
    }

    SF_INFO info = {};
    SndfilePtr file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        throw SoundFileError(path + " is not a sound file libsndfile can read (" + sf_strerror(nullptr) + ")");
    }
    if (info.channels < 1 || info.samplerate < 1) {
        throw SoundFileError(path + " is not a sound file libsndfile can read (no channels or no sample rate)");
    }

    // Read in chunks rather than trusting the header's frame count, which a
    // damaged or streamed file may get wrong.
    sf_count_t frame_limit = -1;
    if (max_seconds > 0) {
        // A little extra so the resampler has its right-hand context.
        frame_limit = sf_count_t(std::ceil(max_seconds * info.samplerate)) + info.samplerate / 10 + 1;
    }
    const sf_count_t chunk_frames = 8192;
    std::vector<float> chunk(std::size_t(chunk_frames) * std::size_t(info.channels));
    std::vector<float> mono;
    if (info.frames > 0 && info.frames < (sf_count_t(1) << 31)) {
        mono.reserve(std::size_t(frame_limit > 0 ? std::min(frame_limit, info.frames) : info.frames));
    }
    for (;;) {
        sf_count_t wanted = chunk_frames;
        if (frame_limit >= 0) {
            wanted = std::min(wanted, frame_limit - sf_count_t(mono.size()));
            if (wanted <= 0) {
                break;
            }
        }
        if (info.channels == 1) {
            // Already mono: straight into place.
            std::size_t have = mono.size();
            mono.resize(have + std::size_t(wanted));
            sf_count_t got = sf_readf_float(file.get(), mono.data() + have, wanted);
            mono.resize(have + std::size_t(std::max<sf_count_t>(got, 0)));
            if (got <= 0) {
                break;
            }
            continue;
        }
        sf_count_t got = sf_readf_float(file.get(), chunk.data(), wanted);
        if (got <= 0) {
            break;
        }
        for (sf_count_t i = 0; i < got; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < info.channels; ++c) {
                sum += chunk[std::size_t(i) * std::size_t(info.channels) + std::size_t(c)];
            }
            mono.push_back(sum / float(info.channels));
        }
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
        throw SoundFileError("cannot read " + path + ": " + sf_strerror(file.get()));
    }
    if (mono.empty()) {
        throw SoundFileError(path + " holds no sound (0 frames)");
    }
    for (float sample : mono) {
        // No microphone delivers these, and one of them would poison the
        // spectrum feedback for the rest of the run.
        if (!std::isfinite(sample)) {
            throw SoundFileError(path + " holds samples that are not finite numbers");
        }
    }

    SoundInput input;
    input.source_rate = info.samplerate;
    input.source_channels = info.channels;
    input.samples = resample_to_game_rate(std::move(mono), info.samplerate);
    if (input.samples.empty()) {
        throw SoundFileError(path + " holds no sound (too short to resample)");
    }
    return input;
}

std::vector<float> resample_to_game_rate(std::vector<float> mono, int rate)
{
    if (rate == sample_rate || mono.empty()) {
        return mono;
    }
    double ratio = double(sample_rate) / rate;
    std::vector<float> out(std::size_t(std::ceil(double(mono.size()) * ratio)) + 16);
    SRC_DATA data = {};
    data.data_in = mono.data();
    data.input_frames = long(mono.size());
    data.data_out = out.data();
    data.output_frames = long(out.size());
    data.src_ratio = ratio;
    int error = src_simple(&data, SRC_SINC_FASTEST, 1);
    if (error != 0) {
        throw SoundFileError("cannot resample to " + std::to_string(sample_rate) + " Hz: " + src_strerror(error));
    }
    // The converter may hold back a sample at the very end; the replay's
    // length should be the file's own, as if it were recorded at 44100 Hz.
    std::size_t length = std::size_t(std::llround(double(mono.size()) * ratio));
    out.resize(std::size_t(data.output_frames_gen));
    out.resize(length, 0.0f);
    return out;
}

} // namespace Sound
