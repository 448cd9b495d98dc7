// What each drawing task paints on an offscreen 32-bit screen, frame by frame,
// with fixture sheets whose tiles are told apart by colour.
#include "app/startup.h"
#include "scene/backdrop.h"
#include "scene/enemy.h"
#include "scene/hero.h"
#include "test/support.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <utility>

namespace {

constexpr Rgb grey = {90, 90, 90};
constexpr Rgb black = {0, 0, 0};

class LayerTest : public ::testing::Test {
protected:
    LayerTest() : sdl(true)
    {
        screen = makeScreen();
        sheet = makeFixtureSheet(512, 660);
        shade = makeFixtureShade();
        hitSound = makeSilentChunk();
        // Grey is the background for every check, so countPixelsNot(screen, grey) counts exactly
        // what a layer painted.
        fillScreen(screen, grey);
    }
    ~LayerTest() override
    {
        // Every channel (-1) is halted first, so the chunk is not still playing when it is freed.
        Mix_HaltChannel(-1);
        Mix_FreeChunk(hitSound);
        SDL_FreeSurface(shade);
        SDL_FreeSurface(sheet);
        SDL_FreeSurface(screen);
    }

    DummySdl sdl;
    SDL_Surface* screen;
    SDL_Surface* sheet;
    SDL_Surface* shade;
    Mix_Chunk* hitSound;
};

// One expected frame: the frame number, the sheet tile by row and column, the tile's top-left
// corner on screen, and the flash square's top-left corner, if any.
struct ActorFrame {
    std::int32_t frame;
    Pose pose;
    Point corner;
    std::optional<Point> flash;
};

// Checks that exactly the 64×64 tile of `pose` lies at `corner` over a grey
// screen (its keyed centre pixel left grey), with the flash blended over it
// at `flash` when given and nowhere when not.
void expectActor(SDL_Surface* screen, const ActorFrame& c)
{
    SCOPED_TRACE(::testing::Message() << "frame " << c.frame);
    const Rgb tile = fixturePaletteColour(tileIndex(c.pose.row, c.pose.column));
    const auto shown = [&](int dx, int dy) { return pixelAt(screen, c.corner.x + dx, c.corner.y + dy); };
    EXPECT_EQ(shown(0, 0), tile);
    EXPECT_EQ(shown(63, 63), tile);
    EXPECT_EQ(shown(63, 0), tile);
    EXPECT_EQ(shown(-1, 0), grey);
    EXPECT_EQ(shown(64, 63), grey);
    EXPECT_EQ(shown(0, 64), grey);
    if (c.flash) {
        // The flash corner relative to the tile. For corner {162, 55} and flash {182, 75} this is
        // {20, 20}, so the blended square spans 20..43 and covers the tile's centre.
        const Point f = {c.flash->x - c.corner.x, c.flash->y - c.corner.y};
        EXPECT_TRUE(nearlyEqual(shown(f.x, f.y), flashOver(tile))) << shown(f.x, f.y);
        EXPECT_TRUE(nearlyEqual(shown(f.x + 23, f.y + 23), flashOver(tile)));
        EXPECT_EQ(shown(f.x - 1, f.y), tile);
        EXPECT_EQ(shown(f.x + 24, f.y + 23), tile);
        // With a flash, the keyed centre pixel (32, 32) shows the flash over grey rather than grey
        // itself.
        EXPECT_TRUE(nearlyEqual(shown(32, 32), flashOver(grey)));
        // The flash paints the keyed centre too, so the count is the full 64×64, and nothing lies
        // outside the tile.
        EXPECT_EQ(countPixelsNot(screen, grey), 64 * 64);
    } else {
        EXPECT_EQ(shown(20, 20), tile);
        EXPECT_EQ(shown(32, 32), grey); // the colour key
        // Without a flash, the keyed centre is the only pixel inside the tile left grey, hence one
        // less than 64×64.
        EXPECT_EQ(countPixelsNot(screen, grey), 64 * 64 - 1);
    }
}

TEST_F(LayerTest, EnemyDrawsNothingBeforeItComesIntoView)
{
    // Frames up to 1024, and negative ones, leave the screen untouched; 1025 is the first frame
    // that draws the enemy.
    for (const std::int32_t frame : {0, 127, 128, 700, 1023, 1024, -1}) {
        drawEnemyLayer(screen, hitSound, sheet, shade, frame);
        EXPECT_EQ(countPixelsNot(screen, grey), 0) << "frame " << frame;
    }
}

TEST_F(LayerTest, EnemyShowsOneColumnOfItsTileAsItEntersTheScreen)
{
    // At frame 1025 only screen column 319 is covered, in rows 0..39, which is 40 pixels. This
    // fits a corner at y = -24, one frame before 1026's {318, -23}.
    drawEnemyLayer(screen, hitSound, sheet, shade, 1025);
    const Rgb tile = fixturePaletteColour(tileIndex(1, 1));
    EXPECT_EQ(pixelAt(screen, 319, 0), tile);
    EXPECT_EQ(pixelAt(screen, 319, 39), tile);
    EXPECT_EQ(pixelAt(screen, 319, 40), grey);
    EXPECT_EQ(countPixelsNot(screen, grey), 40);
}

TEST_F(LayerTest, EnemyTilesPositionsAndFlashes)
{
    // The corner moves left one pixel each frame while entering: 1026 → x 318, 1183 → x 161, then
    // 1184 → x 160. Flashes come with a two-pixel recoil (1208..1210 and 1273..1402), and poses
    // (9, 4..7) change every 8 frames from 1216.
    const ActorFrame cases[] = {
        {1026, {1, 1}, {318, -23}, {}},  // checked through its visible part below
        {1183, {1, 1}, {161, 55}, {}},
        {1184, {1, 1}, {160, 56}, {}},
        {1207, {1, 1}, {160, 56}, {}},
        {1208, {1, 1}, {162, 55}, Point{182, 75}},
        {1209, {1, 1}, {164, 54}, Point{184, 74}},
        {1210, {1, 1}, {162, 55}, Point{182, 75}},
        {1211, {1, 1}, {160, 56}, {}},
        {1216, {9, 4}, {160, 56}, {}},
        {1224, {9, 5}, {160, 56}, {}},
        {1232, {9, 6}, {160, 56}, {}},
        {1240, {9, 7}, {160, 56}, {}},
        {1247, {9, 7}, {160, 56}, {}},
        {1248, {1, 1}, {160, 56}, {}},
        {1273, {1, 1}, {164, 54}, Point{184, 74}},
        {1338, {1, 1}, {162, 55}, Point{182, 75}},
        {1402, {1, 1}, {162, 55}, Point{182, 75}},
        {1403, {1, 1}, {160, 56}, {}},
        {1440, {1, 1}, {160, 56}, {}},
        {100000, {1, 1}, {160, 56}, {}},
    };
    for (const ActorFrame& c : cases) {
        fillScreen(screen, grey);
        // Any sound an earlier case started is stopped, so each frame is drawn with the mixer as
        // the first case found it.
        Mix_HaltChannel(-1);
        drawEnemyLayer(screen, hitSound, sheet, shade, c.frame);
        // For a corner still partly off the right edge, only the visible columns are checked. At
        // 1026, corner {318, -23} shows columns 318 and 319 over rows 0..40, so 2 × 41 = 82
        // pixels.
        if (c.corner.x + 64 > screenWidth) {
            const Rgb tile = fixturePaletteColour(tileIndex(1, 1));
            EXPECT_EQ(pixelAt(screen, c.corner.x, 0), tile);
            EXPECT_EQ(pixelAt(screen, c.corner.x - 1, 0), grey);
            EXPECT_EQ(countPixelsNot(screen, grey), 2 * (64 + c.corner.y));
            continue;
        }
        expectActor(screen, c);
    }
}

TEST_F(LayerTest, HeroTilesPositionsAndFlashes)
{
    startFixtureMusic();
    // The pose cycles over columns 0..3 every 8 frames from 128. For example, 159 - 128 = 31 and
    // 31 / 8 = 3 gives column 3, and 160 wraps back to column 0. INT_MIN draws like frame 0.
    const ActorFrame cases[] = {
        {0, {1, 2}, {128, 72}, {}},
        {127, {1, 2}, {128, 72}, {}},
        {128, {3, 0}, {128, 72}, {}},
        {136, {3, 1}, {128, 72}, {}},
        {159, {3, 3}, {128, 72}, {}},
        {160, {3, 0}, {128, 72}, {}},
        {1024, {3, 0}, {128, 72}, {}},
        {1184, {5, 0}, {128, 72}, {}},
        {1215, {5, 3}, {128, 72}, {}},
        {1235, {1, 2}, {128, 72}, {}},
        {1236, {1, 2}, {126, 73}, Point{146, 93}},
        {1237, {1, 2}, {124, 74}, Point{144, 94}},
        {1238, {1, 2}, {126, 73}, Point{146, 93}},
        {1239, {1, 2}, {128, 72}, {}},
        {1301, {1, 2}, {124, 74}, Point{144, 94}},
        {1429, {1, 2}, {124, 74}, Point{144, 94}},
        {1430, {1, 2}, {126, 73}, Point{146, 93}},
        {1431, {1, 2}, {128, 72}, {}},
        {1439, {1, 2}, {128, 72}, {}},
        {1440, {8, 0}, {128, 72}, {}},
        {1441, {8, 0}, {128, 72}, {}},
        {100000, {8, 0}, {128, 72}, {}},
        {-2147483647 - 1, {1, 2}, {128, 72}, {}},
    };
    for (const ActorFrame& c : cases) {
        fillScreen(screen, grey);
        Mix_HaltChannel(-1);
        // The hero takes the shade before the sheet, which is the reverse of drawEnemyLayer's
        // argument order.
        drawHeroLayer(screen, hitSound, shade, sheet, c.frame);
        expectActor(screen, c);
    }
}

TEST_F(LayerTest, ClearScreenBlackensEveryPixelWhateverTheFrame)
{
    // The black value is mapped in the screen's own pixel format, which clearScreen takes as its
    // fill.
    const Uint32 blackPixel = SDL_MapRGB(screen->format, 0, 0, 0);
    for (const std::int32_t frame : {0, 1440, -7}) {
        fillScreen(screen, grey);
        clearScreen(screen, blackPixel, frame);
        EXPECT_EQ(countPixelsNot(screen, black), 0) << "frame " << frame;
    }
}

class BackdropTest : public LayerTest {
protected:
    BackdropTest() { ground = makeFixtureBackdropSheet(); }
    ~BackdropTest() override { SDL_FreeSurface(ground); }

