// Rectangles and blits.
#include "scene/blit.h"

SDL_Rect makeRect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
{
    // Conversions to narrower integer types are modular, which is the
    // low-16-bits rule; no value the scene makes needs it.
    SDL_Rect rect;
    rect.x = static_cast<Sint16>(x);
    rect.y = static_cast<Sint16>(y);
    rect.w = static_cast<Uint16>(w);
    rect.h = static_cast<Uint16>(h);
    return rect;
}

void blitRegion(SDL_Surface* source, const SDL_Rect& region, SDL_Surface* screen, Point at)
{
    SDL_Rect from = region;
    SDL_Rect to = makeRect(at.x, at.y, 0, 0);
    SDL_UpperBlit(source, &from, screen, &to);
}

void blitWhole(SDL_Surface* source, SDL_Surface* screen, Point at)
{
    SDL_Rect to = makeRect(at.x, at.y, 0, 0);
    SDL_UpperBlit(source, nullptr, screen, &to);
}
