// The program's mixer, run offline over the scene's cues.
#include "frames/soundtrack.h"

#include "app/fatal.h"
#include "scene/enemy.h"
#include "scene/hero.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int bytesPerSampleFrame = audioChannels * 2;

// Every hit gets a channel of its own even if all rang at once, as in the
// program, whose layers would end the run on finding none free.
static_assert(std::size(enemyHitFrames) + std::size(heroHitFrames) <= MIX_CHANNELS,
              "more hits than the mixer has channels");

// SDL_mixer's time per fade step: one buffer, in whole milliseconds, worked
// out in floating point as the mixer does.
int millisecondsPerFadeStep()
{
    return static_cast<int>((static_cast<float>(audioChunkSize) * 1000.0) / audioRate);
}

// libvorbisfile reads through SDL's stream, as the mixer has it do.
std::size_t readStream(void* into, std::size_t size, std::size_t count, void* file)
{
    return static_cast<std::size_t>(
        SDL_RWread(static_cast<SDL_RWops*>(file), into, static_cast<int>(size), static_cast<int>(count)));
}

int seekStream(void* file, ogg_int64_t offset, int whence)
{
    return SDL_RWseek(static_cast<SDL_RWops*>(file), static_cast<int>(offset), whence);
}

long tellStream(void* file)
{
    return SDL_RWtell(static_cast<SDL_RWops*>(file));
}

} // namespace

std::vector<SoundCue> sceneSoundCues()
{
    struct Timed {
        std::int32_t frame;
        int layer; // the order of the tasks that make the cue within a frame
        SoundCue::Kind kind;
    };
    std::vector<Timed> timed;
    for (const std::int32_t frame : enemyHitFrames) {
        timed.push_back({frame, 0, SoundCue::Kind::hit});
    }
    // The hero's hit step starts its sound before it starts the fade.
    for (const std::int32_t frame : heroHitFrames) {
        timed.push_back({frame, 1, SoundCue::Kind::hit});
    }
    timed.push_back({musicFadeFrame, 2, SoundCue::Kind::fade});
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.layer < b.layer;
    });
    std::vector<SoundCue> cues;
    for (const Timed& t : timed) {
        cues.push_back({firstSampleOf(t.frame), t.kind});
    }
    return cues;
}

int musicFadeSteps()
{
    const int perStep = millisecondsPerFadeStep();
    return (musicFadeMilliseconds + perStep - 1) / perStep;
}

std::int32_t lastScriptFrame()
{
    const std::int64_t fadeSamples = static_cast<std::int64_t>(musicFadeSteps()) * audioChunkSize;
    const std::int64_t fadeFrames = (fadeSamples + samplesPerFrame - 1) / samplesPerFrame;
    return static_cast<std::int32_t>(musicFadeFrame + fadeFrames + framesPerSecond);
}

MusicDecoder::MusicDecoder()
{
    // The program's checks and report first; then the stream the mixer would read.
    Mix_FreeMusic(loadMusic());
    open();
}

MusicDecoder::~MusicDecoder()
{
    close();
}

void MusicDecoder::open()
{
    file_ = SDL_RWFromFile(musicPath, "rb");
    if (file_ == nullptr) {
        failWithError("Mix_LoadMUS");
    }
    const ov_callbacks callbacks = {readStream, seekStream, nullptr, tellStream};
    if (ov_open_callbacks(file_, &vorbis_, nullptr, 0, callbacks) < 0) {
        SDL_RWclose(file_);
        file_ = nullptr;
        SDL_SetError("Not an Ogg Vorbis audio stream");
        failWithError("Mix_LoadMUS");
    }
    section_ = -1;
    available_ = nullptr;
    availableBytes_ = 0;
    playing_ = false;
}

void MusicDecoder::close()
{
    if (file_ != nullptr) {
        ov_clear(&vorbis_);
        SDL_RWclose(file_);
        file_ = nullptr;
    }
}

