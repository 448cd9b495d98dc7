// The hero layer.
#include "scene/hero.h"

#include "app/fatal.h"

namespace {

// Walk and fight cycles use columns 0 to 3 of their row; the standing and dead poses are fixed
// tiles.
constexpr Pose standingTile = {1, 2};
constexpr Pose deadTile = {8, 0};
constexpr std::int32_t walkRow = 3;
constexpr std::int32_t fightRow = 5;
constexpr std::int32_t framesPerStep = 8;
constexpr std::int32_t cycleLength = 32;

// Each column is held 8 frames over a 32-frame cycle. For example, phaseFrame 45 gives 13 / 8 =
// column 1.
Pose cycleTile(std::int32_t row, std::int32_t phaseFrame)
{
    return {row, (phaseFrame % cycleLength) / framesPerStep};
}

} // namespace

HitOffset heroHitStep(std::int32_t frame, Mix_Chunk* hitSound)
{
    if (hitStartsAt(frame, heroHitFrames)) {
        playHitSound(hitSound);
    }
    // The frame test comes first, so the fade is requested only on frame 1440, the first EDEAD
    // frame. Mix_FadeOutMusic returns 1 when a fade starts.
    if (frame == musicFadeFrame && Mix_FadeOutMusic(musicFadeMilliseconds) != 1) {
        failWithError("Mix_FadeOutMusic");
    }
    return recoilAt(frame, heroHitFrames);
}

Pose heroPose(std::int32_t frame)
{
    const PhaseTime time = phaseAt(frame);
    switch (time.phase) {
    case EType::ESTOP:
    case EType::EFIGHT2:
        break;
    case EType::EMOVE:
    case EType::EMOVEWITHENEMY:
        return cycleTile(walkRow, time.phaseFrame);
    case EType::EFIGHT1:
        return cycleTile(fightRow, time.phaseFrame);
    case EType::EDEAD:
        return deadTile;
    }
    // Reached only by ESTOP and EFIGHT2, so the hero stands still while the enemy attacks.
    return standingTile;
}

void drawHeroLayer(SDL_Surface* screen, Mix_Chunk* hitSound, SDL_Surface* shadeSurface,
                   SDL_Surface* sheetB, std::int32_t frame)
{
    const HitOffset hit = heroHitStep(frame, hitSound);
    const Point corner = {heroPlace.x + hit.dx, heroPlace.y + hit.dy};
    // Unlike the enemy, the hero is drawn in every frame.
    drawPose(sheetB, heroPose(frame), screen, corner);
    if (hit.dx != 0) {
        drawFlash(shadeSurface, screen, corner);
    }
}
