// Shared pieces of the tests.
#include "test/support.h"

#include "app/startup.h"
#include "frames/capture.h"
#include "scene/timeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <system_error>

namespace {
// The music a test started, stopped and freed when its SDL shuts down.
Mix_Music* fixtureMusic = nullptr;
// The mixer's loader borrows the stream it reads music from; it is ours to free.
SDL_RWops* fixtureMusicSource = nullptr;
} // namespace

// The dummy drivers are set before SDL_Init so that tests need no display or sound device. The
// mixer opens only when asked, with the program's audio settings.
DummySdl::DummySdl(bool withMixer)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_TIMER), 0) << SDL_GetError();
    if (withMixer) {
        EXPECT_EQ(Mix_OpenAudio(audioRate, audioFormat, audioChannels, audioChunkSize), 0)
            << SDL_GetError();
    }
}

// A non-zero Mix_QuerySpec means the mixer is open. Fixture music is freed before its memory
// stream, which it reads from, and both globals are reset so that the next test starts clean.
DummySdl::~DummySdl()
{
    if (Mix_QuerySpec(nullptr, nullptr, nullptr) != 0) {
        if (fixtureMusic != nullptr) {
            Mix_FreeMusic(fixtureMusic);
            SDL_FreeRW(fixtureMusicSource);
            fixtureMusic = nullptr;
            fixtureMusicSource = nullptr;
        }
        Mix_CloseAudio();
    }
    SDL_Quit();
}

// Printers that gtest uses to show these values in failure messages.
std::ostream& operator<<(std::ostream& out, const Point& p)
{
    return out << "(" << p.x << ", " << p.y << ")";
}

std::ostream& operator<<(std::ostream& out, const Pose& p)
{
    return out << "row " << p.row << " column " << p.column;
}

std::ostream& operator<<(std::ostream& out, const HitOffset& h)
{
    return out << "offset (" << h.dx << ", " << h.dy << ")";
}

std::ostream& operator<<(std::ostream& out, const PhaseTime& t)
{
    // The phase is cast to int so that it prints as a number.
    return out << "phase " << static_cast<int>(t.phase) << " at " << t.phaseFrame;
}

bool operator==(const Rgb& a, const Rgb& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
    return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// A 32-bit software surface with no alpha mask, so blits onto it do not write alpha.
SDL_Surface* makeScreen()
{
    return SDL_CreateRGBSurface(SDL_SWSURFACE, screenWidth, screenHeight, 32, 0x00FF0000,
                                0x0000FF00, 0x000000FF, 0);
}

// Locks around a read of a 1- or 4-byte pixel, then maps it through the surface's format, so a
// palette index comes back as its palette colour.
Rgb pixelAt(SDL_Surface* surface, int x, int y)
{
    SDL_LockSurface(surface);
    const auto* row = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch;
    Uint32 value = 0;
    switch (surface->format->BytesPerPixel) {
    case 1:
        value = row[x];
        break;
    case 4:
        value = reinterpret_cast<const Uint32*>(row)[x];
        break;
    default:
        ADD_FAILURE() << "unexpected pixel size";
    }
    SDL_UnlockSurface(surface);
    Uint8 r = 0;
    Uint8 g = 0;
    Uint8 b = 0;
    SDL_GetRGB(value, surface->format, &r, &g, &b);
    return {r, g, b};
}

void fillScreen(SDL_Surface* screen, Rgb colour)
{
    SDL_FillRect(screen, nullptr,
                 SDL_MapRGB(screen->format, static_cast<Uint8>(colour.r),
                            static_cast<Uint8>(colour.g), static_cast<Uint8>(colour.b)));
}

// Counts every pixel whose colour differs from the given one; 0 means nothing was drawn over a
// fill of that colour.
int countPixelsNot(SDL_Surface* screen, Rgb colour)
{
    int count = 0;
    for (int y = 0; y < screen->h; ++y) {
        for (int x = 0; x < screen->w; ++x) {
            count += pixelAt(screen, x, y) == colour ? 0 : 1;
        }
    }
    return count;
}

// The index goes in the red channel, so each index below 255 has its own colour; index 41 is (41,
// 100, 200). Index 255 is the key colour.
Rgb fixturePaletteColour(int index)
{
    return index == 255 ? fixtureKeyColour : Rgb{index, 100, 200};
}

namespace {

// Filled with index 255, so the whole sheet starts as key colour.
SDL_Surface* makePaletteSurface(int width, int height)
{
    SDL_Surface* sheet = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 8, 0, 0, 0, 0);
    SDL_Color colours[256];
    for (int i = 0; i < 256; ++i) {
        const Rgb c = fixturePaletteColour(i);
        colours[i] = {static_cast<Uint8>(c.r), static_cast<Uint8>(c.g), static_cast<Uint8>(c.b), 0};
    }
    SDL_SetColors(sheet, colours, 0, 256);
    SDL_FillRect(sheet, nullptr, 255);
    return sheet;
}

// Writes the raw index byte, so the surface must be 8-bit.
void putIndex(SDL_Surface* sheet, int x, int y, Uint8 index)
{
    static_cast<Uint8*>(sheet->pixels)[y * sheet->pitch + x] = index;
}

} // namespace

