/*
 * Writes the tool's output files so that a failed run leaves nothing under the final name. A
 * PendingFile is used in order: the constructor opens the destination, one of write_wav or
 * write_text writes and closes it, and commit() publishes it. For an absent or regular file the
 * content goes to a hidden temporary file beside the final one, which commit() renames over it. A
 * device, pipe or symbolic link is written in place. An open fd means nothing has been written
 * yet.
 */
#include "sim/SoundFile.h"

#include "sound/Sound.h"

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

PendingFile::PendingFile(std::string path) : final_path(std::move(path))
{
    namespace fs = std::filesystem;
    fs::path final_name(final_path);
    std::error_code error;
    // With an error_code, is_directory returns false instead of throwing for a path that does not
    // exist yet.
    if (fs::is_directory(final_name, error)) {
        throw SimError("cannot write " + final_path + ": it is a directory");
    }
    struct stat status = {};
    // lstat does not follow links, so a symbolic link is seen here as a link. A file that does not
    // exist fails lstat and takes the temporary-file route.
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
    // For example, out/run.wav gives out/.run.wav.tmp-XXXXXX. mkstemp fills in the X's in the
    // writable copy below, and staying in the same folder lets rename work without copying.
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
    // Removes the temporary file unless commit() succeeded.
    if (!committed && !temp_path.empty()) {
        unlink(temp_path.c_str());
    }
}

void PendingFile::start_writing()
{
    // fd is -1 once a write has closed it, so a second write is refused.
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
    // From here on the descriptor belongs to libsndfile. If sf_open_fd failed, fd stays open for
    // the destructor to close.
    fd = -1;
    // The peak chunk carries the time of writing: without it the same run
    // writes the same bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_count_t written = sf_writef_float(file, samples.data(), sf_count_t(samples.size()));
    std::string problem = written == sf_count_t(samples.size()) ? "" : sf_strerror(file);
    // A write error is reported in preference to a later close error.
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
        // write may take only part of the text, so the loop resumes where it stopped, and an
        // interrupted call is retried.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw SimError("cannot write " + final_path + ": " + system_error(errno));
        }
        done += std::size_t(n);
    }
    // The close result is checked because a write failure can first show up here.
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
    // rename replaces an existing file in one step, so the final name shows either the old file or
    // the complete new one.
    if (rename(temp_path.c_str(), final_path.c_str()) != 0) {
        throw SimError("cannot write " + final_path + ": " + system_error(errno));
    }
    committed = true;
}

} // namespace Sim
