// The command line of somoteka-frames: which frames to draw and where they go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An inclusive run of frame numbers; a single frame has first == last.
struct FrameRange {
    std::int32_t first;
    std::int32_t last;
};

bool operator==(const FrameRange& a, const FrameRange& b);

struct FramesRequest {
    std::vector<FrameRange> ranges; // in the order given
    std::string outDir = ".";
    std::string previewPath; // when set, one animated PNG instead of one PNG per frame
    bool help = false;
};

// The request, or the reason the arguments make none.
struct ParsedArgs {
    FramesRequest request;
    std::string error; // empty when the arguments are good
};

// Reads the arguments after the program name. A frame is written as a decimal
// number, negative ones too, or as FIRST..LAST; "--" ends the options.
ParsedArgs parseFramesArgs(const std::vector<std::string>& args);

// How many frames the ranges hold together.
std::uint64_t frameCount(const std::vector<FrameRange>& ranges);

// The file a frame goes to inside the output folder: frame-NNNNN.png, the
// number zero-padded to five digits so that the script's frames sort in order.
std::string frameFileName(std::int32_t frame);

extern const char* const framesUsage;
