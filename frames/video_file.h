// A video file of drawn frames and their sound, written through FFmpeg's libraries.
#pragma once

#include "frames/capture.h"
#include "frames/frame_args.h"

#include <cstdint>
#include <memory>
#include <string>

// Writes the video a request asks for: its frames, or the whole script, each
// with its sound, into one file. A missing medium ends the run with the
// program's report before the file is begun; failures to write throw
// WriteError. A build without FFmpeg (the Windows one) throws saying so.
void writeVideo(const FramesRequest& request);

// A video at 60 frames per second, each frame with its 735 stereo samples of
// 16-bit sound at 44100 Hz. The file is written under a temporary name in the
// same folder and takes its own name only when finish() succeeds, so that a
// failure never leaves a half-written file under the name asked for. Every
// failure throws WriteError naming the file (one met while encoding, from the
// next add() or from finish()); the temporary file is then removed. Pictures
// are converted in add() and encoded, with their sound, on a thread of the
// writer's own, so that the next picture can be drawn meanwhile.
class VideoWriter {
public:
    // `threads` is how many the video encoder may use, 1 or more.
    VideoWriter(const std::string& path, VideoFormat format, int scale, int threads);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // `picture` is one 320×240 frame of the scene, `samples` its sound.
    void add(const Picture& picture, const std::int16_t* samples);
    void finish();

    struct Encoder;

private:
    std::unique_ptr<Encoder> encoder_;
};
