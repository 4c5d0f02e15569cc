// SPDX-License-Identifier: GPL-3.0-or-later
// The game as a user gets it: installed with `cmake --install` into a fresh
// prefix, or unpacked from the Debian package `cpack` makes, then started
// from an empty home folder (as a desktop launcher would start it) on a
// private display with the test command's sound server.

#include "e2e/Harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

namespace {

using namespace e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string build = VELMORA_BINARY_DIR;

bool white(const uint8_t* p)
{
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
}
bool green(const uint8_t* p)
{
    return p[1] > 150 && p[0] < p[1] * 0.7 && p[2] < p[1] * 0.7;
}
bool grey(const uint8_t* p)
{
    return p[0] > 100 && std::abs(p[0] - p[1]) < 8 && std::abs(p[0] - p[2]) < 8;
}
bool blue(const uint8_t* p)
{
    return p[0] > 80 && std::abs(p[0] - p[1]) < 8 && p[2] > p[0] + 20;
}

const float A = 800.0f / 600.0f;
const Box title_box{-1.0f, 0.5f, 0.2f, 1.0f};
const Box play_box{-0.7f, 0.3f, -0.2f, 0.5f};
const Box credits_box{-A, -1.0f, 0.0f, -0.9f};
const Box first_input_row{0.1f - A, -0.07f + 0.005f, 0.1f - A + 0.9f, -0.005f};

enum class From { install, package };

struct Installed {
    fs::path root;     // removed afterwards
    fs::path bin;      // the folder holding velmora and velmora-sim (the package's /usr/games)
    fs::path share;
};

class InstalledGame : public ::testing::TestWithParam<From> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velmora_installed_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        place.root = pattern;
        if (GetParam() == From::install) {
            const fs::path prefix = place.root / "prefix";
            ASSERT_EQ(shell("cmake --install '" + build + "' --prefix '" + prefix.string() + "' >'" +
                            (place.root / "install.log").string() + "' 2>&1"),
                      0)
                << read_file((place.root / "install.log").string());
            place.bin = prefix / "bin";
            place.share = prefix / "share";
        } else {
            const fs::path packages = place.root / "packages", unpacked = place.root / "unpacked";
            ASSERT_EQ(shell("cpack -G DEB -B '" + packages.string() + "' --config '" + build +
                            "/CPackConfig.cmake' >'" + (place.root / "cpack.log").string() + "' 2>&1"),
                      0)
                << read_file((place.root / "cpack.log").string());
            const std::string deb = shell_output("ls '" + packages.string() + "'/*.deb");
            ASSERT_FALSE(deb.empty()) << read_file((place.root / "cpack.log").string());
            package = deb.substr(0, deb.find('\n'));
            ASSERT_EQ(shell("dpkg-deb -x '" + package + "' '" + unpacked.string() + "'"), 0);
            place.bin = unpacked / "usr/games";
            place.share = unpacked / "usr/share";
        }
    }
    void TearDown() override
    {
        if (game) {
            std::cout << "--- console of the game (stdout) ---\n"
                      << game->out() << "--- (stderr) ---\n"
                      << game->err() << "---" << std::endl;
        }
        game.reset();
        display.reset();
        if (!place.root.empty()) fs::remove_all(place.root);
    }

    Installed place;
    std::string package;  // the .deb, when made
    std::unique_ptr<Display> display;
    std::unique_ptr<Game> game;
};

