// The per-frame loop.
#include "app/main_loop.h"

#include "app/fatal.h"

bool keyQuitRequest(const SDL_Event& event)
{
    if (event.type != SDL_KEYDOWN || event.key.keysym.sym != SDLK_F4) {
        return false;
    }
    // Bits outside the mask are dropped first, and the result must equal one Alt bit alone, so
    // both Alt keys together, or Alt with Num Lock on, do not count.
    const unsigned modifiers = event.key.keysym.mod & quitModifierMask;
    return modifiers == KMOD_LALT || modifiers == KMOD_RALT;
}

bool isQuitRequest(const SDL_Event& event)
{
    return event.type == SDL_QUIT || keyQuitRequest(event);
}

bool takeEvent(SDL_Event& event)
{
    while (SDL_PollEvent(&event) != 0) {
        if (event.type != SDL_NOEVENT) {
            return true;
        }
    }
    return false;
}

void runTasks(const TaskList& tasks, std::int32_t frame)
{
    for (const Task& task : tasks) {
        task(frame);
    }
}

PassEnd runPass(SDL_Surface* screen, FPSmanager* fpsManager, const TaskList& tasks,
                std::int32_t frame)
{
    SDL_Event event;
    // Only one event is taken per pass, and one that is not a quit request is discarded, so a quit
    // request further back in the queue waits for later passes.
    if (takeEvent(event) && isQuitRequest(event)) {
        return PassEnd::Quit;
    }
    runTasks(tasks, frame);
    // Waiting before the flip shows each picture at the end of its time slot.
    SDL_framerateDelay(fpsManager);
    if (SDL_Flip(screen) == -1) {
        failWithError("SDL_Flip");
    }
    return PassEnd::Continue;
}

// For example, 2147483647 becomes 2147483648u, which converts back to -2147483648.
std::int32_t nextFrame(std::int32_t frame)
{
    // Unsigned arithmetic wraps by definition; the conversion back is modular.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(frame) + 1u);
}

void mainLoop(SDL_Surface* screen, FPSmanager* fpsManager, const TaskList& tasks,
              std::int32_t frame)
{
    for (;;) {
        // quitRun ends the process, so a pass that ends in Quit never reaches nextFrame.
        if (runPass(screen, fpsManager, tasks, frame) == PassEnd::Quit) {
            quitRun();
        }
        frame = nextFrame(frame);
    }
}
