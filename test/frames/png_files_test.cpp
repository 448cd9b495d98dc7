// PNG files of the frame capture tool: single pictures read back by SDL_image,
// the changed region between frames, and the animated file's chunks.
#include "frames/png_files.h"
#include "test/support.h"

#include <gtest/gtest.h>

#include <SDL_image.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>

// Prints a Region as WIDTHxHEIGHT+X+Y; the tests build one as {x, y, width, height}.
std::ostream& operator<<(std::ostream& out, const Region& r)
{
    return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

namespace {

// A small picture whose every pixel differs from every other.
Picture patternPicture(int width, int height)
{
    Picture picture{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red is x * 40 and green y * 40, so pixels differ as long as x and y stay at 6 or
            // below; the pictures here are at most 7×5.
            picture.rgb.insert(picture.rgb.end(), {static_cast<std::uint8_t>(x * 40),
                                                   static_cast<std::uint8_t>(y * 40), 7});
        }
    }
    return picture;
}

void setPixel(Picture& picture, int x, int y, std::uint8_t red)
{
    // Sets the red byte of pixel (x, y), at (y * width + x) * 3.
    picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3] = red;
}

TEST(PngFiles, APictureReadsBackPixelForPixel)
{
    TempDir dir;
    const Picture picture = patternPicture(5, 3);
    const std::string path = dir.path() + "/pattern.png";
    writePng(picture, path);
    SDL_Surface* read = IMG_Load(path.c_str());
    ASSERT_NE(read, nullptr) << IMG_GetError();
    ASSERT_EQ(read->w, 5);
    ASSERT_EQ(read->h, 3);
    SDL_Surface* screen = makeScreen();
    // Converted to the screen's format so pixelAt reads it as it reads screen pixels.
    SDL_Surface* converted = SDL_ConvertSurface(read, screen->format, 0);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            const Rgb expected = {x * 40, y * 40, 7};
            EXPECT_EQ(pixelAt(converted, x, y), expected) << x << "," << y;
        }
    }
    for (SDL_Surface* surface : {read, screen, converted}) {
        SDL_FreeSurface(surface);
    }
}

TEST(PngFiles, AnUnwritablePathIsReportedWithItsName)
{
    try {
        writePng(patternPicture(2, 2), "/nonexistent-folder/x.png");
        FAIL() << "no error";
    } catch (const WriteError& error) {
        // rfind at position 0 is a prefix test: the message must start with "cannot write PATH: ".
        EXPECT_EQ(std::string(error.what()).rfind("cannot write /nonexistent-folder/x.png: ", 0), 0u)
            << error.what();
    }
}

struct RegionCase {
    std::vector<std::pair<int, int>> changed;
    Region region;
};

TEST(PngFiles, TheChangedRegionBoundsEveryChangedPixel)
{
    // With no change the region is 1×1 at 0,0, never empty. Otherwise it is the bounding box:
    // (5,0) and (1,4) span x 1–5 and y 0–4, so 5×5 at 1,0.
    const RegionCase cases[] = {
        {{}, {0, 0, 1, 1}},
        {{{0, 0}}, {0, 0, 1, 1}},
        {{{6, 4}}, {6, 4, 1, 1}},
        {{{2, 1}, {4, 3}}, {2, 1, 3, 3}},
        {{{5, 0}, {1, 4}}, {1, 0, 5, 5}},
        {{{0, 0}, {6, 4}}, {0, 0, 7, 5}},
    };
    const Picture before = patternPicture(7, 5);
    for (const RegionCase& c : cases) {
        Picture after = before;
        for (const auto& [x, y] : c.changed) {
            setPixel(after, x, y, 255);
        }
        EXPECT_EQ(changedRegion(before, after), c.region) << c.changed.size() << " changed";
    }
}

struct ReadChunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

std::uint32_t bigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        // Reads `size` bytes as a big-endian number.
        value = (value << 8) | bytes[at + i];
    }
    return value;
}

