// Loading an image with a colour key given as a raw pixel value.
#pragma once

#include <SDL.h>

// Loads the image at `path` in its own pixel format (not converted to the
// display's) and keys out every pixel whose raw value is `key`: for a palette
// image that is a palette index. A file that will not load ends the run with
// the "IMG_Load" report, so the result is never null.
SDL_Surface* loadKeyedImage(const char* path, Uint32 key);
