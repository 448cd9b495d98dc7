// Video files through libavformat, libavcodec and libswresample.
#include "frames/video_file.h"

#include "app/startup.h"
#include "frames/png_files.h"
#include "frames/progress.h"
#include "frames/soundtrack.h"
#include "frames/video_pixels.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Option {
    const char* name;
    const char* value;
};

// How each format is written. The shared ones are 4:2:0, which halves the
// colour's resolution each way: at the default scale a scene pixel is 3×3, so
// a 2×2 block of colour can straddle two or four of them (see Yuv420Enlarger).
// Walking, the road scrolls a scene pixel left every frame and one down every
// other, so the blocks fall on the scene's pixels alike only every fourth
// frame: a frame is best told from the one four before it, which the H.264
// stream can reference and VP9's real-time mode does not.
struct FormatPlan {
    const char* muxer;
    const char* videoCodec;
    AVPixelFormat pixels;
    std::vector<Option> videoOptions;
    const char* audioCodec;
    int audioRate;
    AVSampleFormat audioSamples;
    std::int64_t audioBitRate; // 0 for a lossless codec
    std::vector<Option> muxerOptions;
    // An encoder that starts with padding (Opus: 312 samples) stamps its
    // first packet that far before 0. FFmpeg 5.1's Matroska muxer records the
    // padding as the track's codec delay, which players take off every
    // block's time, yet writes the blocks as stamped, shifting every stream
    // to keep them from going negative: the picture would start late by the
    // padding. Stamped from the padding on, the sound's first sample plays at
    // 0, beside the first picture. MP4's edit list needs no such help.
    bool soundStampedFromPadding;
};

const FormatPlan& planFor(VideoFormat format)
{
    // Each chosen by measuring the whole script at the default scale against
    // the lossless file, frame by frame, and by CPU time; see the figures in
    // docs/performance.md.
    static const FormatPlan mp4 = {
        "mp4", "libx264", AV_PIX_FMT_YUV420P,
        // Constant quality, x264's tuning for animation (flat colours, sharp
        // edges), its quick search, and six reference frames: with one, as
        // the quick preset has, scrolling frames cost twice the bits and
        // still lose most of a decibel on the worst of them.
        {{"preset", "veryfast"}, {"tune", "animation"}, {"crf", "16"}, {"refs", "6"}},
        "aac", audioRate, AV_SAMPLE_FMT_FLTP, 192000,
        // The index at the front, so that a player can start before the end has come.
        {{"movflags", "+faststart"}}, false};
    static const FormatPlan webm = {
        "webm", "libvpx-vp9", AV_PIX_FMT_YUV420P,
        // libvpx's real-time mode, tuned for screen content, at constant
        // quality: its "good" mode makes files half the size but takes four
        // times the CPU, under real time on two cores. Two tile columns (at
        // 960 pixels, the most VP9 allows under 1024), one thread each:
        // libvpx's rows side by side would change the bytes with the number
        // of threads, and gain little on two cores.
        {{"deadline", "realtime"}, {"cpu-used", "6"}, {"tune-content", "screen"}, {"crf", "28"}, {"b", "0"},
         {"tile-columns", "1"}, {"row-mt", "0"}},
        // Opus runs at 48 kHz only.
        "libopus", 48000, AV_SAMPLE_FMT_S16, 128000, {}, true};
    static const FormatPlan mkv = {
        "matroska", "ffv1", AV_PIX_FMT_BGR0,
        // FFV1 version 3, which cuts each picture into slices, encoded side
        // by side and each with a checksum: four slices (the fewest it
        // takes, and the smallest file), Golomb-Rice coding and the small
        // context model, the fastest of each. The range coder makes a file a
        // fifth smaller in a quarter more time; the large context model 2 %
        // smaller in a tenth more.
        {{"level", "3"}, {"slices", "4"}, {"coder", "0"}, {"context", "0"}, {"slicecrc", "1"}, {"g", "60"}},
        "flac", audioRate, AV_SAMPLE_FMT_S16, 0, {}, true};
    switch (format) {
    case VideoFormat::webm:
        return webm;
    case VideoFormat::mkv:
        return mkv;
    case VideoFormat::mp4:
        break;
    }
    return mp4;
}

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The dictionary FFmpeg takes options in; whatever it leaves is freed with it.
struct Options {
    AVDictionary* dictionary = nullptr;
    explicit Options(const std::vector<Option>& options)
    {
        for (const Option& option : options) {
            av_dict_set(&dictionary, option.name, option.value, 0);
        }
    }
    ~Options() { av_dict_free(&dictionary); }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
};

