// The floor for the whole-process figures: starts as somoteka does, then only clears, paces and flips.
//
// Window, caption, icon, keyboard translation, font engine, mixer and looping
// music are set up with the same calls and settings as the program's; the
// font, sheets and drawing tasks are not,
// so what the program costs beyond this is its scene. Ends on the same quit
// requests, which is also how SIGTERM reaches it (SDL turns it into a quit).
#include "app/fatal.h"
#include "app/keyed_image.h"
#include "app/main_loop.h"
#include "app/startup.h"

#include <SDL.h>
#include <SDL_framerate.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>

int main()
{
    if (SDL_Init(sdlSubsystems) == -1) {
        failBeforeInit("SDL_Init");
    }
    SDL_Surface* screen = SDL_SetVideoMode(screenWidth, screenHeight, 0, SDL_SWSURFACE);
    if (screen == nullptr) {
        failWithError("SDL_SetVideoMode");
    }
    SDL_WM_SetCaption(windowCaption, iconTitle);
    SDL_Surface* icon = loadKeyedImage(iconPath, iconColourKey);
    setIcon(icon);
    SDL_FreeSurface(icon);
    SDL_EnableUNICODE(1);
    TTF_Init();
    if (Mix_OpenAudio(audioRate, audioFormat, audioChannels, audioChunkSize) != 0) {
        failWithError("Mix_OpenAudio");
    }
    Mix_Music* music = Mix_LoadMUS(musicPath);
    if (music == nullptr) {
        failWithError("Mix_LoadMUS");
    }
    if (Mix_PlayMusic(music, -1) != 0) {
        failWithError("Mix_PlayMusic");
    }
    FPSmanager pacing;
    SDL_initFramerate(&pacing);
    SDL_setFramerate(&pacing, framesPerSecond);
    const Uint32 black = SDL_MapRGB(screen->format, 0, 0, 0);

    for (;;) {
        SDL_Event event;
        if (takeEvent(event) && isQuitRequest(event)) {
            quitRun();
        }
        SDL_FillRect(screen, nullptr, black);
        SDL_framerateDelay(&pacing);
        if (SDL_Flip(screen) == -1) {
            failWithError("SDL_Flip");
        }
    }
}
