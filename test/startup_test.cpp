// Start-up with the real media: what it leaves behind for the first frame,
// and the five tasks drawing one frame together in their order.
#include "app/startup.h"
#include "scene/count_text.h"
#include "test/support.h"

#include <gtest/gtest.h>

#include <SDL_ttf.h>

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace {

// Runs start-up on the dummy drivers from the folder that holds data/, and
// releases everything afterwards so that the tests leave nothing behind.
class StartUpTest : public ::testing::Test {
protected:
    StartUpTest()
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        EXPECT_EQ(chdir(SOMOTEKA_SOURCE_DIR), 0);
        r = startUp();
    }
    ~StartUpTest() override
    {
        SDL_FreeSurface(r.shadeSurface);
        Mix_FreeChunk(r.hitSound);
        SDL_FreeSurface(r.sheetC);
        SDL_FreeSurface(r.sheetB);
        SDL_FreeSurface(r.sheetA);
        TTF_CloseFont(r.font);
        delete r.fpsManager;
        Mix_FreeMusic(r.music);
        Mix_CloseAudio();
        TTF_Quit();
        SDL_Quit();
    }

    Resources r;
};

TEST_F(StartUpTest, OpensTheWindowWithItsCaptionAndTheAudioDeviceAsSet)
{
    EXPECT_EQ(r.screen, SDL_GetVideoSurface());
    EXPECT_EQ(r.screen->w, 320);
    EXPECT_EQ(r.screen->h, 240);
    EXPECT_EQ(r.screen->flags & SDL_HWSURFACE, 0u);
    char* caption = nullptr;
    char* icon = nullptr;
    SDL_WM_GetCaption(&caption, &icon);
    ASSERT_NE(caption, nullptr);
    EXPECT_STREQ(caption, "\xE3\x83\x8C\xE3\x83\x90\xE3\x83\xAA\xE3\x83\xB3\xE3\x80\x80"
                          "\xE3\x82\xBD\xE3\x83\xA2\xE3\x83\x86\xE3\x82\xAB");
    ASSERT_NE(icon, nullptr);
    EXPECT_STREQ(icon, "");
    int rate = 0;
    Uint16 format = 0;
    int channels = 0;
    EXPECT_EQ(Mix_QuerySpec(&rate, &format, &channels), 1);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(format, AUDIO_S16SYS);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING) & sdlSubsystems & ~SDL_INIT_JOYSTICK,
              sdlSubsystems & ~SDL_INIT_JOYSTICK);
}

TEST_F(StartUpTest, TheMusicIsPlayingBeforeTheFirstFrame)
{
    EXPECT_NE(r.music, nullptr);
    EXPECT_EQ(Mix_PlayingMusic(), 1);
    EXPECT_EQ(Mix_FadingMusic(), MIX_NO_FADING);
}

TEST_F(StartUpTest, MakesEveryResourceForTheTasks)
{
    EXPECT_EQ(r.blackPixel, SDL_MapRGB(r.screen->format, 0, 0, 0));
    EXPECT_EQ(r.fpsManager->rate, 60u);
    ASSERT_NE(r.font, nullptr);
    EXPECT_EQ(TTF_FontHeight(r.font), 16);
    ASSERT_NE(r.hitSound, nullptr);
    const struct {
        SDL_Surface* sheet;
        int minWidth;
        int minHeight;
    } sheets[] = {{r.sheetA, 64, 16}, {r.sheetB, 256, 658}, {r.sheetC, 512, 304}};
    for (const auto& s : sheets) {
        ASSERT_NE(s.sheet, nullptr);
        EXPECT_EQ(s.sheet->format->BitsPerPixel, 8) << "sheets keep their palette format";
        EXPECT_EQ(s.sheet->flags & (SDL_SRCCOLORKEY | SDL_RLEACCEL), static_cast<Uint32>(SDL_SRCCOLORKEY));
        EXPECT_EQ(s.sheet->format->colorkey, 255u);
        EXPECT_GE(s.sheet->w, s.minWidth);
        EXPECT_GE(s.sheet->h, s.minHeight);
    }
    ASSERT_NE(r.shadeSurface, nullptr);
    EXPECT_EQ(r.shadeSurface->w, 24);
    EXPECT_EQ(r.shadeSurface->h, 24);
    EXPECT_EQ(r.shadeSurface->format->BitsPerPixel, r.screen->format->BitsPerPixel);
    EXPECT_NE(r.shadeSurface->flags & SDL_SRCALPHA, 0u);
}

