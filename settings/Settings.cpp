#include "settings/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

namespace Settings {

Values current;
std::string file_path;

namespace {

const char* const header = "# Velmora settings: key=value, one per line (input, output, sensitivity, note_guide)\n";

// Makes every missing folder of `dir` (like mkdir -p); false with errno set
// when one cannot be made.
bool make_folders(const std::string& dir)
{
    std::string partial;
    std::size_t at = 0;
    while (at <= dir.size()) {
        std::size_t slash = dir.find('/', at);
        if (slash == std::string::npos) slash = dir.size();
        partial = dir.substr(0, slash);
        at = slash + 1;
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat info;
    if (stat(dir.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

} // namespace

std::string default_path()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        return std::string(config) + "/velmora/settings";
    }
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        return std::string(home) + "/.config/velmora/settings";
    }
    return "";
}

// A name that would break its line is not remembered.
static std::string one_line(const std::string& name)
{
    return name.find_first_of("\r\n") == std::string::npos ? name : std::string();
}

std::string format(const Values& values)
{
    std::string text = header;
    text += "input=" + one_line(values.input_device) + "\n";
    text += "output=" + one_line(values.output_device) + "\n";
    text += "sensitivity=" + std::to_string(values.sensitivity_db) + "\n";
    text += std::string("note_guide=") + (values.note_guide ? "on" : "off") + "\n";
    return text;
}

bool parse(const std::string& text, Values& values, std::string& error)
{
    Values read;
    bool seen[4] = {};
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            error = where + "expected key=value";
            return false;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        int slot;
        if (key == "input") {
            slot = 0;
            read.input_device = value;
        } else if (key == "output") {
            slot = 1;
            read.output_device = value;
        } else if (key == "sensitivity") {
            slot = 2;
            char* end = nullptr;
            errno = 0;
            const long db = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || db < 0 || db > max_sensitivity_db ||
                !valid_sensitivity(int(db))) {
                error = where + "sensitivity must be 0 to 30 in steps of 3, not \"" + value + "\"";
                return false;
            }
            read.sensitivity_db = int(db);
        } else if (key == "note_guide") {
            slot = 3;
            if (value != "on" && value != "off") {
                error = where + "note_guide must be on or off, not \"" + value + "\"";
                return false;
            }
            read.note_guide = value == "on";
        } else {
            error = where + "unknown key \"" + key + "\"";
            return false;
        }
        if (seen[slot]) {
            error = where + key + " is given twice";
            return false;
        }
        seen[slot] = true;
    }
    values = read;
    return true;
}

Values load(const std::string& path)
{
    Values values;
    if (path.empty()) return values;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            std::cerr << "Could not read settings " << path << ": " << std::strerror(errno) << "; using defaults"
                      << std::endl;
        }
        return values;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            std::cerr << "Could not read settings " << path << ": " << std::strerror(errno) << "; using defaults"
                      << std::endl;
            close(fd);
            return values;
        }
        text.append(buffer, std::size_t(n));
        if (text.size() > 1 << 20) {
            std::cerr << "Ignoring malformed settings " << path << " (larger than 1 MiB); using defaults"
                      << std::endl;
            close(fd);
            return values;
        }
    }
    close(fd);
    std::string error;
    if (!parse(text, values, error)) {
        std::cerr << "Ignoring malformed settings " << path << " (" << error << "); using defaults" << std::endl;
    }
    return values;
}

bool save(const std::string& path, const Values& values)
{
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    auto fail = [&](const char* what) {
        std::cerr << "Could not save settings to " << path << ": " << what << std::endl;
        return false;
    };
    if (!make_folders(dir)) return fail(std::strerror(errno));

    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return fail(std::strerror(errno));
    fchmod(fd, 0644);
    const bool written = write_all(fd, format(values)) && fsync(fd) == 0;
    const int write_errno = errno;
    if (close(fd) != 0 || !written) {
        unlink(temp.c_str());
        return fail(std::strerror(written ? errno : write_errno));
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        const int rename_errno = errno;
        unlink(temp.c_str());
        return fail(std::strerror(rename_errno));
    }
    return true;
}

void changed()
{
    if (!file_path.empty()) {
        save(file_path, current);
    }
}

bool valid_sensitivity(int db)
{
    return db >= 0 && db <= max_sensitivity_db && db % sensitivity_step_db == 0;
}

float input_gain(int db)
{
    return db == 0 ? 1.0f : float(std::pow(10.0, double(db) / 20.0));
}

void apply_sensitivity(float* magnitudes, unsigned count)
{
    if (current.sensitivity_db == 0) return;
    const float gain = input_gain(current.sensitivity_db);
    for (unsigned k = 0; k < count; ++k) {
        magnitudes[k] *= gain;
    }
}

int32_t device_number(const std::vector<std::string>& names, const std::string& name)
{
    if (name.empty()) return 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return int32_t(i + 1);
    }
    return 0;
}

void start(const std::vector<std::string>& names, int32_t& input, int32_t& output)
{
    file_path = default_path();
    current = load(file_path);
    auto choose = [&](const std::string& remembered, int32_t& device, const char* kind) {
        if (remembered.empty()) return;
        const int32_t found = device_number(names, remembered);
        if (found != 0) {
            device = found;
            return;
        }
        const int32_t fallback = device_number(names, "Default");
        device = fallback != 0 ? fallback : 1;
        std::cerr << "Remembered " << kind << " device " << remembered << " is not present; using Default"
                  << std::endl;
    };
    choose(current.input_device, input, "input");
    choose(current.output_device, output, "output");
}

} // namespace Settings
