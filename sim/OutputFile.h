// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Files out of the replay tool: the speakers' output written as a mono
// float WAV, and the timeline, each appearing only once complete.

#include "base/Files.h"
#include "sound/SoundFile.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Sim {

// A failure the tool reports as one line; the text names the file and what
// is wrong with it.
class SimError : public std::runtime_error {
public:
    explicit SimError(const std::string& message) : std::runtime_error(message) {}
};

using Sound::SoundInput;

// A file that only appears under its name once everything in it has been
// written: the content goes to a temporary file beside it
// (Files::PendingFile), renamed over the final name by commit(). Destroying
// an uncommitted one removes the temporary file, so a failed run leaves
// nothing behind. A name that is not a plain file (a device such as
// /dev/stdout, a pipe, a symbolic link) is opened at once and written in
// place, only when the content is ready.
class PendingFile {
public:
    // Creates the temporary file now, so an unwritable place is found before
    // any work is done. Throws SimError.
    explicit PendingFile(std::string path);
    ~PendingFile();

    const std::string& path() const { return final_path; }
    // Writes `samples` as a mono 32-bit float WAV at 44100 Hz. Throws SimError.
    void write_wav(const std::vector<float>& samples);
    // Writes `text` as it is. Throws SimError.
    void write_text(const std::string& text);
    // Moves the written file to its final name. Throws SimError.
    void commit();

private:
    // The descriptor to write to; throws unless nothing was written yet.
    // Empties a linked regular file.
    int start_writing();
    SimError failure(const std::string& why) const;

    std::string final_path;
    std::unique_ptr<Files::PendingFile> pending;  // null when written in place
    int in_place_fd = -1;                         // open until written
    bool written = false;
};

} // namespace Sim
