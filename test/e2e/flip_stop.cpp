// A preloaded shim that stops the program just after it has flipped chosen frames, so a test can take the screen.
//
// LD_PRELOAD=libsomoteka_flip_stop.so SOMOTEKA_STOP_FRAMES="0 129 1440" PROGRAM
// The n-th SDL_Flip (from 0) shows frame n. After each listed one returns,
// the process stops itself with SIGSTOP; the test reads the window while
// nothing can draw over it, then sends SIGCONT. The program is unchanged.
#include <SDL.h>

#include <dlfcn.h>

#include <csignal>
#include <cstdlib>
#include <set>
#include <sstream>

namespace {

std::set<long> stopFrames()
{
    std::set<long> frames;
    if (const char* listed = std::getenv("SOMOTEKA_STOP_FRAMES")) {
        std::istringstream words(listed);
        for (long frame = 0; words >> frame;) {
            frames.insert(frame);
        }
    }
    return frames;
}

} // namespace

extern "C" int SDL_Flip(SDL_Surface* screen)
{
    using Flip = int (*)(SDL_Surface*);
    static const auto realFlip = reinterpret_cast<Flip>(dlsym(RTLD_NEXT, "SDL_Flip"));
    static const std::set<long> frames = stopFrames();
    static long flips = 0;
    const int result = realFlip(screen);
    if (frames.count(flips++) != 0) {
        std::raise(SIGSTOP);
    }
    return result;
}