// Row 1 column 1 gives 12, and row 9 column 7 gives 98. With columns 0 to 9, indices never reach
// 255.
int tileIndex(int row, int column)
{
    return 10 * row + column + 1;
}

// Each 64×64 cell is filled with its tileIndex, with a key pixel in its centre, so a blit leaves a
// hole there. Cells that would pass the bottom edge are skipped.
SDL_Surface* makeFixtureSheet(int width, int height)
{
    SDL_Surface* sheet = makePaletteSurface(width, height);
    for (int row = 1; row <= 9; ++row) {
        // Row 9 overlaps row 3 on the sheet; only its attack columns are used.
        for (int column = row == 9 ? 4 : 0; column * 64 + 64 <= width; ++column) {
            const int top = sheetRowY(row);
            if (top + 64 > height) {
                continue;
            }
            SDL_Rect tile = {static_cast<Sint16>(column * 64), static_cast<Sint16>(top), 64, 64};
            SDL_FillRect(sheet, &tile, static_cast<Uint32>(tileIndex(row, column)));
            putIndex(sheet, column * 64 + 32, top + 32, 255);
        }
    }
    SDL_SetColorKey(sheet, SDL_SRCCOLORKEY, 255);
    return sheet;
}

// A 96×32 sheet of key colour except one 32×16 tile at (32, 0), filled with index 40.
SDL_Surface* makeFixtureBackdropSheet()
{
    SDL_Surface* sheet = makePaletteSurface(96, 32);
    SDL_Rect tile = {32, 0, 32, 16};
    SDL_FillRect(sheet, &tile, 40);
    SDL_SetColorKey(sheet, SDL_SRCCOLORKEY, 255);
    return sheet;
}

SDL_Surface* makeFixtureShade()
{
    return makeShadeSurface(32);
}

// One second of silence: 44100 frames of two 16-bit samples. The buffer is static because
// Mix_QuickLoad_RAW plays from it in place.
Mix_Chunk* makeSilentChunk()
{
    static std::vector<Uint8> silence(44100 * 4, 0);
    return Mix_QuickLoad_RAW(silence.data(), static_cast<Uint32>(silence.size()));
}

namespace {
// The folders of the TempDirs alive in this process. A death test's child ends
// with exit() inside the statement, before any destructor of the test runs,
// so what it made is removed at exit instead.
std::set<std::string>& liveTempDirs()
{
    // Never destroyed: it must outlive every exit handler that reads it.
    static auto* paths = new std::set<std::string>;
    return *paths;
}

// Runs at exit so that a death test's child, ending inside its statement, still removes the
// folders it made.
void removeLiveTempDirs()
{
    for (const std::string& path : liveTempDirs()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    liveTempDirs().clear();
}
} // namespace

// mkdtemp fills in the XXXXXX. The static flag registers the exit handler only once per process,
// and the path is recorded so that the handler can find it.
TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "somoteka-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    static const bool removedAtExit = std::atexit(removeLiveTempDirs) == 0;
    EXPECT_TRUE(removedAtExit);
    liveTempDirs().insert(path_);
}

// Removes the folder and drops it from the live set, so that the exit handler does not touch it
// again.
TempDir::~TempDir()
{
    std::filesystem::remove_all(path_);
    liveTempDirs().erase(path_);
}

// Blends shadeColour over the given colour at alpha 128. For example, under 0 and shade 255 gives
// 0 + ((255·128) >> 8) = 127.
Rgb flashOver(Rgb under)
{
    const auto mix = [](int d, int s) { return d + (((s - d) * 128) >> 8); };
    return {mix(under.r, shadeColour.r), mix(under.g, shadeColour.g), mix(under.b, shadeColour.b)};
}

// Allows a difference of one in each channel.
bool nearlyEqual(Rgb a, Rgb b)
{
    return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1;
}

// The wave is built once, but each call opens a new stream and stores it with the music, for
// DummySdl's destructor to free. The -1 loops the music without end.
void startFixtureMusic()
{
    static std::vector<Uint8> wave = silentMusicWave();
    fixtureMusicSource = SDL_RWFromMem(wave.data(), static_cast<int>(wave.size()));
    Mix_Music* music = fixtureMusic = Mix_LoadMUS_RW(fixtureMusicSource);
    ASSERT_NE(music, nullptr) << SDL_GetError();
    ASSERT_EQ(Mix_PlayMusic(music, -1), 0) << SDL_GetError();
}