// The music must outlast its own length. The disk driver, writing to nowhere
// with no pause between buffers, plays it many times faster than real time; the
// mixer's output is counted until three lengths of it have gone by.
TEST(StartMusic, TheMusicPlaysOnPastItsOwnLength)
{
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    ASSERT_EQ(chdir(SOMOTEKA_SOURCE_DIR), 0);
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
    Mix_Music* music = startMusic();
    static std::atomic<long long> mixedBytes{0};
    mixedBytes = 0;
    Mix_SetPostMix([](void*, Uint8*, int bytes) { mixedBytes += bytes; }, nullptr);
    // The music is 25.6 s long: 44100 frames a second of two 16-bit samples.
    constexpr long long musicBytes = 256 * 4410 * 4;
    while (mixedBytes < 3 * musicBytes && Mix_PlayingMusic() == 1) {
        SDL_Delay(10);
    }
    EXPECT_EQ(Mix_PlayingMusic(), 1) << "stopped after " << mixedBytes / 4 / 44100.0 << " s";
    EXPECT_GE(mixedBytes, 3 * musicBytes);
    Mix_SetPostMix(nullptr, nullptr);
    Mix_HaltMusic();
    Mix_FreeMusic(music);
    Mix_CloseAudio();
    SDL_Quit();
}

TEST(ShadeSurface, OnAThirtyTwoBitScreenEveryPixelIsTranslucentPink)
{
    DummySdl sdl;
    SDL_Surface* shade = makeShadeSurface(32);
    ASSERT_NE(shade, nullptr);
    EXPECT_EQ(shade->format->BitsPerPixel, 32);
    EXPECT_EQ(shade->format->Amask, 0xFF000000u);
    int pinkPixels = 0;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            Uint32 value = 0;
            std::memcpy(&value, static_cast<Uint8*>(shade->pixels) + y * shade->pitch + 4 * x, 4);
            Uint8 red = 0;
            Uint8 green = 0;
            Uint8 blue = 0;
            Uint8 alpha = 0;
            SDL_GetRGBA(value, shade->format, &red, &green, &blue, &alpha);
            pinkPixels += (red == 255 && green == 128 && blue == 128 && alpha == 128) ? 1 : 0;
        }
    }
    EXPECT_EQ(pinkPixels, 576);
    SDL_FreeSurface(shade);
}

// The five tasks bound to fixture resources on an offscreen screen: each later
// task draws over the earlier ones.
TEST(FrameTasks, DrawInOrderBackdropEnemyHeroThenCount)
{
    DummySdl sdl(true);
    ASSERT_EQ(TTF_Init(), 0);
    Resources r{};
    r.screen = makeScreen();
    r.blackPixel = SDL_MapRGB(r.screen->format, 0, 0, 0);
    r.font = TTF_OpenFont(SOMOTEKA_SOURCE_DIR "/data/fonts/day_tt/DAYROM__.ttf", fontPointSize);
    ASSERT_NE(r.font, nullptr);
    r.sheetA = makeFixtureBackdropSheet();
    r.sheetB = makeFixtureSheet(512, 660);
    r.sheetC = makeFixtureSheet(512, 660);
    r.hitSound = makeSilentChunk();
    r.shadeSurface = makeFixtureShade();
    const TaskList tasks = buildFrameTasks(r);
    ASSERT_EQ(tasks.size(), 5u);

    fillScreen(r.screen, {90, 90, 90});
    runTasks(tasks, 1184); // the first fight frame: both actors in place, no hit
    const Rgb ground = fixturePaletteColour(40);
    const Rgb enemy = fixturePaletteColour(tileIndex(1, 1));
    const Rgb hero = fixturePaletteColour(tileIndex(5, 0));
    EXPECT_EQ(pixelAt(r.screen, 319, 239), (Rgb{0, 0, 0})) << "cleared";
    EXPECT_EQ(pixelAt(r.screen, 70, 155), ground) << "ground where no actor stands";
    EXPECT_EQ(pixelAt(r.screen, 200, 60), enemy) << "enemy over the ground";
    EXPECT_EQ(pixelAt(r.screen, 170, 100), hero) << "hero over the enemy";
    int width = 0;
    int height = 0;
    TTF_SizeUTF8(r.font, "Count: 1184", &width, &height);
    EXPECT_EQ(pixelAt(r.screen, 0, 0), (Rgb{0, 0, 0})) << "the count box";
    EXPECT_EQ(pixelAt(r.screen, width - 1, height - 1), (Rgb{0, 0, 0}));

    TTF_CloseFont(r.font);
    TTF_Quit();
    Mix_FreeChunk(r.hitSound);
    for (SDL_Surface* s : {r.screen, r.sheetA, r.sheetB, r.sheetC, r.shadeSurface}) {
        SDL_FreeSurface(s);
    }
}

} // namespace
