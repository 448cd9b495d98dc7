// The video's pictures: the scene enlarged into 4:2:0 Y'CbCr and into BGR0, read back as a player reads them.
#include "frames/video_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using Rgb = std::array<int, 3>;

Picture pictureOf(int width, int height, const std::vector<Rgb>& colours)
{
    Picture picture;
    picture.width = width;
    picture.height = height;
    for (const Rgb& colour : colours) {
        for (int part : colour) {
            picture.rgb.push_back(static_cast<std::uint8_t>(part));
        }
    }
    return picture;
}

Rgb sceneColour(const Picture& picture, int x, int y)
{
    const std::uint8_t* pixel = picture.rgb.data() + (static_cast<std::size_t>(y) * picture.width + x) * 3;
    return {pixel[0], pixel[1], pixel[2]};
}

// Planes with rows longer than the picture, their spare bytes marked to see
// that nothing is written there.
constexpr std::uint8_t spare = 0xa5;
constexpr int padding = 7;

struct Planes {
    Planes(int width, int height)
        : width(width), height(height), luma(static_cast<std::size_t>(width + padding) * height, spare),
          cb(static_cast<std::size_t>(width / 2 + padding) * (height / 2), spare), cr(cb)
    {
    }
    PicturePlanes planes()
    {
        return {{luma.data(), cb.data(), cr.data()}, {width + padding, width / 2 + padding, width / 2 + padding}};
    }
    int y(int x, int row) const { return luma[static_cast<std::size_t>(row) * (width + padding) + x]; }
    int u(int x, int row) const { return cb[static_cast<std::size_t>(row / 2) * (width / 2 + padding) + x / 2]; }
    int v(int x, int row) const { return cr[static_cast<std::size_t>(row / 2) * (width / 2 + padding) + x / 2]; }

    int width;
    int height;
    std::vector<std::uint8_t> luma;
    std::vector<std::uint8_t> cb;
    std::vector<std::uint8_t> cr;
};

// A player's reading of limited-range BT.709, each 2×2 block's Cb and Cr
// given to its four pixels, as FFmpeg's own conversion to RGB does.
Rgb played(int y, int cb, int cr)
{
    const double kr = 0.2126;
    const double kb = 0.0722;
    const double kg = 1 - kr - kb;
    const double luma = 255.0 / 219 * (y - 16);
    const double red = 255.0 / 224 * (2 - 2 * kr) * (cr - 128);
    const double blue = 255.0 / 224 * (2 - 2 * kb) * (cb - 128);
    const auto part = [](double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 255.0))); };
    return {part(luma + red), part(luma - (red * kr + blue * kb) / kg), part(luma + blue)};
}

int squaredError(const Rgb& a, const Rgb& b)
{
    int sum = 0;
    for (int i = 0; i < 3; ++i) {
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    }
    return sum;
}

bool spareBytesUntouched(const std::vector<std::uint8_t>& plane, int rowBytes, int stride)
{
    for (std::size_t i = 0; i < plane.size(); ++i) {
        if (static_cast<int>(i % static_cast<std::size_t>(stride)) >= rowBytes && plane[i] != spare) {
            return false;
        }
    }
    return true;
}

TEST(VideoPixels, ColoursTakeTheirLimitedRangeBt709Values)
{
    struct Case {
        Rgb rgb;
        YCbCr expected;
    };
    const Case cases[] = {
        {{0, 0, 0}, {16, 128, 128}},     {{255, 255, 255}, {235, 128, 128}}, {{128, 128, 128}, {126, 128, 128}},
        {{255, 0, 0}, {63, 102, 240}},   {{0, 255, 0}, {173, 42, 26}},       {{0, 0, 255}, {32, 240, 118}},
        {{255, 255, 0}, {219, 16, 138}}, {{0, 255, 255}, {188, 154, 16}},    {{255, 0, 255}, {78, 214, 230}},
    };
    for (const Case& c : cases) {
        const YCbCr got = bt709Limited(static_cast<std::uint8_t>(c.rgb[0]), static_cast<std::uint8_t>(c.rgb[1]),
                                       static_cast<std::uint8_t>(c.rgb[2]));
        EXPECT_EQ((Rgb{got.y, got.cb, got.cr}), (Rgb{c.expected.y, c.expected.cb, c.expected.cr}))
            << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2];
    }
}

// A row of the scene's kinds of colour: black, white, greys, the moss's
// greens, stone, skin, the flash's red, and pure primaries.
const std::vector<Rgb> palette = {
    {0, 0, 0},      {255, 255, 255}, {128, 128, 128}, {92, 160, 40},  {56, 88, 48},   {128, 120, 112},
    {232, 176, 136}, {200, 32, 32},  {255, 0, 0},     {0, 255, 0},    {0, 0, 255},    {48, 40, 64},
};

