// The first two drawing tasks: clearing the screen and the scrolling ground strip.
#pragma once

#include "scene/blit.h"
#include "scene/timeline.h"

#include <SDL.h>

#include <cstdint>

// The ground tile on the backdrop sheet: a 32×16 isometric diamond.
constexpr SDL_Rect backdropTile = {32, 0, 32, 16};

// Fills the whole screen with `blackPixel`, whatever the frame.
void clearScreen(SDL_Surface* screen, Uint32 blackPixel, std::int32_t frame);

// How far, 0 to 15, the strip has scrolled: it moves only while the hero walks.
std::int32_t scrollOffset(PhaseTime time);

// Where the tile `along` the strip and `across` it lands, scrolled by `scroll`.
Point backdropTilePosition(std::int32_t along, std::int32_t across, std::int32_t scroll);

// Draws the strip: 3 tiles across by 24 along, 72 blits, back row first.
void drawBackdrop(SDL_Surface* screen, SDL_Surface* sheetA, std::int32_t frame);
