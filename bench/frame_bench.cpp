// Benchmarks of one frame's work: the real tasks, and only the library calls they make.
//
// Frame/KIND runs the program's five tasks on a frame of that kind;
// LibraryCalls/KIND makes only the SDL and SDL_ttf calls those tasks make, so
// the difference is the program's own code. FloorCalls is the clear alone,
// all that the floor program draws. Each also comes in a /cold form that
// evicts the caches before every frame, untimed, as the 16 ms between two
// frames of the real program do.
//
// Paired/KIND alternates the two in one loop and times each on this thread's
// CPU clock, so that whatever slows the machine down slows both alike; its
// counters give the own code's share with far less noise than the difference
// of two separate benchmarks.
//
// With --instructions=N instead of benchmark flags, draws each frame N times
// and replays its calls N times, each run in its own callgrind dump named
// after its benchmark, for instruction counts that do not depend on the load
// of the machine (valgrind --tool=callgrind --collect-atstart=no).
#include "bench/bench_scene.h"

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

namespace {

// More than this machine's L1 and L2 caches together, less than its L3.
constexpr std::size_t evictionBytes = 4u << 20;
constexpr std::size_t cacheLine = 64;

void evictCaches()
{
    static std::vector<unsigned char> buffer(evictionBytes);
    for (std::size_t i = 0; i < buffer.size(); i += cacheLine) {
        buffer[i] = static_cast<unsigned char>(buffer[i] + 1);
    }
    benchmark::ClobberMemory();
}

using FrameWork = std::function<void()>;

void benchWork(benchmark::State& state, const FrameWork* work, bool cold)
{
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            evictCaches();
            state.ResumeTiming();
        }
        (*work)();
        benchmark::ClobberMemory();
    }
}

long long threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void benchPaired(benchmark::State& state, const FrameWork* frame, const FrameWork* library)
{
    long long frameNs = 0;
    long long libraryNs = 0;
    bool frameFirst = true;
    for (auto _ : state) {
        // Whichever runs second finds the caches warmed by the first, so the
        // order swaps every time.
        const FrameWork* first = frameFirst ? frame : library;
        const FrameWork* second = frameFirst ? library : frame;
        const long long start = threadCpuNs();
        (*first)();
        const long long middle = threadCpuNs();
        (*second)();
        const long long end = threadCpuNs();
        frameNs += frameFirst ? middle - start : end - middle;
        libraryNs += frameFirst ? end - middle : middle - start;
        frameFirst = !frameFirst;
        benchmark::ClobberMemory();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["frame_us"] = static_cast<double>(frameNs) / 1000.0 / iterations;
    state.counters["library_us"] = static_cast<double>(libraryNs) / 1000.0 / iterations;
    state.counters["own_pct"] = 100.0 * static_cast<double>(frameNs - libraryNs) /
                                static_cast<double>(frameNs);
}

// Collects the instructions of `count` runs of `work` alone into a dump named `name`.
void countInstructions(const std::string& name, long count, const FrameWork& work)
{
    work(); // glyphs cached and pages touched before counting
    CALLGRIND_TOGGLE_COLLECT;
    for (long i = 0; i < count; ++i) {
        work();
    }
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(name.c_str());
}

bool instructionCount(int argc, char** argv, long& count)
{
    constexpr const char* flag = "--instructions=";
    if (argc != 2 || std::strncmp(argv[1], flag, std::strlen(flag)) != 0) {
        return false;
    }
    count = std::strtol(argv[1] + std::strlen(flag), nullptr, 10);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const Resources resources = startOffscreen(SOMOTEKA_SOURCE_DIR);
    // No frame here plays a sound, so the mixer has nothing to do but decode
    // music on its own thread, which would only add noise.
    SDL_PauseAudio(1);
    const TaskList tasks = buildFrameTasks(resources);

    std::vector<std::pair<std::string, FrameWork>> works;
    for (const FrameKind& kind : frameKinds) {
        if (!replayDrawsTheFrame(resources, tasks, kind.frame)) {
            std::fprintf(stderr, "the replayed calls do not draw frame %d\n", kind.frame);
            return 1;
        }
        works.emplace_back(std::string("Frame/") + kind.name,
                           [&tasks, frame = kind.frame] { runTasks(tasks, frame); });
        works.emplace_back(std::string("LibraryCalls/") + kind.name,
                           [calls = frameCalls(resources, kind.frame)] { replayFrameCalls(calls); });
    }
    works.emplace_back("FloorCalls", [screen = resources.screen, black = resources.blackPixel] {
        SDL_FillRect(screen, nullptr, black);
    });

    long count = 0;
    if (instructionCount(argc, argv, count)) {
        for (const auto& [name, work] : works) {
            countInstructions(name, count, work);
        }
        std::printf("%ld of each\n", count);
        return 0;
    }

    for (const bool cold : {false, true}) {
        for (const auto& [name, work] : works) {
            benchmark::RegisterBenchmark((name + (cold ? "/cold" : "")).c_str(), benchWork, &work,
                                         cold)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    for (std::size_t i = 0; i < std::size(frameKinds); ++i) {
        benchmark::RegisterBenchmark((std::string("Paired/") + frameKinds[i].name).c_str(),
                                     benchPaired, &works[2 * i].second, &works[2 * i + 1].second)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
