// The probe started with posix_spawn, watched by its processor time.
#include "test/decoder_probe.h"
#include "test/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

// Passed to posix_spawn so the probe gets the test's environment.
extern char** environ;

namespace {

// The processor time a hung decoder is let spend, and the time on the clock
// after which a run counts as hung whatever it spent.
constexpr double hangingSeconds = 3.0;
// A probe that is blocked rather than spinning spends no processor time, so only this clock bound
// ends such a run.
constexpr auto longestRun = std::chrono::minutes(10);

// The processor time `pid` has spent, in seconds, from /proc.
double processorSeconds(pid_t pid)
{
    // /proc/PID/stat is a single line; it is read whole.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The fields after the program's name (in parentheses): state, then 10
    // more, then user and system time in clock ticks.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    // The name is found by its last ')' because a name may itself hold spaces or parentheses. The
    // 11 fields skipped here run from state onwards; the next two are utime and stime, as in
    // proc(5).
    for (int i = 0; i < 11; ++i) {
        fields >> field;
    }
    long user = 0;
    long system = 0;
    fields >> user >> system;
    // Ticks to seconds: for example, 250 ticks at 100 ticks a second is 2.5 s, still under
    // hangingSeconds.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

std::ostream& operator<<(std::ostream& out, const DecoderRun& run)
{
    // Indexed by Outcome, so this order must match the enum's.
    const char* names[] = {"played", "refused", "failed", "crashed", "hung"};
    out << names[run.outcome];
    if (run.outcome == DecoderRun::crashed) {
        out << " (" << strsignal(run.signal) << ")";
    }
    return out << ", after: " << run.output;
}

DecoderRun runDecoder(const Bytes& file, long stackKib, long memoryMib)
{
    TempDir dir;
    const std::string stream = dir.path() + "/stream.ogg";
    const std::string output = dir.path() + "/output.txt";
    {
        std::ofstream out(stream, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    // argv points into these strings, so words must outlive the spawn.
    std::vector<std::string> words = {SOMOTEKA_VORBIS_PROBE, stream, std::to_string(stackKib)};
    if (memoryMib > 0) {
        words.push_back(std::to_string(memoryMib));
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child's stderr becomes a copy of its new stdout, so both streams go, in order, into
    // output.txt.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    // posix_spawn returns an error number rather than setting errno, hence strerror(spawned).
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    DecoderRun run;
    // The run keeps its default outcome, failed, which wentAs matches with no expectation.
    if (spawned != 0) {
        ADD_FAILURE() << "could not start " << argv[0] << ": " << std::strerror(spawned);
        return run;
    }
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    bool hung = false;
    // Polls every 10 ms; waitpid with WNOHANG returns 0 while the child still runs.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (processorSeconds(pid) >= hangingSeconds || std::chrono::steady_clock::now() - started > longestRun) {
            // The blocking waitpid reaps the killed child. The hung flag is tested before
            // WIFSIGNALED, so this run reports hung rather than crashed.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            hung = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream said(output);
    run.output.assign(std::istreambuf_iterator<char>(said), std::istreambuf_iterator<char>());
    for (char& c : run.output) {
        c = c == '\n' ? '|' : c;
    }
    if (hung) {
        run.outcome = DecoderRun::hung;
    } else if (WIFSIGNALED(status)) {
        run.outcome = DecoderRun::crashed;
        run.signal = WTERMSIG(status);
    } else {
        const int code = WEXITSTATUS(status);
        // Exit 0 is played and 3 is refused; any other status, say 1, is failed.
        run.outcome = code == 0 ? DecoderRun::played : code == 3 ? DecoderRun::refused : DecoderRun::failed;
    }
    return run;
}

// Refused and failed runs match no expectation.
bool wentAs(const DecoderRun& run, Decoder expected)
{
    switch (expected) {
    case Decoder::plays:
        return run.outcome == DecoderRun::played;
    case Decoder::hangs:
        return run.outcome == DecoderRun::hung;
    case Decoder::crashes:
        return run.outcome == DecoderRun::crashed;
    }
    return false;
}
