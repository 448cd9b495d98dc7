// Pictures written as PNG files, one frame each or animated.
#pragma once

#include "frames/capture.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// Why a file could not be written; its text names the file.
struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A rectangle within a picture.
struct Region {
    int x;
    int y;
    int width;
    int height;
};

bool operator==(const Region& a, const Region& b);

// The smallest region holding every pixel that differs between two pictures of
// one size; a single pixel at the corner when none does, since an animation
// frame cannot be empty.
Region changedRegion(const Picture& before, const Picture& after);

// The region of `picture` encoded as a complete 8-bit RGB PNG file, by libpng.
std::vector<std::uint8_t> encodePng(const Picture& picture, Region region);

// Writes the whole picture to `path` as an 8-bit RGB PNG; throws WriteError.
void writePng(const Picture& picture, const std::string& path);

// An animated PNG of a known number of frames, each shown for `1/framesPerSecond`
// seconds, looping for ever. Viewers without animation show the first frame.
// Every frame after the first stores only the region that changed.
class AnimatedPngWriter {
public:
    AnimatedPngWriter(const std::string& path, std::uint32_t frameCount,
                      std::uint16_t framesPerSecond);
    // Throws WriteError, also when more frames come than were announced.
    void add(const Picture& picture);
    // Ends the file; throws WriteError when fewer frames came than were announced.
    void finish();

private:
    void writeChunk(const char* type, const std::vector<std::uint8_t>& data);
    void writeFrameControl(Region region);

    std::string path_;
    std::ofstream out_;
    std::uint32_t frameCount_;
    std::uint16_t framesPerSecond_;
    std::uint32_t framesWritten_ = 0;
    std::uint32_t sequence_ = 0;
    Picture previous_;
};
