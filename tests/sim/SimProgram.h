// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs the velmora-sim program as a user does and reads its console.

#include "sim/SimTestSupport.h"

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace simtest {

struct SimRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs velmora-sim with `args` (already quoted for the shell).
inline SimRun run_sim(const std::string& args)
{
    TempDir console;
    std::string command = std::string("'") + VELMORA_SIM_EXE + "' " + args + " >'" + console.file("out") + "' 2>'" +
                          console.file("err") + "'";
    int raw = std::system(command.c_str());
    SimRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = read_text(console.file("out"));
    run.err = read_text(console.file("err"));
    return run;
}

inline std::string shell_quoted(const std::string& text)
{
    return "'" + text + "'";
}

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace simtest
