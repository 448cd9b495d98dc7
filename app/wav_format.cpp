// Reading a WAV file's RIFF chunks as SDL 1.2 does.
#include "app/wav_format.h"

#include "app/sound_converter.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::uint16_t pcmFormatTag = 1;
// The fields SDL reads from the format chunk: tag, channels, rate, byte rate,
// block alignment, bits per sample.
constexpr std::uint32_t formatFieldsSize = 16;

// Reads two bytes as a little-endian number; the caller must first check that both lie inside `b`.
std::uint16_t le16(std::span<const unsigned char> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Four bytes, little-endian, as RIFF sizes and format fields are stored: the bytes 01 02 00 00
// give 513.
std::uint32_t le32(std::span<const unsigned char> b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Compares the four bytes at `at` with the first four characters of `tag`; all four bytes must be
// in range.
bool isTag(std::span<const unsigned char> b, std::size_t at, const char* tag)
{
    for (std::size_t i = 0; i < 4; ++i) {
        if (b[at + i] != static_cast<unsigned char>(tag[i])) {
            return false;
        }
    }
    return true;
}

// A chunk's four-letter name as it may be shown in a report.
std::string tagText(std::span<const unsigned char> b, std::size_t at)
{
    std::string text = "'";
    // Bytes outside printable ASCII become '?', so the bytes 00 'a' 'b' 'c' show as '?abc' in
    // quotes.
    for (std::size_t i = 0; i < 4; ++i) {
        const unsigned char c = b[at + i];
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return text + "'";
}

std::optional<std::string> formatFieldsProblem(std::span<const unsigned char> fmt)
{
    const std::uint16_t tag = le16(fmt, 0);
    const std::uint16_t channels = le16(fmt, 2);
    const std::uint32_t rate = le32(fmt, 4);
    const std::uint32_t byteRate = le32(fmt, 8);
    const std::uint16_t blockAlign = le16(fmt, 12);
    const std::uint16_t bits = le16(fmt, 14);
    if (tag != pcmFormatTag) {
        return "format tag " + std::to_string(tag) + ", not PCM (1)";
    }
    if (channels != 1 && channels != 2) {
        return converterProblem(channels, rate);
    }
    if (bits != 8 && bits != 16) {
        return std::to_string(bits) + " bits per sample, not 8 or 16";
    }
    if (const auto problem = converterProblem(channels, rate)) {
        return problem;
    }
    // The bytes of one sample frame: 2 channels of 16 bits give 4. By now bits is 8 or 16, so the
    // division leaves no remainder.
    const std::uint32_t frameBytes = channels * bits / 8u;
    if (blockAlign != frameBytes) {
        return "block alignment " + std::to_string(blockAlign) + ", not " +
               std::to_string(frameBytes);
    }
    // A stereo 16-bit file at 44100 Hz must state 44100 × 4 = 176400 bytes a second.
    if (byteRate != rate * frameBytes) {
        return "byte rate " + std::to_string(byteRate) + ", not " + std::to_string(rate * frameBytes);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> wavFormatProblem(std::span<const unsigned char> bytes)
{
    // The RIFF size at byte 4 is not read; the chunks are walked from byte 12 up to the real end
    // of `bytes`.
    if (bytes.size() < 12 || !isTag(bytes, 0, "RIFF") || !isTag(bytes, 8, "WAVE")) {
        return "not a RIFF WAVE file";
    }
    // SDL skips 'fact' and 'LIST' chunks, without the pad byte after an odd
    // length, and takes the next chunk for the format.
    std::size_t at = 12;
    while (true) {
        // `at` never passes the end, because a skipped chunk is checked to fit before `at` moves
        // past it, so this subtraction cannot wrap.
        if (bytes.size() - at < 8) {
            return "no format chunk";
        }
        const std::uint32_t size = le32(bytes, at + 4);
        // Any chunk other than these two ends the walk, and it must then be the format chunk.
        if (!isTag(bytes, at, "fact") && !isTag(bytes, at, "LIST")) {
            if (!isTag(bytes, at, "fmt ")) {
                return tagText(bytes, at) + " chunk where the format chunk belongs";
            }
            // A declared size below 16, such as 14, is refused even when the bytes are present.
            if (size < formatFieldsSize) {
                return "format chunk of " + std::to_string(size) + " bytes, not at least 16";
            }
            if (bytes.size() - at - 8 < formatFieldsSize) {
                return "format chunk cut short";
            }
            // Only the first 16 bytes are passed on; anything a longer format chunk carries after
            // them is not looked at.
            return formatFieldsProblem(bytes.subspan(at + 8, formatFieldsSize));
        }
        if (bytes.size() - at - 8 < size) {
            return tagText(bytes, at) + " chunk cut short";
        }
        at += 8 + std::size_t{size};
    }
}
