// The Windows and web builds' own image and text loaders against the real SDL_image and SDL_ttf, on this project's media.
#include "standins/image.h"
#include "standins/ttf.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// SOMOTEKA_SOURCE_DIR is a string literal joined at compile time with the data folder.
const std::string dataDir = SOMOTEKA_SOURCE_DIR "/data/";

// The first way two surfaces differ that a blit or a reader could notice, or "".
std::string difference(const SDL_Surface* real, const SDL_Surface* standin)
{
    // check writes only while out is still empty, so the result names just the first difference
    // found.
    std::ostringstream out;
    auto check = [&out](const char* what, long long a, long long b) {
        if (a != b && out.tellp() == 0) {
            out << what << ": real " << a << ", stand-in " << b;
        }
    };
    check("width", real->w, standin->w);
    check("height", real->h, standin->h);
    check("pitch", real->pitch, standin->pitch);
    // Only these four flags are compared; any other flag bits may differ.
    const Uint32 flagMask = SDL_SRCCOLORKEY | SDL_SRCALPHA | SDL_RLEACCEL | SDL_PREALLOC;
    check("flags", real->flags & flagMask, standin->flags & flagMask);
    const SDL_PixelFormat* a = real->format;
    const SDL_PixelFormat* b = standin->format;
    check("bits per pixel", a->BitsPerPixel, b->BitsPerPixel);
    check("bytes per pixel", a->BytesPerPixel, b->BytesPerPixel);
    check("red mask", a->Rmask, b->Rmask);
    check("green mask", a->Gmask, b->Gmask);
    check("blue mask", a->Bmask, b->Bmask);
    check("alpha mask", a->Amask, b->Amask);
    check("colour key", a->colorkey, b->colorkey);
    check("alpha", a->alpha, b->alpha);
    check("has palette", a->palette != nullptr, b->palette != nullptr);
    // The palette and pixel walks below read both surfaces with the first one's sizes and palette,
    // so they run only once every header field matches.
    if (out.tellp() != 0) {
        return out.str();
    }
    if (a->palette != nullptr) {
        // A count mismatch fills out, so the loop below stops before indexing past the shorter
        // palette.
        check("palette colours", a->palette->ncolors, b->palette->ncolors);
        for (int i = 0; i < a->palette->ncolors && out.tellp() == 0; ++i) {
            const SDL_Color x = a->palette->colors[i];
            const SDL_Color y = b->palette->colors[i];
            const std::string at = "palette entry " + std::to_string(i) + " (rgb)";
            // Each entry is packed as one number, so (250, 0, 250) reads as 0xFA00FA.
            check(at.c_str(), (x.r << 16) | (x.g << 8) | x.b, (y.r << 16) | (y.g << 8) | y.b);
        }
    }
    // Only width × bytes per pixel are compared in each row, so padding up to the pitch is
    // ignored.
    const int rowBytes = real->w * a->BytesPerPixel;
    for (int y = 0; y < real->h && out.tellp() == 0; ++y) {
        const auto* p = static_cast<const Uint8*>(real->pixels) + y * real->pitch;
        const auto* q = static_cast<const Uint8*>(standin->pixels) + y * standin->pitch;
        for (int x = 0; x < rowBytes; ++x) {
            // The first differing byte is reported and the row scan ends. The filled out then also
            // ends the outer loop.
            if (p[x] != q[x]) {
                const std::string at = "byte " + std::to_string(x) + " of row " + std::to_string(y);
                check(at.c_str(), p[x], q[x]);
                break;
            }
        }
    }
    return out.str();
}

// Parameterised by a media path relative to dataDir.
class StandInImage : public testing::TestWithParam<const char*> {};

TEST_P(StandInImage, LoadsTheSameSurfaceAsSdlImage)
{
    const std::string path = dataDir + GetParam();
    SDL_Surface* real = IMG_Load(path.c_str());
    ASSERT_NE(real, nullptr) << IMG_GetError();
    SDL_Surface* standin = standin::IMG_Load(path.c_str());
    ASSERT_NE(standin, nullptr) << SDL_GetError();
    EXPECT_EQ(difference(real, standin), "");
    SDL_FreeSurface(standin);
    SDL_FreeSurface(real);
}

// The project's BMP icon and three of its PNG sheets.
INSTANTIATE_TEST_SUITE_P(Media, StandInImage,
                         testing::Values("images/icon.bmp", "images/varnu/Varnu071009-1.png",
                                         "images/varnu/Varnu071022-2.png",
                                         "images/varnu/Varnu071027-6.png"));

// A 6×2 PNG whose transparency comes from its tRNS chunk, none of the
// shipped images having one: palette alphas, or the one transparent colour of
// a grey or RGB image.
struct TrnsImage {
    const char* what;
    // A libpng PNG_COLOR_TYPE_* value, with palette and alphas used for the palette type and
    // transparent for the others.
    int colourType;
    int bitDepth;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    png_color_16 transparent;
    std::vector<png_byte> rows; // both rows, packed as the file holds them
    // The colour key the loaders must set, or -1 for none.
    long long key;
};

