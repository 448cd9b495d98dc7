// The scene's sound computed ahead of time, sample for sample as the program's mixer makes it.
#pragma once

#include "app/startup.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <vector>

// The sound of one frame: 44100 / 60 = 735 stereo sample frames, exactly.
constexpr int samplesPerFrame = audioRate / static_cast<int>(framesPerSecond);
static_assert(samplesPerFrame * static_cast<int>(framesPerSecond) == audioRate,
              "a frame's sound must be a whole number of samples");

// The first sample heard in `frame`: frame × 44100 / 60.
constexpr std::int64_t firstSampleOf(std::int32_t frame)
{
    return static_cast<std::int64_t>(frame) * samplesPerFrame;
}

// What the scene does to the sound, at the first sample of the frame that does it.
struct SoundCue {
    enum class Kind { hit, fade };
    std::int64_t sample;
    Kind kind;
};

// The hits and the fade of the scene's own tables, in the order the program
// meets them: by frame, and within a frame the enemy's layer before the hero's.
std::vector<SoundCue> sceneSoundCues();

// The mixer's fade of the music: SDL_mixer counts it in steps of one buffer,
// as many as the fade's milliseconds take, whole milliseconds per buffer
// rounded down and steps rounded up.
int musicFadeSteps();

// The last frame of the whole script as a video shows it: the held picture
// one second after the music's fade has ended.
std::int32_t lastScriptFrame();

// The music, as SDL_mixer's Ogg player reads it: libvorbisfile's 16-bit
// little-endian samples, 4096 bytes at a time, converted by SDL when the
// stream's format is not the mixer's.
class MusicDecoder {
public:
    MusicDecoder();
    ~MusicDecoder();
    MusicDecoder(const MusicDecoder&) = delete;
    MusicDecoder& operator=(const MusicDecoder&) = delete;

    // Copies (at full volume) or mixes (below it) up to `len` bytes of the
    // music into `stream`; returns how many bytes were left when it ended.
    int play(Uint8* stream, int len, int volume);
    bool playing() const { return playing_; }
    void stop() { playing_ = false; }
    // Plays from the start, as the mixer does when the music starts or loops.
    void restart();
    // Opens the file afresh, for a run of the mixer from its beginning.
    void reopen();

private:
    void open();
    void close();
    void decodeSome();

    SDL_RWops* file_ = nullptr;
    OggVorbis_File vorbis_{};
    SDL_AudioCVT convert_{};
    std::vector<Uint8> converted_;
    int section_ = -1;
    const Uint8* available_ = nullptr;
    int availableBytes_ = 0;
    bool playing_ = false;
};

// The program's mixer run offline: the music looping for ever from sample 0,
// the hit sound on the first free of the mixer's channels from each hit's
// sample on, and the music's fade from the fade's sample on, each step lasting
// one of the program's 4096-sample buffers. The mixing arithmetic is SDL's own
// (SDL_MixAudio: volume, then a clipped sum, channel by channel). The mixer's
// buffers are cut where a cue falls, so that each cue takes effect on its own
// sample, where the live program waits for its next buffer.
//
// Needs SDL's audio open in the program's format, as SceneCapture leaves it;
// reads the music and the hit sound as the program does, and a missing or
// unusable one ends the run with the program's report.
class Soundtrack {
public:
    Soundtrack();
    ~Soundtrack();
    Soundtrack(const Soundtrack&) = delete;
    Soundtrack& operator=(const Soundtrack&) = delete;

    // The sound heard during `frame`: samplesPerFrame interleaved stereo
    // samples into `out`. Silence before frame 0. Frames may come in any order.
    void frameSound(std::int32_t frame, std::int16_t* out);

private:
    struct Channel {
        const Uint8* samples = nullptr;
        int playingBytes = 0;
    };

    void rewind();
    void advanceTo(std::int64_t sample);
    void mixNextBuffer();
    void takeCue(const SoundCue& cue);
    void playHit();
    void fadeOutMusic();
    void musicMixer(Uint8* stream, int len);
    void haltOrLoop();
    bool musicPlaying() const { return musicOn_ && music_.playing(); }
    void haltMusic();
    bool silentFromNowOn() const;

    Mix_Chunk* hitSound_ = nullptr;
    std::vector<SoundCue> cues_;
    MusicDecoder music_;

    // The mixer's state, as SDL_mixer keeps it.
    bool musicOn_ = false; // music_playing: set from the start, cleared by a halt
    bool fading_ = false;
    int fadeStep_ = 0;
    int fadeSteps_ = 0;
    int volume_ = MIX_MAX_VOLUME; // the music's own, which the fade lowers
    std::vector<Channel> channels_;

    // Where the offline run stands: the buffer last mixed and the next cue.
    std::size_t nextCue_ = 0;
    std::int64_t bufferStart_ = 0;
    std::vector<Uint8> buffer_;
    int bufferFrames_ = 0;
};