void MusicDecoder::reopen()
{
    close();
    open();
}

void MusicDecoder::restart()
{
    playing_ = true;
    ov_time_seek(&vorbis_, 0.0);
}

void MusicDecoder::decodeSome()
{
    char data[4096];
    int section = 0;
    const long got = ov_read(&vorbis_, data, sizeof data, 0, 2, 1, &section);
    if (got == OV_HOLE) {
        // A gap in the stream: the mixer reads on past it.
        return;
    }
    if (got <= 0) {
        // The end, or damage the mixer would read at for ever.
        playing_ = false;
        return;
    }
    if (section != section_) {
        const vorbis_info* info = ov_info(&vorbis_, -1);
        SDL_BuildAudioCVT(&convert_, AUDIO_S16, static_cast<Uint8>(info->channels),
                          static_cast<int>(info->rate), audioFormat, audioChannels, audioRate);
        converted_.assign(sizeof data * static_cast<std::size_t>(std::max(convert_.len_mult, 1)), 0);
        convert_.buf = converted_.data();
        section_ = section;
    }
    std::memcpy(converted_.data(), data, static_cast<std::size_t>(got));
    if (convert_.needed) {
        convert_.len = static_cast<int>(got);
        SDL_ConvertAudio(&convert_);
    } else {
        convert_.len_cvt = static_cast<int>(got);
    }
    available_ = converted_.data();
    availableBytes_ = convert_.len_cvt;
}

int MusicDecoder::play(Uint8* stream, int len, int volume)
{
    while (len > 0 && playing_) {
        if (availableBytes_ == 0) {
            decodeSome();
        }
        const int mixable = std::min(len, availableBytes_);
        if (volume == MIX_MAX_VOLUME) {
            std::memcpy(stream, available_, static_cast<std::size_t>(mixable));
        } else {
            SDL_MixAudio(stream, available_, static_cast<Uint32>(mixable), volume);
        }
        availableBytes_ -= mixable;
        available_ += mixable;
        len -= mixable;
        stream += mixable;
    }
    return len;
}

Soundtrack::Soundtrack()
    : hitSound_(loadHitSound()), cues_(sceneSoundCues()), channels_(MIX_CHANNELS),
      buffer_(static_cast<std::size_t>(audioChunkSize) * bytesPerSampleFrame)
{
    rewind();
}

Soundtrack::~Soundtrack()
{
    Mix_FreeChunk(hitSound_);
}

void Soundtrack::rewind()
{
    music_.reopen();
    // Mix_PlayMusic: full volume, no fade, from the start.
    musicOn_ = true;
    fading_ = false;
    fadeStep_ = 0;
    fadeSteps_ = 0;
    volume_ = MIX_MAX_VOLUME;
    music_.restart();
    std::fill(channels_.begin(), channels_.end(), Channel{});
    nextCue_ = 0;
    bufferStart_ = 0;
    bufferFrames_ = 0;
}

void Soundtrack::haltMusic()
{
    music_.stop();
    fading_ = false;
    musicOn_ = false;
}

void Soundtrack::haltOrLoop()
{
    if (musicPlaying()) {
        return;
    }
    // The music loops for ever: it starts again at full volume, keeping a fade
    // under way, whose next step sets the volume again.
    const bool fading = fading_;
    haltMusic();
    musicOn_ = true;
    volume_ = MIX_MAX_VOLUME;
    music_.restart();
    fading_ = fading;
}

void Soundtrack::musicMixer(Uint8* stream, int len)
{
    int left = 0;
    if (musicOn_) {
        if (fading_) {
            if (fadeStep_++ < fadeSteps_) {
                volume_ = (MIX_MAX_VOLUME * (fadeSteps_ - fadeStep_)) / fadeSteps_;
            } else {
                haltMusic();
                return;
            }
        }
        haltOrLoop();
        if (!musicPlaying()) {
            return;
        }
        left = music_.play(stream, len, volume_);
    }
    // The music ended inside the buffer: the rest of it comes from the
    // music's start, and counts as a buffer of its own for the fade.
    if (left > 0 && left < len) {
        haltOrLoop();
        if (musicPlaying()) {
            musicMixer(stream + (len - left), left);
        }
    }
}

