// somoteka-frames: draws chosen frames of the scene into PNG files, one animated preview or a video.
#include "app/fatal.h"
#include "app/startup.h"
#include "frames/capture.h"
#include "frames/frame_args.h"
#include "frames/png_files.h"
#include "frames/video_file.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Exit status for a bad command line, distinct from the 1 that reportError returns when writing
// fails.
constexpr int usageStatus = 2;

int reportError(const std::string& text)
{
    std::fprintf(stderr, "somoteka-frames: %s\n", text.c_str());
    return 1;
}

void writeFrames(const FramesRequest& request)
{
    std::error_code error;
    // The folder is made before SceneCapture starts SDL and loads the media, so a bad --out fails
    // before any frame is drawn; a folder that already exists is no error.
    std::filesystem::create_directories(request.outDir, error);
    if (error) {
        throw WriteError("cannot make the folder " + request.outDir + ": " + error.message());
    }
    SceneCapture capture;
    forEachFrame(request.ranges, [&](std::int32_t frame) {
        // Each file is written and its path printed before the next frame is drawn, so a failure
        // partway leaves the earlier frames on disk.
        const std::string path = (std::filesystem::path(request.outDir) / frameFileName(frame)).string();
        writePng(capture.render(frame), path);
        std::printf("%s\n", path.c_str());
    });
}

void writePreview(const FramesRequest& request)
{
    const std::uint64_t count = frameCount(request.ranges);
    // The animation's frame count is written in four bytes, and frameCount can exceed that for a
    // range over all 32-bit numbers.
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        throw WriteError("cannot write " + request.previewPath + ": too many frames for one animation");
    }
    SceneCapture capture;
    // The writer needs the total up front because it writes the count along with the first frame.
    AnimatedPngWriter writer(request.previewPath, static_cast<std::uint32_t>(count),
                             framesPerSecond);
    forEachFrame(request.ranges, [&](std::int32_t frame) { writer.add(capture.render(frame)); });
    writer.finish();
    std::printf("%s\n", request.previewPath.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    setProgramName(argc > 0 ? argv[0] : nullptr);
    const ParsedArgs parsed = parseFramesArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        // Argument errors print the reason first and then the usage, both on standard error.
        std::fprintf(stderr, "somoteka-frames: %s\n%s", parsed.error.c_str(), framesUsage);
        return usageStatus;
    }
    if (parsed.request.help) {
        std::fputs(framesUsage, stdout);
        return 0;
    }
    try {
        // --video is tried first; parseFramesArgs has already refused it alongside --out or
        // --preview, so the order decides nothing else.
        if (!parsed.request.videoPath.empty()) {
            writeVideo(parsed.request);
            std::printf("%s\n", parsed.request.videoPath.c_str());
        } else if (parsed.request.previewPath.empty()) {
            writeFrames(parsed.request);
        } else {
            writePreview(parsed.request);
        }
    } catch (const WriteError& error) {
        return reportError(error.what());
    }
    return 0;
}
