// The count text: white on an opaque black box at the top-left corner, as wide
// as its digits; and the failure of a font that cannot render.
#include "app/startup.h"
#include "scene/count_text.h"
#include "test/support.h"

#include <gtest/gtest.h>

#include <SDL_ttf.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The font from the source tree, its path joined at compile time from SOMOTEKA_SOURCE_DIR and the
// string after it.
const char* const realFont = SOMOTEKA_SOURCE_DIR "/data/fonts/day_tt/DAYROM__.ttf";
// The screen is filled with this grey before each draw, and the count text draws only white and
// black, so any pixel that is not grey was drawn by drawCountText.
constexpr Rgb grey = {90, 90, 90};

// Each test gets TTF set up, the font opened at the program's own point size, and a new screen;
// the destructor frees them in reverse order, so TTF_Quit comes after the font is closed.
class CountTextTest : public ::testing::Test {
protected:
    CountTextTest()
    {
        EXPECT_EQ(TTF_Init(), 0);
        font = TTF_OpenFont(realFont, fontPointSize);
        screen = makeScreen();
    }
    ~CountTextTest() override
    {
        SDL_FreeSurface(screen);
        TTF_CloseFont(font);
        TTF_Quit();
    }

    // Members are built before the constructor body runs and destroyed after the destructor body,
    // so sdl is up before TTF_Init and makeScreen and still up when they are undone.
    DummySdl sdl;
    TTF_Font* font;
    SDL_Surface* screen;
};

TEST_F(CountTextTest, DrawsAWhiteOnBlackBoxTheSizeOfTheTextAtTheCorner)
{
    int lastWidth = 0;
    // The texts are in order of growing length; INT_MIN gives the longest one, with the minus
    // sign.
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "Count: 0"}, {9, "Count: 9"}, {10, "Count: 10"}, {1440, "Count: 1440"},
        {INT_MIN, "Count: -2147483648"},
    };
    for (const auto& [frame, text] : cases) {
        SCOPED_TRACE(text);
        // Repainting each case keeps the last case's box from being counted again.
        fillScreen(screen, grey);
        drawCountText(screen, font, frame);
        int width = 0;
        int height = 0;
        // The expected box is measured on the exact string, so the drawn text must be "Count: 10"
        // for frame 10, and so on.
        ASSERT_EQ(TTF_SizeUTF8(font, text, &width, &height), 0);
        int white = 0;
        int other = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Rgb c = pixelAt(screen, x, y);
                white += c == Rgb{255, 255, 255} ? 1 : 0;
                // Any in-between shade, such as an anti-aliased edge, counts as other and fails
                // the test.
                other += (c == Rgb{255, 255, 255} || c == Rgb{0, 0, 0}) ? 0 : 1;
            }
        }
        EXPECT_GT(white, 0);
        EXPECT_EQ(other, 0) << "only white text on black";
        // Every pixel in the box is white or black, so none is grey; if the non-grey count equals
        // the box's area, the box sits at the top-left corner and nothing outside it was drawn.
        EXPECT_EQ(countPixelsNot(screen, grey), width * height) << "nothing outside the box";
        // Greater-or-equal, since "Count: 0" and "Count: 9" have the same number of digits and may
        // be the same width.
        EXPECT_GE(width, lastWidth) << "the box grows with the digits";
        lastWidth = width;
    }
}

// A copy of the font whose glyph outlines are garbage: it opens, but nothing
// can be rendered with it.
std::string writeBrokenFont(const std::string& folder)
{
    std::ifstream in(realFont, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reads a big-endian 16-bit value; each byte is cast to unsigned char first so a byte of 0x80
    // or more does not sign-extend.
    const auto be16 = [&](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]));
    };
    const auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
    // In the TrueType table directory, the table count is at offset 4, and 16-byte records start
    // at offset 12: tag, checksum, offset, length.
    const unsigned tables = be16(4);
    for (unsigned i = 0; i < tables; ++i) {
        const size_t record = 12 + 16 * i;
        if (std::memcmp(&bytes[record], "glyf", 4) == 0) {
            // Fills the whole glyf table, from its offset (record + 8) for its length (record +
            // 12), with 0xFF and leaves the other tables alone.
            std::memset(&bytes[be32(record + 8)], 0xFF, be32(record + 12));
        }
    }
    const std::string path = folder + "/broken.ttf";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A global, because an atexit handler takes no arguments.
SDL_Surface* screenAtExit = nullptr;
void reportScreenAtExit()
{
    std::fprintf(stderr, "pixels drawn: %d\n", countPixelsNot(screenAtExit, grey));
}

TEST(CountTextFailure, AFontThatCannotRenderEndsTheRunWithNothingDrawn)
{
    // The threadsafe style runs the death test's block in a fresh run of the test program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The regex requires, in order: the failure report naming TTF_RenderUTF8_Shaded, then the line
    // from the atexit handler. So the run must end through exit, with its handlers, and with no
    // pixel drawn.
    EXPECT_EXIT(
        {
            DummySdl sdl;
            TempDir dir;
            TTF_Init();
            TTF_Font* broken = TTF_OpenFont(writeBrokenFont(dir.path()).c_str(), fontPointSize);
            if (broken == nullptr) {
                std::fprintf(stderr, "the broken font did not open\n");
                // Status 2 fails ExitedWithCode(1), so a font that does not open cannot pass for a
                // font that opens but cannot render.
                std::exit(2);
            }
            screenAtExit = makeScreen();
            fillScreen(screenAtExit, grey);
            std::atexit(reportScreenAtExit);
            drawCountText(screenAtExit, broken, 0);
        },
        ::testing::ExitedWithCode(1),
        "^somoteka_tests: user error \\(TTF_RenderUTF8_Shaded\nSDL message: [^\n]+\\)\npixels drawn: 0\n$");
}

} // namespace