TEST(VideoPixels, AtAnEvenScaleEveryPixelPlaysAsItsOwnColour)
{
    // Each 2×2 block lies inside one scene pixel: its Cb and Cr are the
    // pixel's own, and each pixel plays back within rounding of its colour.
    const int width = static_cast<int>(palette.size()) / 2;
    const Picture picture = pictureOf(width, 2, palette);
    for (int scale : {2, 4}) {
        SCOPED_TRACE(scale);
        Planes out(width * scale, 2 * scale);
        Yuv420Enlarger(width, 2, scale).convert(picture, out.planes());
        for (int row = 0; row < out.height; ++row) {
            for (int x = 0; x < out.width; ++x) {
                const Rgb colour = sceneColour(picture, x / scale, row / scale);
                const YCbCr own = bt709Limited(static_cast<std::uint8_t>(colour[0]),
                                               static_cast<std::uint8_t>(colour[1]),
                                               static_cast<std::uint8_t>(colour[2]));
                ASSERT_EQ((Rgb{out.u(x, row), out.v(x, row)}), (Rgb{own.cb, own.cr})) << x << "," << row;
                ASSERT_LE(std::abs(out.y(x, row) - own.y), 1) << x << "," << row;
                const Rgb back = played(out.y(x, row), out.u(x, row), out.v(x, row));
                for (int i = 0; i < 3; ++i) {
                    ASSERT_LE(std::abs(back[i] - colour[i]), 2) << x << "," << row << " part " << i;
                }
            }
        }
        EXPECT_TRUE(spareBytesUntouched(out.luma, out.width, out.width + padding));
        EXPECT_TRUE(spareBytesUntouched(out.cb, out.width / 2, out.width / 2 + padding));
        EXPECT_TRUE(spareBytesUntouched(out.cr, out.width / 2, out.width / 2 + padding));
    }
}

TEST(VideoPixels, AtAnOddScaleABlockMixesItsPixelsAndLumaMakesUpForTheMix)
{
    // Scale 3: the 2×2 blocks at columns and rows 2–3 of every 6 straddle two
    // scene pixels, or four. Their Cb and Cr are the mean of the four pixels',
    // and the pixels' Y' bring them nearer their own colours than their own Y' would.
    const int width = static_cast<int>(palette.size()) / 2;
    const Picture picture = pictureOf(width, 2, palette);
    const int scale = 3;
    Planes out(width * scale, 2 * scale);
    Yuv420Enlarger(width, 2, scale).convert(picture, out.planes());
    long sumOwn = 0;
    long sumMadeUp = 0;
    for (int row = 0; row < out.height; ++row) {
        for (int x = 0; x < out.width; ++x) {
            double cb = 0;
            double cr = 0;
            for (int corner = 0; corner < 4; ++corner) {
                const int blockX = x / 2 * 2 + corner % 2;
                const int blockY = row / 2 * 2 + corner / 2;
                const Rgb colour = sceneColour(picture, blockX / scale, blockY / scale);
                const YCbCr own = bt709Limited(static_cast<std::uint8_t>(colour[0]),
                                               static_cast<std::uint8_t>(colour[1]),
                                               static_cast<std::uint8_t>(colour[2]));
                cb += own.cb / 4.0;
                cr += own.cr / 4.0;
            }
            // The mean of the unrounded values, rounded, is within one of the mean of the rounded ones.
            ASSERT_LE(std::abs(out.u(x, row) - cb), 1.0) << x << "," << row;
            ASSERT_LE(std::abs(out.v(x, row) - cr), 1.0) << x << "," << row;
            const Rgb colour = sceneColour(picture, x / scale, row / scale);
            const YCbCr own = bt709Limited(static_cast<std::uint8_t>(colour[0]),
                                           static_cast<std::uint8_t>(colour[1]),
                                           static_cast<std::uint8_t>(colour[2]));
            const int madeUp = squaredError(played(out.y(x, row), out.u(x, row), out.v(x, row)), colour);
            const int withOwn = squaredError(played(own.y, out.u(x, row), out.v(x, row)), colour);
            sumOwn += withOwn;
            sumMadeUp += madeUp;
        }
    }
    // Not every pixel gains: a player clips at black and white, which the
    // least squares leaves aside. Over the picture, the error falls by a fifth or more.
    EXPECT_LT(sumMadeUp * 5, sumOwn * 4) << sumMadeUp << " against " << sumOwn;
    // A block inside one pixel is still that pixel's colour: block 0 of each row pair.
    const YCbCr first = bt709Limited(0, 0, 0);
    EXPECT_EQ((Rgb{out.y(0, 0), out.u(0, 0), out.v(0, 0)}), (Rgb{first.y, first.cb, first.cr}));
}

TEST(VideoPixels, Bgr0IsEachPixelAnExactSquareInBlueGreenRedOrder)
{
    const Picture picture = pictureOf(2, 2, {{1, 2, 3}, {250, 128, 0}, {0, 0, 0}, {255, 255, 255}});
    for (int scale : {1, 3}) {
        SCOPED_TRACE(scale);
        const int stride = 2 * scale * 4 + padding;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(stride) * 2 * scale, spare);
        enlargeToBgr0(picture, scale, out.data(), stride);
        for (int row = 0; row < 2 * scale; ++row) {
            for (int x = 0; x < 2 * scale; ++x) {
                const Rgb colour = sceneColour(picture, x / scale, row / scale);
                const std::uint8_t* pixel = out.data() + static_cast<std::size_t>(row) * stride + x * 4;
                ASSERT_EQ((std::array<int, 4>{pixel[0], pixel[1], pixel[2], pixel[3]}),
                          (std::array<int, 4>{colour[2], colour[1], colour[0], 0}))
                    << x << "," << row;
            }
        }
        EXPECT_TRUE(spareBytesUntouched(out, 2 * scale * 4, stride));
    }
}

} // namespace
