// The image loader the Windows and web builds use in place of SDL_image: IMG_Load for PNG and BMP files.
//
// Debian's archive does not serve SDL_image 1.2's source, so the builds that
// compile their libraries from it (Windows, the web) cannot build the library
// Linux uses. The program loads only palette PNGs and a BMP, through IMG_Load,
// so this file does that one call on libpng and SDL's own BMP reader, and gives
// the surfaces SDL_image 1.2.12 gives: the file's own pixel format (8-bit
// palette images stay 8-bit, with the file's palette and its colour count), a
// colour key for a palette with one transparent entry, and SDL's "Couldn't
// open" error for a missing file. The Linux build keeps the real library, and
// the tests hold this one to it.
#pragma once

#include <SDL.h>

namespace standin {

// Loads a PNG or BMP file by its contents; null with SDL's error text set when
// the file is missing, unreadable or of another kind.
SDL_Surface* IMG_Load(const char* file);

} // namespace standin
