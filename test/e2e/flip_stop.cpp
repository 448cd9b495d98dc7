// A preloaded shim that stops the program just after it has flipped chosen frames, so a test can take the screen.
//
// LD_PRELOAD=libsomoteka_flip_stop.so SOMOTEKA_STOP_FRAMES="0 129 1440" PROGRAM
// The n-th SDL_Flip (from 0) shows frame n. After each listed one returns,
// the process stops itself with SIGSTOP; the test reads the window while
// nothing can draw over it, then sends SIGCONT. The program is unchanged.
//
// With SOMOTEKA_FLIP_LOG=FILE it also writes, after each flip, a line
// "FRAME BYTES SECONDS": how much sound SDL's disk audio driver had written to
// SDL_DISKAUDIOFILE by then, and when, on the monotonic clock. A test can so
// place each frame in the recording and on the screen however the machine's
// load stretched the one or the other.
#include <SDL.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>

#include <csignal>
#include <cstdio>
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

std::FILE* openLog()
{
    const char* path = std::getenv("SOMOTEKA_FLIP_LOG");
    return path == nullptr ? nullptr : std::fopen(path, "w");
}

long long soundWritten()
{
    const char* path = std::getenv("SDL_DISKAUDIOFILE");
    struct stat status {};
    return path != nullptr && stat(path, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

} // namespace

extern "C" int SDL_Flip(SDL_Surface* screen)
{
    using Flip = int (*)(SDL_Surface*);
    static const auto realFlip = reinterpret_cast<Flip>(dlsym(RTLD_NEXT, "SDL_Flip"));
    static const std::set<long> frames = stopFrames();
    static std::FILE* const log = openLog();
    static long flips = 0;
    const int result = realFlip(screen);
    if (log != nullptr) {
        // Flushed at once: the program never closes the file, and may be killed.
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(log, "%ld %lld %lld.%09ld\n", flips, soundWritten(),
                     static_cast<long long>(now.tv_sec), now.tv_nsec);
        std::fflush(log);
    }
    if (frames.count(flips++) != 0) {
        std::raise(SIGSTOP);
    }
    return result;
}
