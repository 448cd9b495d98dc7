// The real scene on an offscreen screen, and the library calls of one frame.
#include "bench/bench_scene.h"

#include "scene/backdrop.h"
#include "scene/enemy.h"
#include "scene/hero.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// A 24-bit X display gives SDL a 32-bit screen laid out as 0x00RRGGBB.
constexpr Uint32 screenRedMask = 0x00FF0000;
constexpr Uint32 screenGreenMask = 0x0000FF00;
constexpr Uint32 screenBlueMask = 0x000000FF;

// Not black, so that a replay that leaves a pixel undrawn shows up.
constexpr Uint32 checkBackground = 0x00123456;

// Reports the failing call with SDL's error text and ends the process with status 1.
[[noreturn]] void stop(const char* what)
{
    std::fprintf(stderr, "%s: %s\n", what, SDL_GetError());
    std::exit(1);
}

// Width and height stay 0 because SDL_UpperBlit reads only the position of the destination
// rectangle.
SDL_Rect placedAt(Point at)
{
    return makeRect(at.x, at.y, 0, 0);
}

// Appends at most two blits: the pose from `sheet` when `drawn`, then all of `shade` at the corner
// moved by `flashInset` whenever the hit's dx is non-zero.
void addActor(FrameCalls& calls, SDL_Surface* sheet, Pose pose, bool drawn, HitOffset hit,
              Point corner, SDL_Surface* shade)
{
    if (drawn) {
        calls.blits.push_back({sheet, poseRegion(pose), false, placedAt(corner)});
    }
    if (hit.dx != 0) {
        const Point flash = {corner.x + flashInset.x, corner.y + flashInset.y};
        calls.blits.push_back({shade, {}, true, placedAt(flash)});
    }
}

} // namespace

Resources startOffscreen(const char* root)
{
    // The dummy drivers are set before startUp, so it opens no real window or sound device.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (chdir(root) != 0) {
        std::perror(root);
        std::exit(1);
    }
    Resources r = startUp();
    r.screen = SDL_CreateRGBSurface(SDL_SWSURFACE, screenWidth, screenHeight, 32, screenRedMask,
                                    screenGreenMask, screenBlueMask, 0);
    if (r.screen == nullptr) {
        stop("SDL_CreateRGBSurface");
    }
    // The clear colour is mapped in this surface's format, the one the frame is drawn into.
    r.blackPixel = SDL_MapRGB(r.screen->format, 0, 0, 0);
    // The flash made by startUp is freed and made again at 32 bits, to match the offscreen
    // surface.
    SDL_FreeSurface(r.shadeSurface);
    r.shadeSurface = makeShadeSurface(32);
    return r;
}

FrameCalls frameCalls(const Resources& r, std::int32_t frame)
{
    FrameCalls calls{r.screen, r.blackPixel, {}, r.font, countText(frame)};
    const PhaseTime time = phaseAt(frame);

    const std::int32_t scroll = scrollOffset(time);
    // Three rows of 24 tiles make 72 backdrop blits. They come first, so the actors are drawn over
    // them.
    for (std::int32_t across = -1; across <= 1; ++across) {
        for (std::int32_t along = -12; along <= 11; ++along) {
            calls.blits.push_back({r.sheetA, backdropTile, false,
                                   placedAt(backdropTilePosition(along, across, scroll))});
        }
    }

    const HitOffset enemyHit = recoilAt(frame, enemyHitFrames);
    const Pose enemy = enemyPose(time);
    const Point enemyAt = enemyPosition(time);
    // The enemy's pose is blitted only when its row's y on the sheet is not 0. The enemy moves
    // against its hit offset, while the hero moves with it.
    addActor(calls, r.sheetC, enemy, sheetRowY(enemy.row) != 0, enemyHit,
             {enemyAt.x - enemyHit.dx, enemyAt.y - enemyHit.dy}, r.shadeSurface);

    const HitOffset heroHit = recoilAt(frame, heroHitFrames);
    addActor(calls, r.sheetB, heroPose(frame), true, heroHit,
             {heroPlace.x + heroHit.dx, heroPlace.y + heroHit.dy}, r.shadeSurface);
    return calls;
}

void replayFrameCalls(const FrameCalls& calls)
{
    SDL_FillRect(calls.screen, nullptr, calls.clearPixel);
    for (const BlitCall& blit : calls.blits) {
        // SDL writes the clipped rectangles back, so each call gets fresh copies.
        SDL_Rect region = blit.region;
        SDL_Rect to = blit.to;
        // A whole blit passes no source rectangle, which SDL takes as all of the source.
        SDL_UpperBlit(blit.source, blit.whole ? nullptr : &region, calls.screen, &to);
    }
    const SDL_Color white = {255, 255, 255, 0};
    const SDL_Color black = {0, 0, 0, 0};
    // Rendered on each replay as in a real frame: white text on a black box, blitted at the
    // top-left corner, then freed.
    SDL_Surface* rendered = TTF_RenderUTF8_Shaded(calls.font, calls.text.data(), white, black);
    if (rendered == nullptr) {
        stop("TTF_RenderUTF8_Shaded");
    }
    SDL_UpperBlit(rendered, nullptr, calls.screen, nullptr);
    SDL_FreeSurface(rendered);
}

bool replayDrawsTheFrame(const Resources& r, const TaskList& tasks, std::int32_t frame)
{
    SDL_Surface* screen = r.screen;
    // pitch × h covers every row with its padding, so the comparison takes in the whole buffer.
    const auto bytes = static_cast<std::size_t>(screen->pitch) * static_cast<std::size_t>(screen->h);
    SDL_FillRect(screen, nullptr, checkBackground);
    // Both drawings start from the same background, so any pixel drawn by one and not the other
    // makes the two copies differ.
    runTasks(tasks, frame);
    std::vector<Uint8> drawn(static_cast<const Uint8*>(screen->pixels),
                             static_cast<const Uint8*>(screen->pixels) + bytes);
    SDL_FillRect(screen, nullptr, checkBackground);
    replayFrameCalls(frameCalls(r, frame));
    return std::memcmp(drawn.data(), screen->pixels, bytes) == 0;
}
