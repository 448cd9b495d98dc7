// The enemy layer.
#include "scene/enemy.h"

namespace {

// Row 0 has no entry in the sheet's row table, so sheetRowY gives 0 for it and drawEnemyLayer
// skips the blit: the enemy is absent rather than drawn from the sheet's top edge.
constexpr Pose noTile = {0, 0};
constexpr Pose idleTile = {1, 1};
constexpr std::int32_t attackRow = 9;
constexpr std::int32_t attackFirstColumn = 4;
constexpr std::int32_t framesPerStep = 8;
// Four attack tiles of 8 frames each make one 32-frame cycle, using columns attackFirstColumn to
// attackFirstColumn + 3.
constexpr std::int32_t cycleLength = 32;

// The approach starts just past the right edge, the top 24 rows above the
// screen, and runs down the strip's slope to the fighting place.
constexpr Point approachStart = {320, -24};

} // namespace

// Called once per frame, so the sound starts only on the single frame hitStartsAt reports, while
// the recoil covers whatever frames recoilAt gives.
HitOffset enemyHitStep(std::int32_t frame, Mix_Chunk* hitSound)
{
    if (hitStartsAt(frame, enemyHitFrames)) {
        playHitSound(hitSound);
    }
    return recoilAt(frame, enemyHitFrames);
}

Pose enemyPose(PhaseTime time)
{
    switch (time.phase) {
    case EType::ESTOP:
    case EType::EMOVE:
        return noTile;
    case EType::EFIGHT2:
        // For example, phaseFrame 20 gives (20 % 32) / 8 = 2, so column 6.
        return {attackRow, attackFirstColumn + (time.phaseFrame % cycleLength) / framesPerStep};
    case EType::EMOVEWITHENEMY:
    case EType::EFIGHT1:
    case EType::EDEAD:
        break;
    }
    return idleTile;
}

Point enemyPosition(PhaseTime time)
{
    switch (time.phase) {
    case EType::ESTOP:
    case EType::EMOVE:
        return {0, 0};
    case EType::EMOVEWITHENEMY:
        // The enemy moves 1 pixel left per frame and 1 down every 2 frames, the strip's slope. The
        // glide lasts 1184 - 1024 = 160 frames, and phaseFrame 160 would give (320 - 160, -24 +
        // 80) = (160, 56), which is enemyPlace. The enemy therefore lands where EFIGHT1 places it
        // without a jump.
        return {approachStart.x - time.phaseFrame, approachStart.y + time.phaseFrame / 2};
    case EType::EFIGHT1:
    case EType::EFIGHT2:
    case EType::EDEAD:
        break;
    }
    return enemyPlace;
}

void drawEnemyLayer(SDL_Surface* screen, Mix_Chunk* hitSound, SDL_Surface* sheetC,
                    SDL_Surface* shadeSurface, std::int32_t frame)
{
    const PhaseTime time = phaseAt(frame);
    const HitOffset hit = enemyHitStep(frame, hitSound);
    const Pose pose = enemyPose(time);
    const Point at = enemyPosition(time);
    const Point corner = {at.x - hit.dx, at.y - hit.dy};
    if (sheetRowY(pose.row) != 0) {
        drawPose(sheetC, pose, screen, corner);
    }
    if (hit.dx != 0) {
        drawFlash(shadeSurface, screen, corner);
    }
}
