// The hit sound's format check: what it refuses and why, and that the real
// mixer loads and plays every WAV format it lets through.
#include "app/sound_converter.h"
#include "app/wav_format.h"
#include "test/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the low `width` bytes of `value`, least significant first.
void putLe(Bytes& out, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

// Copies exactly four characters and no terminator.
void putTag(Bytes& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

struct Format {
    std::uint32_t tag = 1;
    std::uint32_t channels = 1;
    std::uint32_t rate = 44100;
    std::uint32_t bits = 16;
    // Left 0, they are worked out from the fields above.
    std::uint32_t blockAlign = 0;
    std::uint32_t byteRate = 0;
};

// A RIFF WAVE file of a tenth of a second of silence in `format`, with
// `before` (whole chunks) ahead of its format chunk, which declares
// `formatSize` bytes and holds `formatHeld` of them.
Bytes wavFile(Format f, const Bytes& before = {}, std::uint32_t formatSize = 16,
              std::uint32_t formatHeld = 16)
{
    // With the defaults this gives 1 × 16 / 8 = 2 bytes a frame, a block alignment of 2 and a byte
    // rate of 88200. The integer division makes a frame of 4-bit mono 0 bytes.
    const std::uint32_t frameBytes = f.channels * f.bits / 8;
    const std::uint32_t blockAlign = f.blockAlign != 0 ? f.blockAlign : frameBytes;
    const std::uint32_t byteRate = f.byteRate != 0 ? f.byteRate : f.rate * blockAlign;
    Bytes fields;
    putLe(fields, f.tag, 2);
    putLe(fields, f.channels, 2);
    putLe(fields, f.rate, 4);
    putLe(fields, byteRate, 4);
    putLe(fields, blockAlign, 2);
    putLe(fields, f.bits, 2);
    // Pads with zeros or truncates the fields to `formatHeld`, while the declared `formatSize` is
    // written on its own, so the two can differ.
    fields.resize(formatHeld, 0);
    Bytes body;
    putTag(body, "WAVE");
    body.insert(body.end(), before.begin(), before.end());
    putTag(body, "fmt ");
    putLe(body, formatSize, 4);
    body.insert(body.end(), fields.begin(), fields.end());
    // When the chunk holds fewer bytes than it declares, the file ends inside the format chunk,
    // with no data chunk.
    if (formatHeld >= formatSize) {
        // Uses rate / 10 frames, capped at 4410. For example, 44100 Hz mono 16-bit gives 8820
        // bytes. 8-bit PCM is unsigned, so its silence is 0x80.
        const std::uint32_t dataSize = frameBytes * std::min<std::uint32_t>(f.rate / 10, 4410);
        putTag(body, "data");
        putLe(body, dataSize, 4);
        body.resize(body.size() + dataSize, f.bits == 8 ? 0x80 : 0);
    }
    Bytes file;
    putTag(file, "RIFF");
    // The RIFF size counts everything after this field, "WAVE" included.
    putLe(file, static_cast<std::uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// The declared size and the bytes held are independent, and no pad byte is added after an odd
// size.
Bytes chunk(const char* tag, std::uint32_t size, std::uint32_t held)
{
    Bytes out;
    putTag(out, tag);
    putLe(out, size, 4);
    out.resize(out.size() + held, 'x');
    return out;
}

// Drops only the literal's terminating NUL and keeps embedded zero bytes: "RIFF\x04\0\0\0WAVE"
// gives 12 bytes.
template <std::size_t N>
Bytes bytesOf(const char (&text)[N])
{
    return Bytes(text, text + N - 1);
}

Bytes cut(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

struct Case {
    const char* what;
    Bytes file;
    std::optional<std::string> problem;
};

TEST(WavFormat, RefusesWhatTheMixerCannotTakeAndSaysWhy)
{
    // A reader that skips no pad byte takes this trailing 0 as the first byte of the next tag,
    // which the expected message shows as '?fmt'.
    Bytes oddListThenPad = chunk("LIST", 5, 5);
    oddListThenPad.push_back(0);
    const Case cases[] = {
        {"16-bit mono PCM", wavFile({}), std::nullopt},
        {"'fact' and 'LIST' ahead of the format, as SDL skips them",
         wavFile({}, [] {
             // Both sizes are even, so no pad byte comes into play.
             Bytes b = chunk("fact", 4, 4);
             const Bytes list = chunk("LIST", 6, 6);
             b.insert(b.end(), list.begin(), list.end());
             return b;
         }()),
         std::nullopt},
        // SDL reads no pad byte after an odd chunk: the check follows it.
        {"odd 'LIST' with no pad byte", wavFile({}, chunk("LIST", 5, 5)), std::nullopt},
        {"odd 'LIST' with its pad byte", wavFile({}, oddListThenPad),
         "'?fmt' chunk where the format chunk belongs"},
        {"another chunk ahead of the format", wavFile({}, chunk("junk", 4, 4)),
         "'junk' chunk where the format chunk belongs"},
        {"a format chunk longer than its fields", wavFile({}, {}, 18, 18), std::nullopt},
        // The mixer's other formats reach the same converter with their own rates.
        {"AIFF", bytesOf("FORM\x2e\0\0\0AIFFCOMM"), "not a RIFF WAVE file"},
        {"Ogg", bytesOf("OggS\0\x02\0\0\0\0\0\0"), "not a RIFF WAVE file"},
        {"empty", {}, "not a RIFF WAVE file"},
        {"RIFF of another type", bytesOf("RIFF\x04\0\0\0AVI "), "not a RIFF WAVE file"},
        {"RIFF cut short", bytesOf("RIFF\x04\0\0\0WAV"), "not a RIFF WAVE file"},
        {"nothing after WAVE", bytesOf("RIFF\x04\0\0\0WAVE"), "no format chunk"},
        {"a 'LIST' running past the end", wavFile({}, chunk("LIST", 100000, 4)),
         "'LIST' chunk cut short"},
        {"format chunk too small", wavFile({}, {}, 14, 14), "format chunk of 14 bytes, not at least 16"},
        {"format chunk cut short", cut(wavFile({}), 12 + 8 + 10), "format chunk cut short"},
        {"IEEE float", wavFile({.tag = 3, .bits = 32}), "format tag 3, not PCM (1)"},
        {"extensible", wavFile({.tag = 0xFFFE}), "format tag 65534, not PCM (1)"},
        {"IMA ADPCM", wavFile({.tag = 0x11, .bits = 4}), "format tag 17, not PCM (1)"},
        {"no channel", wavFile({.channels = 0, .blockAlign = 2}), "0 channels, not 1 or 2"},
        {"four channels", wavFile({.channels = 4}), "4 channels, not 1 or 2"},
        {"24 bits", wavFile({.bits = 24}), "24 bits per sample, not 8 or 16"},
        // SDL refuses these itself, in words of its own: the check must first.
        {"9 bits", wavFile({.bits = 9}), "9 bits per sample, not 8 or 16"},
        {"12 bits", wavFile({.bits = 12}), "12 bits per sample, not 8 or 16"},
        {"15 bits", wavFile({.bits = 15}), "15 bits per sample, not 8 or 16"},
        {"no rate", wavFile({.rate = 0, .byteRate = 2}), "sample rate 0 Hz, not 1000 to 1000000"},
        {"just too slow", wavFile({.rate = 999}), "sample rate 999 Hz, not 1000 to 1000000"},
        {"just too fast", wavFile({.rate = 1000001}), "sample rate 1000001 Hz, not 1000 to 1000000"},
        {"the rate that crashed the converter", wavFile({.rate = 45158400}),
         "sample rate 45158400 Hz, not 1000 to 1000000"},
        {"block alignment of another size", wavFile({.blockAlign = 3}), "block alignment 3, not 2"},
        {"byte rate of another rate", wavFile({.byteRate = 44100}), "byte rate 44100, not 88200"},
    };
    // The comparison is of std::optional values, so a case expecting nullopt fails if any problem
    // is reported.
    for (const Case& c : cases) {
        EXPECT_EQ(wavFormatProblem(c.file), c.problem) << c.what;
    }
}

// Reads from the source tree's data/sounds directory. A missing file yields an empty vector, which
// the caller's size check catches.
Bytes committed(const char* name)
{
    std::ifstream in(std::string(SOMOTEKA_SOURCE_DIR "/data/sounds/") + name, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WavFormat, TheCommittedHitSoundPasses)
{
    const Bytes bytes = committed("kin.wav");
    // 44 bytes is the smallest canonical WAV: a 12-byte RIFF header, a 24-byte format chunk and an
    // 8-byte data chunk header.
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(wavFormatProblem(bytes), std::nullopt);
}

// The bounds are safe: the mixer, opened as the program opens it, loads and
// plays every format the check lets through, at its edges and the common rates.
// Decoded Vorbis goes through the same converter as 16-bit WAV.
TEST(WavFormat, TheMixerLoadsAndPlaysEveryFormatThatPasses)
{
    DummySdl sdl(true);
    for (const std::uint32_t bits : {8u, 16u}) {
        for (const std::uint32_t channels : {1u, 2u}) {
            // Covers both bound constants of the check as well as common rates.
            for (const std::uint32_t rate : {lowestSoundRate, 8000u, 11025u, 22050u, 44100u, 48000u,
                                             96000u, 192000u, highestSoundRate}) {
                SCOPED_TRACE(::testing::Message() << bits << " bits, " << channels
                                                  << " channel(s), " << rate << " Hz");
                const Bytes file = wavFile({.channels = channels, .rate = rate, .bits = bits});
                ASSERT_EQ(wavFormatProblem(file), std::nullopt);
                // The memory stream reads `file` in place, and the 1 makes the load close it.
                Mix_Chunk* sound = Mix_LoadWAV_RW(
                    SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())), 1);
                ASSERT_NE(sound, nullptr) << SDL_GetError();
                // A positive `alen` shows that loading produced audio bytes.
                EXPECT_GT(sound->alen, 0u);
                // Channel -1 takes the first free channel, plays with no loops and has no time
                // limit. A negative return means failure.
                EXPECT_GE(Mix_PlayChannelTimed(-1, sound, 0, -1), 0) << SDL_GetError();
                SDL_Delay(5);
                // All channels are halted before the chunk is freed, so nothing is still playing
                // it.
                Mix_HaltChannel(-1);
                Mix_FreeChunk(sound);
            }
        }
    }
}

} // namespace
