// SPDX-License-Identifier: GPL-3.0-or-later
#include "graphics/GLExtensions.h"

#include "base/Assert.h"
#include "graphics/Graphics.h"

#include <SDL/SDL.h>

#include <algorithm>
#include <cstring>
#include <iostream>

namespace Graphics::GLExtensions {

namespace {

// Entry points are stored by copying the looked-up address into pointers of
// their own types, as dlsym users do; that needs the two to be the same size.
static_assert(sizeof(void*) == sizeof(void (*)()), "function and data pointers differ in size");

void* sdl_resolver(const char* name)
{
    // SDL 1.2 dereferences its video device without checking, so asking
    // before the video subsystem is up would crash; there is nothing to find.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return nullptr;
    return SDL_GL_GetProcAddress(name);
}

Resolver resolver = sdl_resolver;
bool loaded_flags[extension_count];

// GL-ready queue entries: the queue's argument carries the row.
void require_queued(int row)
{
    require(static_cast<std::size_t>(row));
}

void request_queued(int row)
{
    request(static_cast<std::size_t>(row));
}

} // namespace

void set_resolver(Resolver replacement)
{
    resolver = replacement ? replacement : sdl_resolver;
}

bool load(std::size_t row)
{
    ASSERT(row < extension_count);
    const Extension& extension = extensions[row];
    bool found_all = true;
    for (std::size_t i = 0; i < extension.entry_point_count; ++i) {
        const EntryPoint& entry = extension.entry_points[i];
        void* address = resolver(entry.name);
        std::memcpy(entry.pointer, &address, sizeof address);
        if (!address) {
            found_all = false;
            break;
        }
    }
    loaded_flags[row] = found_all;
    return found_all;
}

void require(std::size_t row)
{
    bool loaded = load(row);
    if (!loaded) {
        std::cerr << "Loading required extension " << extensions[row].name << " fails." << std::endl;
    }
    ASSERT(loaded);
}

void request(std::size_t row)
{
    if (!load(row)) {
        std::cerr << "Loading (optional) extension " << extensions[row].name << " fails." << std::endl;
    }
}

bool have(std::size_t row)
{
    ASSERT(row < extension_count);
    return loaded_flags[row];
}

void require_when_initialized(std::size_t row)
{
    ASSERT(row < extension_count);
    if (initialized()) {
        require(row);
    } else {
        when_initialized(require_queued, static_cast<int>(row));
    }
}

void request_when_initialized(std::size_t row)
{
    ASSERT(row < extension_count);
    if (initialized()) {
        request(row);
    } else {
        when_initialized(request_queued, static_cast<int>(row));
    }
}

std::size_t find_extension(std::string_view name)
{
    const Extension* end = extensions + extension_count;
    const Extension* found = std::lower_bound(extensions, end, name,
        [](const Extension& extension, std::string_view wanted) { return extension.name < wanted; });
    return found != end && found->name == name ? static_cast<std::size_t>(found - extensions) : extension_count;
}

} // namespace Graphics::GLExtensions
