// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shell commands for tests: run to the end, or kept running in the
// background while the test plays.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace test_support {

// Runs `command` through the shell; its status as std::system returns it.
inline int run(const std::string& command)
{
    return std::system(command.c_str());
}

inline std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Starts `sh -c "exec command"`, so the process is the command itself; -1
// when it cannot start.
inline pid_t spawn_shell(const std::string& command)
{
    std::string line = "exec " + command;
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), line.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    return pid;
}

// Sends `signal` and waits for the process to end; does nothing when `pid`
// is not a process (any more).
inline void stop_process(pid_t& pid, int signal)
{
    if (pid > 0) {
        kill(pid, signal);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// A command running in the background until stopped (SIGINT, so that a
// recorder finishes its file) or destroyed.
class Background {
public:
    explicit Background(const std::string& command) : pid(spawn_shell(command)) {}
    ~Background() { stop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool started() const { return pid > 0; }
    void stop() { stop_process(pid, SIGINT); }

private:
    pid_t pid = -1;
};

} // namespace test_support
