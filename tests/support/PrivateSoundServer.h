// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A sound server of a test's own (tests/support/services.sh, of the same
// kind as the shared one), for tests that stop, suspend or kill it. While it
// lives, this process and the commands it runs talk to it.

#include "Process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace test_support {

// A shell command run with tests/support/services.sh sourced.
inline std::string with_services(const std::string& command)
{
    return "bash -c 'source " VELMORA_SOURCE_DIR "/tests/support/services.sh && " + command + "'";
}

// Whether the tests' sound server is PipeWire (with its PulseAudio layer).
// It lists no monitors as devices: tests there reach MicBus's monitor
// through "Default".
inline bool on_pipewire()
{
    const char* kind = std::getenv("VELMORA_SOUND_SERVER");
    return kind && std::string(kind) == "pipewire";
}

class PrivateSoundServer {
public:
    PrivateSoundServer()
    {
        FILE* started = popen(with_services("start_sound_server >/dev/null 2>&1 && "
                                            "printf \"%s\\n%s\\n\" \"$XDG_RUNTIME_DIR\" \"$PULSE_CLIENTCONFIG\"")
                                  .c_str(),
                              "r");
        if (!started) {
            return;
        }
        char line[512];
        if (fgets(line, sizeof line, started)) {
            runtime_dir = std::string(line, strcspn(line, "\n"));
        }
        if (fgets(line, sizeof line, started)) {
            client_config = std::string(line, strcspn(line, "\n"));
        }
        pclose(started);
        if (runtime_dir.empty()) {
            return;
        }
        old_runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        old_config = std::getenv("PULSE_CLIENTCONFIG") ? std::getenv("PULSE_CLIENTCONFIG") : "";
        setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", client_config.c_str(), 1);
    }
    ~PrivateSoundServer()
    {
        if (runtime_dir.empty()) {
            return;
        }
        shell("export VELMORA_PULSE_DIR=" + runtime_dir + " && stop_sound_server");
        setenv("XDG_RUNTIME_DIR", old_runtime.c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", old_config.c_str(), 1);
    }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    bool ok() const { return !runtime_dir.empty(); }
    // Runs `command` with services.sh's functions (kill_sound_server, ...),
    // talking to this server; its status.
    int shell(const std::string& command) { return run(with_services(command)); }

    std::string runtime_dir;
    std::string client_config;

private:
    std::string old_runtime;
    std::string old_config;
};

} // namespace test_support
