// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace Files {

namespace {

// Temporaries are named after their file, hidden, and told apart by process
// and a count, so two writers of one file never share one.
std::string temporary_name(const std::string& path, unsigned attempt)
{
    // The count is shared by all threads and never reset, so two temporaries in one process differ
    // even for the same path; "levels/a" in process 1234 gives "levels/.a.tmp-1234-0-0".
    static std::atomic<unsigned> count{0};
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(count++) + "-" +
           std::to_string(attempt);
}

// Keeps close() from overwriting the errno value of the failure that is being reported.
int close_keeping_errno(int fd)
{
    const int saved = errno;
    const int result = ::close(fd);
    errno = saved;
    return result;
}

} // namespace

std::string describe(int error)
{
    return std::strerror(error);
}

PendingFile::PendingFile(std::string path) : final_path(std::move(path))
{
    // Only a taken name (EEXIST) earns another try, and O_EXCL never opens an existing file; it
    // throws once attempts 0..100 all collide, or on any other error.
    for (unsigned attempt = 0; fd < 0; ++attempt) {
        temp_path = temporary_name(final_path, attempt);
        // A plain create: the umask applies, as it would to the file itself.
        fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) {
            throw WriteError(errno);
        }
    }
    // A file that is replaced keeps its permissions.
    struct stat old {};
    // This happens only when a regular file stands at the final path: its mode bits, setuid,
    // setgid and sticky included (07777), are copied to the temporary.
    if (::stat(final_path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) {
        const int error = errno;
        close_keeping_errno(fd);
        ::unlink(temp_path.c_str());
        throw WriteError(error);
    }
}

// After a successful commit fd is -1 and temp_path is empty, so nothing happens here; otherwise
// the temporary is closed and removed.
PendingFile::~PendingFile()
{
    if (fd >= 0) {
        ::close(fd);
    }
    if (!temp_path.empty()) {
        ::unlink(temp_path.c_str());
    }
}

void PendingFile::write(const std::string& bytes)
{
    write_all(fd, bytes);
}

void PendingFile::commit()
{
    // The sync puts the bytes on disk before the name points at them. The first error wins:
    // close's error is kept only if fsync succeeded, and the rename runs only if both did.
    int error = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    fd = -1;
    if (error == 0 && ::rename(temp_path.c_str(), final_path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        throw WriteError(error);
    }
    // An empty path tells the destructor that the temporary is now the final file.
    temp_path.clear();
}

void write_whole(const std::string& path, const std::string& bytes)
{
    PendingFile file(path);
    file.write(bytes);
    file.commit();
}

int write_whole_making_folders(const std::string& path, const std::string& bytes)
{
    // "name" stands in the working directory and "/name" in the root:
    // neither has a folder to make.
    const std::size_t slash = path.rfind('/');
    // slash > 0 leaves out "/name"; for "a/b/c" the folder "a/b" is made first. A folder error
    // returns before any temporary exists.
    if (slash != std::string::npos && slash > 0) {
        if (const int error = make_folders(path.substr(0, slash))) return error;
    }
    try {
        write_whole(path, bytes);
    } catch (const WriteError& failure) {
        return failure.number();
    }
    return 0;
}

void write_all(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes made no progress; throwing EIO keeps the loop from spinning.
        if (n <= 0) {
            throw WriteError(n < 0 ? errno : EIO);
        }
        done += std::size_t(n);
    }
}

std::string claim_new_file(const std::string& folder, const std::function<std::string(int n)>& name, int tries,
                           int& error)
{
    // Each name is tried once, in order; the empty file is closed at once and stays as the claim.
    // Any error other than EEXIST stops the search, and tries below 1 give EEXIST.
    for (int n = 1; n <= tries; ++n) {
        const std::string path = folder + name(n);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            error = 0;
            return path;
        }
        if (errno != EEXIST) {
            error = errno;
            return std::string();
        }
    }
    error = EEXIST;
    return std::string();
}

int make_folders(const std::string& folder)
{
    // Makes each prefix in turn: "a/b/c" tries "a", then "a/b", then "a/b/c". A leading slash
    // gives an empty first prefix, which is skipped. EEXIST passes even for a file, so the final
    // stat decides.
    std::size_t at = 0;
    while (at <= folder.size()) {
        std::size_t slash = folder.find('/', at);
        if (slash == std::string::npos) {
            slash = folder.size();
        }
        const std::string partial = folder.substr(0, slash);
        at = slash + 1;
        if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return errno;
    }
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

ReadResult read_whole(const std::string& path, std::size_t max_bytes)
{
    ReadResult result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.fault = ReadResult::Fault::open;
        result.error = errno;
        return result;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            result.fault = ReadResult::Fault::read;
            result.error = errno;
            break;
        }
        // This is checked before appending, so bytes never exceed max_bytes: with a limit of 100,
        // a first read of 150 bytes stops as too_large.
        if (result.bytes.size() + std::size_t(n) > max_bytes) {
            result.fault = ReadResult::Fault::too_large;
            break;
        }
        result.bytes.append(buffer, std::size_t(n));
    }
    ::close(fd);
    // Any fault leaves bytes empty, so the caller gets the whole file or nothing.
    if (!result.ok()) {
        result.bytes.clear();
    }
    return result;
}

} // namespace Files
