// Start-up: SDL, the window, the music, the resource set and the frame's tasks.
#pragma once

#include "app/main_loop.h"

#include <SDL.h>
#include <SDL_framerate.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>

constexpr int screenWidth = 320;
constexpr int screenHeight = 240;
constexpr Uint32 sdlSubsystems = SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK;
constexpr const char* windowCaption = "ヌバリン　ソモテカ";
constexpr const char* iconTitle = "";

constexpr int audioRate = 44100;
constexpr Uint16 audioFormat = AUDIO_S16SYS;
constexpr int audioChannels = 2;
constexpr int audioChunkSize = 4096;
constexpr Uint32 framesPerSecond = 60;
constexpr int fontPointSize = 16;

constexpr const char* iconPath = "data/images/icon.bmp";
constexpr const char* musicPath = "data/sounds/559.ogg";
constexpr const char* fontPath = "data/fonts/day_tt/DAYROM__.ttf";
constexpr const char* sheetAPath = "data/images/varnu/Varnu071009-1.png";
constexpr const char* sheetBPath = "data/images/varnu/Varnu071022-2.png";
constexpr const char* sheetCPath = "data/images/varnu/Varnu071027-6.png";
constexpr const char* hitSoundPath = "data/sounds/kin.wav";

// Raw pixel values keyed out of the icon and the sheets: palette indices.
constexpr Uint32 iconColourKey = 15;
constexpr Uint32 sheetColourKey = 255;

// The hit flash: a 24×24 translucent pink square.
struct Rgba {
    Uint8 r;
    Uint8 g;
    Uint8 b;
    Uint8 a;
};
constexpr int shadeSize = 24;
constexpr Rgba shadeColour = {255, 128, 128, 128};

// Everything the scene draws or plays with, made once and kept for the run.
struct Resources {
    SDL_Surface* screen;
    Mix_Music* music;
    Uint32 blackPixel;
    FPSmanager* fpsManager;
    TTF_Font* font;
    SDL_Surface* sheetA;
    SDL_Surface* sheetB;
    SDL_Surface* sheetC;
    Mix_Chunk* hitSound;
    SDL_Surface* shadeSurface;
};

// Sets the window icon; SDL takes a null mask as "use the colour key".
void setIcon(SDL_Surface* icon, Uint8* mask = nullptr);

// The flash surface for a screen `depth` bits deep, filled with shadeColour.
SDL_Surface* makeShadeSurface(int depth);

// Start-up's first steps: SDL, the window, its caption and icon. Any failure
// ends the run.
SDL_Surface* openWindow();

// Loads the music, its format checked first. Any failure ends the run.
Mix_Music* loadMusic();

// Opens the audio device and starts the music looping for ever. Any failure
// ends the run.
Mix_Music* startMusic();

// Loads the hit sound, its format checked first, converted to the open
// mixer's format. Any failure ends the run.
Mix_Chunk* loadHitSound();

// Loads what the tasks draw with, in start-up's order: the font, then sheets
// A, B and C. Start-up and the frame capture share it; any failure ends the run.
void loadDrawingMedia(Resources& r);

// Runs start-up up to the first frame: SDL, window, caption, icon, audio and
// music, then every resource in order. Any failure ends the run.
Resources startUp();

// The five drawing tasks in drawing order, bound to their resources.
TaskList buildFrameTasks(const Resources& resources);
