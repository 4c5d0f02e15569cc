// SPDX-License-Identifier: GPL-3.0-or-later
// The transform plans' wisdom kept between runs: where it lives, that the
// first allocation writes it and a later start plans from it without
// measuring, and that a missing, damaged or unreadable file costs nothing
// but a fresh measurement.

#include "sound/Sound.h"
#include "sound/Wisdom.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

TEST(WisdomPath, UsesTheCacheFolderOfTheEnvironment)
{
    struct Case {
        const char* xdg_cache_home;
        const char* home;
        std::string want;
    } cases[] = {
        {"/c", "/h", "/c/velmora/fftw-wisdom"},
        {nullptr, "/h", "/h/.cache/velmora/fftw-wisdom"},
        {"", "/h", "/h/.cache/velmora/fftw-wisdom"},
        // A relative XDG_CACHE_HOME is not to be used.
        {"cache", "/h", "/h/.cache/velmora/fftw-wisdom"},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
        // Nor a relative HOME: the cache would land in the working directory.
        {nullptr, "home", ""},
        {"cache", "home", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sound::wisdom_path(c.xdg_cache_home, c.home), c.want)
            << (c.xdg_cache_home ? c.xdg_cache_home : "(unset)") << " " << (c.home ? c.home : "(unset)");
}

std::string read_file(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Whether FFTW holds wisdom for both of the sound module's plans: planning
// them with FFTW_WISDOM_ONLY succeeds only then.
bool has_wisdom_for_the_plans()
{
    float* in = fftwf_alloc_real(Sound::synth_size);
    fftwf_complex* out = fftwf_alloc_complex(Sound::synth_bins);
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(Sound::fft_input_size, in, out, FFTW_MEASURE | FFTW_WISDOM_ONLY);
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(Sound::synth_size, out, in, FFTW_MEASURE | FFTW_WISDOM_ONLY);
    const bool both = forward && inverse;
    if (forward) fftwf_destroy_plan(forward);
    if (inverse) fftwf_destroy_plan(inverse);
    fftwf_free(in);
    fftwf_free(out);
    return both;
}

// What a wisdom file holds before the first allocation of a run (each test
// runs in a process of its own, so the allocation happens here).
struct Start {
    const char* name;
    // Makes the file (or not) at `path`.
    void (*prepare)(const fs::path& path);
};

class WisdomFile : public ::testing::TestWithParam<Start> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velmora_wisdom_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        path = root / "cache/velmora/fftw-wisdom";
    }
    void TearDown() override
    {
        Sound::wisdom_file.clear();
        fs::remove_all(root);
    }
    fs::path root, path;
};

// Whatever the file held, the allocation plans, stays silent, and leaves
// wisdom in the file that a later start can plan both transforms from
// without measuring.
TEST_P(WisdomFile, AllocationLeavesUsableWisdomWithoutAWord)
{
    GetParam().prepare(path);
    ASSERT_FALSE(has_wisdom_for_the_plans());

    Sound::wisdom_file = path.string();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Sound::alloc_buffers();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    const std::string saved = read_file(path);
    ASSERT_EQ(saved.rfind("(fftw-3", 0), 0u) << saved.substr(0, 80);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

    // A later start: nothing known, then the file.
    fftwf_forget_wisdom();
    ASSERT_FALSE(has_wisdom_for_the_plans());
    EXPECT_TRUE(Sound::load_wisdom(path.string()));
    EXPECT_TRUE(has_wisdom_for_the_plans());
}

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, WisdomFile,
    ::testing::Values(
        Start{"no_cache_folder", [](const fs::path&) {}},
        Start{"empty_file", [](const fs::path& path) { write(path, ""); }},
        Start{"not_wisdom", [](const fs::path& path) { write(path, "hello\n\x01\x02 not wisdom at all"); }},
        Start{"cut_short",
              [](const fs::path& path) {
                  // Real wisdom of other sizes, cut in the middle.
                  float* in = fftwf_alloc_real(64);
                  fftwf_complex* out = fftwf_alloc_complex(33);
                  fftwf_destroy_plan(fftwf_plan_dft_r2c_1d(64, in, out, FFTW_MEASURE));
                  char* text = fftwf_export_wisdom_to_string();
                  const std::string whole(text);
                  free(text);
                  fftwf_free(in);
                  fftwf_free(out);
                  fftwf_forget_wisdom();
                  write(path, whole.substr(0, whole.size() / 2));
              }}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder in the file's place cannot become a file: the run goes on.
TEST_F(WisdomFile, UnwritableLeavesThingsAsTheyWere)
{
    fs::create_directories(path / "x");
    Sound::wisdom_file = path.string();
    testing::internal::CaptureStderr();
    Sound::alloc_buffers();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::is_directory(path / "x"));
    EXPECT_TRUE(has_wisdom_for_the_plans());
}

// No file named: no file is read or written (tools that must repeat to the
// sample plan without any earlier run's wisdom).
TEST_F(WisdomFile, NoFileNamedNoFileTouched)
{
    ASSERT_TRUE(Sound::wisdom_file.empty());
    Sound::alloc_buffers();
    EXPECT_FALSE(fs::exists(root / "cache"));
    EXPECT_TRUE(has_wisdom_for_the_plans());  // measured in this run
}

} // namespace
