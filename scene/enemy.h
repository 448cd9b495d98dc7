// The enemy layer: absent at first, glides in, fights, takes four hits.
#pragma once

#include "scene/actor.h"
#include "scene/timeline.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdint>

// The first frames of the four hits the enemy takes, one in each EFIGHT1 period.
constexpr std::int32_t enemyHitFrames[] = {1208, 1272, 1336, 1400};

// Where the enemy stands from the first fight on.
constexpr Point enemyPlace = {160, 56};

// Starts the hit sound on the first frame of a hit; returns the frame's recoil.
HitOffset enemyHitStep(std::int32_t frame, Mix_Chunk* hitSound);

// The tile shown; row 0 (no tile) before the enemy comes into view.
Pose enemyPose(PhaseTime time);

// The tile's corner before recoil.
Point enemyPosition(PhaseTime time);

// The task: hit step, then tile, then flash. The recoil pushes the enemy up and
// to the right, away from the hero, so it is subtracted.
void drawEnemyLayer(SDL_Surface* screen, Mix_Chunk* hitSound, SDL_Surface* sheetC,
                    SDL_Surface* shadeSurface, std::int32_t frame);
