// The progress line.
#include "frames/progress.h"

#include "app/platform.h"

#include <cstdio>

std::string progressText(std::uint64_t done, std::uint64_t total, double seconds)
{
    // No time elapsed yet gives a rate of 0, which skips the division below and leaves the time as
    // "--:--".
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    char left[32] = "--:--";
    if (rate > 0) {
        // Seconds left, rounded to the nearest: 811 frames at 95.3 frames/s is 8.51, plus 0.5
        // truncates to 9, shown as "0:09".
        const auto remaining = static_cast<std::uint64_t>(static_cast<double>(total - done) / rate + 0.5);
        std::snprintf(left, sizeof left, "%llu:%02llu", static_cast<unsigned long long>(remaining / 60),
                      static_cast<unsigned long long>(remaining % 60));
    }
    char text[160];
    std::snprintf(text, sizeof text, "frame %llu of %llu, %.1f frames/s, %s left",
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), rate, left);
    return text;
}

ProgressLine::ProgressLine(std::uint64_t total)
    : total_(total), shown_(standardErrorIsTerminal()), start_(std::chrono::steady_clock::now()),
      lastDrawn_(start_)
{
}

ProgressLine::~ProgressLine()
{
    // Ends the redrawn line so later output starts below it; nothing is written when no line was
    // drawn.
    if (drawn_) {
        std::fputc('\n', stderr);
    }
}

void ProgressLine::update(std::uint64_t done)
{
    if (!shown_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // At most four redraws a second, except the final count, which always draws so the line ends
    // at the total.
    if (done == total_ || now - lastDrawn_ >= std::chrono::milliseconds(250)) {
        lastDrawn_ = now;
        draw(done);
    }
}

void ProgressLine::draw(std::uint64_t done)
{
    // Measured from construction, so the rate is the average over the whole job.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Back to the line's start, the text, then clear what a longer line left.
    std::fprintf(stderr, "\r%s\033[K", progressText(done, total_, seconds).c_str());
    std::fflush(stderr);
    drawn_ = true;
}
