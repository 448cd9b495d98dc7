// What the two actors have in common: tiles, recoil on a hit, the flash and
// the hit sound.
#pragma once

#include "scene/blit.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdint>
#include <span>

// One 64×64 actor tile: column `column` of the sheet row `row`.
struct Pose {
    std::int32_t row;
    std::int32_t column;
};

inline bool operator==(const Pose& a, const Pose& b)
{
    return a.row == b.row && a.column == b.column;
}

// An actor's recoil in the current frame; (0, 0) when it is not being hit.
struct HitOffset {
    std::int32_t dx;
    std::int32_t dy;
};

inline bool operator==(const HitOffset& a, const HitOffset& b)
{
    return a.dx == b.dx && a.dy == b.dy;
}

constexpr std::int32_t tileSize = 64;

// The hit flash lands this far right of and below the tile's corner, over the
// middle of the actor's body.
constexpr Point flashInset = {20, 20};

// The tile's rectangle on its sheet.
SDL_Rect poseRegion(Pose pose);

// The recoil of a frame, for an actor hit on the frames in `hitStarts`: a hit
// lasts three frames, pushed 2, then 4, then 2 pixels across and half that down.
HitOffset recoilAt(std::int32_t frame, std::span<const std::int32_t> hitStarts);

// True on the first frame of a hit.
bool hitStartsAt(std::int32_t frame, std::span<const std::int32_t> hitStarts);

// Starts the hit sound on the first free channel, once, with no time limit.
// No free channel ends the run with the "Mix_PlayChannelTimed" report.
void playHitSound(Mix_Chunk* hitSound);

// Blits the actor's tile with its corner at `corner`.
void drawPose(SDL_Surface* sheet, Pose pose, SDL_Surface* screen, Point corner);

// Blits the translucent flash over the tile whose corner is at `corner`.
void drawFlash(SDL_Surface* shadeSurface, SDL_Surface* screen, Point corner);