// Everything lands where a desktop looks for it, and the validators of the
// launcher entry and the software-centre data accept them. The package is
// laid out the Debian way (programs in /usr/games, compressed manual pages,
// a copyright file and a changelog), and lintian finds nothing to say.
TEST_P(InstalledGame, PutsEveryFileInPlace)
{
    const bool packaged = GetParam() == From::package;
    const std::string page = packaged ? ".6.gz" : ".6";
    for (const fs::path& file :
         {place.bin / "velmora", place.bin / "velmora-sim", place.share / "velmora/gentium.txf",
          place.share / "velmora/OFL.txt", place.share / "applications/org.velmora.velmora.desktop",
          place.share / "metainfo/org.velmora.velmora.metainfo.xml",
          place.share / "icons/hicolor/256x256/apps/velmora.png", place.share / "icons/hicolor/32x32/apps/velmora.png",
          place.share / ("man/man6/velmora" + page), place.share / ("man/man6/velmora-sim" + page)})
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(shell("desktop-file-validate '" + (place.share / "applications/org.velmora.velmora.desktop").string() +
                    "'"),
              0);
    const fs::path metainfo = place.share / "metainfo/org.velmora.velmora.metainfo.xml";
    const fs::path report = place.root / "validate.txt";
    EXPECT_EQ(shell("appstreamcli validate --pedantic --no-net '" + metainfo.string() + "' >'" + report.string() +
                    "' 2>&1"),
              0)
        << read_file(report.string());
    EXPECT_NE(read_file(metainfo.string()).find("<release version=\"" VELMORA_VERSION "\""), std::string::npos);
    // One version everywhere: both programs and both manual pages.
    for (const char* program : {"velmora", "velmora-sim"}) {
        EXPECT_EQ(shell_output("'" + (place.bin / program).string() + "' --version"),
                  std::string(program) + " " VELMORA_VERSION "\n");
        EXPECT_NE(shell_output(std::string(packaged ? "zcat" : "cat") + " '" +
                               (place.share / ("man/man6/" + std::string(program) + page)).string() + "' | head -n1")
                      .find("\"Velmora " VELMORA_VERSION "\""),
                  std::string::npos)
            << program;
    }
    // What a player or a level's author reads.
    for (const char* doc : {"README.md", "levels.md"})
        EXPECT_TRUE(fs::is_regular_file(place.share / "doc/velmora" / doc)) << doc;
    // Every option velmora-sim's help names is in its manual page.
    const std::string help = shell_output("'" + (place.bin / "velmora-sim").string() + "' --help");
    const std::string sim_page = shell_output(std::string(packaged ? "zcat" : "cat") + " '" +
                                              (place.share / ("man/man6/velmora-sim" + page)).string() + "'");
    const std::regex option("--[a-z][a-z-]*");
    std::set<std::string> options;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    EXPECT_TRUE(options.count("--level") && options.count("--plot") && options.count("--sensitivity")) << help;
    for (const std::string& name : options) {
        std::string in_roff;  // "\-\-frame\-ms"
        for (char c : name) in_roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(sim_page.find(".BI " + in_roff + " "), std::string::npos) << name << " is not in the manual page";
    }

    EXPECT_EQ(shell("file -b '" + (place.share / "icons/hicolor/256x256/apps/velmora.png").string() +
                    "' | grep -q 'PNG image data, 256 x 256, 8-bit/color RGBA'"),
              0);
    if (GetParam() == From::package) {
        // The dependencies come from the libraries the programs link.
        const std::string info = shell_output("dpkg-deb --info '" + package + "'");
        for (const char* library :
             {"libsdl1.2debian", "libfftw3-single3", "librtaudio", "libsndfile1", "libc6", "libgl1,", "libgl1-mesa-dri"})
            EXPECT_NE(info.find(library), std::string::npos) << library << " missing in\n" << info;
        EXPECT_NE(info.find("Package: velmora"), std::string::npos) << info;
        EXPECT_NE(info.find("Version: " VELMORA_VERSION "-1"), std::string::npos) << info;

        EXPECT_FALSE(fs::exists(place.root / "unpacked/usr/bin")) << "the programs belong in /usr/games";
        for (const char* name : {"velmora", "velmora-sim"})
            EXPECT_EQ(shell("gzip -t '" + (place.share / "man/man6").string() + "/" + name + ".6.gz' && zcat '" +
                            (place.share / "man/man6").string() + "/" + name + ".6.gz' | grep -q '^\\.TH '"),
                      0)
                << name;
        const fs::path doc = place.share / "doc/velmora";
        EXPECT_EQ(shell("zcat '" + (doc / "changelog.Debian.gz").string() + "' | head -n1 | grep -qx "
                        "'velmora (" VELMORA_VERSION "-1) unstable; urgency=medium'"),
                  0);
        const std::string copyright = read_file((doc / "copyright").string());
        for (const char* line : {"Upstream-Name: Velmora\n", "Files: assets/gentium.txf\n", "License: OFL-1.1\n",
                                 " SIL OPEN FONT LICENSE Version 1.1 - 26 February 2007\n"})
            EXPECT_NE(copyright.find(line), std::string::npos) << line << " missing in\n" << copyright;

        const fs::path lintian = place.root / "lintian.txt";
        // Not even a note or a pedantic remark: the programs hardened (bound
        // at start, fortified) and stripped as Debian strips them, the
        // documentation under /usr/share/doc. Run as root, lintian says so
        // in a line of its own, which is all it may say.
        EXPECT_EQ(shell("lintian -I --pedantic --fail-on error,warning,info,pedantic '" + package + "' >'" +
                        lintian.string() + "' 2>&1"),
                  0)
            << read_file(lintian.string());
        std::istringstream said(read_file(lintian.string()));
        for (std::string line; std::getline(said, line);)
            EXPECT_NE(line.find("root privileges"), std::string::npos) << "lintian says: " << line;
    }
}

