// TTF_Init, TTF_OpenFont, TTF_SizeUTF8 and TTF_RenderUTF8_Shaded as SDL_ttf 2.0.11 does them: see ttf.h.
#include "standins/ttf.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace standin {

namespace {

// FreeType handle shared by every font. TTF_Init sets it and TTF_Quit clears it; TTF_OpenFont
// refuses to work while it is null.
FT_Library library = nullptr;

// FreeType's 26.6 fixed point, rounded to whole pixels the way SDL_ttf does.
int ceilPixels(FT_Pos value)
{
    // 26.6 values are 64ths of a pixel. For example, 100 rounds up to (163 & -64) / 64 = 2, and
    // floorPixels gives 1. The mask rounds toward minus infinity, so -100 floors to -2.
    return static_cast<int>(((value + 63) & -64) / 64);
}

int floorPixels(FT_Pos value)
{
    return static_cast<int>((value & -64) / 64);
}

} // namespace

// One rendered glyph: its box relative to the pen and the baseline, and its
// grey levels 0..255.
struct Glyph {
    // FreeType glyph index, kept for kerning. Index 0 means the font has no glyph for the
    // character.
    FT_UInt index = 0;
    int minX = 0;
    int maxX = 0;
    int minY = 0;
    int maxY = 0;
    // The number of rows from the text box's top edge down to the bitmap's top row: the font's
    // ascent less the glyph's top.
    int yOffset = 0;
    int advance = 0;
    int width = 0;
    int rows = 0;
    // Bytes per row of pixels after copyPixels, one byte per pixel; it can exceed width.
    int pitch = 0;
    std::vector<unsigned char> pixels;
};

struct TTF_Font {
    FT_Face face = nullptr;
    // FT_New_Memory_Face reads from this buffer for the face's whole life, so it must stay
    // unchanged until FT_Done_Face.
    std::vector<unsigned char> file;
    int ascent = 0;
    int descent = 0;
    int height = 0;
    // Cache of rendered glyphs keyed by UCS-2 character. Map nodes never move when new entries are
    // added, so pointers from findGlyph stay valid while the font lives.
    std::map<Uint16, Glyph> glyphs;
};

