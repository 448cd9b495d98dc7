// The hit sounds and the music fade, through the real mixer on the dummy
// audio driver, and the failures they can end the run with.
#include "scene/enemy.h"
#include "scene/hero.h"
#include "test/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

// Opens SDL with the mixer on the dummy driver and makes a silent chunk for the layers to play as
// their hit sound.
class SoundTest : public ::testing::Test {
protected:
    // sdl is declared before hitSound, so the mixer is already open when the body loads the chunk.
    SoundTest() : sdl(true) { hitSound = makeSilentChunk(); }
    // Halts all channels before freeing the chunk that one of them may still be playing. The body
    // runs before sdl's destructor closes the mixer.
    ~SoundTest() override
    {
        Mix_HaltChannel(-1);
        Mix_FreeChunk(hitSound);
    }

    DummySdl sdl;
    Mix_Chunk* hitSound;
};

TEST_F(SoundTest, EachLayerStartsTheHitSoundOnlyOnTheFirstFrameOfItsHits)
{
    startFixtureMusic();
    std::set<std::int32_t> enemyFrames;
    std::set<std::int32_t> heroFrames;
    // Each frame runs one layer, records whether any channel plays, and then halts all channels so
    // that the next check sees only the other layer. The loop runs to 1600, past the last hit.
    for (std::int32_t frame = 0; frame < 1600; ++frame) {
        enemyHitStep(frame, hitSound);
        if (Mix_Playing(-1) != 0) {
            enemyFrames.insert(frame);
        }
        Mix_HaltChannel(-1);
        heroHitStep(frame, hitSound);
        if (Mix_Playing(-1) != 0) {
            heroFrames.insert(frame);
        }
        Mix_HaltChannel(-1);
    }
    EXPECT_EQ(enemyFrames, (std::set<std::int32_t>{1208, 1272, 1336, 1400}));
    EXPECT_EQ(heroFrames, (std::set<std::int32_t>{1236, 1300, 1364, 1428}));
}

TEST_F(SoundTest, HeroStartsTheMusicFadeAtFrameFourteenFortyAndNeverAgain)
{
    startFixtureMusic();
    // Frame 1439 must leave the music untouched; only 1440 starts the fade.
    heroHitStep(1439, hitSound);
    EXPECT_EQ(Mix_FadingMusic(), MIX_NO_FADING);
    heroHitStep(1440, hitSound);
    EXPECT_EQ(Mix_FadingMusic(), MIX_FADING_OUT);
    // With the music gone a second fade request would end the run; none comes.
    Mix_HaltMusic();
    // Later frames, up to int32 max, with the music already halted.
    for (const std::int32_t frame : {1441, 1442, 2000, 100000, 2147483647}) {
        heroHitStep(frame, hitSound);
    }
    EXPECT_EQ(Mix_PlayingMusic(), 0);
}

// Set before a layer runs into a fatal error: at exit, tells whether the
// screen was drawn on after all.
SDL_Surface* screenAtExit = nullptr;
// Registered with atexit inside the death test's child, so it runs after the layer's fatal exit.
// It prints how many pixels differ from the grey fill, which the expected output requires to be 0.
void reportScreenAtExit()
{
    const int drawn = countPixelsNot(screenAtExit, {90, 90, 90});
    std::fprintf(stderr, "pixels drawn: %d\n", drawn);
}

struct FatalCase {
    const char* layer;
    std::int32_t frame;
    bool musicPlaying;
    const char* report;
};

TEST_F(SoundTest, FailuresEndTheRunBeforeTheLayerDrawsAnything)
{
    // The threadsafe style re-runs the test binary for each death test rather than forking the
    // running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FatalCase cases[] = {
        {"enemy", 1208, true, "Mix_PlayChannelTimed\nSDL message: No free channels available\\)"},
        {"hero", 1236, true, "Mix_PlayChannelTimed\nSDL message: No free channels available\\)"},
        {"hero", 1440, false, "Mix_FadeOutMusic\nSDL message: [^)]*\\)"},
    };
    for (const FatalCase& c : cases) {
        // The pattern is anchored at both ends: the program's "user error (" prefix, the failing
        // call and SDL's message with its closing parenthesis escaped, then the line printed at
        // exit.
        const std::string expected = std::string("^somoteka_tests: user error \\(") + c.report
            + "\npixels drawn: 0\n$";
        EXPECT_EXIT(
            {
                if (c.musicPlaying) {
                    // Music is started only for the play cases. With zero channels allocated,
                    // Mix_PlayChannelTimed has no free channel. The fade case runs with no music,
                    // so Mix_FadeOutMusic fails instead.
                    startFixtureMusic();
                }
                Mix_AllocateChannels(0);
                screenAtExit = makeScreen();
                SDL_Surface* sheet = makeFixtureSheet(512, 660);
                SDL_Surface* shade = makeFixtureShade();
                fillScreen(screenAtExit, {90, 90, 90});
                std::atexit(reportScreenAtExit);
                if (std::string(c.layer) == "enemy") {
                    drawEnemyLayer(screenAtExit, hitSound, sheet, shade, c.frame);
                } else {
                    // The hero layer takes shade before sheet, the reverse of the enemy layer's
                    // order.
                    drawHeroLayer(screenAtExit, hitSound, shade, sheet, c.frame);
                }
            },
            ::testing::ExitedWithCode(1), expected)
            << c.layer << " at frame " << c.frame;
    }
}

} // namespace