void Soundtrack::playHit()
{
    for (Channel& channel : channels_) {
        if (channel.playingBytes == 0) {
            channel = {hitSound_->abuf, static_cast<int>(hitSound_->alen)};
            return;
        }
    }
}

void Soundtrack::fadeOutMusic()
{
    if (!musicOn_) {
        return;
    }
    const int steps = musicFadeSteps();
    if (fading_) {
        fadeStep_ = fadeStep_ * steps / fadeSteps_;
    } else {
        fadeStep_ = 0;
    }
    fading_ = true;
    fadeSteps_ = steps;
}

void Soundtrack::takeCue(const SoundCue& cue)
{
    if (cue.kind == SoundCue::Kind::hit) {
        playHit();
    } else {
        fadeOutMusic();
    }
}

void Soundtrack::mixNextBuffer()
{
    const std::int64_t start = bufferStart_ + bufferFrames_;
    while (nextCue_ < cues_.size() && cues_[nextCue_].sample <= start) {
        takeCue(cues_[nextCue_++]);
    }
    std::int64_t frames = audioChunkSize;
    if (nextCue_ < cues_.size()) {
        frames = std::min(frames, cues_[nextCue_].sample - start);
    }
    bufferStart_ = start;
    bufferFrames_ = static_cast<int>(frames);
    const int len = bufferFrames_ * bytesPerSampleFrame;
    Uint8* stream = buffer_.data();
    std::memset(stream, 0, static_cast<std::size_t>(len));
    musicMixer(stream, len);
    // Mix_PlayChannel's volume: the channel's, full, times the chunk's.
    const int volume = (MIX_MAX_VOLUME * hitSound_->volume) / MIX_MAX_VOLUME;
    for (Channel& channel : channels_) {
        if (channel.playingBytes > 0) {
            const int mixable = std::min(channel.playingBytes, len);
            SDL_MixAudio(stream, channel.samples, static_cast<Uint32>(mixable), volume);
            channel.samples += mixable;
            channel.playingBytes -= mixable;
        }
    }
}

bool Soundtrack::silentFromNowOn() const
{
    return !musicOn_ && nextCue_ == cues_.size()
        && std::all_of(channels_.begin(), channels_.end(),
                       [](const Channel& channel) { return channel.playingBytes == 0; });
}

void Soundtrack::advanceTo(std::int64_t sample)
{
    while (bufferStart_ + bufferFrames_ <= sample) {
        if (silentFromNowOn()) {
            // Nothing is left to sound: leap to the sample over silence.
            bufferStart_ = sample;
            bufferFrames_ = audioChunkSize;
            std::fill(buffer_.begin(), buffer_.end(), Uint8{0});
            return;
        }
        mixNextBuffer();
    }
}

void Soundtrack::frameSound(std::int32_t frame, std::int16_t* out)
{
    if (frame < 0) {
        std::fill(out, out + samplesPerFrame * audioChannels, std::int16_t{0});
        return;
    }
    std::int64_t sample = firstSampleOf(frame);
    if (sample < bufferStart_) {
        rewind();
    }
    auto* into = reinterpret_cast<Uint8*>(out);
    int wanted = samplesPerFrame;
    while (wanted > 0) {
        advanceTo(sample);
        const int offset = static_cast<int>(sample - bufferStart_);
        const int count = std::min(wanted, bufferFrames_ - offset);
        std::memcpy(into, buffer_.data() + static_cast<std::size_t>(offset) * bytesPerSampleFrame,
                    static_cast<std::size_t>(count) * bytesPerSampleFrame);
        into += static_cast<std::size_t>(count) * bytesPerSampleFrame;
        sample += count;
        wanted -= count;
    }
}
