// The fatal error report and the exit statuses.
#include "app/fatal.h"
#include "app/keyed_image.h"
#include "app/platform.h"
#include "test/support.h"

#include <gtest/gtest.h>

namespace {

// Both an empty and a null SDL message read as "No SDL error".
TEST(FailureText, NamesTheCallAndCarriesSdlsMessage)
{
    EXPECT_EQ(failureText("IMG_Load", "Couldn't open x.png"), "IMG_Load\nSDL message: Couldn't open x.png");
    EXPECT_EQ(failureText("SDL_Flip", ""), "SDL_Flip\nSDL message: No SDL error");
    EXPECT_EQ(failureText("SDL_Flip", nullptr), "SDL_Flip\nSDL message: No SDL error");
    // failureReport wraps the text in "user error (...)", the form that failWithError prints after
    // the program's name.
    EXPECT_EQ(failureReport("A\nSDL message: B"), "user error (A\nSDL message: B)");
}

TEST(FailWithError, ReportsOnStandardErrorAndExitsWithStatusOne)
{
    // Each regex is anchored, so stderr must hold exactly the report, headed by the test program's
    // own name, somoteka_tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            DummySdl sdl;
            SDL_SetError("the reason");
            failWithError("SDL_Flip");
        },
        ::testing::ExitedWithCode(1), "^somoteka_tests: user error \\(SDL_Flip\nSDL message: the reason\\)\n$");
    // SDL_ClearError leaves an empty message, reported as "No SDL error".
    EXPECT_EXIT(
        {
            DummySdl sdl;
            SDL_ClearError();
            failWithError("Mix_PlayChannelTimed");
        },
        ::testing::ExitedWithCode(1),
        "^somoteka_tests: user error \\(Mix_PlayChannelTimed\nSDL message: No SDL error\\)\n$");
}

TEST(ProgramFileName, IsTheLastComponentOfThePathTheProgramWasStartedWith)
{
    const struct {
        const char* argv0;
        const char* name;
    } cases[] = {
        {"somoteka", "somoteka"},
        {"./somoteka", "somoteka"},
        {"/usr/lib/games/somoteka/somoteka", "somoteka"},
        {"build/release/somoteka-frames", "somoteka-frames"},
        {"folder/", ""},
        {"", ""},
        {nullptr, ""},
    };
    // The name is what follows the last '/'; a trailing slash, an empty path and a null pointer
    // all give "".
    for (const auto& c : cases) {
        EXPECT_EQ(programFileName(c.argv0), c.name) << (c.argv0 == nullptr ? "null" : c.argv0);
    }
}

// Tells at exit whether SDL had been shut down, which closes the window.
void reportSdlStateAtExit()
{
    // Runs after failWithError's exit, so it shows whether SDL was quit before exiting.
    std::fprintf(stderr, "video still up: %s\n", SDL_WasInit(SDL_INIT_VIDEO) != 0 ? "yes" : "no");
}

TEST(FailWithError, ShutsSdlDownExceptWhenSdlInitItselfFailed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only failBeforeInit leaves video up. quitRun exits with 0, and its anchored regex shows that
    // it prints nothing else.
    EXPECT_EXIT(
        {
            DummySdl sdl;
            std::atexit(reportSdlStateAtExit);
            failWithError("IMG_Load");
        },
        ::testing::ExitedWithCode(1), "\nvideo still up: no\n$");
    EXPECT_EXIT(
        {
            DummySdl sdl;
            std::atexit(reportSdlStateAtExit);
            failBeforeInit("SDL_Init");
        },
        ::testing::ExitedWithCode(1), "\nvideo still up: yes\n$");
    EXPECT_EXIT(
        {
            DummySdl sdl;
            std::atexit(reportSdlStateAtExit);
            quitRun();
        },
        ::testing::ExitedWithCode(0), "^video still up: no\n$");
}

} // namespace
