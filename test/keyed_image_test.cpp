// Keyed image loading: the raw key on the file's own pixel format.
#include "app/keyed_image.h"
#include "test/support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class KeyedImageTest : public ::testing::Test {
protected:
    // A 4×1 palette image: indices 255, 7, 3, 255, where entry 7 has the same
    // colour as the key entry 255.
    std::string writeFixture()
    {
        // An 8-bit surface with all four masks zero is palettised, so each pixel byte is a palette
        // index.
        SDL_Surface* image = SDL_CreateRGBSurface(SDL_SWSURFACE, 4, 1, 8, 0, 0, 0, 0);
        SDL_Color colours[256] = {};
        colours[3] = {200, 10, 10, 0};
        colours[7] = {10, 20, 30, 0};
        // Entry 7 repeats entry 255's colour, so keying by colour would also drop pixel 1, and
        // keying by index drops only pixels 0 and 3.
        colours[255] = {10, 20, 30, 0};
        SDL_SetColors(image, colours, 0, 256);
        auto* pixels = static_cast<Uint8*>(image->pixels);
        pixels[0] = 255;
        pixels[1] = 7;
        pixels[2] = 3;
        pixels[3] = 255;
        const std::string path = dir.path() + "/fixture.bmp";
        // The BMP keeps the 8-bit palette form, so the loaded file still holds the indices written
        // above.
        SDL_SaveBMP(image, path.c_str());
        SDL_FreeSurface(image);
        return path;
    }

    // The row the loaded image paints over a grey screen.
    std::vector<Rgb> blitted(SDL_Surface* image)
    {
        SDL_Surface* screen = makeScreen();
        fillScreen(screen, {90, 90, 90});
        // Null rectangles copy the whole 4×1 image to the screen's top-left corner; keyed pixels
        // leave the grey showing.
        SDL_BlitSurface(image, nullptr, screen, nullptr);
        std::vector<Rgb> row;
        for (int x = 0; x < 4; ++x) {
            row.push_back(pixelAt(screen, x, 0));
        }
        SDL_FreeSurface(screen);
        return row;
    }

    DummySdl sdl;
    TempDir dir;
};

TEST_F(KeyedImageTest, KeysOutThePaletteIndexEvenWhereAnotherEntryHasItsColour)
{
    SDL_Surface* image = loadKeyedImage(writeFixture().c_str(), 255);
    EXPECT_EQ(image->format->BitsPerPixel, 8);
    // The mask checks that the colour key is set and that RLE acceleration is not.
    EXPECT_EQ(image->flags & (SDL_SRCCOLORKEY | SDL_RLEACCEL), static_cast<Uint32>(SDL_SRCCOLORKEY));
    EXPECT_EQ(image->format->colorkey, 255u);
    // Pixels 0 and 3 (index 255) stay grey, while pixel 1 (index 7, the same colour) is drawn.
    EXPECT_EQ(blitted(image), (std::vector<Rgb>{{90, 90, 90}, {10, 20, 30}, {200, 10, 10}, {90, 90, 90}}));
    SDL_FreeSurface(image);
}

TEST_F(KeyedImageTest, AKeyNoPixelHoldsLetsTheWholeImageThrough)
{
    // No pixel holds index 15, so all four are drawn, and the index-255 pixels show their palette
    // colour {10, 20, 30}.
    SDL_Surface* image = loadKeyedImage(writeFixture().c_str(), 15);
    EXPECT_EQ(blitted(image), (std::vector<Rgb>{{10, 20, 30}, {10, 20, 30}, {200, 10, 10}, {10, 20, 30}}));
    SDL_FreeSurface(image);
}

TEST_F(KeyedImageTest, AMissingFileEndsTheRunWithTheImageLoadReport)
{
    // The threadsafe style re-runs the test binary for the child process, so the exit happens in a
    // fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The report must be exactly the program name, "user error", the failing call and SDL's own
    // message, followed by exit code 1.
    EXPECT_EXIT(loadKeyedImage("no-such-folder/missing.png", 255), ::testing::ExitedWithCode(1),
                "^somoteka_tests: user error \\(IMG_Load\nSDL message: Couldn't open no-such-folder/missing.png\\)\n$");
}

} // namespace
