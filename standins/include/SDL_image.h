// What the program includes for SDL_image in the Windows and web builds: the stand-in loader under the library's names.
#pragma once

#include "standins/image.h"

using standin::IMG_Load;