// Writes a 6×2 PNG with a tRNS chunk. The ASSERTs return from writePng only, not from the calling
// test. A libpng error jumps back to setjmp with a non-zero value, which fails that assertion.
void writePng(const std::string& path, const TrnsImage& image)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
    png_init_io(png, file);
    png_set_IHDR(png, info, 6, 2, image.bitDepth, image.colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Copied because png_set_tRNS takes a non-const pointer.
    png_color_16 transparent = image.transparent;
    if (image.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
        std::vector<png_byte> alphas = image.alphas;
        png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
    } else {
        png_set_tRNS(png, info, nullptr, 0, &transparent);
    }
    png_write_info(png, info);
    std::vector<png_byte> rows = image.rows;
    // Exactly two rows, so each is half the bytes. A 4-bit row of 6 pixels is 3 bytes, and an
    // 8-bit RGB row is 18.
    const std::size_t rowBytes = rows.size() / 2;
    png_bytep rowPointers[] = {rows.data(), rows.data() + rowBytes};
    png_write_image(png, rowPointers);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

TEST(StandInImageTransparency, TakesTheTrnsChunkAsSdlImageDoes)
{
    // Twelve 8-bit indices, 6 per row.
    const std::vector<png_color> four = {{10, 20, 30}, {250, 0, 250}, {40, 50, 60}, {70, 80, 90}};
    const std::vector<png_byte> indices = {0, 1, 2, 3, 1, 0, 2, 2, 3, 3, 1, 0};
    // The expected keys: alphas {255,0,255,255} make entry 1 the key. A tRNS of {255,255,0} makes
    // entry 2 the key, with entry 3 left opaque. The 4-bit case keys entry 3. An alpha of 128, or
    // two transparent entries, give an alpha channel and no key. RGB (250,0,250) keys 0xFA00FA.
    const TrnsImage images[] = {
        {"one transparent entry among opaque ones", PNG_COLOR_TYPE_PALETTE, 8, four, {255, 0, 255, 255},
         {}, indices, 1},
        {"a tRNS shorter than the palette", PNG_COLOR_TYPE_PALETTE, 8, four, {255, 255, 0}, {}, indices, 2},
        {"a 4-bit palette", PNG_COLOR_TYPE_PALETTE, 4, four, {255, 255, 255, 0}, {},
         {0x01, 0x23, 0x10, 0x22, 0x33, 0x10}, 3},
        {"a half-transparent entry", PNG_COLOR_TYPE_PALETTE, 8, four, {255, 128, 0, 255}, {}, indices, -1},
        {"two transparent entries", PNG_COLOR_TYPE_PALETTE, 8, four, {0, 255, 0}, {}, indices, -1},
        {"an RGB image's transparent colour", PNG_COLOR_TYPE_RGB, 8, {}, {}, {0, 250, 0, 250, 0},
         {10, 20, 30, 250, 0, 250, 40, 50, 60, 250, 0, 250, 10, 20, 30, 70, 80, 90,
          250, 0, 250, 250, 0, 250, 10, 20, 30, 40, 50, 60, 70, 80, 90, 250, 0, 250},
         0xFA00FA},
    };
    // All cases write to the same file, which is overwritten each time and removed after the loop.
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder != nullptr ? folder : "/tmp") + "/standin-trns.png";
    for (const TrnsImage& image : images) {
        SCOPED_TRACE(image.what);
        writePng(path, image);
        SDL_Surface* real = IMG_Load(path.c_str());
        ASSERT_NE(real, nullptr) << IMG_GetError();
        SDL_Surface* standin = standin::IMG_Load(path.c_str());
        ASSERT_NE(standin, nullptr) << SDL_GetError();
        EXPECT_EQ(difference(real, standin), "");
        // The fixture takes the path it is meant to: a key, or an alpha channel.
        EXPECT_EQ((real->flags & SDL_SRCCOLORKEY) != 0 ? static_cast<long long>(real->format->colorkey) : -1,
                  image.key);
        // An image gets either a colour key or an alpha mask, never both.
        EXPECT_EQ(real->format->Amask != 0, image.key == -1);
        SDL_FreeSurface(standin);
        SDL_FreeSurface(real);
    }
    std::remove(path.c_str());
}

// A missing file and a file of another kind fail in both, with SDL's own
// "Couldn't open" text for the missing one, which the program's report quotes.
TEST(StandInImageErrors, MissingAndForeignFilesFailLikeSdlImage)
{
    const std::string missing = dataDir + "images/no-such-sheet.png";
    ASSERT_EQ(IMG_Load(missing.c_str()), nullptr);
    const std::string realError = SDL_GetError();
    // Cleared so that only the standin loader's own failure can set the message it is compared by.
    SDL_ClearError();
    ASSERT_EQ(standin::IMG_Load(missing.c_str()), nullptr);
    EXPECT_EQ(std::string(SDL_GetError()), realError);
    EXPECT_EQ(realError, "Couldn't open " + missing);

    // A WAV file as input of another kind; only the failure is compared, not its message.
    const std::string wav = dataDir + "sounds/kin.wav";
    EXPECT_EQ(IMG_Load(wav.c_str()), nullptr);
    EXPECT_EQ(standin::IMG_Load(wav.c_str()), nullptr);
}

