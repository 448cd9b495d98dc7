// Keyed image loading.
#include "app/keyed_image.h"

#include "app/fatal.h"

#include <SDL_image.h>

SDL_Surface* loadKeyedImage(const char* path, Uint32 key)
{
    SDL_Surface* surface = IMG_Load(path);
    if (surface == nullptr) {
        failWithError("IMG_Load");
    }
    // Without SDL_RLEACCEL: the sheets are cut into many small regions, and
    // the key must mean the same raw value whatever the surface's format.
    SDL_LockSurface(surface);
    SDL_SetColorKey(surface, SDL_SRCCOLORKEY, key);
    SDL_UnlockSurface(surface);
    return surface;
}