// A name beside `path`, in the same folder so that renaming it is one step.
std::string temporaryNameFor(const std::string& path)
{
    const std::filesystem::path target(path);
    static int serial = 0;
    const std::string name = "." + target.filename().string() + ".part-"
        + std::to_string(static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count()))
        + "-" + std::to_string(++serial);
    return (target.parent_path() / name).string();
}

} // namespace

struct VideoWriter::Encoder {
    Encoder(const std::string& path, VideoFormat format, int scale, int threads);
    ~Encoder();
    // Opens the encoders and the file; whatever it has opened when it fails,
    // the destructor closes.
    void start();

    [[noreturn]] void fail(const std::string& why) const
    {
        throw WriteError("cannot write " + path + ": " + why);
    }
    void check(int code, const char* doing) const
    {
        if (code < 0) {
            fail(std::string(doing) + ": " + errorText(code));
        }
    }

    AVCodecContext* openVideo();
    AVCodecContext* openAudio();
    AVStream* addStream(AVCodecContext* codec);
    void encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame);
    void addPicture(const Picture& picture, const std::int16_t* samples);
    void addSound(const std::int16_t* samples, int count);
    void sendAudio(int count);
    void encodeInTurn();
    void stopEncoding();
    void finish();

    std::string path;
    std::string partPath;
    const FormatPlan& plan;
    int scale;
    int threads;
    int width;
    int height;

    AVFormatContext* muxer = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* packet = nullptr;
    SwrContext* toSamples = nullptr;
    AVAudioFifo* pending = nullptr;
    std::unique_ptr<Yuv420Enlarger> toYuv; // for the 4:2:0 formats
    std::int64_t framesAdded = 0;
    std::int64_t samplesSent = 0;
    std::int64_t soundDelay = 0;
    bool fileOpen = false;
    bool finished = false;

    // The encoders and the file have a thread of their own, so that the next
    // picture is drawn and converted while one is encoded; the pictures and
    // their sound go to it in order, and it sends them on in that order.
    struct Drawn {
        AVFrame* picture = nullptr;
        std::vector<std::int16_t> samples;
    };
    std::vector<AVFrame*> pictures; // a few, each drawn into again once encoded
    std::mutex lock;
    std::condition_variable changed;
    std::vector<AVFrame*> spare;    // those neither waiting nor being encoded
    std::deque<Drawn> waiting;      // in order
    bool noMore = false;            // the encoding thread ends once it has sent what waits
    std::exception_ptr failure;     // what ended the encoding thread early
    std::thread encoding;
};

VideoWriter::Encoder::Encoder(const std::string& path_, VideoFormat format, int scale_, int threads_)
    : path(path_), partPath(temporaryNameFor(path_)), plan(planFor(format)), scale(scale_), threads(threads_),
      width(screenWidth * scale_), height(screenHeight * scale_)
{
}

