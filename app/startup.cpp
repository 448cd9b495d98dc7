// Start-up, in the order the run depends on.
#include "app/startup.h"

#include "app/fatal.h"
#include "app/keyed_image.h"
#include "app/ogg_vorbis_format.h"
#include "app/platform.h"
#include "app/wav_format.h"
#include "scene/backdrop.h"
#include "scene/count_text.h"
#include "scene/enemy.h"
#include "scene/hero.h"

#include <SDL_image.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

void setIcon(SDL_Surface* icon, Uint8* mask)
{
    SDL_WM_SetIcon(icon, mask);
}

SDL_Surface* makeShadeSurface(int depth)
{
    SDL_Surface* shade = SDL_CreateRGBSurface(SDL_SWSURFACE | SDL_SRCALPHA, shadeSize, shadeSize,
                                              depth, 0x000000FF, 0x0000FF00, 0x00FF0000,
                                              0xFF000000);
    if (shade == nullptr) {
        failWithError("SDL_CreateRGBSurface");
    }
    const Uint32 pixel =
        SDL_MapRGBA(shade->format, shadeColour.r, shadeColour.g, shadeColour.b, shadeColour.a);
    SDL_FillRect(shade, nullptr, pixel);
    return shade;
}

namespace {

void setCaption()
{
    SDL_WM_SetCaption(windowCaption, iconTitle);
    setWindowTitleAgain(windowCaption);
}

} // namespace

SDL_Surface* openWindow()
{
    if (SDL_Init(sdlSubsystems) == -1) {
        failBeforeInit("SDL_Init");
    }
    // The window shows with its caption from its first moment: set on the
    // window SDL already has, still hidden, where there is one.
    const bool captionFirst = captionBeforeVideoMode();
    if (captionFirst) {
        setCaption();
    }
    SDL_Surface* screen = SDL_SetVideoMode(screenWidth, screenHeight, 0, SDL_SWSURFACE);
    if (screen == nullptr) {
        failWithError("SDL_SetVideoMode");
    }
    // Otherwise the caption, and the icon everywhere, go to the window the
    // video mode has just opened.
    if (!captionFirst) {
        setCaption();
    }
    SDL_Surface* icon = loadKeyedImage(iconPath, iconColourKey);
    setIcon(icon);
    SDL_FreeSurface(icon);
    return screen;
}

namespace {

std::vector<unsigned char> readWhole(SDL_RWops* file)
{
    std::vector<unsigned char> bytes;
    unsigned char block[4096];
    int got = 0;
    while ((got = SDL_RWread(file, block, 1, sizeof block)) > 0) {
        bytes.insert(bytes.end(), block, block + got);
    }
    return bytes;
}

// SDL 1.2 crashes converting sound of some well-formed but absurd formats,
// so the mixer only gets a file whose format it can take. Ends the run with
// `call` and the problem, naming the file, when there is one.
void checkSoundFormat(const char* path, SDL_RWops* file,
                      std::optional<std::string> (*problemOf)(std::span<const unsigned char>),
                      const char* call)
{
    if (const auto problem = problemOf(readWhole(file))) {
        SDL_RWclose(file);
        SDL_SetError("%s: %s", path, problem->c_str());
        failWithError(call);
    }
    SDL_RWseek(file, 0, RW_SEEK_SET);
}

} // namespace

Mix_Music* loadMusic()
{
    // A missing file is left to the mixer, whose report names it.
    if (SDL_RWops* file = SDL_RWFromFile(musicPath, "rb")) {
        checkSoundFormat(musicPath, file, vorbisFormatProblem, "Mix_LoadMUS");
        SDL_RWclose(file);
    }
    Mix_Music* music = Mix_LoadMUS(musicPath);
    if (music == nullptr) {
        failWithError("Mix_LoadMUS");
    }
    return music;
}

Mix_Music* startMusic()
{
    if (Mix_OpenAudio(audioRate, audioFormat, audioChannels, audioChunkSize) != 0) {
        failWithError("Mix_OpenAudio");
    }
    Mix_Music* music = loadMusic();
    if (Mix_PlayMusic(music, -1) != 0) {
        failWithError("Mix_PlayMusic");
    }
    return music;
}

Mix_Chunk* loadHitSound()
{
    SDL_RWops* file = SDL_RWFromFile(hitSoundPath, "rb");
    if (file == nullptr) {
        // Handed no stream, the mixer would put its own words over SDL's,
        // which name the file.
        failWithError("Mix_LoadWAV");
    }
    checkSoundFormat(hitSoundPath, file, wavFormatProblem, "Mix_LoadWAV");
    // The loader closes the file stream itself, also when it fails.
    Mix_Chunk* chunk = Mix_LoadWAV_RW(file, 1);
    if (chunk == nullptr) {
        failWithError("Mix_LoadWAV");
    }
    return chunk;
}

namespace {

FPSmanager* startPacing()
{
    // Kept for the whole run, like every other resource.
    auto* manager = new FPSmanager;
    SDL_initFramerate(manager);
    SDL_setFramerate(manager, framesPerSecond);
    return manager;
}

TTF_Font* openFont()
{
    TTF_Font* font = TTF_OpenFont(fontPath, fontPointSize);
    if (font == nullptr) {
        failWithError("TTF_OpenFont");
    }
    return font;
}

} // namespace

void loadDrawingMedia(Resources& r)
{
    r.font = openFont();
    r.sheetA = loadKeyedImage(sheetAPath, sheetColourKey);
    r.sheetB = loadKeyedImage(sheetBPath, sheetColourKey);
    r.sheetC = loadKeyedImage(sheetCPath, sheetColourKey);
}

Resources startUp()
{
    Resources r{};
    r.screen = openWindow();
    SDL_EnableUNICODE(1);
    // A failure here shows up as the font failing to open.
    TTF_Init();
    r.music = startMusic();
    r.blackPixel = SDL_MapRGB(r.screen->format, 0, 0, 0);
    r.fpsManager = startPacing();
    loadDrawingMedia(r);
    r.hitSound = loadHitSound();
    r.shadeSurface = makeShadeSurface(r.screen->format->BitsPerPixel);
    return r;
}

TaskList buildFrameTasks(const Resources& r)
{
    // Each task holds only the resources it draws or plays with.
    return {
        [screen = r.screen, blackPixel = r.blackPixel](std::int32_t frame) {
            clearScreen(screen, blackPixel, frame);
        },
        [screen = r.screen, sheetA = r.sheetA](std::int32_t frame) {
            drawBackdrop(screen, sheetA, frame);
        },
        [screen = r.screen, hitSound = r.hitSound, sheetC = r.sheetC,
         shade = r.shadeSurface](std::int32_t frame) {
            drawEnemyLayer(screen, hitSound, sheetC, shade, frame);
        },
        [screen = r.screen, hitSound = r.hitSound, shade = r.shadeSurface,
         sheetB = r.sheetB](std::int32_t frame) {
            drawHeroLayer(screen, hitSound, shade, sheetB, frame);
        },
        [screen = r.screen, font = r.font](std::int32_t frame) {
            drawCountText(screen, font, frame);
        },
    };
}
