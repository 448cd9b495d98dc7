// The loop: which events end the run, one event per pass, the task order, the
// frame counter's wrap.
#include "app/main_loop.h"
#include "test/support.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

SDL_Event keyEvent(Uint8 type, SDLKey key, unsigned modifiers)
{
    // The event is zero-filled, then given a type, a pressed or released state to match that type,
    // a key and modifiers.
    SDL_Event event{};
    event.type = type;
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    event.key.keysym.mod = static_cast<SDLMod>(modifiers);
    return event;
}

SDL_Event eventOfType(Uint8 type)
{
    SDL_Event event{};
    event.type = type;
    return event;
}

struct QuitCase {
    const char* what;
    SDL_Event event;
    bool quits;
};

TEST(IsQuitRequest, OnlyWindowCloseAndF4WithExactlyOneAltKey)
{
    // A quit comes only from a window close or an F4 press with exactly one Alt key and no other
    // named modifier. A bit outside the modifier set, such as 0x8000, is ignored.
    const QuitCase cases[] = {
        {"window close", eventOfType(SDL_QUIT), true},
        {"left Alt+F4", keyEvent(SDL_KEYDOWN, SDLK_F4, KMOD_LALT), true},
        {"right Alt+F4", keyEvent(SDL_KEYDOWN, SDLK_F4, KMOD_RALT), true},
        {"Alt+F4 with a bit outside the modifier set", keyEvent(SDL_KEYDOWN, SDLK_F4, KMOD_LALT | 0x8000), true},
        {"F4 alone", keyEvent(SDL_KEYDOWN, SDLK_F4, KMOD_NONE), false},
        {"Ctrl+F4", keyEvent(SDL_KEYDOWN, SDLK_F4, KMOD_LCTRL), false},
        {"Shift+Alt+F4", keyEvent(SDL_KEYDOWN, SDLK_F4, KMOD_LSHIFT | KMOD_LALT), false},
        {"both Alt keys+F4", keyEvent(SDL_KEYDOWN, SDLK_F4, KMOD_LALT | KMOD_RALT), false},
        {"Alt+F4 with Num Lock", keyEvent(SDL_KEYDOWN, SDLK_F4, KMOD_LALT | KMOD_NUM), false},
        {"Alt+F4 with Caps Lock", keyEvent(SDL_KEYDOWN, SDLK_F4, KMOD_RALT | KMOD_CAPS), false},
        {"Alt+F4 with Meta", keyEvent(SDL_KEYDOWN, SDLK_F4, KMOD_LALT | KMOD_LMETA), false},
        {"Alt+F4 with Mode", keyEvent(SDL_KEYDOWN, SDLK_F4, KMOD_LALT | KMOD_MODE), false},
        {"Alt+F4 released", keyEvent(SDL_KEYUP, SDLK_F4, KMOD_LALT), false},
        {"Alt+F3", keyEvent(SDL_KEYDOWN, SDLK_F3, KMOD_LALT), false},
        {"Alt+Escape", keyEvent(SDL_KEYDOWN, SDLK_ESCAPE, KMOD_LALT), false},
        {"mouse button", eventOfType(SDL_MOUSEBUTTONDOWN), false},
        {"mouse motion", eventOfType(SDL_MOUSEMOTION), false},
        {"joystick button", eventOfType(SDL_JOYBUTTONDOWN), false},
        {"window exposed", eventOfType(SDL_VIDEOEXPOSE), false},
    };
    for (const QuitCase& c : cases) {
        EXPECT_EQ(isQuitRequest(c.event), c.quits) << c.what;
    }
}

class LoopTest : public ::testing::Test {
protected:
    LoopTest()
    {
        screen = SDL_SetVideoMode(320, 240, 0, SDL_SWSURFACE);
        SDL_initFramerate(&fps);
        SDL_setFramerate(&fps, 60);
        // Each task logs its name and the frame it was given, so the log shows both the order and
        // the frame number.
        tasks = {
            [this](std::int32_t frame) { log.push_back("clear " + std::to_string(frame)); },
            [this](std::int32_t frame) { log.push_back("backdrop " + std::to_string(frame)); },
            [this](std::int32_t frame) { log.push_back("enemy " + std::to_string(frame)); },
        };
    }

    DummySdl sdl;
    SDL_Surface* screen;
    FPSmanager fps;
    TaskList tasks;
    std::vector<std::string> log;
};

TEST_F(LoopTest, RunsTheTasksInListOrderWithTheSameFrame)
{
    EXPECT_EQ(runPass(screen, &fps, tasks, 7), PassEnd::Continue);
    EXPECT_EQ(log, (std::vector<std::string>{"clear 7", "backdrop 7", "enemy 7"}));
    // Called with an empty list only to show that it returns without effect.
    runTasks({}, 3); // an empty list does nothing
}

