// The clear and backdrop tasks.
#include "scene/backdrop.h"

namespace {

// The tile at along = across = 0 is centred on the 320×240 screen when still.
constexpr Point stripOrigin = {160 - 16, 120 - 8};
constexpr std::int32_t scrollPeriod = 16;

} // namespace

void clearScreen(SDL_Surface* screen, Uint32 blackPixel, std::int32_t /*frame*/)
{
    SDL_FillRect(screen, nullptr, blackPixel);
}

std::int32_t scrollOffset(PhaseTime time)
{
    if (time.phase == EType::EMOVE || time.phase == EType::EMOVEWITHENEMY) {
        return time.phaseFrame % scrollPeriod; // phaseFrame is never negative here
    }
    return 0;
}

Point backdropTilePosition(std::int32_t along, std::int32_t across, std::int32_t scroll)
{
    // One step along moves a tile by (-16, +8), one step across by (+16, +8);
    // scrolling slides the strip down its own slope, 2 pixels across per 1 down.
    return {stripOrigin.x - 16 * (along - across) - scroll,
            stripOrigin.y + 8 * (along + across) + scroll / 2};
}

void drawBackdrop(SDL_Surface* screen, SDL_Surface* sheetA, std::int32_t frame)
{
    const std::int32_t scroll = scrollOffset(phaseAt(frame));
    for (std::int32_t across = -1; across <= 1; ++across) {
        for (std::int32_t along = -12; along <= 11; ++along) {
            blitRegion(sheetA, backdropTile, screen, backdropTilePosition(along, across, scroll));
        }
    }
}
