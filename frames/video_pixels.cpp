// The scene's pictures enlarged into a video encoder's pixel formats in one pass.
#include "frames/video_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// BT.709's weights of red, green and blue in Y'.
constexpr double kr = 0.2126;
constexpr double kb = 0.0722;
constexpr double kg = 1 - kr - kb;

// The conversion in 16-bit fixed point, from 0–255 to the limited range:
// Y' = 16 + 219/255 × (kr R + kg G + kb B), Cb = 128 + 224/255 × (B − Y')/(2 − 2 kb),
// Cr = 128 + 224/255 × (R − Y')/(2 − 2 kr). A grey has Cb and Cr of exactly 128:
// each pair of chroma weights sums to 0.
struct Weights {
    std::int32_t r;
    std::int32_t g;
    std::int32_t b;
};

constexpr std::int32_t one = 1 << 16;

std::int32_t fixed(double value)
{
    return static_cast<std::int32_t>(std::lround(value * one));
}

const Weights lumaWeights = {fixed(219.0 / 255 * kr), fixed(219.0 / 255 * kg), fixed(219.0 / 255 * kb)};

Weights chromaWeights(double ownWeight, bool blue)
{
    const double gain = 224.0 / 255 / (2 - 2 * ownWeight);
    const std::int32_t g = fixed(-gain * kg);
    if (blue) {
        const std::int32_t r = fixed(-gain * kr);
        return {r, g, -(r + g)};
    }
    const std::int32_t b = fixed(-gain * kb);
    return {-(g + b), g, b};
}

const Weights cbWeights = chromaWeights(kb, true);
const Weights crWeights = chromaWeights(kr, false);

// A decoder makes R, G and B each of ys (Y' − 16) plus its share of Cb and Cr:
// R + cr_r Cr, G + cb_g Cb + cr_g Cr, B + cb_b Cb (Cb and Cr less 128), with
// ys = 255/219, cr_r = 255/224 (2 − 2 kr), cb_b = 255/224 (2 − 2 kb),
// cb_g = −cb_b kb/kg, cr_g = −cr_r kr/kg. With its block's Cb and Cr given, the
// Y' that brings a pixel's R, G and B nearest its own (least squares) is
// 16 + (mean of R, G, B − mean of the three chroma shares) / ys: the
// brightness weight and chroma shares below, all divided by ys.
constexpr double crRed = 255.0 / 224 * (2 - 2 * kr);
constexpr double cbBlue = 255.0 / 224 * (2 - 2 * kb);
const std::int32_t brightnessWeight = fixed(219.0 / 255 / 3);
const std::int32_t cbShare = fixed(219.0 / 255 / 3 * (cbBlue - cbBlue * kb / kg));
const std::int32_t crShare = fixed(219.0 / 255 / 3 * (crRed - crRed * kr / kg));

std::int32_t weighed(const Weights& weights, const std::uint8_t* rgb)
{
    return weights.r * rgb[0] + weights.g * rgb[1] + weights.b * rgb[2];
}

std::uint8_t lumaOf(const std::uint8_t* rgb)
{
    return static_cast<std::uint8_t>((16 * one + weighed(lumaWeights, rgb) + one / 2) >> 16);
}

// Cb or Cr in 1/65536, from 16 to 240.
std::int32_t chromaOf(const Weights& weights, const std::uint8_t* rgb)
{
    return 128 * one + weighed(weights, rgb);
}

// The scene pixel each of `count` enlarged ones along a line comes from.
std::vector<int> sceneIndices(int count, int scale)
{
    std::vector<int> indices(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        indices[static_cast<std::size_t>(i)] = i / scale;
    }
    return indices;
}

} // namespace

YCbCr bt709Limited(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    const std::uint8_t rgb[3] = {red, green, blue};
    const auto rounded = [](std::int32_t value) { return static_cast<std::uint8_t>((value + one / 2) >> 16); };
    return {lumaOf(rgb), rounded(chromaOf(cbWeights, rgb)), rounded(chromaOf(crWeights, rgb))};
}

Yuv420Enlarger::Yuv420Enlarger(int width, int height, int scale)
    : width_(width), height_(height), scale_(scale), sceneColumns_(sceneIndices(width * scale, scale)),
      sceneRows_(sceneIndices(height * scale, scale)), chroma_(static_cast<std::size_t>(width) * height * 2),
      brightness_(static_cast<std::size_t>(width) * scale * height),
      chromaShare_(static_cast<std::size_t>(width) * scale)
{
}

