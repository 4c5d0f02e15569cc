// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

// A picture of the window's back buffer kept in a texture and put back pixel
// for pixel: a screen whose drawing mostly stays the same from frame to frame
// draws its still part once, takes it, and then clears, puts the picture back
// and draws only what moves over it. Only the parts of the picture that are
// not the clear colour are put back, in small cells: a software renderer pays
// for every pixel it textures, and most of a screen of text is background.
// Where GL has framebuffer objects the whole picture is copied back instead,
// which a software renderer does as a plain copy of memory, cheaper than
// both the clear and the cells.
namespace Graphics {

class WindowPicture {
public:
    enum class Way {
        best,  // copied back where GL can, else in cells
        cells, // in cells only
    };
    explicit WindowPicture(Way way = Way::best) : way(way) {}
    WindowPicture(const WindowPicture&) = delete;
    WindowPicture& operator=(const WindowPicture&) = delete;
    ~WindowPicture();

    // Copies the whole back buffer as it is now; the window was cleared to
    // the current clear colour before it was drawn.
    void take();
    // Whether a picture taken in the current GL context, over the clear
    // colour that is current now, is held.
    bool held() const;
    // Over a window just cleared to that colour, makes every pixel what it
    // was when the picture was taken, whatever the matrices; leaves the
    // matrices, blending, texturing, the bound texture and framebuffers as
    // they were. Does nothing unless held().
    void draw() const;
    // Whether draw() sets every pixel of the window, so that the window need
    // not be cleared before it: a held picture that is copied back whole.
    bool fills_window() const;
    // Drops the picture; the next take() makes a new one.
    void forget();

    // Cells of this many pixels a side are put back whole or not at all.
    static constexpr int cell = 8;

private:
    // A run of cells on one row of cells that holds more than the clear
    // colour; in cells from the window's lower left corner.
    struct Run {
        int row, first, end;
    };
    void find_inked_cells();
    void put_back_in_cells() const;

    Way way;
    unsigned texture = 0;     // GL name, 0: none made
    unsigned framebuffer = 0; // GL name of the one that reads the texture, 0: cells are used
    unsigned context = 0;  // Graphics::context_number() it was made in
    int side_x = 0, side_y = 0;  // texture size: powers of two over the window
    float clear_color[4] = {0, 0, 0, 0};
    std::vector<Run> runs;
    bool taken = false;
};

} // namespace Graphics
