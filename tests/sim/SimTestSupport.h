// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Inputs for the replay tests: made with sox and espeak-ng in a private
// temporary folder, or written here with libsndfile.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace simtest {

// A folder of its own for each test, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-sim-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) {
            ADD_FAILURE() << "cannot make a temporary folder";
        }
        path_ = name.data();
    }
    ~TempDir()
    {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    std::string file(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }
    const std::string& path() const { return path_; }
    // Names of everything in the folder, sorted.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

// Runs a shell command; a tool that is missing or fails makes the test fail
// with the command in the message.
inline void shell(const std::string& command)
{
    int status = std::system(command.c_str());
    ASSERT_EQ(status, 0) << "command failed (scripts/deps --test installs sox, flac, espeak-ng): " << command;
}

// `sox -n` with the given output options and effects, e.g.
// sox_synth(file, "-r 44100 -c 1", "synth 6 sine 440 vol 0.5").
inline void sox_synth(const std::string& file, const std::string& format, const std::string& effects)
{
    // No dither: the same sound at two rates should differ only by the rate.
    shell("sox -q -D -n " + format + " '" + file + "' " + effects);
}

inline void write_sound(const std::string& path, const std::vector<float>& interleaved, int channels, int rate,
                        int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
{
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_float(file, interleaved.data(), sf_count_t(interleaved.size() / std::size_t(channels)));
    sf_close(file);
}

struct SoundFileContent {
    SF_INFO info = {};
    std::vector<float> samples; // interleaved
};

inline SoundFileContent read_sound(const std::string& path)
{
    SoundFileContent content;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &content.info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!file) {
        return content;
    }
    content.samples.resize(std::size_t(content.info.frames) * std::size_t(content.info.channels));
    sf_readf_float(file, content.samples.data(), content.info.frames);
    sf_close(file);
    return content;
}

inline std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Mean power of `samples` at `freq` Hz (Goertzel), at 44100 Hz.
inline double tone_power(const std::vector<float>& samples, double freq, std::size_t begin, std::size_t end)
{
    const double w = 2 * M_PI * freq / 44100.0;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = begin; i < end; ++i) {
        double s0 = samples[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double n = double(end - begin);
    return (s1 * s1 + s2 * s2 - coeff * s1 * s2) / (n * n);
}

} // namespace simtest
