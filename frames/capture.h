// Drawing frames of the scene off screen with the program's own tasks and media.
#pragma once

#include "app/main_loop.h"
#include "app/startup.h"

#include <SDL.h>

#include <cstdint>
#include <vector>

// A drawn frame as 8-bit RGB triples, row by row from the top left.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// The picture on a 32-bit surface with 8-bit channels, such as a capture screen.
Picture pictureOf(SDL_Surface* surface);

// The 320×240 screen the frames are drawn on: 32 bits, red in the high byte,
// the layout SDL gives a window on a 24-bit X display, so that a picture here
// equals the one in the program's window.
SDL_Surface* makeCaptureScreen();

// A WAV file of a tenth of a second of silence in the mixer's format, for
// music that must be playing but not heard.
std::vector<Uint8> silentMusicWave();

// SDL, the mixer, the program's media and its five tasks, drawing onto an
// offscreen screen. The layers start the hit sound and the music's fade, and
// end the run when the mixer refuses; here the mixer runs on SDL's dummy audio
// driver with a silent hit sound and silent music standing in for the real
// ones, so it accepts those calls and nothing is heard. Only the font and the
// three sheets are read from data/; a failure to load one ends the run with
// the program's own report.
class SceneCapture {
public:
    SceneCapture();
    ~SceneCapture();
    SceneCapture(const SceneCapture&) = delete;
    SceneCapture& operator=(const SceneCapture&) = delete;

    // Draws `frame` and returns its picture. Each frame is drawn as the first
    // one after start-up would be: no channel busy, the music playing.
    Picture render(std::int32_t frame);

private:
    void resetMixer();

    std::vector<Uint8> musicWave_;
    SDL_RWops* musicSource_ = nullptr;
    Resources resources_{};
    TaskList tasks_;
};
