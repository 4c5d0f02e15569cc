// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-sim: plays a sound file to the demo level without a window or a
// sound card and reports what the level did with it.
#include "sim/Cli.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return Sim::run_cli(args, std::cout, std::cerr);
}
