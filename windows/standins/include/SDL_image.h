// What the program includes for SDL_image in the Windows build: the stand-in loader under the library's names.
#pragma once

#include "windows/standins/image.h"

using standin::IMG_Load;