namespace {

// Rows of grey levels, one byte per pixel, whatever depth FreeType rendered in.
void copyPixels(const FT_Bitmap& source, Glyph& glyph)
{
    int pitch = source.pitch;
    switch (source.pixel_mode) {
    // Converts the source pitch from bytes to pixels. For example, a mono row of 2 bytes becomes
    // 16 one-byte pixels.
    case FT_PIXEL_MODE_MONO: pitch *= 8; break;
    case FT_PIXEL_MODE_GRAY2: pitch *= 4; break;
    case FT_PIXEL_MODE_GRAY4: pitch *= 2; break;
    default: break;
    }
    glyph.width = static_cast<int>(source.width);
    glyph.rows = static_cast<int>(source.rows);
    glyph.pitch = pitch;
    glyph.pixels.assign(static_cast<std::size_t>(pitch) * source.rows, 0);
    for (unsigned row = 0; row < source.rows; ++row) {
        const unsigned char* from = source.buffer + row * source.pitch;
        unsigned char* to = glyph.pixels.data() + row * pitch;
        if (source.pixel_mode == FT_PIXEL_MODE_GRAY) {
            std::memcpy(to, from, static_cast<std::size_t>(source.pitch));
            continue;
        }
        // For example, in GRAY2 (2 bits, levels 3, 4 pixels per byte), x = 5 reads from[1] with
        // shift 8 - 2 * 2 = 4. A level of 2 then becomes 2 * 255 / 3 = 170.
        const int bits = source.pixel_mode == FT_PIXEL_MODE_MONO ? 1
            : source.pixel_mode == FT_PIXEL_MODE_GRAY2           ? 2
                                                                 : 4;
        const int levels = (1 << bits) - 1;
        const int perByte = 8 / bits;
        for (int x = 0; x < pitch; ++x) {
            const int byte = from[x / perByte];
            const int shift = 8 - bits * (x % perByte + 1);
            const int level = (byte >> shift) & levels;
            to[x] = static_cast<unsigned char>(level * 255 / levels);
        }
    }
}

// Loads and renders `ch` once per font; null with the error set on failure.
const Glyph* findGlyph(TTF_Font* font, Uint16 ch)
{
    if (auto found = font->glyphs.find(ch); found != font->glyphs.end()) {
        return &found->second;
    }
    FT_Face face = font->face;
    Glyph glyph;
    glyph.index = FT_Get_Char_Index(face, ch);
    // The metrics are read after loading and before rendering.
    FT_Error error = FT_Load_Glyph(face, glyph.index, FT_LOAD_DEFAULT);
    if (error == 0) {
        const FT_Glyph_Metrics& metrics = face->glyph->metrics;
        glyph.minX = floorPixels(metrics.horiBearingX);
        glyph.maxX = glyph.minX + ceilPixels(metrics.width);
        glyph.maxY = floorPixels(metrics.horiBearingY);
        glyph.minY = glyph.maxY - ceilPixels(metrics.height);
        glyph.yOffset = font->ascent - glyph.maxY;
        glyph.advance = ceilPixels(metrics.horiAdvance);
        error = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
    }
    // Covers a failure of either the load or the render. Failed characters are not cached, so they
    // are retried on each use.
    if (error != 0) {
        SDL_SetError("Couldn't find glyph");
        return nullptr;
    }
    copyPixels(face->glyph->bitmap, glyph);
    return &font->glyphs.emplace(ch, std::move(glyph)).first->second;
}

// The next UCS-2 character of UTF-8 text; malformed bytes give U+FFFD.
Uint16 nextCharacter(const unsigned char*& text)
{
    // For example, bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9. A bad continuation byte, including
    // the terminator, is not consumed, so forEachGlyph sees it next as a lead byte or stops on it.
    const unsigned lead = *text++;
    int more = 0;
    Uint32 ch = lead;
    if (lead >= 0xF0) {
        ch = lead & 0x07;
        more = 3;
    } else if (lead >= 0xE0) {
        ch = lead & 0x0F;
        more = 2;
    } else if (lead >= 0xC0) {
        ch = lead & 0x1F;
        more = 1;
    } else if (lead >= 0x80) {
        return 0xFFFD;
    }
    for (; more > 0; --more) {
        if ((*text & 0xC0) != 0x80) {
            return 0xFFFD;
        }
        ch = (ch << 6) | (*text++ & 0x3F);
    }
    return static_cast<Uint16>(ch);
}

// Whole pixels between two glyphs, for fonts that carry kerning.
int kerning(TTF_Font* font, FT_UInt previous, FT_UInt next)
{
    // The first glyph has no previous index, so it gets no kerning.
    if (previous == 0 || next == 0 || !FT_HAS_KERNING(font->face)) {
        return 0;
    }
    FT_Vector delta{};
    FT_Get_Kerning(font->face, previous, next, FT_KERNING_DEFAULT, &delta);
    // The shift floors the 26.6 offset to whole pixels.
    return static_cast<int>(delta.x >> 6);
}

bool isByteOrderMark(Uint16 ch)
{
    return ch == 0xFEFF || ch == 0xFFFE;
}

// Calls visit(glyph, penX) for each glyph of the UTF-8 text in turn, penX the
// pen's place with kerning; false, having stopped, for a character the font
// cannot render.
template <typename Visit>
bool forEachGlyph(TTF_Font* font, const char* text, Visit visit)
{
    int x = 0;
    FT_UInt previous = 0;
    auto* cursor = reinterpret_cast<const unsigned char*>(text);
    while (*cursor != 0) {
        const Uint16 ch = nextCharacter(cursor);
        // Byte order marks are skipped without changing previous, so kerning still pairs the
        // glyphs on either side.
        if (isByteOrderMark(ch)) {
            continue;
        }
        const Glyph* glyph = findGlyph(font, ch);
        if (glyph == nullptr) {
            return false;
        }
        // Kerning moves the pen before the glyph is visited; the advance moves it after.
        x += kerning(font, previous, glyph->index);
        previous = glyph->index;
        visit(*glyph, x);
        x += glyph->advance;
    }
    return true;
}

} // namespace

int TTF_Init()
{
    // Calling TTF_Init again while the library is open does nothing and still reports success.
    if (library != nullptr) {
        return 0;
    }
    if (FT_Init_FreeType(&library) != 0) {
        SDL_SetError("Couldn't init FreeType engine");
        return -1;
    }
    return 0;
}

void TTF_Quit()
{
    if (library != nullptr) {
        FT_Done_FreeType(library);
        library = nullptr;
    }
}