TEST_F(LoopTest, AQuitRequestEndsThePassBeforeAnyTaskRuns)
{
    for (SDL_Event quit : {eventOfType(SDL_QUIT), keyEvent(SDL_KEYDOWN, SDLK_F4, KMOD_RALT)}) {
        log.clear();
        SDL_PushEvent(&quit);
        EXPECT_EQ(runPass(screen, &fps, tasks, 0), PassEnd::Quit);
        // A pass that sees a quit ends before the tasks, so nothing is logged.
        EXPECT_TRUE(log.empty());
    }
}

TEST_F(LoopTest, TakesOneEventPerPassSoAQuitWaitsBehindOthers)
{
    SDL_Event motion = eventOfType(SDL_MOUSEMOTION);
    SDL_Event f4 = keyEvent(SDL_KEYDOWN, SDLK_F4, KMOD_LCTRL);
    SDL_Event quit = eventOfType(SDL_QUIT);
    SDL_PushEvent(&motion);
    SDL_PushEvent(&f4);
    SDL_PushEvent(&quit);
    EXPECT_EQ(runPass(screen, &fps, tasks, 0), PassEnd::Continue);
    EXPECT_EQ(runPass(screen, &fps, tasks, 1), PassEnd::Continue);
    // Each pass takes one queued event: the motion, then Ctrl+F4, and only the third pass reaches
    // the quit.
    EXPECT_EQ(runPass(screen, &fps, tasks, 2), PassEnd::Quit);
    // Two continuing passes with three tasks each make six entries; the quitting pass adds none.
    EXPECT_EQ(log.size(), 6u);
}

TEST_F(LoopTest, PassesOverEmptyEventRecordsToTheNextRealEvent)
{
    SDL_Event nothing = eventOfType(SDL_NOEVENT);
    SDL_Event quit = eventOfType(SDL_QUIT);
    SDL_PushEvent(&nothing);
    SDL_PushEvent(&nothing);
    SDL_PushEvent(&quit);
    // SDL_NOEVENT records are passed over within the same pass, so the quit behind them ends this
    // first pass.
    EXPECT_EQ(runPass(screen, &fps, tasks, 0), PassEnd::Quit);
    SDL_Event taken;
    // The queue is empty afterwards, and takeEvent reports that by returning false.
    EXPECT_FALSE(takeEvent(taken));
}

TEST_F(LoopTest, PacesPassesAtSixtyFramesPerSecond)
{
    // SDL_gfx counts the frames it has paced; a late pass resets the count.
    for (int frame = 0; frame < 5; ++frame) {
        runPass(screen, &fps, tasks, frame);
    }
    EXPECT_EQ(fps.rate, 60u);
    // The count restarts after a late pass, so only a lower bound of 1 holds.
    EXPECT_GE(fps.framecount, 1u);
}

// Prints each frame the loop runs, and asks to quit once the frame number has
// wrapped past the largest 32-bit value.
void wrapTestTask(std::int32_t frame)
{
    std::fprintf(stderr, "frame %d\n", static_cast<int>(frame));
    // INT_MIN is reached only by the counter wrapping, two frames after a start at INT_MAX - 1.
    if (frame == INT_MIN) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
}

TEST(MainLoop, CountsFramesUpThroughTheWrapAndExitsWithStatusZeroOnQuit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Starting at INT_MAX - 1, the loop prints three frames. The quit pushed during the third is
    // taken in the next pass, and the process exits with status 0.
    EXPECT_EXIT(
        {
            DummySdl sdl;
            SDL_Surface* screen = SDL_SetVideoMode(320, 240, 0, SDL_SWSURFACE);
            FPSmanager fps;
            SDL_initFramerate(&fps);
            SDL_setFramerate(&fps, 60);
            mainLoop(screen, &fps, {wrapTestTask}, INT_MAX - 1);
        },
        ::testing::ExitedWithCode(0), "^frame 2147483646\nframe 2147483647\nframe -2147483648\n$");
}

TEST(NextFrame, AddsOneAndWrapsAtTheThirtyTwoBitLimit)
{
    // nextFrame adds one and wraps from INT_MAX to INT_MIN instead of overflowing.
    EXPECT_EQ(nextFrame(0), 1);
    EXPECT_EQ(nextFrame(-1), 0);
    EXPECT_EQ(nextFrame(INT_MAX), INT_MIN);
    EXPECT_EQ(nextFrame(INT_MIN), INT_MIN + 1);
}

} // namespace