    // The screen points that show the ground's colour, after drawing `frame`
    // over black.
    std::set<std::pair<int, int>> groundAt(std::int32_t frame)
    {
        fillScreen(screen, black);
        drawBackdrop(screen, ground, frame);
        std::set<std::pair<int, int>> points;
        for (int y = 0; y < screen->h; ++y) {
            for (int x = 0; x < screen->w; ++x) {
                const Rgb c = pixelAt(screen, x, y);
                // The fixture's key colour must never reach the screen, whatever the frame.
                EXPECT_NE(c, fixtureKeyColour);
                // Palette entry 40 is the ground colour the backdrop fixture paints, so its pixels
                // mark where ground was drawn.
                if (c == fixturePaletteColour(40)) {
                    points.insert({x, y});
                }
            }
        }
        return points;
    }

    static std::set<std::pair<int, int>> shifted(const std::set<std::pair<int, int>>& points,
                                                 int dx, int dy)
    {
        std::set<std::pair<int, int>> moved;
        for (const auto& [x, y] : points) {
            // Points moved off the screen are dropped, matching what a drawn strip would clip.
            if (x + dx >= 0 && x + dx < screenWidth && y + dy >= 0 && y + dy < screenHeight) {
                moved.insert({x + dx, y + dy});
            }
        }
        return moved;
    }