void VideoWriter::Encoder::start()
{
    // FFmpeg's errors only: its notes on every stream would bury the tool's own report.
    av_log_set_level(AV_LOG_ERROR);
    check(avformat_alloc_output_context2(&muxer, nullptr, plan.muxer, partPath.c_str()),
          "no container");
    // No version strings or random identifiers: the same request gives the same file.
    muxer->flags |= AVFMT_FLAG_BITEXACT;
    video = openVideo();
    audio = openAudio();
    videoStream = addStream(video);
    audioStream = addStream(audio);
    videoStream->avg_frame_rate = {static_cast<int>(framesPerSecond), 1};
    videoStream->r_frame_rate = videoStream->avg_frame_rate;

    sound = av_frame_alloc();
    packet = av_packet_alloc();
    if (sound == nullptr || packet == nullptr) {
        fail("out of memory");
    }
    // Three: one drawn into, one being encoded, one waiting between them.
    for (int i = 0; i < 3; ++i) {
        AVFrame* picture = av_frame_alloc();
        if (picture == nullptr) {
            fail("out of memory");
        }
        pictures.push_back(picture);
        picture->format = video->pix_fmt;
        picture->width = width;
        picture->height = height;
        check(av_frame_get_buffer(picture, 0), "no memory for a picture");
        spare.push_back(picture);
    }
    if (plan.pixels == AV_PIX_FMT_YUV420P) {
        toYuv = std::make_unique<Yuv420Enlarger>(screenWidth, screenHeight, scale);
    }

    if (plan.audioSamples != AV_SAMPLE_FMT_S16 || plan.audioRate != audioRate) {
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        check(swr_alloc_set_opts2(&toSamples, &audio->ch_layout, audio->sample_fmt, audio->sample_rate,
                                  &stereo, AV_SAMPLE_FMT_S16, audioRate, 0, nullptr),
              "no sound conversion");
        check(swr_init(toSamples), "no sound conversion");
    }
    if (plan.soundStampedFromPadding) {
        soundDelay = audio->initial_padding;
    }
    pending = av_audio_fifo_alloc(audio->sample_fmt, audio->ch_layout.nb_channels, audio->frame_size);
    if (pending == nullptr) {
        fail("out of memory");
    }

    if (!(muxer->oformat->flags & AVFMT_NOFILE)) {
        const int opened = avio_open(&muxer->pb, partPath.c_str(), AVIO_FLAG_WRITE);
        if (opened < 0) {
            fail(errorText(opened));
        }
        fileOpen = true;
    }
    Options options(plan.muxerOptions);
    check(avformat_write_header(muxer, &options.dictionary), "cannot start the file");
    encoding = std::thread([this] { encodeInTurn(); });
}

