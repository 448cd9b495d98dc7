// How far a long job has come, on one line of standard error redrawn in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// The line's text: frames done of the total, the rate so far and the time
// left at that rate, e.g. "frame 812 of 1623, 95.3 frames/s, 0:09 left".
std::string progressText(std::uint64_t done, std::uint64_t total, double seconds);

// Shows progressText on standard error when it is a terminal, redrawn a few
// times a second; shows nothing on a file or a pipe, where such lines would
// pile up.
class ProgressLine {
public:
    explicit ProgressLine(std::uint64_t total);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void update(std::uint64_t done);

private:
    void draw(std::uint64_t done);

    std::uint64_t total_;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDrawn_;
};
