#include "sim/SoundFile.h"

#include "sound/Sound.h"

#include <samplerate.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

namespace Sim {

namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

std::string system_error(int error)
{
    return std::strerror(error);
}

} // namespace

double SoundInput::seconds() const
{
    return double(samples.size()) / Sound::sample_rate;
}

SoundInput load_sound(const std::string& path, double max_seconds)
{
    // Checked by hand first: libsndfile would call all of these "not a sound
    // file", which sends the user looking in the wrong place.
    struct stat status = {};
    if (stat(path.c_str(), &status) != 0) {
        throw SimError("cannot open " + path + ": " + system_error(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        throw SimError("cannot read " + path + ": it is a directory");
    }
    int probe = open(path.c_str(), O_RDONLY);
    if (probe < 0) {
        throw SimError("cannot open " + path + ": " + system_error(errno));
    }
    close(probe);
    if (S_ISREG(status.st_mode) && status.st_size == 0) {
        throw SimError(path + " is empty");
    }

    SF_INFO info = {};
    SndfilePtr file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        throw SimError(path + " is not a sound file libsndfile can read (" + sf_strerror(nullptr) + ")");
    }
    if (info.channels < 1 || info.samplerate < 1) {
        throw SimError(path + " is not a sound file libsndfile can read (no channels or no sample rate)");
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
        throw SimError("cannot read " + path + ": " + sf_strerror(file.get()));
    }
    if (mono.empty()) {
        throw SimError(path + " holds no sound (0 frames)");
    }
    for (float sample : mono) {
        // No microphone delivers these, and one of them would poison the
        // spectrum feedback for the rest of the run.
        if (!std::isfinite(sample)) {
            throw SimError(path + " holds samples that are not finite numbers");
        }
    }

    SoundInput input;
    input.source_rate = info.samplerate;
    input.source_channels = info.channels;
    input.samples = resample_to_game_rate(std::move(mono), info.samplerate);
    if (input.samples.empty()) {
        throw SimError(path + " holds no sound (too short to resample)");
    }
    return input;
}

std::vector<float> resample_to_game_rate(std::vector<float> mono, int rate)
{
    if (rate == Sound::sample_rate || mono.empty()) {
        return mono;
    }
    double ratio = double(Sound::sample_rate) / rate;
    std::vector<float> out(std::size_t(std::ceil(double(mono.size()) * ratio)) + 16);
    SRC_DATA data = {};
    data.data_in = mono.data();
    data.input_frames = long(mono.size());
    data.data_out = out.data();
    data.output_frames = long(out.size());
    data.src_ratio = ratio;
    int error = src_simple(&data, SRC_SINC_FASTEST, 1);
    if (error != 0) {
        throw SimError(std::string("cannot resample to 44100 Hz: ") + src_strerror(error));
    }
    // The converter may hold back a sample at the very end; the replay's
    // length should be the file's own, as if it were recorded at 44100 Hz.
    std::size_t length = std::size_t(std::llround(double(mono.size()) * ratio));
    out.resize(std::size_t(data.output_frames_gen));
    out.resize(length, 0.0f);
    return out;
}

PendingFile::PendingFile(std::string path) : final_path(std::move(path))
{
    namespace fs = std::filesystem;
    fs::path final_name(final_path);
    std::error_code error;
    if (fs::is_directory(final_name, error)) {
        throw SimError("cannot write " + final_path + ": it is a directory");
    }
    struct stat status = {};
    if (lstat(final_path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        // A device (/dev/null, /dev/stdout), a pipe or a link: a file renamed
        // over it would replace it, so it is written in place instead.
        fd = open(final_path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            throw SimError("cannot write " + final_path + ": " + system_error(errno));
        }
        in_place = true;
        return;
    }
    fs::path folder = final_name.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    std::string pattern = (folder / ("." + final_name.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = mkstemp(name.data());
    if (fd < 0) {
        throw SimError("cannot write " + final_path + ": " + system_error(errno));
    }
    temp_path = name.data();
    // mkstemp makes the file private; give it the mode a plain create would.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

PendingFile::~PendingFile()
{
    if (fd >= 0) {
        close(fd);
    }
    if (!committed && !temp_path.empty()) {
        unlink(temp_path.c_str());
    }
}

void PendingFile::start_writing()
{
    if (fd < 0) {
        throw SimError("cannot write " + final_path + ": already written");
    }
    struct stat status = {};
    // A regular file reached through a link loses its old content.
    if (in_place && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ftruncate(fd, 0) != 0) {
        throw SimError("cannot write " + final_path + ": " + system_error(errno));
    }
}

void PendingFile::write_wav(const std::vector<float>& samples)
{
    start_writing();
    SF_INFO info = {};
    info.samplerate = Sound::sample_rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // libsndfile closes the descriptor with the file.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file) {
        throw SimError("cannot write " + final_path + ": " + sf_strerror(nullptr));
    }
    fd = -1;
    // The peak chunk carries the time of writing: without it the same run
    // writes the same bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_count_t written = sf_writef_float(file, samples.data(), sf_count_t(samples.size()));
    std::string problem = written == sf_count_t(samples.size()) ? "" : sf_strerror(file);
    if (sf_close(file) != 0 && problem.empty()) {
        problem = "closing failed";
    }
    if (!problem.empty()) {
        throw SimError("cannot write " + final_path + ": " + problem);
    }
}

void PendingFile::write_text(const std::string& text)
{
    start_writing();
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw SimError("cannot write " + final_path + ": " + system_error(errno));
        }
        done += std::size_t(n);
    }
    int result = close(fd);
    fd = -1;
    if (result != 0) {
        throw SimError("cannot write " + final_path + ": " + system_error(errno));
    }
}

void PendingFile::commit()
{
    if (fd >= 0) {
        throw SimError("cannot write " + final_path + ": nothing was written");
    }
    if (in_place) {
        committed = true;
        return;
    }
    if (rename(temp_path.c_str(), final_path.c_str()) != 0) {
        throw SimError("cannot write " + final_path + ": " + system_error(errno));
    }
    committed = true;
}

} // namespace Sim
