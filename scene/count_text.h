// The frame count in the top-left corner, over everything else.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <array>
#include <cstdint>

// Room for "Count: -2147483648" and its terminator.
using CountText = std::array<char, 24>;

// "Count: " and the frame number in decimal, with a minus sign when negative.
CountText countText(std::int32_t frame);

// Renders the count white on an opaque black box, blits it at (0, 0) and frees
// it. A failed render ends the run with the "TTF_RenderUTF8_Shaded" report.
void drawCountText(SDL_Surface* screen, TTF_Font* font, std::int32_t frame);
