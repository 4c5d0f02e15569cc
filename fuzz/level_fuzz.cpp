// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer harness for the level file reader: any byte string must give a
// level that can be built and played, or be refused with one line that names
// the file; never a crash, a leak, a hang or a failed assertion.
#include "level/LevelFile.h"

#include <cstdlib>
#include <string>

namespace {

void refused_well(const LevelFile::Error& error, const char* name)
{
    const std::string line = error.what();
    if (line.rfind(std::string(name) + ": ", 0) != 0 || line.find('\n') != std::string::npos)
        std::abort();
}

// Everything the play screen and the editor would do with a level that
// loaded: the wiring they assert on, and every element started and run.
void build(const Level& level)
{
    if (!playable(level))
        std::abort();
    for (const Crystal& from : level.crystals) {
        Crystal* crystal = new Crystal;
        crystal->harmonics = from.harmonics;
        crystal->init();
        delete crystal;
    }
    for (Orb orb : level.orbs) {
        orb.init();
        orb.update(0.01f, 1.0f);
    }
    for (Rod rod : level.rods) {
        rod.init();
        rod.update(0.01f, 1.0f);
    }
    for (Path path : level.paths) {
        path.reset();
        path.update(0.066f, 1.0f);
        path.update(0.01f, 0.5f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const Level level = LevelFile::from_json(text, "fuzz.json");
        build(level);
        // What loads is written back to text that loads to the same text.
        const std::string written = LevelFile::to_json(level);
        if (LevelFile::to_json(LevelFile::from_json(written, "again.json")) != written)
            std::abort();
    } catch (const LevelFile::Error& error) {
        refused_well(error, "fuzz.json");
    }
    // The editor's own reader takes the same bytes without the limits.
    try {
        const Level level = LevelFile::from_snapshot(text);
        (void)level;
    } catch (const LevelFile::Error& error) {
        refused_well(error, "level snapshot");
    }
    return 0;
}