AVCodecContext* VideoWriter::Encoder::openVideo()
{
    const AVCodec* codec = avcodec_find_encoder_by_name(plan.videoCodec);
    if (codec == nullptr) {
        fail(std::string("this FFmpeg has no ") + plan.videoCodec + " encoder");
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (context == nullptr) {
        fail("out of memory");
    }
    video = context;
    context->width = width;
    context->height = height;
    context->pix_fmt = plan.pixels;
    context->time_base = {1, static_cast<int>(framesPerSecond)};
    context->framerate = {static_cast<int>(framesPerSecond), 1};
    // Two seconds between key frames: quick to seek, cheap to store.
    context->gop_size = 2 * static_cast<int>(framesPerSecond);
    context->color_primaries = AVCOL_PRI_BT709;
    if (plan.pixels == AV_PIX_FMT_BGR0) {
        context->colorspace = AVCOL_SPC_RGB;
        context->color_range = AVCOL_RANGE_JPEG;
        context->color_trc = AVCOL_TRC_IEC61966_2_1;
    } else {
        context->colorspace = AVCOL_SPC_BT709;
        context->color_range = AVCOL_RANGE_MPEG;
        context->color_trc = AVCOL_TRC_BT709;
        // Each Cb and Cr is its 2×2 block's mean: its sample sits at the
        // block's centre, not beside its left column as H.264 assumes untold.
        context->chroma_sample_location = AVCHROMA_LOC_CENTER;
    }
    context->thread_count = threads;
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER) {
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    Options options(plan.videoOptions);
    check(avcodec_open2(context, codec, &options.dictionary),
          (std::string("cannot start the ") + plan.videoCodec + " encoder").c_str());
    return context;
}

AVCodecContext* VideoWriter::Encoder::openAudio()
{
    const AVCodec* codec = avcodec_find_encoder_by_name(plan.audioCodec);
    if (codec == nullptr) {
        fail(std::string("this FFmpeg has no ") + plan.audioCodec + " encoder");
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (context == nullptr) {
        fail("out of memory");
    }
    audio = context;
    context->sample_fmt = plan.audioSamples;
    context->sample_rate = plan.audioRate;
    context->time_base = {1, plan.audioRate};
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    check(av_channel_layout_copy(&context->ch_layout, &stereo), "no channel layout");
    if (plan.audioBitRate != 0) {
        context->bit_rate = plan.audioBitRate;
    }
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER) {
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    check(avcodec_open2(context, codec, nullptr),
          (std::string("cannot start the ") + plan.audioCodec + " encoder").c_str());
    return context;
}

AVStream* VideoWriter::Encoder::addStream(AVCodecContext* codec)
{
    AVStream* stream = avformat_new_stream(muxer, nullptr);
    if (stream == nullptr) {
        fail("out of memory");
    }
    stream->time_base = codec->time_base;
    check(avcodec_parameters_from_context(stream->codecpar, codec), "cannot describe a stream");
    return stream;
}

VideoWriter::Encoder::~Encoder()
{
    stopEncoding();
    if (fileOpen) {
        avio_closep(&muxer->pb);
    }
    avformat_free_context(muxer);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    for (AVFrame*& picture : pictures) {
        av_frame_free(&picture);
    }
    av_frame_free(&sound);
    av_packet_free(&packet);
    swr_free(&toSamples);
    if (pending != nullptr) {
        av_audio_fifo_free(pending);
    }
    if (!finished) {
        std::error_code ignored;
        std::filesystem::remove(partPath, ignored);
    }
}

void VideoWriter::Encoder::encode(AVCodecContext* codec, AVStream* stream, const AVFrame* frame)
{
    check(avcodec_send_frame(codec, frame), "the encoder refused a frame");
    while (true) {
        const int received = avcodec_receive_packet(codec, packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return;
        }
        check(received, "the encoder failed");
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        const int written = av_interleaved_write_frame(muxer, packet);
        if (written < 0) {
            fail(errorText(written));
        }
    }
}

void VideoWriter::Encoder::addPicture(const Picture& scene, const std::int16_t* samples)
{
    AVFrame* picture = nullptr;
    {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [this] { return !spare.empty() || failure; });
        if (failure) {
            std::rethrow_exception(failure);
        }
        picture = spare.back();
        spare.pop_back();
    }
    // An encoder may still hold the picture's memory: then it gets its own.
    check(av_frame_make_writable(picture), "no memory for a picture");
    if (toYuv != nullptr) {
        toYuv->convert(scene, {{picture->data[0], picture->data[1], picture->data[2]},
                               {picture->linesize[0], picture->linesize[1], picture->linesize[2]}});
    } else {
        enlargeToBgr0(scene, scale, picture->data[0], picture->linesize[0]);
    }
    picture->pts = framesAdded++;
    {
        std::lock_guard<std::mutex> held(lock);
        waiting.push_back({picture, std::vector<std::int16_t>(samples, samples + samplesPerFrame * audioChannels)});
    }
    changed.notify_all();
}

void VideoWriter::Encoder::encodeInTurn()
{
    while (true) {
        Drawn next;
        {
            std::unique_lock<std::mutex> held(lock);
            changed.wait(held, [this] { return !waiting.empty() || noMore; });
            if (waiting.empty()) {
                return;
            }
            next = std::move(waiting.front());
            waiting.pop_front();
        }
        try {
            encode(video, videoStream, next.picture);
            addSound(next.samples.data(), samplesPerFrame);
        } catch (...) {
            std::lock_guard<std::mutex> held(lock);
            failure = std::current_exception();
            changed.notify_all();
            return;
        }
        {
            std::lock_guard<std::mutex> held(lock);
            spare.push_back(next.picture);
        }
        changed.notify_all();
    }
}

// Lets the encoding thread send what waits, and waits for it to end.
void VideoWriter::Encoder::stopEncoding()
{
    if (!encoding.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> held(lock);
        noMore = true;
    }
    changed.notify_all();
    encoding.join();
}

void VideoWriter::Encoder::addSound(const std::int16_t* samples, int count)
{
    if (toSamples == nullptr) {
        void* planes[1] = {const_cast<std::int16_t*>(samples)};
        if (av_audio_fifo_write(pending, planes, count) < count) {
            fail("out of memory");
        }
    } else {
        const int room = swr_get_out_samples(toSamples, count);
        uint8_t** converted = nullptr;
        check(av_samples_alloc_array_and_samples(&converted, nullptr, audio->ch_layout.nb_channels,
                                                 std::max(room, 1), audio->sample_fmt, 0),
              "no memory for sound");
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
        const int made = swr_convert(toSamples, converted, room, samples == nullptr ? nullptr : in, count);
        const int written = made > 0 ? av_audio_fifo_write(pending, reinterpret_cast<void**>(converted), made) : made;
        av_freep(&converted[0]);
        av_freep(&converted);
        check(made, "the sound conversion failed");
        if (written < made) {
            fail("out of memory");
        }
    }
    while (av_audio_fifo_size(pending) >= audio->frame_size) {
        sendAudio(audio->frame_size);
    }
}

void VideoWriter::Encoder::sendAudio(int count)
{
    av_frame_unref(sound);
    sound->nb_samples = count;
    sound->format = audio->sample_fmt;
    sound->sample_rate = audio->sample_rate;
    check(av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout), "no channel layout");
    check(av_frame_get_buffer(sound, 0), "no memory for sound");
    if (av_audio_fifo_read(pending, reinterpret_cast<void**>(sound->data), count) < count) {
        fail("the sound queue ran dry");
    }
    sound->pts = samplesSent + soundDelay;
    samplesSent += count;
    encode(audio, audioStream, sound);
}

