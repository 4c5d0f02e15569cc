// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/OutputFile.h"

#include "sound/Sound.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace Sim {

SimError PendingFile::failure(const std::string& why) const
{
    return SimError("cannot write " + final_path + ": " + why);
}

PendingFile::PendingFile(std::string path) : final_path(std::move(path))
{
    struct stat status = {};
    if (stat(final_path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        throw failure("it is a directory");
    }
    if (lstat(final_path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        // A device (/dev/null, /dev/stdout), a pipe or a link: a file renamed
        // over it would replace it, so it is written in place instead.
        in_place_fd = open(final_path.c_str(), O_WRONLY | O_CLOEXEC);
        if (in_place_fd < 0) {
            throw failure(Files::describe(errno));
        }
        return;
    }
    try {
        pending = std::make_unique<Files::PendingFile>(final_path);
    } catch (const Files::WriteError& error) {
        throw failure(error.what());
    }
}

PendingFile::~PendingFile()
{
    if (in_place_fd >= 0) {
        close(in_place_fd);
    }
}

int PendingFile::start_writing()
{
    if (written) {
        throw failure("already written");
    }
    written = true;
    if (pending) {
        return pending->descriptor();
    }
    struct stat status = {};
    // A regular file reached through a link loses its old content.
    if (fstat(in_place_fd, &status) == 0 && S_ISREG(status.st_mode) && ftruncate(in_place_fd, 0) != 0) {
        throw failure(Files::describe(errno));
    }
    return in_place_fd;
}

void PendingFile::write_wav(const std::vector<float>& samples)
{
    const int fd = start_writing();
    SF_INFO info = {};
    info.samplerate = Sound::sample_rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // The descriptor stays ours: the pending file syncs and renames it.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        throw failure(sf_strerror(nullptr));
    }
    // The peak chunk carries the time of writing: without it the same run
    // writes the same bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_count_t count = sf_writef_float(file, samples.data(), sf_count_t(samples.size()));
    std::string problem = count == sf_count_t(samples.size()) ? "" : sf_strerror(file);
    if (sf_close(file) != 0 && problem.empty()) {
        problem = "closing failed";
    }
    if (!problem.empty()) {
        throw failure(problem);
    }
}

void PendingFile::write_text(const std::string& text)
{
    const int fd = start_writing();
    try {
        if (pending) {
            pending->write(text);
            return;
        }
        Files::write_all(fd, text);
    } catch (const Files::WriteError& error) {
        throw failure(error.what());
    }
}

void PendingFile::commit()
{
    if (!written) {
        throw failure("nothing was written");
    }
    try {
        if (pending) {
            pending->commit();
        } else if (in_place_fd >= 0) {
            const int result = close(in_place_fd);
            in_place_fd = -1;
            if (result != 0) {
                throw Files::WriteError(errno);
            }
        }
    } catch (const Files::WriteError& error) {
        throw failure(error.what());
    }
}

} // namespace Sim
