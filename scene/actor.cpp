// Tiles, recoil, flash and hit sound of the actors.
#include "scene/actor.h"

#include "app/fatal.h"
#include "scene/timeline.h"

#include <algorithm>

namespace {

// The frames of one hit, from its first.
constexpr HitOffset recoilSteps[] = {{-2, 1}, {-4, 2}, {-2, 1}};
constexpr std::int32_t hitLength = 3;

} // namespace

SDL_Rect poseRegion(Pose pose)
{
    return makeRect(tileSize * pose.column, sheetRowY(pose.row), tileSize, tileSize);
}

HitOffset recoilAt(std::int32_t frame, std::span<const std::int32_t> hitStarts)
{
    for (const std::int32_t start : hitStarts) {
        // Compared this way round so that no frame number can overflow.
        if (frame >= start && frame < start + hitLength) {
            return recoilSteps[frame - start];
        }
    }
    return {0, 0};
}

bool hitStartsAt(std::int32_t frame, std::span<const std::int32_t> hitStarts)
{
    return std::find(hitStarts.begin(), hitStarts.end(), frame) != hitStarts.end();
}

void playHitSound(Mix_Chunk* hitSound)
{
    if (Mix_PlayChannelTimed(-1, hitSound, 0, -1) == -1) {
        failWithError("Mix_PlayChannelTimed");
    }
}

void drawPose(SDL_Surface* sheet, Pose pose, SDL_Surface* screen, Point corner)
{
    blitRegion(sheet, poseRegion(pose), screen, corner);
}

void drawFlash(SDL_Surface* shadeSurface, SDL_Surface* screen, Point corner)
{
    blitWhole(shadeSurface, screen, {corner.x + flashInset.x, corner.y + flashInset.y});
}
