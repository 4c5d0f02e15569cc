// SPDX-License-Identifier: GPL-3.0-or-later
// The device list and the player's choice of devices.
#include "sound/SoundInternal.h"

#include <functional>
#include <iostream>

namespace Sound {

std::vector<std::string> device_names;
int32_t input_device = 1;
int32_t output_device = 1;

namespace internal {

namespace {

// Set by the first list_devices, also when it found no server (one that
// hung at start): refresh_devices lists again only a list that came from
// the devices (tests may fill device_names by hand).
bool listed = false;
// Counts the changes of device_names.
uint32_t list_version = 0;

// Reads every device's name through `probe` into `names` (empty), a
// trailing NUL dropped from each; `each` sees every stored name in order.
// Library errors propagate after the names read so far (they stay).
void read_device_names(Stream& probe, std::vector<std::string>& names,
                       const std::function<void(int, const std::string&)>& each)
{
    auto tidy = [&names, &each] {
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string& name = names[i];
            if (!name.empty() && name.back() == '\0') {
                name.erase(name.size() - 1);
            }
            each(int(i + 1), name);
        }
    };
    try {
        probe.list_device_names(names);
    } catch (StreamError&) {
        tidy();
        throw;
    }
    tidy();
}

std::string name_of(int32_t number)
{
    if (number < 1 || std::size_t(number) > device_names.size()) {
        return "";
    }
    return device_names[std::size_t(number - 1)];
}

// After a new listing: the device that was chosen is chosen again under its
// new number; one that has gone falls back to the default.
void keep_chosen(int32_t& number, const Choice& choice, const char* what)
{
    if (choice.name.empty()) {
        return;
    }
    if (int32_t now = number_of(choice)) {
        number = now;
        return;
    }
    number = 1;
    if (device_names.empty()) {
        return; // the listing's own error line says why
    }
    std::cerr << "velmora: the audio " << what << " device \"" << choice.name << "\" is gone; using \"" << name_of(1)
              << "\" (plug it in again, or pick another on the menu)." << std::endl;
}

// The chosen devices as the last list that had any named them: a listing
// that found no server (or none answering in time) empties the list, and
// the choices come back with the devices.
Choice kept_input;
Choice kept_output;

} // namespace

Choice choice_of(int32_t number)
{
    Choice choice{name_of(number), 0};
    for (int32_t k = 1; k <= number && !choice.name.empty(); ++k) {
        choice.occurrence += device_names[std::size_t(k - 1)] == choice.name;
    }
    return choice;
}

int32_t number_of(const Choice& choice, const std::vector<std::string>& names)
{
    int32_t found = 0;
    int seen = 0;
    for (std::size_t k = 0; k < names.size() && seen < choice.occurrence; ++k) {
        if (!choice.name.empty() && names[k] == choice.name) {
            found = int32_t(k + 1);
            ++seen;
        }
    }
    return found;
}

std::vector<std::string> read_list(bool quiet, DefaultDevices* defaults, bool* answered)
{
    std::vector<std::string> names;
    if (answered) {
        *answered = false;
    }
    std::unique_ptr<Stream> probe;
    try {
        probe = make_stream();
    } catch (StreamError& error) {
        if (!quiet) {
            std::cerr << "Error opening audio: " << error.message() << std::endl;
        }
    }
    try {
        if (probe) {
            read_device_names(*probe, names, [](int, const std::string&) {});
            if (defaults) {
                *defaults = probe->default_devices();
            }
            if (answered) {
                *answered = true;
            }
        }
    } catch (StreamError& error) {
        if (!quiet) {
            std::cerr << "Error enumerating device names: " << error.message() << std::endl;
        }
    }
    return names;
}

void adopt_list(std::vector<std::string> names)
{
    if (!device_names.empty()) {
        kept_input = choice_of(input_device);
        kept_output = choice_of(output_device);
    }
    const Choice input = kept_input;
    const Choice output = kept_output;
    device_names = std::move(names);
    ++list_version;
    keep_chosen(input_device, input, "input");
    keep_chosen(output_device, output, "output");
}

} // namespace internal

using namespace internal;

void list_devices()
{
    listed = true;
    std::unique_ptr<Stream> probe;
    try {
        probe = make_stream();
    } catch (StreamError& error) {
        std::cerr << "Error opening audio: " << error.message() << std::endl;
        return;
    }
    ++list_version;
    try {
        device_names.clear();
        std::cout << "Audio devices:" << std::endl;
        read_device_names(*probe, device_names, [](int i, const std::string& name) {
            std::cout << " " << i << ":" << name << std::endl;
        });
    } catch (StreamError& error) {
        std::cerr << "Error enumerating device names: " << error.message() << std::endl;
    }
}

void refresh_devices()
{
    if (!listed) {
        return;
    }
    // No server (any more) means no devices.
    adopt_list(read_list(false));
}

std::string input_device_name()
{
    return name_of(input_device);
}

std::string output_device_name()
{
    return name_of(output_device);
}

std::vector<int32_t> device_numbers(const std::string& name)
{
    std::vector<int32_t> numbers;
    for (std::size_t k = 0; k < device_names.size(); ++k) {
        if (device_names[k] == name) {
            numbers.push_back(int32_t(k + 1));
        }
    }
    return numbers;
}

bool choose_input_device(const std::string& name)
{
    int32_t number = number_of(Choice{name, 1});
    if (number) {
        input_device = number;
    }
    return number != 0;
}

void choose_remembered_devices(const std::string& input, const std::string& output)
{
    auto choose = [](const std::string& remembered, int32_t& device, const char* kind) {
        if (remembered.empty()) {
            return;
        }
        if (int32_t found = number_of(Choice{remembered, 1})) {
            device = found;
            return;
        }
        const int32_t fallback = number_of(Choice{"Default", 1});
        device = fallback != 0 ? fallback : 1;
        std::cerr << "velmora: remembered " << kind << " device " << remembered
                  << " is not present; using Default (plug it in, or pick another on the menu)" << std::endl;
    };
    choose(input, input_device, "input");
    choose(output, output_device, "output");
}

bool choose_output_device(const std::string& name)
{
    int32_t number = number_of(Choice{name, 1});
    if (number) {
        output_device = number;
    }
    return number != 0;
}

uint32_t device_list_version()
{
    return list_version;
}

} // namespace Sound
