// The command line of somoteka-frames.
#include "frames/frame_args.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

// The text printed by --help on standard output and, after an argument error, on standard error;
// the limits it gives for --scale and --threads are largestVideoScale and mostVideoThreads, which
// parseCount enforces.
const char* const framesUsage
    = "Usage: somoteka-frames [--out DIR] FRAMES...\n"
      "       somoteka-frames --preview FILE.png FRAMES...\n"
      "       somoteka-frames --video FILE [--scale N] [--threads N] [FRAMES...]\n"
      "Draws frames of the scene with the program's own drawing and the media in\n"
      "data/ under the current folder: no window, nothing heard, no waiting.\n"
      "FRAMES are frame numbers (1208, -5) and inclusive ranges (1184..1215).\n"
      "  --out DIR       write frame N to DIR/frame-N.png, N zero-padded to five\n"
      "                  digits (default: the current folder)\n"
      "  --preview FILE  write the frames, in the order given, as one looping\n"
      "                  animated PNG at the scene's 60 frames per second\n"
      "  --video FILE    write the frames, in the order given, with their sound as\n"
      "                  one video at 60 frames per second; without FRAMES, the\n"
      "                  whole script, from frame 0 to the held picture a second\n"
      "                  after the music has faded out. FILE's extension chooses:\n"
      "                    .mp4   H.264 and AAC, to share\n"
      "                    .webm  VP9 and Opus\n"
      "                    .mkv   lossless FFV1 (RGB) and FLAC, to archive\n"
      "  --scale N       enlarge the video N times, each pixel an N×N square\n"
      "                  (1 to 16; default 3, 960×720)\n"
      "  --threads N     encode the video on N threads (1 to 64; default: one\n"
      "                  per core of the machine)\n"
      "  --help          show this text\n";

bool operator==(const FrameRange& a, const FrameRange& b)
{
    return a.first == b.first && a.last == b.last;
}

namespace {

// Accepts only a whole decimal string: std::from_chars takes a leading minus but no plus sign or
// spaces, so "+5" and " 5" fail, "5x" fails because stop falls short of end, and "2147483648"
// fails because from_chars reports it out of range.
std::optional<std::int32_t> parseFrame(std::string_view text)
{
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

// One FRAMES argument, or the reason it is not one.
std::string parseRange(std::string_view text, FrameRange& range)
{
    // With no "..", dots is npos and substr(0, npos) is the whole text, so "7" becomes 7..7, while
    // "3..9" splits into "3" and "9". An empty side, as in "5.." or "..5", fails parseFrame, and
    // "1..2..3" fails because "2..3" is not one number.
    const std::size_t dots = text.find("..");
    const auto first = parseFrame(text.substr(0, dots));
    const auto last = dots == std::string_view::npos ? first : parseFrame(text.substr(dots + 2));
    if (!first || !last) {
        return "not a frame number or FIRST..LAST range between -2147483648 and 2147483647: '"
            + std::string(text) + "'";
    }
    // Equal ends are allowed, so "4..4" is one frame; "9..3" is refused rather than swapped.
    if (*last < *first) {
        return "the range '" + std::string(text) + "' runs backwards";
    }
    range = {*first, *last};
    return {};
}

// Parsed as in parseFrame, but the number must also lie in 1..most, so "0" fails, and so does "17"
// for --scale.
std::optional<int> parseCount(std::string_view text, int most)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end || value < 1 || value > most) {
        return std::nullopt;
    }
    return value;
}

// "-5" and "-5..3" count as frames, while "-o" and "--out" do not; a lone "-" fails the size test
// in the caller and goes to parseRange, which refuses it.
bool looksLikeFrame(std::string_view arg)
{
    // A negative frame number starts with a dash too.
    return arg.size() > 1 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
}

} // namespace

