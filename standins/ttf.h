// The text renderer the Windows and web builds use in place of SDL_ttf: the few calls the program and its capture tool make.
//
// Debian's archive does not serve SDL_ttf 2.0's source, so the builds that
// compile their libraries from it (Windows, the web) cannot build the library
// Linux uses. The program opens one TrueType font and renders one line with
// TTF_RenderUTF8_Shaded each frame; this file does those calls on FreeType and
// gives the surfaces SDL_ttf 2.0.11 gives: an 8-bit surface as wide as the
// glyph advances and overhangs reach and as high as the font (ascent - descent
// + 1), a palette of 256 shades from the background (index 0) to the
// foreground, and FreeType's anti-aliased glyphs with its default hinting OR-ed
// in at the glyph's place. The Linux build keeps the real library, and the
// tests hold this one to it.
#pragma once

#include <SDL.h>

namespace standin {

struct TTF_Font;

// FreeType's library handle, shared by every font; 0 on success, -1 on failure.
int TTF_Init();
void TTF_Quit();

// Opens a scalable font at `ptsize` points (72 dpi, so points are pixels).
// Null with the error text set when the file is missing or not a font.
TTF_Font* TTF_OpenFont(const char* file, int ptsize);
void TTF_CloseFont(TTF_Font* font);

// The size of the box TTF_RenderUTF8_Shaded would make for `text`.
int TTF_SizeUTF8(TTF_Font* font, const char* text, int* w, int* h);

// `text` on a box of `bg`, in shades from `bg` to `fg`. Null with the error
// text set when the text has no width or a glyph will not load.
SDL_Surface* TTF_RenderUTF8_Shaded(TTF_Font* font, const char* text, SDL_Color fg, SDL_Color bg);

} // namespace standin