void VideoWriter::Encoder::finish()
{
    stopEncoding();
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (toSamples != nullptr) {
        // What the resampler still holds back.
        addSound(nullptr, 0);
    }
    const bool anySize = audio->codec->capabilities
        & (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME);
    if (const int left = av_audio_fifo_size(pending); left > 0) {
        if (!anySize) {
            std::vector<std::uint8_t> silence(static_cast<std::size_t>(audio->frame_size - left) * 8, 0);
            void* planes[2] = {silence.data(), silence.data()};
            av_audio_fifo_write(pending, planes, audio->frame_size - left);
        }
        sendAudio(av_audio_fifo_size(pending));
    }
    encode(video, videoStream, nullptr);
    encode(audio, audioStream, nullptr);
    check(av_write_trailer(muxer), "cannot end the file");
    if (fileOpen) {
        fileOpen = false;
        const int closed = avio_closep(&muxer->pb);
        if (closed < 0) {
            fail(errorText(closed));
        }
    }
    std::error_code error;
    std::filesystem::rename(partPath, path, error);
    if (error) {
        fail(error.message());
    }
    finished = true;
}

VideoWriter::VideoWriter(const std::string& path, VideoFormat format, int scale, int threads)
    : encoder_(std::make_unique<Encoder>(path, format, scale, threads))
{
    encoder_->start();
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::add(const Picture& picture, const std::int16_t* samples)
{
    encoder_->addPicture(picture, samples);
}

void VideoWriter::finish()
{
    encoder_->finish();
}

void writeVideo(const FramesRequest& request)
{
    const std::vector<FrameRange> ranges
        = request.ranges.empty() ? std::vector<FrameRange>{{0, lastScriptFrame()}} : request.ranges;
    // The media first: a missing one ends the run before the file is begun.
    SceneCapture capture;
    Soundtrack soundtrack;
    const int threads = request.threads > 0 ? request.threads
                                            : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    VideoWriter writer(request.videoPath, request.videoFormat, request.scale, threads);
    ProgressLine progress(frameCount(ranges));
    std::vector<std::int16_t> samples(static_cast<std::size_t>(samplesPerFrame) * audioChannels);
    std::uint64_t done = 0;
    forEachFrame(ranges, [&](std::int32_t frame) {
        soundtrack.frameSound(frame, samples.data());
        writer.add(capture.render(frame), samples.data());
        progress.update(++done);
    });
    writer.finish();
}
