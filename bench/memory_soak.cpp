// Resident memory over a long run: the real tasks over consecutive frames, sampled as they go.
//
// Usage: somoteka_memory_soak [FRAMES]   (default 100000, from frame 0)
// Prints one line per sample and, last, the growth over the whole run and
// from the end of the scene's script to the last frame.
#include "bench/bench_scene.h"
#include "scene/hero.h"

#include <SDL_mixer.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

constexpr long defaultFrames = 100000;
constexpr long sampleEvery = 10000;
// Past the fade and the last hit, with four-digit counts already drawn: what
// grows after this grows with the run. The mixer works in real time on its
// own thread, far behind the frames here, so the run also waits for the fade
// and the hit sounds to end before it takes this sample.
constexpr long settledFrame = musicFadeFrame + 560;

void waitForTheMixer()
{
    while (Mix_PlayingMusic() != 0 || Mix_Playing(-1) != 0) {
        SDL_Delay(10);
    }
}

long residentKiB()
{
    long pages = 0;
    long resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long heapInUseBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
}

void sample(long framesDrawn)
{
    std::printf("%10ld %12ld %14ld\n", framesDrawn, residentKiB(), heapInUseBytes());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const long frames = argc > 1 ? std::strtol(argv[1], nullptr, 10) : defaultFrames;
    // The music plays on the dummy driver: the hits and the fade need the mixer.
    const Resources resources = startOffscreen(SOMOTEKA_SOURCE_DIR);
    const TaskList tasks = buildFrameTasks(resources);

    std::printf("%10s %12s %14s\n", "frames", "rss_kib", "heap_bytes");
    sample(0);
    long firstRss = 0;
    long firstHeap = 0;
    long settledRss = 0;
    long settledHeap = 0;
    for (long frame = 0; frame < frames; ++frame) {
        runTasks(tasks, static_cast<std::int32_t>(frame));
        const long drawn = frame + 1;
        if (drawn == 1) {
            firstRss = residentKiB();
            firstHeap = heapInUseBytes();
        }
        if (drawn == settledFrame) {
            waitForTheMixer();
            settledRss = residentKiB();
            settledHeap = heapInUseBytes();
            sample(drawn);
        } else if (drawn % sampleEvery == 0 || drawn == 1 || drawn == frames) {
            sample(drawn);
        }
    }
    std::printf("growth from frame 1 to frame %ld, first-time work included: %ld KiB resident, "
                "%ld bytes of heap\n",
                frames,
                residentKiB() - firstRss, heapInUseBytes() - firstHeap);
    if (frames >= settledFrame) {
        std::printf("growth from frame %ld to frame %ld: %ld KiB resident, %ld bytes of heap\n",
                    settledFrame, frames, residentKiB() - settledRss,
                    heapInUseBytes() - settledHeap);
    }
    return 0;
}
