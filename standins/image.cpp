// IMG_Load for PNG and BMP files, as SDL_image 1.2.12 loads them: see image.h.
#include "standins/image.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace standin {

namespace {

// libpng calls this for every read. A short read goes through png_error, which does not return but
// jumps to the setjmp point in readPng.
void readFromStream(png_structp png, png_bytep data, png_size_t length)
{
    auto* source = static_cast<SDL_RWops*>(png_get_io_ptr(png));
    if (SDL_RWread(source, data, 1, static_cast<int>(length)) != static_cast<int>(length)) {
        png_error(png, "Read error");
    }
}

// libpng reports through longjmp; the surface is made before the rows are read,
// so it is freed here when reading fails halfway.
SDL_Surface* readPng(SDL_RWops* source)
{
    // With no error callbacks given, libpng's own handlers report errors by longjmp to png_jmpbuf.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        SDL_SetError("Couldn't allocate memory for PNG file or incompatible PNG dll");
        return nullptr;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        SDL_SetError("Couldn't create image information for PNG file");
        return nullptr;
    }
    // Volatile because the surface is assigned after setjmp and read after the jump back. A
    // non-volatile local changed there would have an indeterminate value.
    SDL_Surface* volatile surface = nullptr;
    std::vector<png_bytep> rows;
    // Returns nonzero only when libpng jumps back on an error. Everything allocated so far is
    // released here.
    if (setjmp(png_jmpbuf(png))) {
        SDL_SetError("Error reading the PNG file.");
        png_destroy_read_struct(&png, &info, nullptr);
        SDL_FreeSurface(surface);
        return nullptr;
    }
    png_set_read_fn(png, source, readFromStream);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);

    // 16-bit channels become 8 bits, and packing gives 1-, 2- and 4-bit pixels one byte each, so
    // every sample later fills a whole byte.
    png_set_strip_16(png);
    png_set_packing(png);
    if (colourType == PNG_COLOR_TYPE_GRAY) {
        png_set_expand(png);
    }
    // One fully transparent palette entry among opaque ones becomes the colour
    // key; any other transparency becomes an alpha channel.
    int key = -1;
    png_color_16p transparentColour = nullptr;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_bytep alphas = nullptr;
        int count = 0;
        png_get_tRNS(png, info, &alphas, &count, &transparentColour);
        if (colourType == PNG_COLOR_TYPE_PALETTE) {
            int transparent = -1;
            int i = 0;
            // For example, alphas {255, 0, 255} end the loop with i == count and transparent 1, so
            // index 1 becomes the key. {0, 0} or {255, 128} break early and expand to an alpha
            // channel. With count 0 the key stays -1.
            for (; i < count; ++i) {
                if (alphas[i] == 0) {
                    if (transparent >= 0) {
                        break;
                    }
                    transparent = i;
                } else if (alphas[i] != 255) {
                    break;
                }
            }
            if (i == count) {
                key = transparent;
            } else {
                png_set_expand(png);
            }
        } else {
            // A placeholder: for non-palette images the key is replaced below by the mapped tRNS
            // colour once the surface exists.
            key = 0;
        }
    }
    if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    // The transformations are only set up above; updating makes the second IHDR read report the
    // depth and colour type the rows will actually have.
    png_read_update_info(png, info);
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);

    const int channels = png_get_channels(png, info);
    Uint32 rMask = 0;
    Uint32 gMask = 0;
    Uint32 bMask = 0;
    Uint32 aMask = 0;
    if (colourType != PNG_COLOR_TYPE_PALETTE) {
        if (SDL_BYTEORDER == SDL_LIL_ENDIAN) {
            rMask = 0x000000FF;
            gMask = 0x0000FF00;
            bMask = 0x00FF0000;
            aMask = channels == 4 ? 0xFF000000 : 0;
        } else {
            // On big-endian systems, a 3-channel image shifts by 8, giving masks 0xFF0000, 0xFF00
            // and 0xFF and an alpha mask of 0. With 4 channels the masks are RGBA from the top
            // byte down.
            const int shift = channels == 4 ? 0 : 8;
            rMask = 0xFF000000 >> shift;
            gMask = 0x00FF0000 >> shift;
            bMask = 0x0000FF00 >> shift;
            aMask = 0x000000FF >> shift;
        }
    }
    // The depth is bits per sample times channels: 8 for a palette image, 24 for RGB, 32 for RGBA.
    surface = SDL_CreateRGBSurface(SDL_SWSURFACE, static_cast<int>(width), static_cast<int>(height),
                                   bitDepth * channels, rMask, gMask, bMask, aMask);
    if (surface == nullptr) {
        png_destroy_read_struct(&png, &info, nullptr);
        SDL_SetError("Out of memory");
        return nullptr;
    }
    if (key != -1) {
        if (colourType != PNG_COLOR_TYPE_PALETTE) {
            // The tRNS colour only becomes a pixel value once the surface's format exists to map
            // it.
            key = static_cast<int>(SDL_MapRGB(surface->format, static_cast<Uint8>(transparentColour->red),
                                              static_cast<Uint8>(transparentColour->green),
                                              static_cast<Uint8>(transparentColour->blue)));
        }
        SDL_SetColorKey(surface, SDL_SRCCOLORKEY, static_cast<Uint32>(key));
    }
    rows.resize(height);
    for (png_uint_32 row = 0; row < height; ++row) {
        // Each row pointer uses the surface's pitch, which can exceed width times bytes per pixel,
        // so libpng decodes straight into the surface's pixels.
        rows[row] = static_cast<png_bytep>(surface->pixels) + row * surface->pitch;
    }
    png_read_image(png, rows.data());

    // The palette keeps the file's colour count, not the surface's 256.
    if (SDL_Palette* palette = surface->format->palette) {
        if (colourType == PNG_COLOR_TYPE_GRAY) {
            // Grey images get a 256-step grey ramp, with index i meaning grey level i.
            palette->ncolors = 256;
            for (int i = 0; i < 256; ++i) {
                palette->colors[i] = SDL_Color{static_cast<Uint8>(i), static_cast<Uint8>(i),
                                               static_cast<Uint8>(i), 0};
            }
        } else {
            png_colorp colours = nullptr;
            int count = 0;
            if (png_get_PLTE(png, info, &colours, &count) != 0 && count > 0) {
                palette->ncolors = count;
                for (int i = 0; i < count; ++i) {
                    palette->colors[i].r = colours[i].red;
                    palette->colors[i].g = colours[i].green;
                    palette->colors[i].b = colours[i].blue;
                }
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return surface;
}

// Reads at most 8 bytes into head, so length must not exceed 8. Seeking back to the start position
// leaves the stream where the loaders expect to begin.
bool startsWith(SDL_RWops* source, const char* magic, int length)
{
    const int start = SDL_RWtell(source);
    char head[8] = {};
    const bool same = SDL_RWread(source, head, 1, length) == length
        && std::memcmp(head, magic, static_cast<std::size_t>(length)) == 0;
    SDL_RWseek(source, start, RW_SEEK_SET);
    return same;
}

} // namespace

SDL_Surface* IMG_Load(const char* file)
{
    // SDL sets the "Couldn't open" error itself.
    SDL_RWops* source = SDL_RWFromFile(file, "rb");
    if (source == nullptr) {
        return nullptr;
    }
    SDL_Surface* surface = nullptr;
    if (startsWith(source, "BM", 2)) {
        // A freesrc argument of 0 leaves the stream open; it is closed exactly once below,
        // whichever branch ran.
        surface = SDL_LoadBMP_RW(source, 0);
    } else if (startsWith(source, "\x89PNG", 4)) {
        surface = readPng(source);
    } else {
        SDL_SetError("Unsupported image format");
    }
    SDL_RWclose(source);
    return surface;
}

} // namespace standin
