// The hero layer: stands, walks, fights, takes four hits, falls; and the fade
// of the music when it falls.
#pragma once

#include "scene/actor.h"
#include "scene/timeline.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdint>

// The first frames of the four hits the hero takes, 20 frames into each
// EFIGHT2 period.
constexpr std::int32_t heroHitFrames[] = {1236, 1300, 1364, 1428};

// The music fades out as the hero falls.
constexpr std::int32_t musicFadeFrame = 1440;
constexpr int musicFadeMilliseconds = 2000;

// Where the hero's tile stands: the screen centre less (32, 48).
constexpr Point heroPlace = {128, 72};

// Starts the hit sound on the first frame of a hit and the music's fade at
// musicFadeFrame; returns the frame's recoil. A fade with no music playing ends
// the run with the "Mix_FadeOutMusic" report.
HitOffset heroHitStep(std::int32_t frame, Mix_Chunk* hitSound);

// The tile shown in a frame.
Pose heroPose(std::int32_t frame);

// The task: hit step, then tile, then flash. The recoil pushes the hero down
// and to the left, away from the enemy, so it is added.
void drawHeroLayer(SDL_Surface* screen, Mix_Chunk* hitSound, SDL_Surface* shadeSurface,
                   SDL_Surface* sheetB, std::int32_t frame);