// Started from an empty home folder, with no hint of where its data is: it
// finds its font beside itself, draws the menu, keeps its plans' wisdom in
// the home's cache, and Escape ends it with status 0.
TEST_P(InstalledGame, StartsFromAnEmptyHomeAndQuitsOnEscape)
{
    ASSERT_EQ(shell("pactl info >/dev/null 2>&1"), 0) << "No PulseAudio server: run this through scripts/test.";
    display = std::make_unique<Display>();
    ASSERT_TRUE(display->ok()) << "Could not start a private Xvfb";
    const fs::path home = place.root / "home";
    fs::create_directories(home);
    game = std::make_unique<Game>(std::vector<std::string>{},
                                  Game::Environment{{"HOME", home.string()},
                                                    {"XDG_CACHE_HOME", std::nullopt},
                                                    {"VELMORA_DATA_DIR", std::nullopt}},
                                  Game::Launch{(place.bin / "velmora").string(), home.string()});

    Window window = find_window(20s);
    ASSERT_TRUE(window.ok()) << game->out() << game->err();
    Shot shot;
    const auto end = std::chrono::steady_clock::now() + 15s;
    do {
        shot = screenshot();
        if (shot.ok() && count_pixels(shot, window, title_box, white) > 200 &&
            count_pixels(shot, window, play_box, green) > 50)
            break;
        usleep(200000);
    } while (std::chrono::steady_clock::now() < end);
    // Title, Play, the credits and the chosen input: the menu's texts.
    EXPECT_GT(count_pixels(shot, window, title_box, white), 200);
    EXPECT_GT(count_pixels(shot, window, play_box, green), 50);
    EXPECT_GT(count_pixels(shot, window, credits_box, grey), 50);
    EXPECT_GT(count_pixels(shot, window, first_input_row, blue), 20);
    EXPECT_EQ(game->err().find("Error loading font"), std::string::npos);

    shell("xdotool mousemove " + std::to_string(window.pixel_x(1.2f)) + " " + std::to_string(window.pixel_y(0.85f)) +
          " key Escape");
    const auto status = game->wait_exit(20s);
    ASSERT_TRUE(status) << "the game did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_NE(game->out().find("Deinit-ing sound."), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(home / ".cache/velmora/fftw-wisdom"));
}

INSTANTIATE_TEST_SUITE_P(Ways, InstalledGame, ::testing::Values(From::install, From::package),
                         [](const auto& info) { return std::string(info.param == From::install ? "CmakeInstall"
                                                                                               : "DebianPackage"); });

} // namespace
