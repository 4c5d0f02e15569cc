// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whole files in and out, the one way the game reads and writes its files.
//
// A file written here appears under its name only once it is complete: the
// bytes go to a temporary file beside it (same folder, so the rename cannot
// cross file systems), are synced to the disk, and the temporary is renamed
// over the old file. A reader, or a crash, sees the old file or the new one
// whole, never half of one. The new file keeps the old one's permissions;
// a first one gets those of a plain create (0666 less the umask).
//
// Failures carry the errno value; Files::describe words it.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace Files {

// The system's words for errno value `error` ("No such file or directory").
std::string describe(int error);

// A write that failed; number() is the errno value, what() its words.
class WriteError : public std::runtime_error {
public:
    explicit WriteError(int number) : std::runtime_error(describe(number)), error(number) {}
    int number() const { return error; }

private:
    int error;
};

// A file being written beside `path`, renamed over it by commit().
// Destroying one that was not committed removes the temporary, so a failed
// write leaves nothing behind.
class PendingFile {
public:
    // Makes the temporary now, so an unwritable place is found before any
    // work is done. Throws WriteError.
    explicit PendingFile(std::string path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // The temporary's descriptor, for writers that want one (it stays ours).
    int descriptor() const { return fd; }
    // Appends `bytes`. Throws WriteError.
    void write(const std::string& bytes);
    // Syncs, closes and renames the temporary over the final name. Throws
    // WriteError, leaving the old file as it was.
    void commit();

private:
    std::string final_path;
    std::string temp_path;
    int fd = -1;
};

// Writes `bytes` to `path` as above. Throws WriteError.
void write_whole(const std::string& path, const std::string& bytes);

// Writes `bytes` to `path` as write_whole does, first making the folder it
// names (everything before its last slash) and those above it where they
// are missing. Returns 0, or the errno value of the failure.
int write_whole_making_folders(const std::string& path, const std::string& bytes);

// Writes all of `bytes` to the open descriptor `fd`, again after an
// interrupted write. Throws WriteError (EIO when the system writes nothing
// and says nothing).
void write_all(int fd, const std::string& bytes);

// Creates a new empty file in `folder` (which ends in a slash or is empty)
// under the first name, of name(1), name(2) ... name(tries), that no file
// has yet. The create is exclusive (O_EXCL), so two writers never take the
// same name. Returns its path; empty, with the errno value in `error`, when
// none can be had (EEXIST: every name is taken).
std::string claim_new_file(const std::string& folder, const std::function<std::string(int n)>& name, int tries,
                           int& error);

// Makes `folder` and every missing folder above it (like mkdir -p), private
// to the player as the XDG rules ask (0700; an existing one is left alone). Returns
// 0, or the errno value of the failure (ENOTDIR when a file stands in the way).
int make_folders(const std::string& folder);

// What read_whole found.
struct ReadResult {
    enum class Fault { none, open, read, too_large };
    std::string bytes;
    Fault fault = Fault::none;
    int error = 0;  // errno value for open and read

    bool ok() const { return fault == Fault::none; }
};

// Reads the whole file at `path`, refusing one of more than `max_bytes`
// (too_large, without reading it all).
ReadResult read_whole(const std::string& path, std::size_t max_bytes);

} // namespace Files