void Yuv420Enlarger::convert(const Picture& picture, const PicturePlanes& planes)
{
    const int lumaWidth = width_ * scale_;
    const std::uint8_t* in = picture.rgb.data();
    std::int32_t* chroma = chroma_.data();
    std::int32_t* brightness = brightness_.data();
    for (int i = 0; i < width_ * height_; ++i, in += 3, chroma += 2) {
        chroma[0] = chromaOf(cbWeights, in);
        chroma[1] = chromaOf(crWeights, in);
        // With the 16 of black and a half for rounding.
        const std::int32_t bright = 16 * one + one / 2 + brightnessWeight * (in[0] + in[1] + in[2]);
        for (int copy = 0; copy < scale_; ++copy) {
            *brightness++ = bright;
        }
    }
    const int chromaWidth = lumaWidth / 2;
    const int chromaHeight = height_ * scale_ / 2;
    std::int32_t* share = chromaShare_.data();
    for (int cy = 0; cy < chromaHeight; ++cy) {
        // The block's two rows of pixels come from one scene row or from two.
        const int rows[2] = {sceneRows_[static_cast<std::size_t>(cy) * 2],
                             sceneRows_[static_cast<std::size_t>(cy) * 2 + 1]};
        const std::int32_t* top = chroma_.data() + static_cast<std::size_t>(rows[0]) * width_ * 2;
        const std::int32_t* bottom = chroma_.data() + static_cast<std::size_t>(rows[1]) * width_ * 2;
        std::uint8_t* cbRow = planes.data[1] + static_cast<std::ptrdiff_t>(cy) * planes.stride[1];
        std::uint8_t* crRow = planes.data[2] + static_cast<std::ptrdiff_t>(cy) * planes.stride[2];
        for (int cx = 0; cx < chromaWidth; ++cx) {
            const std::size_t x = static_cast<std::size_t>(cx) * 2;
            const std::size_t left = static_cast<std::size_t>(sceneColumns_[x]) * 2;
            const std::size_t right = static_cast<std::size_t>(sceneColumns_[x + 1]) * 2;
            // The mean of four, rounded: a quarter of the sum in 1/65536.
            const int cb = (top[left] + top[right] + bottom[left] + bottom[right] + 2 * one) >> 18;
            const int cr = (top[left + 1] + top[right + 1] + bottom[left + 1] + bottom[right + 1] + 2 * one) >> 18;
            cbRow[cx] = static_cast<std::uint8_t>(cb);
            crRow[cx] = static_cast<std::uint8_t>(cr);
            share[x] = share[x + 1] = cbShare * (cb - 128) + crShare * (cr - 128);
        }
        for (int half = 0; half < 2; ++half) {
            std::uint8_t* out = planes.data[0] + static_cast<std::ptrdiff_t>(cy * 2 + half) * planes.stride[0];
            if (half == 1 && rows[1] == rows[0]) {
                std::memcpy(out, out - planes.stride[0], static_cast<std::size_t>(lumaWidth));
                continue;
            }
            const std::int32_t* bright = brightness_.data() + static_cast<std::size_t>(rows[half]) * lumaWidth;
            for (int x = 0; x < lumaWidth; ++x) {
                out[x] = static_cast<std::uint8_t>(std::clamp((bright[x] - share[x]) >> 16, 16, 235));
            }
        }
    }
}

void enlargeToBgr0(const Picture& picture, int scale, std::uint8_t* out, int stride)
{
    const std::uint8_t* in = picture.rgb.data();
    const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * scale * 4;
    for (int y = 0; y < picture.height; ++y) {
        std::uint8_t* row = out + static_cast<std::ptrdiff_t>(y) * scale * stride;
        std::uint8_t* pixel = row;
        for (int x = 0; x < picture.width; ++x, in += 3) {
            for (int i = 0; i < scale; ++i, pixel += 4) {
                pixel[0] = in[2];
                pixel[1] = in[1];
                pixel[2] = in[0];
                pixel[3] = 0;
            }
        }
        for (int i = 1; i < scale; ++i) {
            std::memcpy(row + static_cast<std::ptrdiff_t>(i) * stride, row, rowBytes);
        }
    }
}
