// Drawing frames off screen.
#include "frames/capture.h"

#include "app/fatal.h"
#include "app/platform.h"

#include <SDL_mixer.h>
#include <SDL_ttf.h>

#include <cstdlib>
#include <cstring>

namespace {

// One silent sample frame is enough: the layers only need the call accepted.
const Uint8 silentSample[4] = {};

// Writes `value` into `bytes` at `at`, least significant byte first.
void putLittleEndian(std::vector<Uint8>& bytes, std::size_t at, Uint32 value, int size)
{
    for (int i = 0; i < size; ++i) {
        bytes[at + i] = static_cast<Uint8>(value >> (8 * i));
    }
}

} // namespace

// A WAV file of a tenth of a second of silence in the mixer's format: the mixer
// loads music only from a file, and a fade needs music playing.
std::vector<Uint8> silentMusicWave()
{
    constexpr Uint32 bytesPerFrame = audioChannels * 2;
    constexpr Uint32 dataSize = audioRate / 10 * bytesPerFrame;
    constexpr char tags[] = "RIFF....WAVEfmt ....................data";
    std::vector<Uint8> bytes(44 + dataSize, 0);
    std::memcpy(bytes.data(), tags, sizeof tags - 1);
    putLittleEndian(bytes, 4, 36 + dataSize, 4);
    putLittleEndian(bytes, 16, 16, 4); // the format block's size
    putLittleEndian(bytes, 20, 1, 2);  // PCM
    putLittleEndian(bytes, 22, audioChannels, 2);
    putLittleEndian(bytes, 24, audioRate, 4);
    putLittleEndian(bytes, 28, audioRate * bytesPerFrame, 4);
    putLittleEndian(bytes, 32, bytesPerFrame, 2);
    putLittleEndian(bytes, 34, 16, 2);
    putLittleEndian(bytes, 40, dataSize, 4);
    return bytes;
}

Picture pictureOf(SDL_Surface* surface)
{
    const SDL_PixelFormat* format = surface->format;
    Picture picture{surface->w, surface->h, {}};
    picture.rgb.resize(static_cast<std::size_t>(surface->w) * surface->h * 3);
    std::uint8_t* out = picture.rgb.data();
    SDL_LockSurface(surface);
    for (int y = 0; y < surface->h; ++y) {
        const auto* row = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < surface->w; ++x) {
            Uint32 value = 0;
            std::memcpy(&value, row + 4 * x, 4);
            // Every channel of a capture screen is 8 bits wide, so no scaling is due.
            *out++ = static_cast<std::uint8_t>((value & format->Rmask) >> format->Rshift);
            *out++ = static_cast<std::uint8_t>((value & format->Gmask) >> format->Gshift);
            *out++ = static_cast<std::uint8_t>((value & format->Bmask) >> format->Bshift);
        }
    }
    SDL_UnlockSurface(surface);
    return picture;
}

SDL_Surface* makeCaptureScreen()
{
    SDL_Surface* screen = SDL_CreateRGBSurface(SDL_SWSURFACE, screenWidth, screenHeight, 32,
                                               0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    if (screen == nullptr) {
        failWithError("SDL_CreateRGBSurface");
    }
    return screen;
}

SceneCapture::SceneCapture() : musicWave_(silentMusicWave())
{
    // Whatever the user's setting, nothing may be heard while frames are drawn.
    setEnvironment("SDL_AUDIODRIVER", "dummy");
    if (SDL_Init(SDL_INIT_AUDIO) == -1) {
        failBeforeInit("SDL_Init");
    }
    if (Mix_OpenAudio(audioRate, audioFormat, audioChannels, audioChunkSize) != 0) {
        failWithError("Mix_OpenAudio");
    }
    Resources& r = resources_;
    musicSource_ = SDL_RWFromConstMem(musicWave_.data(), static_cast<int>(musicWave_.size()));
    r.music = Mix_LoadMUS_RW(musicSource_);
    if (r.music == nullptr) {
        failWithError("Mix_LoadMUS_RW");
    }
    r.hitSound = Mix_QuickLoad_RAW(const_cast<Uint8*>(silentSample), sizeof silentSample);
    if (r.hitSound == nullptr) {
        failWithError("Mix_QuickLoad_RAW");
    }
    r.screen = makeCaptureScreen();
    r.blackPixel = SDL_MapRGB(r.screen->format, 0, 0, 0);
    if (TTF_Init() == -1) {
        failWithError("TTF_Init");
    }
    loadDrawingMedia(r);
    r.shadeSurface = makeShadeSurface(r.screen->format->BitsPerPixel);
    tasks_ = buildFrameTasks(r);
}

SceneCapture::~SceneCapture()
{
    Resources& r = resources_;
    Mix_HaltChannel(-1);
    Mix_HaltMusic();
    for (SDL_Surface* surface : {r.shadeSurface, r.sheetC, r.sheetB, r.sheetA, r.screen}) {
        SDL_FreeSurface(surface);
    }
    TTF_CloseFont(r.font);
    TTF_Quit();
    Mix_FreeChunk(r.hitSound);
    Mix_FreeMusic(r.music);
    // The mixer reads music from a stream it does not own.
    SDL_FreeRW(musicSource_);
    Mix_CloseAudio();
    SDL_Quit();
}

void SceneCapture::resetMixer()
{
    // Without this, hits drawn in a row would run out of channels and a fade
    // drawn after an earlier one had ended would find no music, and either
    // would end the run.
    Mix_HaltChannel(-1);
    Mix_HaltMusic();
    if (Mix_PlayMusic(resources_.music, -1) != 0) {
        failWithError("Mix_PlayMusic");
    }
}

Picture SceneCapture::render(std::int32_t frame)
{
    resetMixer();
    runTasks(tasks_, frame);
    return pictureOf(resources_.screen);
}
