// SPDX-License-Identifier: GPL-3.0-or-later
// Where the data files are looked up: the working directory, then
// VELMORA_DATA_DIR, then the build tree's and the install's folders beside
// the executable.
#include "base/DataPath.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

// A scratch tree: a working directory, a folder for VELMORA_DATA_DIR, and a
// prefix whose bin/ holds the "executable".
class DataLookup : public ::testing::Test {
protected:
    // SetUp makes a fresh root with mkdtemp, which writes the real name over the XXXXXX in the
    // array itself, so pattern names the created folder afterwards; it then creates every folder
    // the lookup may use and enters work(), making it the working directory that is looked in
    // first.
    void SetUp() override
    {
        char pattern[] = "/tmp/velmora_data_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        for (const fs::path& dir : {work(), env(), root / "prefix/bin", build_data(), installed_data()})
            fs::create_directories(dir);
        // The old working directory is kept so TearDown can go back to it before removing the
        // tree; removing the tree while still inside it would leave later tests in a folder that
        // no longer exists.
        previous = fs::current_path();
        fs::current_path(work());
    }
    void TearDown() override
    {
        fs::current_path(previous);
        fs::remove_all(root);
    }

    fs::path work() const { return root / "work"; }
    fs::path env() const { return root / "env"; }
    fs::path build_data() const { return root / "prefix/data"; }
    fs::path installed_data() const { return root / "prefix/share/velmora"; }
    // Only prefix/bin is created, not the executable itself; the build and install folders are
    // expected beside it, under the same prefix.
    std::string executable() const { return (root / "prefix/bin/velmora").string(); }

    static void put(const fs::path& dir, const char* name = "gentium.txf") { std::ofstream(dir / name) << "x"; }

    fs::path root, previous;
};

TEST_F(DataLookup, FoldersInOrder)
{
    const std::vector<std::string> want{work().string(), env().string(), build_data().string(),
                                        installed_data().string()};
    // With the variable set, four folders come back in lookup order: work, env, build, installed.
    EXPECT_EQ(Data::folders(env().c_str(), executable()), want);

    // Unset or empty: no folder from the environment.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        // A null pointer and an empty string both drop the environment's folder, leaving three.
        EXPECT_EQ(Data::folders(unset, executable()),
                  (std::vector<std::string>{work().string(), build_data().string(), installed_data().string()}));
    }
}

struct Case {
    const char* name;
    bool in_work, in_env, in_build, in_installed;
    // The key into the dirs map at the end of the test: "work", "env", "build" or "installed".
    const char* found;  // which folder answers; null: none
};

class DataLookupOrder : public DataLookup, public ::testing::WithParamInterface<Case> {};

TEST_P(DataLookupOrder, TheFirstFolderHoldingTheFileAnswers)
{
    const Case& c = GetParam();
    if (c.in_work) put(work());
    if (c.in_env) put(env());
    if (c.in_build) put(build_data());
    if (c.in_installed) put(installed_data());
    // Another file in a folder earlier in the order changes nothing.
    put(work(), "other.txf");

    const std::vector<std::string> folders = Data::folders(env().c_str(), executable());
    const std::optional<std::string> found = Data::find("gentium.txf", folders);
    if (!c.found) {
        // gtest streams the message only when the expectation fails, that is when found holds a
        // value, so *found is only read when it is valid.
        EXPECT_FALSE(found) << *found;
        return;
    }
    ASSERT_TRUE(found);
    const std::map<std::string, fs::path> dirs{
        {"work", work()}, {"env", env()}, {"build", build_data()}, {"installed", installed_data()}};
    EXPECT_EQ(*found, (dirs.at(c.found) / "gentium.txf").string());
}

// The lambda names each instance after Case::name, so a failure reads as, say,
// Cases/DataLookupOrder.TheFirstFolderHoldingTheFileAnswers/env_only.
INSTANTIATE_TEST_SUITE_P(Cases, DataLookupOrder,
    ::testing::Values(Case{"everywhere", true, true, true, true, "work"},
                      Case{"not_in_work", false, true, true, true, "env"},
                      Case{"beside_the_build", false, false, true, true, "build"},
                      Case{"installed_only", false, false, false, true, "installed"},
                      Case{"env_only", false, true, false, false, "env"},
                      Case{"nowhere", false, false, false, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataLookup, AFolderOfThatNameIsNoFile)
{
    // A directory with the file's name in the first folder must be passed over; the answer is the
    // installed copy, the only regular file of that name.
    fs::create_directories(work() / "gentium.txf");
    put(installed_data());
    const auto found = Data::find("gentium.txf", Data::folders(nullptr, executable()));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (installed_data() / "gentium.txf").string());
}

TEST_F(DataLookup, TheFailureLineNamesEveryFolderTried)
{
    // Folders are joined with ", " and a space inside a folder name is kept as it is.
    EXPECT_EQ(Data::not_found_line("gentium.txf", {"/a", "/b c", "/d"}),
              "Could not find 'gentium.txf' in any of these folders: /a, /b c, /d");
}

} // namespace
