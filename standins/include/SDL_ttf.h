// What the program includes for SDL_ttf in the Windows and web builds: the stand-in renderer under the library's names.
#pragma once

#include "standins/ttf.h"

using standin::TTF_CloseFont;
using standin::TTF_Font;
using standin::TTF_Init;
using standin::TTF_OpenFont;
using standin::TTF_Quit;
using standin::TTF_RenderUTF8_Shaded;
