// SPDX-License-Identifier: GPL-3.0-or-later
#include "Png.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace test_support {

namespace {

// Closes the file on every return, including the path libpng's error jump takes.
struct File {
    std::FILE* f;
    ~File()
    {
        if (f) std::fclose(f);
    }
};

} // namespace

bool write_png(const Frame& frame, const std::string& path)
{
    File file{std::fopen(path.c_str(), "wb")};
    if (!file.f) return false;
    // Made before libpng may jump back here on an error.
    std::vector<png_bytep> rows(window_height);
    for (int y = 0; y < window_height; ++y)
        rows[std::size_t(y)] = const_cast<png_bytep>(frame.at(0, window_height - 1 - y));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // setjmp returns nonzero when a later libpng call fails and jumps back; both structs are then
    // freed, even if only one was made.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.f);
    png_set_IHDR(png, info, window_width, window_height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level 9 gives the smallest files.
    png_set_compression_level(png, 9);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool read_png(const std::string& path, Frame& frame, std::string& error)
{
    File file{std::fopen(path.c_str(), "rb")};
    if (!file.f) {
        error = path + " cannot be opened";
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = path + " is not a readable PNG";
        return false;
    }
    png_init_io(png, file.f);
    // The transforms reduce 16-bit samples to 8 bits and unpack bit-packed ones; the check below
    // still rejects gray or RGBA pictures.
    png_read_png(png, info, PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_PACKING | PNG_TRANSFORM_EXPAND, nullptr);
    const bool fits = png_get_image_width(png, info) == png_uint_32(window_width) &&
                      png_get_image_height(png, info) == png_uint_32(window_height) &&
                      png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB;
    // On a mismatch `frame` is left untouched.
    if (fits) {
        png_bytepp rows = png_get_rows(png, info);
        for (int y = 0; y < window_height; ++y)
            std::copy(rows[y], rows[y] + 3 * window_width,
                      frame.rgb.begin() + std::ptrdiff_t(3 * std::size_t(window_height - 1 - y) * window_width));
    } else {
        error = path + " is not an 8-bit RGB picture of the window's size";
    }
    // Both the fitting and the mismatched case free libpng's structs here.
    png_destroy_read_struct(&png, &info, nullptr);
    return fits;
}

} // namespace test_support