class StandInText : public testing::Test {
protected:
    // Both libraries are initialised once per suite, and the same font is opened in each at 16
    // points. The fonts are static so that every test shares them.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(TTF_Init(), 0);
        ASSERT_EQ(standin::TTF_Init(), 0);
        const std::string path = dataDir + "fonts/day_tt/DAYROM__.ttf";
        real = TTF_OpenFont(path.c_str(), 16);
        standin = standin::TTF_OpenFont(path.c_str(), 16);
    }
    // Closes the fonts before shutting the libraries down, in the reverse order of set-up.
    static void TearDownTestSuite()
    {
        TTF_CloseFont(real);
        standin::TTF_CloseFont(standin);
        standin::TTF_Quit();
        TTF_Quit();
    }
    static TTF_Font* real;
    static standin::TTF_Font* standin;
};

// These stay null if opening fails, which each test asserts first.
TTF_Font* StandInText::real = nullptr;
standin::TTF_Font* StandInText::standin = nullptr;

// Every count the scene shows in its first minutes, the digits in every place,
// the sign and the extremes, in the program's colours and in colours whose
// shades step down as well as up.
TEST_F(StandInText, RendersTheSameBoxesAsSdlTtf)
{
    ASSERT_NE(real, nullptr);
    ASSERT_NE(standin, nullptr);
    std::vector<std::string> texts;
    for (std::int64_t n = 0; n < 4000; ++n) {
        texts.push_back("Count: " + std::to_string(n));
    }
    for (std::int64_t n : {9999LL, 100000LL, 1234567890LL, 2147483647LL, -1LL, -10LL, -987654321LL,
                           -2147483648LL}) {
        texts.push_back("Count: " + std::to_string(n));
    }
    // Letters with descenders, wide and edge-reaching glyphs, and punctuation.
    texts.push_back("gjpqy |_@ WAVE.,");
    // Ending in a glyph whose ink reaches its advance, the box ends with the ink.
    for (const char* text : {"_", "__", "Count: _", "WAVE_", "|_", "1_", "Count: 7_", "W", "Count: W"}) {
        texts.push_back(text);
    }
    const SDL_Color white{255, 255, 255, 0};
    const SDL_Color black{0, 0, 0, 0};
    const SDL_Color pink{250, 20, 128, 0};
    const SDL_Color teal{10, 200, 30, 0};
    // Each pair appears both ways round, so shades step both up and down between the colours.
    const std::pair<SDL_Color, SDL_Color> colours[] = {{white, black}, {pink, teal}, {teal, pink}};
    for (const auto& [fg, bg] : colours) {
        for (const std::string& text : texts) {
            int realW = 0;
            int realH = 0;
            int w = 0;
            int h = 0;
            // Sizes are compared before rendering, and then the two rendered surfaces through
            // difference. ASSERT stops at the first mismatching text.
            ASSERT_EQ(TTF_SizeUTF8(real, text.c_str(), &realW, &realH), 0);
            ASSERT_EQ(standin::TTF_SizeUTF8(standin, text.c_str(), &w, &h), 0);
            ASSERT_EQ(w, realW) << text;
            ASSERT_EQ(h, realH) << text;
            SDL_Surface* a = TTF_RenderUTF8_Shaded(real, text.c_str(), fg, bg);
            SDL_Surface* b = standin::TTF_RenderUTF8_Shaded(standin, text.c_str(), fg, bg);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            ASSERT_EQ(difference(a, b), "") << text;
            SDL_FreeSurface(a);
            SDL_FreeSurface(b);
        }
    }
}

TEST_F(StandInText, EmptyTextAndMissingFontFailLikeSdlTtf)
{
    const SDL_Color white{255, 255, 255, 0};
    const SDL_Color black{0, 0, 0, 0};
    // An empty string renders as null in both libraries.
    EXPECT_EQ(TTF_RenderUTF8_Shaded(real, "", white, black), nullptr);
    EXPECT_EQ(standin::TTF_RenderUTF8_Shaded(standin, "", white, black), nullptr);

    const std::string missing = dataDir + "fonts/no-such-font.ttf";
    ASSERT_EQ(TTF_OpenFont(missing.c_str(), 16), nullptr);
    const std::string realError = TTF_GetError();
    SDL_ClearError();
    ASSERT_EQ(standin::TTF_OpenFont(missing.c_str(), 16), nullptr);
    // SDL_ttf's TTF_GetError reads SDL's error string, so the standin font loader must leave the
    // same text through SDL_GetError.
    EXPECT_EQ(std::string(SDL_GetError()), realError);
}

} // namespace