std::vector<ReadChunk> readChunks(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    std::vector<ReadChunk> chunks;
    // Skips the 8-byte PNG signature. Each chunk is a 4-byte length, a 4-byte type, its data and a
    // 4-byte CRC, so the next one starts 12 + length further on.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = bigEndian(file, at, 4);
        chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                          std::vector<std::uint8_t>(file.begin() + at + 8, file.begin() + at + 8 + length)});
        at += 12 + length;
    }
    return chunks;
}

TEST(PngFiles, AnAnimationAnnouncesItsFramesAndStoresOnlyWhatChanged)
{
    TempDir dir;
    const std::string path = dir.path() + "/anim.png";
    const Picture first = patternPicture(6, 4);
    Picture second = first;
    setPixel(second, 2, 1, 255);
    setPixel(second, 3, 2, 255);
    {
        // Announces three frames, each shown for 1/60 s as the fcTL checks below require; the
        // scope ends the writer before the file is read.
        AnimatedPngWriter writer(path, 3, 60);
        writer.add(first);
        writer.add(second);
        writer.add(second);
        writer.finish();
    }
    std::vector<std::string> types;
    std::vector<std::uint32_t> sequence;
    std::vector<Region> regions;
    for (const ReadChunk& chunk : readChunks(path)) {
        types.push_back(chunk.type);
        if (chunk.type == "acTL") {
            EXPECT_EQ(bigEndian(chunk.data, 0, 4), 3u) << "frames";
            // In acTL, the frame count is at offset 0 and the play count at 4, where 0 means the
            // animation loops for ever.
            EXPECT_EQ(bigEndian(chunk.data, 4, 4), 0u) << "plays: for ever";
        }
        if (chunk.type == "fcTL" || chunk.type == "fdAT") {
            // fcTL and fdAT chunks share one sequence number, checked below to run 0, 1, 2, ...
            // with no gap.
            sequence.push_back(bigEndian(chunk.data, 0, 4));
        }
        if (chunk.type == "fcTL") {
            // The fcTL fields are sequence (0), width (4), height (8), x (12), y (16), delay
            // numerator (20) and denominator (22); they are reordered here into Region's x, y,
            // width, height.
            regions.push_back({static_cast<int>(bigEndian(chunk.data, 12, 4)),
                               static_cast<int>(bigEndian(chunk.data, 16, 4)),
                               static_cast<int>(bigEndian(chunk.data, 4, 4)),
                               static_cast<int>(bigEndian(chunk.data, 8, 4))});
            EXPECT_EQ(bigEndian(chunk.data, 20, 2), 1u) << "delay numerator";
            EXPECT_EQ(bigEndian(chunk.data, 22, 2), 60u) << "delay denominator";
        }
    }
    // At least IHDR, acTL, three fcTL, IDAT, two fdAT and IEND: nine chunks.
    ASSERT_GE(types.size(), 9u);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types[1], "acTL");
    EXPECT_EQ(types.back(), "IEND");
    EXPECT_EQ(std::count(types.begin(), types.end(), "fcTL"), 3);
    const auto firstFrame = std::find(types.begin(), types.end(), "fcTL");
    EXPECT_EQ(*(firstFrame + 1), "IDAT") << "the first frame is the default picture";
    EXPECT_EQ(std::count(types.begin(), types.end(), "fdAT"), 2);
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        EXPECT_EQ(sequence[i], i);
    }
    // The first frame is whole, 6×4. The second bounds (2,1) and (3,2): 2×2 at 2,1. The third
    // equals the second, so it stores only the 1×1 region at 0,0.
    EXPECT_EQ(regions, (std::vector<Region>{{0, 0, 6, 4}, {2, 1, 2, 2}, {0, 0, 1, 1}}));
}

TEST(PngFiles, AnAnimationRefusesAFrameCountOtherThanAnnounced)
{
    TempDir dir;
    const Picture picture = patternPicture(2, 2);
    AnimatedPngWriter tooFew(dir.path() + "/few.png", 2, 60);
    tooFew.add(picture);
    // Too few frames are caught at finish, too many at the add that goes past the count.
    EXPECT_THROW(tooFew.finish(), WriteError);
    AnimatedPngWriter tooMany(dir.path() + "/many.png", 1, 60);
    tooMany.add(picture);
    EXPECT_THROW(tooMany.add(picture), WriteError);
}

} // namespace
