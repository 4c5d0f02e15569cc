// SPDX-License-Identifier: GPL-3.0-or-later
// Draws one of the game's crystals, glowing, and writes it as the desktop
// icon: PNG files with a transparent background in several sizes,
// OUT/<N>x<N>/apps/velmora.png (the layout of an icon theme).
//
// Usage: make_icon OUT
//
// The picture is drawn twice, over black and over white; where the two
// differ the background shows through, which gives each pixel's alpha. It is
// drawn large and averaged down, so the small sizes are smooth.

#include "level/Crystal.h"

#include <GL/gl.h>
#include <SDL/SDL.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int drawn_size = 512;
const int sizes[] = {256, 128, 64, 48, 32};

// Premultiplied colour and alpha, row 0 at the top.
struct Picture {
    int size = 0;
    std::vector<float> rgba;
};

std::vector<float> draw_over(const Crystal& crystal, float background)
{
    glClearColor(background, background, background, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The drawing spans about two units; leave a small margin.
    glScalef(0.8f, 0.8f, 0.8f);
    glEnable(GL_DEPTH_TEST);
    crystal.draw();
    glDisable(GL_DEPTH_TEST);
    glFinish();

    std::vector<uint8_t> bytes(std::size_t(drawn_size) * drawn_size * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, drawn_size, drawn_size, GL_RGB, GL_UNSIGNED_BYTE, bytes.data());
    std::vector<float> out(bytes.size());
    for (int y = 0; y < drawn_size; ++y)  // GL's row 0 is the bottom
        for (int x = 0; x < drawn_size * 3; ++x)
            out[std::size_t(drawn_size - 1 - y) * drawn_size * 3 + x] = bytes[std::size_t(y) * drawn_size * 3 + x] / 255.0f;
    return out;
}

// Over black a pixel shows its colour times its alpha; over white that plus
// (1 - alpha).
Picture separate(const std::vector<float>& black, const std::vector<float>& white)
{
    Picture picture;
    picture.size = drawn_size;
    picture.rgba.resize(std::size_t(drawn_size) * drawn_size * 4);
    for (std::size_t i = 0; i < std::size_t(drawn_size) * drawn_size; ++i) {
        float through = 0;
        for (int c = 0; c < 3; ++c) through += white[3 * i + c] - black[3 * i + c];
        const float alpha = std::clamp(1.0f - through / 3.0f, 0.0f, 1.0f);
        for (int c = 0; c < 3; ++c) picture.rgba[4 * i + c] = std::min(black[3 * i + c], alpha);
        picture.rgba[4 * i + 3] = alpha;
    }
    return picture;
}

Picture shrink(const Picture& from, int size)
{
    Picture to;
    to.size = size;
    to.rgba.assign(std::size_t(size) * size * 4, 0.0f);
    const double step = double(from.size) / size;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int x0 = int(x * step), x1 = int((x + 1) * step), y0 = int(y * step), y1 = int((y + 1) * step);
            float* out = &to.rgba[(std::size_t(y) * size + x) * 4];
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 4; ++c) out[c] += from.rgba[(std::size_t(sy) * from.size + sx) * 4 + c];
            const float count = float((x1 - x0) * (y1 - y0));
            for (int c = 0; c < 4; ++c) out[c] /= count;
        }
    return to;
}

void put32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out += char((value >> shift) & 0xff);
}

void chunk(std::string& png, const char* type, const std::string& data)
{
    put32(png, uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    put32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// 8-bit RGBA, straight (not premultiplied) alpha.
bool write_png(const Picture& picture, const std::string& path)
{
    std::string raw;
    for (int y = 0; y < picture.size; ++y) {
        raw += char(0);  // no filter
        for (int x = 0; x < picture.size; ++x) {
            const float* p = &picture.rgba[(std::size_t(y) * picture.size + x) * 4];
            const float alpha = p[3];
            for (int c = 0; c < 3; ++c) {
                const float straight = alpha > 0 ? std::min(p[c] / alpha, 1.0f) : 0.0f;
                raw += char(std::lround(straight * 255));
            }
            raw += char(std::lround(alpha * 255));
        }
    }
    uLongf packed_size = compressBound(uLong(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                  uLong(raw.size()), 9) != Z_OK)
        return false;
    packed.resize(packed_size);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(header, uint32_t(picture.size));
    put32(header, uint32_t(picture.size));
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");

    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    return std::fclose(file) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make_icon OUT\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "Could not start SDL: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    if (!SDL_SetVideoMode(drawn_size, drawn_size, 24, SDL_OPENGL)) {
        std::fprintf(stderr, "Could not open a GL window: %s\n", SDL_GetError());
        return 1;
    }

    // The demo level's blue crystal, well charged and hearing its note; a
    // fixed model and angle, so the icon comes out the same every time.
    std::srand(7);
    Crystal crystal;
    crystal.color = Vec3(0.4f, 0.3f, 1.0f);
    crystal.init();
    crystal.angle = 0.6f;
    crystal.intensity = 0.7f;
    crystal.response = 2.0f;

    const Picture large = separate(draw_over(crystal, 0.0f), draw_over(crystal, 1.0f));
    for (int size : sizes) {
        const std::filesystem::path dir = out / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        std::filesystem::create_directories(dir);
        const std::string path = (dir / "velmora.png").string();
        if (!write_png(shrink(large, size), path)) {
            std::fprintf(stderr, "Could not write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    SDL_Quit();
    return 0;
}