ParsedArgs parseFramesArgs(const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    FramesRequest& request = parsed.request;
    // The request's fields hold defaults, so these flags are the only record of whether --out,
    // --scale or --threads actually appeared, which the checks after the loop need.
    bool optionsEnded = false;
    bool outGiven = false;
    bool scaleGiven = false;
    bool threadsGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After "--", every argument, even "--help", is read as a frame and fails if it is not
        // one.
        const bool isOption = !optionsEnded && arg.size() > 1 && arg[0] == '-' && !looksLikeFrame(arg);
        if (!isOption) {
            FrameRange range{};
            parsed.error = parseRange(arg, range);
            if (!parsed.error.empty()) {
                return parsed;
            }
            request.ranges.push_back(range);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            // Help returns at once, so later arguments are not checked; an error in an earlier
            // argument has already returned by now.
            request.help = true;
            return parsed;
        } else if (arg == "-o" || arg == "--out" || arg == "--preview" || arg == "--video"
                   || arg == "--scale" || arg == "--threads") {
            // A value-taking option given last, or followed by an empty string, is refused; a
            // value that starts with a dash, as in "--out -x", is taken as given.
            if (i + 1 == args.size() || args[i + 1].empty()) {
                parsed.error = arg + " needs a value";
                return parsed;
            }
            // Advancing i here consumes the value, so the loop does not read it again as a frame.
            const std::string& value = args[++i];
            if (arg == "--scale" || arg == "--threads") {
                const bool scale = arg == "--scale";
                const int most = scale ? largestVideoScale : mostVideoThreads;
                const auto count = parseCount(value, most);
                if (!count) {
                    parsed.error = arg + " takes a whole number from 1 to " + std::to_string(most) + ": '"
                        + value + "'";
                    return parsed;
                }
                (scale ? request.scale : request.threads) = *count;
                (scale ? scaleGiven : threadsGiven) = true;
            } else if (arg == "--video") {
                // When an option is repeated, the last value given is kept.
                request.videoPath = value;
            } else if (arg == "--preview") {
                request.previewPath = value;
            } else {
                request.outDir = value;
                outGiven = true;
            }
        } else {
            parsed.error = "unknown option '" + arg + "'";
            return parsed;
        }
    }
    // Only the first failing check is reported: "--preview a.png --scale 2 5" passes the first
    // three checks and fails on --scale.
    const bool video = !request.videoPath.empty();
    // With no FRAMES a video covers the whole script, so only the PNG and preview modes require
    // frames.
    if (request.ranges.empty() && !video) {
        parsed.error = "no frames given";
    } else if (outGiven && !request.previewPath.empty()) {
        parsed.error = "--out and --preview do not go together: the preview is one file";
    } else if (video && (outGiven || !request.previewPath.empty())) {
        parsed.error = "--video goes with neither --out nor --preview: the video is one file";
    } else if ((scaleGiven || threadsGiven) && !video) {
        parsed.error = std::string(scaleGiven ? "--scale" : "--threads") + " goes only with --video";
    } else if (video) {
        // The extension is checked here, so an unknown one is a usage error before any frame is
        // drawn.
        const auto format = videoFormatOf(request.videoPath);
        if (!format) {
            parsed.error = "the video's name must end in .mp4, .webm or .mkv: '" + request.videoPath + "'";
        } else {
            request.videoFormat = *format;
        }
    }
    return parsed;
}

std::optional<VideoFormat> videoFormatOf(const std::string& path)
{
    // A dot before the last slash or backslash belongs to a folder name, so "out.d/clip" has no
    // extension; "clip.tar.mp4" ends in mp4, and a bare ".mkv" counts as mkv.
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::nullopt;
    }
    std::string extension = path.substr(dot + 1);
    // Lowering lets "CLIP.MP4" match; the unsigned char cast keeps std::tolower defined for bytes
    // above 127.
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::pair<const char*, VideoFormat> formats[] = {
        {"mp4", VideoFormat::mp4}, {"webm", VideoFormat::webm}, {"mkv", VideoFormat::mkv}};
    for (const auto& [name, format] : formats) {
        if (extension == name) {
            return format;
        }
    }
    return std::nullopt;
}

std::uint64_t frameCount(const std::vector<FrameRange>& ranges)
{
    std::uint64_t count = 0;
    for (const FrameRange& range : ranges) {
        // Subtracting in 64 bits keeps the widest range, -2147483648..2147483647, from
        // overflowing: it counts 4294967296 frames, one more than a 32-bit count holds, which
        // writePreview checks for.
        count += static_cast<std::uint64_t>(static_cast<std::int64_t>(range.last) - range.first) + 1;
    }
    return count;
}

std::string frameFileName(std::int32_t frame)
{
    char name[32];
    // The padding of %05ld includes the sign, so 42 gives frame-00042.png, 123456 stays
    // frame-123456.png and -5 gives frame--0005.png.
    std::snprintf(name, sizeof name, "frame-%05ld.png", static_cast<long>(frame));
    return name;
}
