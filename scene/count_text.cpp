// The count text task.
#include "scene/count_text.h"

#include "app/fatal.h"

#include <cstdio>

CountText countText(std::int32_t frame)
{
    CountText text{};
    std::snprintf(text.data(), text.size(), "Count: %ld", static_cast<long>(frame));
    return text;
}

void drawCountText(SDL_Surface* screen, TTF_Font* font, std::int32_t frame)
{
    const SDL_Color white = {255, 255, 255, 0};
    const SDL_Color black = {0, 0, 0, 0};
    const CountText text = countText(frame);
    SDL_Surface* rendered = TTF_RenderUTF8_Shaded(font, text.data(), white, black);
    if (rendered == nullptr) {
        failWithError("TTF_RenderUTF8_Shaded");
    }
    SDL_UpperBlit(rendered, nullptr, screen, nullptr);
    SDL_FreeSurface(rendered);
}
