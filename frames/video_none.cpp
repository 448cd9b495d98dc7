// Builds without FFmpeg's libraries (the Windows one) write no video and say so.
#include "frames/png_files.h"
#include "frames/video_file.h"

void writeVideo(const FramesRequest& request)
{
    throw WriteError("cannot write " + request.videoPath
                     + ": this build of somoteka-frames has no video writer (it is built without FFmpeg)");
}
