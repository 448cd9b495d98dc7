// A preloaded shim that notes when each frame is paced and flipped, for measuring a program from outside.
//
// LD_PRELOAD=libsomoteka_flip_clock.so SOMOTEKA_FLIP_LOG=FILE PROGRAM
// At exit, FILE gets one line per flip, in nanoseconds: the CLOCK_MONOTONIC
// time after SDL_Flip returned, the process's CPU time then, the CPU time of
// the thread that flips then, that thread's CPU time when it last entered
// SDL_framerateDelay, and when its last SDL_PollEvent returned. The last
// three split a frame's work on that thread into taking the event, drawing,
// and pacing and flipping. The program itself is unchanged and takes no
// options; the shim costs five clock reads per frame (one more for each
// extra SDL_PollEvent), the same for every program measured with it.
#include <SDL.h>
#include <SDL_framerate.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

struct FlipTime {
    long long wallNs;
    long long cpuNs;
    long long threadCpuNs;
    long long pacingThreadCpuNs;
    long long polledThreadCpuNs;
};

// Room for over an hour at 60 frames per second; pages are touched only as
// they fill, so the resident size grows by 40 bytes a frame.
constexpr long capacity = 1L << 18;
FlipTime flips[capacity];
long flipCount = 0;
long long pacingStartedNs = 0;
long long pollEndedNs = 0;

long long nanoseconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void writeLog()
{
    const char* path = std::getenv("SOMOTEKA_FLIP_LOG");
    if (path == nullptr) {
        return;
    }
    std::FILE* log = std::fopen(path, "w");
    if (log == nullptr) {
        return;
    }
    for (long i = 0; i < flipCount; ++i) {
        const FlipTime& f = flips[i];
        std::fprintf(log, "%lld %lld %lld %lld %lld\n", f.wallNs, f.cpuNs, f.threadCpuNs,
                     f.pacingThreadCpuNs, f.polledThreadCpuNs);
    }
    std::fclose(log);
}

} // namespace

extern "C" int SDL_PollEvent(SDL_Event* event)
{
    static const auto real = next<int (*)(SDL_Event*)>("SDL_PollEvent");
    const int result = real(event);
    pollEndedNs = nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    return result;
}

extern "C" Uint32 SDL_framerateDelay(FPSmanager* manager)
{
    static const auto real = next<Uint32 (*)(FPSmanager*)>("SDL_framerateDelay");
    pacingStartedNs = nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    return real(manager);
}

extern "C" int SDL_Flip(SDL_Surface* screen)
{
    static const auto real = next<int (*)(SDL_Surface*)>("SDL_Flip");
    const int result = real(screen);
    if (flipCount < capacity) {
        flips[flipCount++] = {nanoseconds(CLOCK_MONOTONIC), nanoseconds(CLOCK_PROCESS_CPUTIME_ID),
                              nanoseconds(CLOCK_THREAD_CPUTIME_ID), pacingStartedNs, pollEndedNs};
    }
    return result;
}
