// The scene's pictures enlarged into a video encoder's pixel formats in one pass.
#pragma once

#include "frames/capture.h"

#include <cstdint>
#include <vector>

// The planes of one picture as FFmpeg's frames hold them: where each begins
// and how many bytes apart its rows are.
struct PicturePlanes {
    std::uint8_t* data[3];
    int stride[3];
};

// One colour as limited-range BT.709 Y'CbCr, each part rounded to 8 bits.
struct YCbCr {
    std::uint8_t y;
    std::uint8_t cb;
    std::uint8_t cr;
};

// `red`, `green` and `blue`, full-range sRGB, in the limited-range BT.709 that
// the shared formats are tagged with: Y' from 16 to 235, Cb and Cr from 16 to 240.
YCbCr bt709Limited(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// Enlarges pictures `scale` times each way, each scene pixel a scale×scale
// square, into planar 4:2:0 Y'CbCr (yuv420p) for a decoder that gives each
// 2×2 block of pixels its one Cb and Cr. The block's Cb and Cr are the mean
// of its four pixels' own: where it lies inside one scene pixel, exactly that
// pixel's; where it straddles two or four (at an odd scale), their mix in
// proportion to the pixels of each it covers. Each pixel's Y' is then the one
// that, with its block's Cb and Cr, brings its R, G and B nearest its own
// colour: the scene pixel's own Y' (to within rounding) where the block is
// its colour alone, and where the block mixes colours, a Y' that makes up for
// the colour the pixel lacks as far as brightness can. Keeps its working rows
// for the next picture.
class Yuv420Enlarger {
public:
    Yuv420Enlarger(int width, int height, int scale);
    void convert(const Picture& picture, const PicturePlanes& planes);

private:
    int width_;
    int height_;
    int scale_;
    std::vector<int> sceneColumns_;         // the scene column of each column of the video
    std::vector<int> sceneRows_;            // and the scene row of each row
    std::vector<std::int32_t> chroma_;      // Cb and Cr of every scene pixel, in 1/65536
    // In 1/65536, for each column of the video: 16 + (R + G + B)/3 × 219/255
    // of its scene pixel, for every scene row; and its block's Cb and Cr's
    // share of the three, × 219/255, for the current row of blocks.
    std::vector<std::int32_t> brightness_;
    std::vector<std::int32_t> chromaShare_;
};

// Enlarges `picture` `scale` times each way into 32-bit B, G, R, unused
// (bgr0), the lossless format's own, `stride` bytes from row to row.
void enlargeToBgr0(const Picture& picture, int scale, std::uint8_t* out, int stride);