TTF_Font* TTF_OpenFont(const char* file, int ptsize)
{
    if (library == nullptr) {
        SDL_SetError("Library not initialized");
        return nullptr;
    }
    SDL_RWops* source = SDL_RWFromFile(file, "rb");
    if (source == nullptr) {
        return nullptr;
    }
    // The font is created before the file is read, so every failure from here on must free it.
    auto* font = new TTF_Font;
    // FreeType reads the font while it lives: keep the whole file.
    char buffer[4096];
    int got = 0;
    while ((got = SDL_RWread(source, buffer, 1, sizeof buffer)) > 0) {
        font->file.insert(font->file.end(), buffer, buffer + got);
    }
    SDL_RWclose(source);
    if (FT_New_Memory_Face(library, font->file.data(), static_cast<FT_Long>(font->file.size()), 0,
                           &font->face)
        != 0) {
        SDL_SetError("Couldn't load font file");
        delete font;
        return nullptr;
    }
    FT_Face face = font->face;
    // With resolution 0 FreeType assumes 72 dpi, so ptsize points equal ptsize pixels. Bitmap-only
    // fonts are refused.
    if (!FT_IS_SCALABLE(face) || FT_Set_Char_Size(face, 0, ptsize * 64, 0, 0) != 0) {
        SDL_SetError("Couldn't set font size");
        // The face exists by now, so TTF_CloseFont releases both the face and the font.
        TTF_CloseFont(font);
        return nullptr;
    }
    const FT_Fixed scale = face->size->metrics.y_scale;
    font->ascent = ceilPixels(FT_MulFix(face->ascender, scale));
    // The descender is normally negative. For example, an ascent of 10 and a descent of -3 give a
    // height of 14.
    font->descent = ceilPixels(FT_MulFix(face->descender, scale));
    // The baseline row counts too.
    font->height = font->ascent - font->descent + 1;
    return font;
}

void TTF_CloseFont(TTF_Font* font)
{
    if (font != nullptr) {
        FT_Done_Face(font->face);
        delete font;
    }
}

int TTF_SizeUTF8(TTF_Font* font, const char* text, int* w, int* h)
{
    // The bounds start at 0, so the pen origin and the baseline are always inside the box.
    int minX = 0;
    int maxX = 0;
    int minY = 0;
    const bool rendered = forEachGlyph(font, text, [&](const Glyph& glyph, int x) {
        minX = std::min(minX, x + glyph.minX);
        // A glyph's right edge counts as the later of its advance and its ink, so trailing spaces
        // still widen the text.
        maxX = std::max(maxX, x + std::max(glyph.advance, glyph.maxX));
        minY = std::min(minY, glyph.minY);
    });
    if (!rendered) {
        return -1;
    }
    if (w != nullptr) {
        *w = maxX - minX;
    }
    if (h != nullptr) {
        // Glyphs reaching below the font's descent make the box taller.
        *h = std::max(font->ascent - minY, font->height);
    }
    return 0;
}

SDL_Surface* TTF_RenderUTF8_Shaded(TTF_Font* font, const char* text, SDL_Color fg, SDL_Color bg)
{
    int width = 0;
    int height = 0;
    // A glyph failure and empty text both return null with this message set.
    if (TTF_SizeUTF8(font, text, &width, &height) < 0 || width == 0) {
        SDL_SetError("Text has zero width");
        return nullptr;
    }
    // An 8-bit surface comes with a 256-entry palette, which is filled here as a ramp.
    SDL_Surface* box = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 8, 0, 0, 0, 0);
    if (box == nullptr) {
        return nullptr;
    }
    // Index 0 is the background, 255 the foreground, in truncated steps.
    SDL_Color* colours = box->format->palette->colors;
    for (int i = 0; i < 256; ++i) {
        // The integer division truncates. For example, black to white at i = 128 gives 128 * 255 /
        // 255 = 128 on each channel.
        colours[i].r = static_cast<Uint8>(bg.r + i * (fg.r - bg.r) / 255);
        colours[i].g = static_cast<Uint8>(bg.g + i * (fg.g - bg.g) / 255);
        colours[i].b = static_cast<Uint8>(bg.b + i * (fg.b - bg.b) / 255);
    }
    auto* pixels = static_cast<Uint8*>(box->pixels);
    // One past the last pixel of the box; the inner loop stops there.
    const Uint8* end = pixels + box->pitch * box->h;
    // A first glyph reaching left of the pen moves the whole line right.
    int shift = 0;
    bool first = true;
    const bool rendered = forEachGlyph(font, text, [&](const Glyph& glyph, int penX) {
        if (first && glyph.minX < 0) {
            // Only the first glyph is checked. For example, minX -2 moves every glyph 2 pixels
            // right.
            shift = -glyph.minX;
        }
        first = false;
        const int x = penX + shift;
        // FreeType's bitmap can be wider than the glyph's box.
        const int columns = std::min(glyph.width, glyph.maxX - glyph.minX);
        for (int row = 0; row < glyph.rows; ++row) {
            const int y = row + glyph.yOffset;
            // Bitmap rows above the box's top or below its bottom are dropped.
            if (y < 0 || y >= box->h) {
                continue;
            }
            Uint8* to = pixels + y * box->pitch + x + glyph.minX;
            const unsigned char* from = glyph.pixels.data() + row * glyph.pitch;
            for (int column = columns; column > 0 && to < end; --column) {
                *to++ |= *from++;
            }
        }
    });
    if (!rendered) {
        // A character the font cannot render discards the partly drawn box.
        SDL_FreeSurface(box);
        return nullptr;
    }
    return box;
}

} // namespace standin
