// The command line of somoteka-frames: which frames to draw and where they go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An inclusive run of frame numbers; a single frame has first == last.
struct FrameRange {
    std::int32_t first;
    std::int32_t last;
};

bool operator==(const FrameRange& a, const FrameRange& b);

// The kinds of video file the tool writes, named by the file's extension.
enum class VideoFormat {
    mp4,  // H.264 and AAC, to share
    webm, // VP9 and Opus
    mkv,  // lossless FFV1 (RGB) and FLAC, to archive
};

constexpr int defaultVideoScale = 3;
constexpr int largestVideoScale = 16;
constexpr int mostVideoThreads = 64;

struct FramesRequest {
    std::vector<FrameRange> ranges; // in the order given; empty for a video of the whole script
    std::string outDir = ".";
    std::string previewPath; // when set, one animated PNG instead of one PNG per frame
    std::string videoPath;   // when set, one video file instead
    VideoFormat videoFormat = VideoFormat::mp4;
    int scale = defaultVideoScale; // the video's pixels per scene pixel, each way
    int threads = 0;               // the video encoder's threads; 0 for one per core of the machine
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

// The format a video file's name asks for by its extension, in any case.
std::optional<VideoFormat> videoFormatOf(const std::string& path);

// How many frames the ranges hold together.
std::uint64_t frameCount(const std::vector<FrameRange>& ranges);

// Calls `draw` with each frame of the ranges in order; a range may end at the
// largest frame number, so the loop stops before stepping past it.
template <typename Draw>
void forEachFrame(const std::vector<FrameRange>& ranges, Draw draw)
{
    for (const FrameRange& range : ranges) {
        for (std::int32_t frame = range.first;; ++frame) {
            draw(frame);
            if (frame == range.last) {
                break;
            }
        }
    }
}

// The file a frame goes to inside the output folder: frame-NNNNN.png, the
// number zero-padded to five digits so that the script's frames sort in order.
std::string frameFileName(std::int32_t frame);

extern const char* const framesUsage;
