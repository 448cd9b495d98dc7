// The real scene made ready for measuring: its media and tasks on an offscreen screen.
#pragma once

#include "app/startup.h"
#include "scene/count_text.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <vector>

// Runs the program's own start-up from `root`, the folder holding data/, on
// SDL's dummy video and audio drivers, then puts a 320×240 32-bit offscreen
// surface where the window was, in the pixel format a 24-bit X display gives
// the program, with the flash made for it. The music is playing.
Resources startOffscreen(const char* root);

// A frame of each kind the scene shows; none of them starts a sound or the
// fade, so that one can be drawn again and again.
struct FrameKind {
    const char* name;
    std::int32_t frame;
};

inline constexpr FrameKind frameKinds[] = {
    {"opening", 60},    // the hero stands on still ground
    {"walking", 500},   // the ground scrolled by 4
    {"approach", 1100}, // the enemy gliding in, the ground scrolled by 12
    {"flash", 1209},    // the enemy's recoil and flash, one frame after its hit sound
    {"dead", 2000},     // the fallen hero, a four-digit count
};

// One blit as a drawing task makes it; `whole` blits all of `source`.
struct BlitCall {
    SDL_Surface* source;
    SDL_Rect region;
    bool whole;
    SDL_Rect to;
};

// The SDL and SDL_ttf calls one frame makes, with the same arguments, and
// nothing else: a fill, the blits in order, then the count rendered, blitted
// and freed.
struct FrameCalls {
    SDL_Surface* screen;
    Uint32 clearPixel;
    std::vector<BlitCall> blits;
    TTF_Font* font;
    CountText text;
};

// Worked out once, from the scene's own functions, outside anything measured.
FrameCalls frameCalls(const Resources& resources, std::int32_t frame);

// Makes the calls, and only those.
void replayFrameCalls(const FrameCalls& calls);

// True when the tasks and the replayed calls leave the same picture on the
// screen for `frame`: the check that the replay stands for the frame.
bool replayDrawsTheFrame(const Resources& resources, const TaskList& tasks, std::int32_t frame);
