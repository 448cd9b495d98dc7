// The floor for the whole-process figures: starts as somoteka does, then only clears, paces and flips.
//
// The window, caption, icon, keyboard translation, font engine, mixer and
// looping music come from the program's own start-up steps, and the frames
// from its own loop; the font, sheets and drawing tasks do not, so what the
// program costs beyond this is its scene. Ends on the same quit requests,
// which is also how SIGTERM reaches it (SDL turns it into a quit).
#include "app/main_loop.h"
#include "app/startup.h"

#include <SDL.h>
#include <SDL_framerate.h>
#include <SDL_ttf.h>

int main()
{
    SDL_Surface* screen = openWindow();
    SDL_EnableUNICODE(1);
    TTF_Init();
    startMusic();
    FPSmanager pacing;
    SDL_initFramerate(&pacing);
    SDL_setFramerate(&pacing, framesPerSecond);
    const Uint32 black = SDL_MapRGB(screen->format, 0, 0, 0);
    const TaskList clearOnly = {
        [screen, black](std::int32_t) { SDL_FillRect(screen, nullptr, black); },
    };
    mainLoop(screen, &pacing, clearOnly, 0);
}
