// SPDX-License-Identifier: GPL-3.0-or-later
#include "e2e/Harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

// The whole parent environment is copied from here into the child's before the test's changes are
// applied.
extern char** environ;

namespace e2e {

namespace {

std::string temp_path(const std::string& stem)
{
    // Counts calls within this process; together with the pid it keeps two paths from clashing,
    // whether they come from one run or from runs side by side.
    static int serial = 0;
    const char* dir = std::getenv("TMPDIR");
    // For example, with TMPDIR unset, pid 4321 and a third call with stem "shot.ppm", this gives
    // /tmp/velmora_e2e_4321_2_shot.ppm.
    return std::string(dir ? dir : "/tmp") + "/velmora_e2e_" + std::to_string(getpid()) + "_" +
           std::to_string(serial++) + "_" + stem;
}

using test_support::spawn_shell;
using test_support::stop_process;

// Half the menu's width in menu units: menu x runs from -aspect to aspect across the window.
constexpr float aspect = 800.0f / 600.0f;

} // namespace

int shell(const std::string& command)
{
    int status = std::system(command.c_str());
    // A command ended by a signal has no exit code, so it reports -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shell_output(const std::string& command)
{
    std::string text;
    // If popen fails, the result is empty, the same as a command that printed nothing.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
        pclose(pipe);
    }
    return text;
}

// --- Display -----------------------------------------------------------

Display::Display()
{
    if (const char* current = std::getenv("DISPLAY")) previous = current;
    const std::string fd_file = temp_path("displayfd");
    // With -displayfd, Xvfb picks a free display number itself and writes it to descriptor 9,
    // which the shell sends into fd_file.
    pid = spawn_shell("Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp -noreset 9>" + fd_file +
                      " 2>/dev/null");
    // Polls at most 100 times, 0.1 s apart, so about ten seconds. The trailing newline shows that
    // the whole number has been written.
    for (int i = 0; i < 100 && pid > 0; ++i) {
        std::string number = read_file(fd_file);
        if (!number.empty() && number.back() == '\n') {
            // For example, "99\n" becomes ":99".
            name = ":" + number.substr(0, number.size() - 1);
            break;
        }
        usleep(100000);
    }
    std::remove(fd_file.c_str());
    // Commands run later through shell() inherit this DISPLAY.
    if (ok()) setenv("DISPLAY", name.c_str(), 1);
}

Display::~Display()
{
    stop_process(pid, SIGTERM);
    // A previous value that was set but empty is treated as unset.
    if (previous.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", previous.c_str(), 1);
}

// --- Game --------------------------------------------------------------

Game::Game(const std::vector<std::string>& arguments, const Environment& changes, const Launch& launch)
{
    // Everything the child needs is built before the fork.
    std::map<std::string, std::string> env;
    // Entries without '=' are skipped; a later duplicate key overwrites an earlier one.
    for (char** entry = environ; *entry; ++entry) {
        std::string pair = *entry;
        std::size_t eq = pair.find('=');
        if (eq != std::string::npos) env[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    // The player's own remembered settings are never read or written: a
    // game gets a fresh config folder unless the test names one.
    if (!changes.count("XDG_CONFIG_HOME")) {
        // mkdtemp fills in the X's in place. If it fails, no folder is made and the child keeps
        // the inherited XDG_CONFIG_HOME.
        char folder[] = "/tmp/velmora-config-XXXXXX";
        if (mkdtemp(folder)) {
            private_config = folder;
            env["XDG_CONFIG_HOME"] = private_config;
        }
    }
    // A nullopt entry for XDG_CONFIG_HOME also counts in the check above, so the child then runs
    // with that variable unset and gets no private folder.
    for (const auto& [key, value] : changes) {
        if (value) env[key] = *value;
        else env.erase(key);
    }
    // envp and argv point into these strings' buffers, so the strings must live until execve.
    // Because everything is built before the fork, the child only calls dup2, chdir and execve.
    std::vector<std::string> env_strings;
    for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string binary = launch.binary.empty() ? VELMORA_BINARY_DIR "/app/velmora" : launch.binary;
    const std::string directory = launch.directory.empty() ? VELMORA_DATA_DIR : launch.directory;
    std::vector<std::string> args = {binary};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // With O_CLOEXEC, the original pipe ends close in the child at execve; only the dup2 copies on
    // descriptors 1 and 2 stay open. On failure, pid stays -1 and running() reports false.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return;

    pid = fork();
    if (pid == 0) {
        // Standard input comes from /dev/null, so the game can never block reading a terminal.
        int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The distinct codes 126 (chdir failed) and 127 (exec failed) reach the test through
        // wait_exit.
        if (chdir(directory.c_str()) != 0) _exit(126);
        execve(binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its write ends, or the readers would never see end-of-file after the
    // child exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return;
    }
    // Each thread owns one read end and closes it when the stream ends.
    stdout_reader = std::thread([this, fd = out_pipe[0]] { read_into(fd, stdout_text, stdout_done); });
    stderr_reader = std::thread([this, fd = err_pipe[0]] { read_into(fd, stderr_text, stderr_done); });
}

Game::~Game()
{
    if (running()) {
        kill(pid, SIGKILL);
        // The child is reaped first; only its death closes the pipes, so the joins below would
        // otherwise wait for ever.
        waitpid(pid, nullptr, 0);
    }
    if (stdout_reader.joinable()) stdout_reader.join();
    if (stderr_reader.joinable()) stderr_reader.join();
    if (!private_config.empty()) shell("rm -rf '" + private_config + "'");
}

void Game::read_into(int fd, std::string& sink, bool& done)
{
    char chunk[4096];
    ssize_t n;
    // EINTR retries the read; end-of-file or any other error ends the loop.
    while ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        if (n <= 0) continue;
        std::lock_guard<std::mutex> hold(lock);
        sink.append(chunk, std::size_t(n));
        changed.notify_all();
    }
    close(fd);
    std::lock_guard<std::mutex> hold(lock);
    // The flag is set under the lock, so a waiter whose predicate checks it is woken reliably.
    done = true;
    changed.notify_all();
}

bool Game::wait_for(const std::string& stream, const std::string& text, Seconds timeout)
{
    std::unique_lock<std::mutex> hold(lock);
    // Any stream name other than "out" selects standard error.
    const std::string& sink = stream == "out" ? stdout_text : stderr_text;
    const bool& done = stream == "out" ? stdout_done : stderr_done;
    // The wait also ends when the stream closes, so the second search is needed: a closed stream
    // without the text gives false, as does a timeout.
    return changed.wait_for(hold, timeout, [&] { return sink.find(text) != std::string::npos || done; }) &&
           sink.find(text) != std::string::npos;
}

bool Game::wait_for_output(const std::string& text, Seconds timeout)
{
    return wait_for("out", text, timeout);
}

bool Game::wait_for_error(const std::string& text, Seconds timeout)
{
    return wait_for("err", text, timeout);
}

void Game::signal(int number)
{
    if (running()) kill(pid, number);
}

bool Game::running()
{
    // Once an end has been recorded, the pid is not waited on again, since it has already been
    // reaped.
    if (pid <= 0 || status || exited_by_signal) return false;
    int raw = 0;
    pid_t got = waitpid(pid, &raw, WNOHANG);
    if (got == 0) return true;
    if (got == pid) {
        if (WIFEXITED(raw)) status = WEXITSTATUS(raw);
        else exited_by_signal = true;
    }
    return false;
}

std::optional<int> Game::wait_exit(Seconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < end) usleep(20000);
    if (running()) return std::nullopt;
    // Let the readers take the last output.
    if (stdout_reader.joinable()) stdout_reader.join();
    if (stderr_reader.joinable()) stderr_reader.join();
    return status;
}

std::string Game::out()
{
    std::lock_guard<std::mutex> hold(lock);
    return stdout_text;
}

std::string Game::err()
{
    std::lock_guard<std::mutex> hold(lock);
    return stderr_text;
}

// --- Screen and input --------------------------------------------------

Shot screenshot(const std::string& png_path)
{
    Shot shot;
    const std::string ppm = temp_path("shot.ppm");
    if (shell("import -window root -depth 8 ppm:" + ppm + " 2>/dev/null") != 0) return shot;
    if (!png_path.empty()) shell("convert " + ppm + " " + png_path);
    std::string data = read_file(ppm);
    std::remove(ppm.c_str());

    // P6 <width> <height> <maxval>, then one byte per channel.
    std::istringstream header(data);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    header >> magic >> width >> height >> maxval;
    if (magic != "P6" || maxval != 255) return shot;
    // After maxval, tellg sits on the single whitespace byte that ends the header; the pixel data
    // starts one byte later.
    const std::size_t start = std::size_t(header.tellg()) + 1;
    // For example, 1024x768 gives 2,359,296 bytes.
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 3;
    // A short file leaves the shot with width 0, so ok() is false.
    if (data.size() < start + bytes) return shot;
    shot.width = width;
    shot.height = height;
    shot.rgb.assign(data.begin() + long(start), data.begin() + long(start + bytes));
    return shot;
}

int Window::pixel_x(float menu_x) const
{
    // For an 800-pixel window, menu x of -aspect gives x, 0 gives x+400, and aspect gives x+800.
    return x + int(std::lround((menu_x + aspect) / (2 * aspect) * float(width)));
}

int Window::pixel_y(float menu_y) const
{
    // The y axis is flipped: menu y 1 is the window's top row, -1 is y+height, and 0.5 is y+150
    // for a height of 600.
    return y + int(std::lround((1 - menu_y) / 2 * float(height)));
}

Window find_window(Seconds timeout)
{
    Window window;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // Matches the title with or without its " (F1: keys)" suffix; only the first id is used.
        std::istringstream ids(shell_output("xdotool search --onlyvisible --name '^Velmora( \\(F1: keys\\))?$' 2>/dev/null"));
        std::string id;
        if (ids >> id) {
            std::istringstream geometry(shell_output("xdotool getwindowgeometry --shell " + id));
            std::string line;
            while (std::getline(geometry, line)) {
                std::size_t eq = line.find('=');
                if (eq == std::string::npos) continue;
                const std::string key = line.substr(0, eq);
                const int value = std::atoi(line.c_str() + eq + 1);
                if (key == "X") window.x = value;
                if (key == "Y") window.y = value;
                if (key == "WIDTH") window.width = value;
                if (key == "HEIGHT") window.height = value;
            }
            window.id = id;
            // A window still reporting zero width keeps the loop polling.
            if (window.ok()) return window;
        }
        usleep(100000);
    }
    return Window{};
}

int count_pixels(const Shot& shot, const Window& window, const Box& box, PixelTest test)
{
    int count = 0;
    // Box top maps to the smaller pixel row. Both ranges are half-open, and pixels outside the
    // screenshot are skipped.
    for (int y = window.pixel_y(box.top); y < window.pixel_y(box.bottom); ++y)
        for (int x = window.pixel_x(box.left); x < window.pixel_x(box.right); ++x)
            if (x >= 0 && y >= 0 && x < shot.width && y < shot.height && test(shot.at(x, y))) ++count;
    return count;
}

std::optional<std::pair<int, int>> find_pixel(const Shot& shot, const Window& window, const Box& box,
                                              PixelTest test)
{
    const int top = window.pixel_y(box.top), bottom = window.pixel_y(box.bottom);
    // For example, with top 100 and bottom 110, middle is 105. Rows are tried as 105, 104, 106,
    // 103, … until row 100 is reached at d=5; row 110 lies outside the box.
    const int middle = (top + bottom) / 2;
    for (int d = 0; d <= (bottom - top) / 2 + 1; ++d) {
        for (int y : {middle - d, middle + d}) {
            if (y < top || y >= bottom || y < 0 || y >= shot.height) continue;
            for (int x = window.pixel_x(box.left); x < window.pixel_x(box.right); ++x)
                if (x >= 0 && x < shot.width && test(shot.at(x, y))) return std::make_pair(x, y);
        }
    }
    return std::nullopt;
}

void click_at(int x, int y, int button)
{
    shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " + std::to_string(button));
}

void press_keys(const std::string& keys)
{
    // The keys go unquoted into the shell, so space-separated names are pressed one after another.
    shell("xdotool key " + keys);
}

} // namespace e2e
