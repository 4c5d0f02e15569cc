// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The command line of velmora-sim:
//   velmora-sim INPUT [--level FILE] [--out OUTPUT.wav] [--timeline FILE.csv] [--plot FILE.svg]
//               [--frame-ms 10] [--seconds S] [--sensitivity DB]
//               [--calibrate] [--pitch FILE.csv] [--range LOW-HIGH]

#include <ostream>
#include <string>
#include <vector>

namespace Sim {

extern const char* const usage;

// Runs the tool with `args` (without the program name): the summary goes to
// `out`; a failure is one line on `err` and a non-zero status (2 for a bad
// command line, 1 for a file or run that failed), and then nothing is
// written.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace Sim
