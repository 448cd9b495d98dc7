// The count text task.
#include "scene/count_text.h"

#include "app/fatal.h"

#include <algorithm>
#include <charconv>
#include <string_view>

CountText countText(std::int32_t frame)
{
    // to_chars writes the digits and sign that "%ld" would, without the C
    // library's format parsing, which was most of the program's own work in
    // a frame. The zeroed array keeps the terminator; 18 characters at most.
    constexpr std::string_view prefix = "Count: ";
    CountText text{};
    std::copy(prefix.begin(), prefix.end(), text.begin());
    std::to_chars(text.data() + prefix.size(), text.data() + text.size() - 1, frame);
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
