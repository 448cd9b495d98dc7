// Rectangles and blits onto the screen, the way every drawing task makes them.
#pragma once

#include <SDL.h>

#include <cstdint>

struct Point {
    std::int32_t x;
    std::int32_t y;
};

inline bool operator==(const Point& a, const Point& b)
{
    return a.x == b.x && a.y == b.y;
}

// An SDL rectangle from 32-bit values: each field takes their low 16 bits.
SDL_Rect makeRect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);

// Copies `region` of `source` with its top-left corner at `at` on `screen`;
// the result and what SDL writes back into the rectangle are of no use here.
void blitRegion(SDL_Surface* source, const SDL_Rect& region, SDL_Surface* screen, Point at);

// The same for the whole of `source`.
void blitWhole(SDL_Surface* source, SDL_Surface* screen, Point at);
