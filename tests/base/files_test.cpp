// SPDX-License-Identifier: GPL-3.0-or-later
// The one way files are read and written: whole, through a temporary beside
// the file, with the old file's permissions, nothing left behind on failure.
#include "base/Files.h"
#include "base/UserPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Scratch owns a fresh folder under the system's temporary directory for one test and removes it
// with everything inside when it goes out of scope; the error_code overload keeps a failed removal
// from throwing out of the destructor.
struct Scratch {
    fs::path dir;
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "velmora-files-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the string's own buffer, so after success pattern names
        // the created folder.
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
        dir = pattern;
    }
    ~Scratch()
    {
        std::error_code error;
        fs::remove_all(dir, error);
    }
    // Counts the folder's direct entries; the tests compare it with the files they made to show
    // that no temporary was left beside them.
    std::size_t entries() const
    {
        return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
};

std::string read_text(const fs::path& path)
{
    // Binary mode keeps embedded NUL bytes and line endings exactly as written.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

mode_t mode_of(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file-type bits and keeps the permission, setuid, setgid and sticky bits
    // for comparison.
    return info.st_mode & 07777;
}

TEST(Files, WriteWholeReplacesTheFileAndLeavesNothingElse)
{
    Scratch scratch;
    const fs::path path = scratch.dir / "kept";
    // With umask 022 a plainly created file gets 0666 & ~022 = 0644; the old mask is kept and put
    // back after the second write.
    const mode_t mask = ::umask(022);
    Files::write_whole(path, "first\n");
    EXPECT_EQ(read_text(path), "first\n");
    EXPECT_EQ(mode_of(path), 0644u) << "a first write gets a plain create's permissions";

    ::chmod(path.c_str(), 0600);
    // The length constructor is needed: built from the literal alone the string would end at the
    // embedded NUL.
    Files::write_whole(path, std::string("second\0line\n", 12));
    ::umask(mask);
    EXPECT_EQ(read_text(path), std::string("second\0line\n", 12));
    EXPECT_EQ(mode_of(path), 0600u) << "a replaced file keeps its permissions";
    EXPECT_EQ(scratch.entries(), 1u) << "no temporary is left";
}

TEST(Files, AFailedWriteSaysWhyAndLeavesTheOldFile)
{
    Scratch scratch;
    const fs::path path = scratch.dir / "kept";
    Files::write_whole(path, "old");
    // In the first case the parent folder does not exist, so the write is expected to fail with
    // ENOENT before anything is created.
    struct Case {
        fs::path path;
        int error;
    } cases[] = {
        {scratch.dir / "missing" / "file", ENOENT},
        {scratch.dir, EISDIR},  // renaming a file over a folder
    };
    for (const Case& c : cases) {
        try {
            Files::write_whole(c.path, "new");
            // Reaching this line means write_whole returned instead of throwing, which counts as a
            // failure.
            ADD_FAILURE() << "wrote " << c.path;
        } catch (const Files::WriteError& error) {
            EXPECT_EQ(error.number(), c.error) << c.path;
            // The message is expected to be exactly what describe gives for the same error number.
            EXPECT_EQ(std::string(error.what()), Files::describe(c.error)) << c.path;
        }
    }
    // Neither failed write may touch the existing file.
    EXPECT_EQ(read_text(path), "old");
    EXPECT_EQ(scratch.entries(), 1u) << "no temporary is left";

    // An uncommitted pending file leaves nothing either.
    { Files::PendingFile pending((scratch.dir / "never").string()); pending.write("lost"); }
    // Destroying a PendingFile without committing it is expected to leave neither "never" nor its
    // temporary, so only "kept" remains.
    EXPECT_EQ(scratch.entries(), 1u);
}

TEST(Files, ReadWholeReadsEverythingOrSaysWhatWentWrong)
{
    Scratch scratch;
    const fs::path path = scratch.dir / "text";
    // A max_bytes equal to the size reads everything; one byte less is refused as too_large with
    // error 0.
    const std::string big(200000, 'x');
    Files::write_whole(path, big);
    using Fault = Files::ReadResult::Fault;
    struct Case {
        fs::path path;
        std::size_t max_bytes;
        Fault fault;
        int error;
    } cases[] = {
        {path, big.size(), Fault::none, 0},
        {path, big.size() - 1, Fault::too_large, 0},
        {scratch.dir / "missing", 10, Fault::open, ENOENT},
        {scratch.dir, 10, Fault::read, EISDIR},
    };
    // On Linux a directory opens for reading but read() fails with EISDIR, so the scratch folder
    // is expected as a read fault, while a missing file fails at open with ENOENT.
    for (const Case& c : cases) {
        const Files::ReadResult read = Files::read_whole(c.path, c.max_bytes);
        EXPECT_EQ(read.fault, c.fault) << c.path << " " << c.max_bytes;
        EXPECT_EQ(read.error, c.error) << c.path;
        // Every fault is expected to leave bytes empty, with no partial content.
        EXPECT_EQ(read.bytes, c.fault == Fault::none ? big : "") << c.path;
    }
}

TEST(Files, MakeFoldersMakesEveryMissingOneOrSaysWhy)
{
    Scratch scratch;
    const fs::path deep = scratch.dir / "a" / "b" / "c";
    // Success is 0; otherwise the errno value comes back.
    EXPECT_EQ(Files::make_folders(deep.string()), 0);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(Files::make_folders(deep.string()), 0) << "existing folders are fine";
    Files::write_whole(scratch.dir / "file", "");
    // A file at the path itself or on the way to it both give ENOTDIR, not EEXIST.
    EXPECT_EQ(Files::make_folders((scratch.dir / "file").string()), ENOTDIR);
    EXPECT_EQ(Files::make_folders((scratch.dir / "file" / "below").string()), ENOTDIR);
}

// The settings, the progress and the transform plans' wisdom are all
// written this way, to a file whose folder may not be there yet.
TEST(Files, WritingMakesTheMissingFoldersFirst)
{
    Scratch scratch;
    Files::write_whole(scratch.dir / "file", "");
    const struct {
        fs::path path;
        int error;
    } cases[] = {
        {scratch.dir / "one", 0},
        {scratch.dir / "a" / "b" / "two", 0},
        {scratch.dir / "a" / "b" / "two", 0}, // again, over the first
        {scratch.dir / "file" / "three", ENOTDIR},
        {scratch.dir / "a", EISDIR},
    };
    for (const auto& c : cases) {
        // The results are errno values: writing over an existing file is 0, a file standing where
        // a folder must be gives ENOTDIR, and a folder where the file goes gives EISDIR.
        EXPECT_EQ(Files::write_whole_making_folders(c.path.string(), "text"), c.error) << c.path;
        // Content is checked only where the write is expected to succeed.
        if (c.error == 0) {
            EXPECT_EQ(read_text(c.path), "text") << c.path;
        }
    }
    // A bare name lands in the working directory, with no folder to make.
    const fs::path was = fs::current_path();
    // The working directory is switched only for the bare-name write and restored before the
    // check, so relative paths elsewhere are unaffected.
    fs::current_path(scratch.dir);
    EXPECT_EQ(Files::write_whole_making_folders("bare", "here"), 0);
    fs::current_path(was);
    EXPECT_EQ(read_text(scratch.dir / "bare"), "here");
}

// A free name is taken by creating the file exclusively: the names already
// there are passed over, and every claim gets a name of its own.
TEST(Files, ClaimingANewFileTakesTheFirstFreeNameOnce)
{
    Scratch scratch;
    const std::string folder = scratch.dir.string() + "/";
    Files::write_whole(folder + "level-1.json", "{}");
    // name turns a number into a candidate; with limit 3 and level-1 present, the first claim gets
    // level-2, the second level-3 and the third finds none left.
    auto name = [](int n) { return "level-" + std::to_string(n) + ".json"; };
    // error starts at -1 so the test sees it actually set to 0.
    int error = -1;
    EXPECT_EQ(Files::claim_new_file(folder, name, 3, error), folder + "level-2.json");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(read_text(folder + "level-2.json"), "") << "claimed, empty";
    EXPECT_EQ(Files::claim_new_file(folder, name, 3, error), folder + "level-3.json");
    EXPECT_EQ(Files::claim_new_file(folder, name, 3, error), "");
    EXPECT_EQ(error, EEXIST) << "every name taken";
    EXPECT_EQ(read_text(folder + "level-1.json"), "{}") << "an existing file is never touched";
    // A missing folder gives an empty name with ENOENT; the folder is not created.
    EXPECT_EQ(Files::claim_new_file(folder + "missing/", name, 3, error), "");
    EXPECT_EQ(error, ENOENT);
}

TEST(UserPaths, FollowTheXdgRules)
{
    struct Case {
        const char* value;  // the XDG variable; null: unset
        const char* home;
        std::string want;
    } cases[] = {
        {"/x", "/h", "/x"},
        {nullptr, "/h", "/h/.local/share"},
        {"", "/h", "/h/.local/share"},
        {"relative", "/h", "/h/.local/share"},  // a relative value is ignored
        {nullptr, "relative", ""},              // and so is a relative HOME
        {nullptr, "", ""},
        {nullptr, nullptr, ""},
        {"/x", nullptr, "/x"},
    };
    for (const Case& c : cases) {
        // The cases expect the XDG value only when it is absolute, else HOME plus the given suffix
        // when HOME is absolute, else an empty string.
        EXPECT_EQ(UserPaths::base_folder(c.value, c.home, ".local/share"), c.want)
            << (c.value ? c.value : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
}

TEST(UserPaths, TheGameKeepsEachFileInItsFolder)
{
    setenv("HOME", "/home/p", 1);
    setenv("XDG_DATA_HOME", "/data", 1);
    unsetenv("XDG_CONFIG_HOME");
    // A relative XDG_CACHE_HOME is ignored, so the wisdom file falls back under HOME's .cache.
    setenv("XDG_CACHE_HOME", "cache", 1);
    // XDG_CONFIG_HOME is unset, so the settings sit under HOME/.config.
    EXPECT_EQ(UserPaths::settings_file(), "/home/p/.config/velmora/settings");
    EXPECT_EQ(UserPaths::wisdom_file(), "/home/p/.cache/velmora/fftw-wisdom");
    // The levels folder keeps a trailing slash, unlike the file paths.
    EXPECT_EQ(UserPaths::levels_folder(), "/data/velmora/levels/");
    EXPECT_EQ(UserPaths::progress_file(), "/data/velmora/progress");

    // With a relative HOME and no XDG variable set, every path comes back empty rather than
    // relative to the working directory.
    setenv("HOME", "home/p", 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(UserPaths::settings_file(), "");
    EXPECT_EQ(UserPaths::wisdom_file(), "");
    EXPECT_EQ(UserPaths::levels_folder(), "");
    EXPECT_EQ(UserPaths::progress_file(), "");
}

} // namespace