    SDL_Surface* ground;
};

TEST_F(BackdropTest, StillStripCoversTheUnionOfItsSeventyTwoTiles)
{
    std::set<std::pair<int, int>> expected;
    for (int across = -1; across <= 1; ++across) {
        for (int along = -12; along <= 11; ++along) {
            // Tiles are 32×16 and placed diamond-wise: along=0, across=0 gives left 144 and top
            // 112, while along=1 gives 128 and 120. The 3 × 24 loop yields the 72 tiles.
            const int left = 144 - 16 * (along - across);
            const int top = 112 + 8 * (along + across);
            for (int y = top; y < top + 16; ++y) {
                for (int x = left; x < left + 32; ++x) {
                    if (x >= 0 && x < screenWidth && y >= 0 && y < screenHeight) {
                        expected.insert({x, y});
                    }
                }
            }
        }
    }
    EXPECT_EQ(groundAt(0), expected);
    EXPECT_EQ(groundAt(127), expected);
    EXPECT_EQ(groundAt(128), expected);
    EXPECT_EQ(groundAt(1184), expected);
    EXPECT_EQ(groundAt(100000), expected);
}

TEST_F(BackdropTest, StripScrollsLeftEveryFrameAndDownEverySecondWhileWalking)
{
    const std::set<std::pair<int, int>> still = groundAt(128);
    // The shift repeats every 16 frames from 128: x = -((f - 128) mod 16) and y = ((f - 128) mod
    // 16) / 2. For example, 1023 gives 895 mod 16 = 15, so {-15, 7}, and 144 gives {0, 0}.
    const std::pair<std::int32_t, Point> cases[] = {
        {129, {-1, 0}}, {130, {-2, 1}}, {143, {-15, 7}}, {144, {0, 0}},
        {1023, {-15, 7}}, {1024, {0, 0}}, {1183, {-15, 7}},
    };
    for (const auto& [frame, by] : cases) {
        // Only the points well inside the screen can be compared after a move.
        const auto inner = [](const std::set<std::pair<int, int>>& points) {
            std::set<std::pair<int, int>> kept;
            for (const auto& p : points) {
                // Margins of 16 and 8 exceed the largest shift of 15 and 7, so points that scroll
                // in or out at the edges are left out of the comparison.
                if (p.first >= 16 && p.first < 300 && p.second >= 8 && p.second < 220) {
                    kept.insert(p);
                }
            }
            return kept;
        };
        EXPECT_EQ(inner(groundAt(frame)), inner(shifted(still, by.x, by.y))) << "frame " << frame;
    }
}

TEST_F(BackdropTest, KeyedPixelsOfTheGroundTileAreNotPainted)
{
    // Key the whole tile but one pixel: only that pixel of each tile lands.
    SDL_Rect tile = backdropTile;
    // The whole tile is filled with index 255. The expected points below treat the single byte set
    // to 40 as the tile's column 5, row 3.
    SDL_FillRect(ground, &tile, 255);
    static_cast<Uint8*>(ground->pixels)[3 * ground->pitch + 32 + 5] = 40;
    std::set<std::pair<int, int>> expected;
    for (int across = -1; across <= 1; ++across) {
        for (int along = -12; along <= 11; ++along) {
            const int x = 144 - 16 * (along - across) + 5;
            const int y = 112 + 8 * (along + across) + 3;
            if (x >= 0 && x < screenWidth && y >= 0 && y < screenHeight) {
                expected.insert({x, y});
            }
        }
    }
    EXPECT_EQ(groundAt(0), expected);
    // Besides those points, nothing differs from black, so the keyed pixels of the tile left the
    // screen as it was.
    EXPECT_EQ(countPixelsNot(screen, black), static_cast<int>(expected.size()));
}

} // namespace
