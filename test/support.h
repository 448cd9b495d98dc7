// Shared pieces of the tests: SDL on its dummy drivers, an offscreen screen,
// fixture sheets whose tiles are told apart by colour.
#pragma once

#include "scene/actor.h"
#include "scene/timeline.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <iosfwd>

#include <cstdint>
#include <string>
#include <vector>

// Readable values in test failures.
std::ostream& operator<<(std::ostream& out, const Point& p);
std::ostream& operator<<(std::ostream& out, const Pose& p);
std::ostream& operator<<(std::ostream& out, const HitOffset& h);
std::ostream& operator<<(std::ostream& out, const PhaseTime& t);

// SDL with the dummy video and audio drivers, started for one test and shut
// down after it; with `withMixer`, the mixer is opened as the program opens it.
class DummySdl {
public:
    explicit DummySdl(bool withMixer = false);
    ~DummySdl();
    DummySdl(const DummySdl&) = delete;
    DummySdl& operator=(const DummySdl&) = delete;
};

struct Rgb {
    int r;
    int g;
    int b;
};
bool operator==(const Rgb& a, const Rgb& b);
std::ostream& operator<<(std::ostream& out, const Rgb& c);

// A 320×240 32-bit surface standing in for the display.
SDL_Surface* makeScreen();
Rgb pixelAt(SDL_Surface* surface, int x, int y);
void fillScreen(SDL_Surface* screen, Rgb colour);
// How many pixels of the screen differ from `colour`.
int countPixelsNot(SDL_Surface* screen, Rgb colour);

// The palette of every fixture sheet: index i is (i, 100, 200), except the key
// entry 255, which is magenta.
constexpr Rgb fixtureKeyColour = {255, 0, 255};
Rgb fixturePaletteColour(int index);

// An 8-bit sheet in which the 64×64 tile of (row, column), for rows 1 to 8
// and for columns 4 on of row 9, is filled with
// palette index tileIndex(row, column), except its centre pixel (32, 32),
// which holds the key 255; everything outside the tiles is 255 too. The key
// is set as the program sets it.
SDL_Surface* makeFixtureSheet(int width, int height);
int tileIndex(int row, int column);

// The backdrop fixture: index 40 inside the ground tile at (32, 0), key elsewhere.
SDL_Surface* makeFixtureBackdropSheet();

// The 24×24 flash surface made as start-up makes it, for a 32-bit screen.
SDL_Surface* makeFixtureShade();

// A second of silence as the hit sound, long enough to be still playing when
// a test asks.
Mix_Chunk* makeSilentChunk();

// A fresh empty folder, removed with what it holds at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The blend SDL gives a pixel of `under` covered by the flash (alpha 128).
Rgb flashOver(Rgb under);
bool nearlyEqual(Rgb a, Rgb b);

// Starts silent music looping, as the program's music would, so
// that a fade has something to act on.
void startFixtureMusic();
