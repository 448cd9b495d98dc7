// Reading a WAV file's RIFF chunks as SDL 1.2 does, and the Vorbis streams an Ogg file begins.
#include "app/sound_format.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <vector>

namespace {

constexpr std::uint16_t pcmFormatTag = 1;
// The fields SDL reads from the format chunk: tag, channels, rate, byte rate,
// block alignment, bits per sample.
constexpr std::uint32_t formatFieldsSize = 16;

std::uint16_t le16(std::span<const unsigned char> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t le32(std::span<const unsigned char> b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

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
    for (std::size_t i = 0; i < 4; ++i) {
        const unsigned char c = b[at + i];
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return text + "'";
}

std::optional<std::string> channelsAndRateProblem(std::uint32_t channels, std::uint32_t rate)
{
    // SDL converts one or two channels to the device's two; more crash it.
    if (channels != 1 && channels != 2) {
        return std::to_string(channels) + " channels, not 1 or 2";
    }
    if (rate < lowestSoundRate || rate > highestSoundRate) {
        return "sample rate " + std::to_string(rate) + " Hz, not " + std::to_string(lowestSoundRate) +
               " to " + std::to_string(highestSoundRate);
    }
    return std::nullopt;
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
        return channelsAndRateProblem(channels, rate);
    }
    if (bits != 8 && bits != 16) {
        return std::to_string(bits) + " bits per sample, not 8 or 16";
    }
    if (const auto problem = channelsAndRateProblem(channels, rate)) {
        return problem;
    }
    const std::uint32_t frameBytes = channels * bits / 8u;
    if (blockAlign != frameBytes) {
        return "block alignment " + std::to_string(blockAlign) + ", not " +
               std::to_string(frameBytes);
    }
    if (byteRate != rate * frameBytes) {
        return "byte rate " + std::to_string(byteRate) + ", not " + std::to_string(rate * frameBytes);
    }
    return std::nullopt;
}

// Ogg pages as libogg finds and joins them, so that the packets checked are
// the ones the decoder will be given.

constexpr std::size_t oggPageHeader = 27;
constexpr unsigned char oggContinued = 0x01;
constexpr unsigned char oggBeginsStream = 0x02;

// The page checksum: CRC-32, polynomial 0x04C11DB7, most significant bit first.
constexpr std::array<std::uint32_t, 256> oggCrcTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 0x80000000u) != 0 ? (value << 1) ^ 0x04C11DB7u : value << 1;
        }
        table[i] = value;
    }
    return table;
}();

struct OggPage {
    std::size_t size = 0;
    unsigned char version = 0;
    unsigned char flags = 0;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    std::span<const unsigned char> lacing;
    std::span<const unsigned char> body;
};

// The page at `at` when libogg would take it: whole, with a checksum that
// holds (over the page with its checksum field read as zero).
std::optional<OggPage> oggPageAt(std::span<const unsigned char> bytes, std::size_t at)
{
    if (bytes.size() - at < oggPageHeader || !isTag(bytes, at, "OggS")) {
        return std::nullopt;
    }
    const std::size_t segments = bytes[at + 26];
    if (bytes.size() - at - oggPageHeader < segments) {
        return std::nullopt;
    }
    const auto lacing = bytes.subspan(at + oggPageHeader, segments);
    std::size_t bodySize = 0;
    for (const unsigned char value : lacing) {
        bodySize += value;
    }
    const std::size_t bodyAt = at + oggPageHeader + segments;
    if (bytes.size() - bodyAt < bodySize) {
        return std::nullopt;
    }
    const std::size_t size = oggPageHeader + segments + bodySize;
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = (i >= 22 && i < 26) ? 0 : bytes[at + i];
        crc = (crc << 8) ^ oggCrcTable[((crc >> 24) ^ byte) & 0xFF];
    }
    if (crc != le32(bytes, at + 22)) {
        return std::nullopt;
    }
    return OggPage{size, bytes[at + 4], bytes[at + 5], le32(bytes, at + 14), le32(bytes, at + 18),
                   lacing, bytes.subspan(bodyAt, bodySize)};
}

// The third packet of the logical stream whose first page is at `at` (the
// Vorbis setup header), joined from that stream's pages as libogg joins
// them: pages of other streams, or of a version libogg refuses, are passed
// over; the rest of a packet whose start was lost is dropped. Nothing when
// the packet is not all there, when a page is missing before its end, or
// when a second stream begins before it ends (after the first page's group
// of pages that begin streams): vorbisfile refuses such a stream itself.
// The pages of that group after the first are marked in `grouped`: the
// decoder sets up the first Vorbis stream of a group alone.
std::optional<std::vector<unsigned char>> setupPacket(std::span<const unsigned char> bytes,
                                                      std::size_t at, std::vector<bool>& grouped)
{
    const auto first = oggPageAt(bytes, at);
    if (!first) {
        return std::nullopt;
    }
    std::uint32_t nextSequence = first->sequence;
    std::vector<unsigned char> packet;
    int packetsDone = 0;
    bool partial = false;
    auto join = [&](const OggPage& page) {
        std::size_t segment = 0;
        std::size_t bodyAt = 0;
        if ((page.flags & oggContinued) != 0 && !partial) {
            while (segment < page.lacing.size()) {
                const unsigned char value = page.lacing[segment++];
                bodyAt += value;
                if (value < 255) {
                    break;
                }
            }
        }
        for (; segment < page.lacing.size() && packetsDone < 3; ++segment) {
            const unsigned char value = page.lacing[segment];
            const auto piece = page.body.subspan(bodyAt, value);
            bodyAt += value;
            if (packetsDone == 2) {
                packet.insert(packet.end(), piece.begin(), piece.end());
            }
            partial = value == 255;
            if (!partial) {
                ++packetsDone;
            }
        }
        nextSequence = page.sequence + 1;
    };
    join(*first);
    // The identification header must come out of the stream's first page.
    if (packetsDone == 0) {
        return std::nullopt;
    }
    std::size_t next = at + first->size;
    bool inGroup = true;
    bool otherBegun = false;
    while (packetsDone < 3 && bytes.size() - next >= oggPageHeader) {
        const std::size_t pageAt = next;
        const auto page = oggPageAt(bytes, pageAt);
        if (!page) {
            const auto o = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(next) + 1,
                                     bytes.end(), 'O');
            next = static_cast<std::size_t>(o - bytes.begin());
            continue;
        }
        next += page->size;
        const bool begins = (page->flags & oggBeginsStream) != 0;
        if (inGroup && begins) {
            grouped[pageAt] = true;
            if (page->serial == first->serial) {
                return std::nullopt;
            }
            continue;
        }
        inGroup = false;
        if (page->serial != first->serial) {
            if (begins) {
                if (otherBegun) {
                    return std::nullopt;
                }
                otherBegun = true;
            }
            continue;
        }
        if (page->version != 0) {
            continue;
        }
        if (page->sequence != nextSequence) {
            return std::nullopt;
        }
        join(*page);
    }
    if (packetsDone < 3) {
        return std::nullopt;
    }
    return packet;
}

// Vorbis packs its headers' fields least significant bit first.
class BitReader {
public:
    explicit BitReader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    bool has(std::uint64_t bits) const { return bits <= std::uint64_t{bytes_.size()} * 8 - read_; }

    // `bits` (at most 32) as an unsigned number; nothing past the end.
    std::optional<std::uint32_t> read(int bits)
    {
        if (!has(static_cast<std::uint64_t>(bits))) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < bits; ++i, ++read_) {
            const unsigned bit = (bytes_[read_ / 8] >> (read_ % 8)) & 1u;
            value |= static_cast<std::uint32_t>(bit) << i;
        }
        return value;
    }

    bool skip(std::uint64_t bits)
    {
        if (!has(bits)) {
            return false;
        }
        read_ += bits;
        return true;
    }

private:
    std::span<const unsigned char> bytes_;
    std::uint64_t read_ = 0;
};

// The number of bits `value` needs.
int ilog(std::uint32_t value)
{
    int bits = 0;
    for (; value != 0; value >>= 1) {
        ++bits;
    }
    return bits;
}

// The values a lattice (lookup type 1) book holds: the greatest r with
// r^dimensions <= entries. Of no dimension it is not defined, and the
// decoder reads none.
std::uint64_t latticeValues(std::uint32_t entries, std::uint32_t dimensions)
{
    if (dimensions == 0) {
        return 0;
    }
    auto fits = [&](std::uint64_t r) {
        // Probed from 1 up to the entries.
        if (r == 1) {
            return true;
        }
        std::uint64_t power = 1;
        for (std::uint32_t i = 0; i < dimensions; ++i) {
            if (power > entries / r) {
                return false;
            }
            power *= r;
        }
        return true;
    };
    std::uint64_t low = 0;
    std::uint64_t high = entries;
    while (low < high) {
        const std::uint64_t middle = low + (high - low + 1) / 2;
        if (fits(middle)) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

constexpr std::uint32_t codebookSync = 0x564342;
constexpr int longestCodeword = 32;
// The sum of 2^-length over the used codewords, in units of 2^-32.
constexpr std::uint64_t wholeCode = std::uint64_t{1} << longestCodeword;

struct BookReport {
    bool endsInside = false;
    std::optional<std::string> problem;
};

// Reads one codebook and says what is wrong with it: the end of the packet
// inside it, or codeword lengths that do not make a complete prefix code
// (the decoder fails building such a book, and its decoding later trips on
// the books it left unbuilt), or what the format does not define.
BookReport codebookProblem(BitReader& in)
{
    const auto sync = in.read(24);
    const auto dimensions = in.read(16);
    const auto entries = in.read(24);
    const auto ordered = in.read(1);
    if (!sync || !dimensions || !entries || !ordered) {
        return {true, std::nullopt};
    }
    if (*sync != codebookSync) {
        return {false, "no sync pattern"};
    }
    std::uint64_t codeSum = 0;
    std::uint32_t used = 0;
    std::uint32_t onlyLength = 0;
    if (*ordered == 0) {
        const auto sparse = in.read(1);
        if (!sparse) {
            return {true, std::nullopt};
        }
        for (std::uint32_t entry = 0; entry < *entries; ++entry) {
            if (*sparse != 0) {
                const auto inUse = in.read(1);
                if (!inUse) {
                    return {true, std::nullopt};
                }
                if (*inUse == 0) {
                    continue;
                }
            }
            const auto length = in.read(5);
            if (!length) {
                return {true, std::nullopt};
            }
            onlyLength = *length + 1;
            codeSum += wholeCode >> onlyLength;
            ++used;
        }
    } else {
        const auto first = in.read(5);
        if (!first) {
            return {true, std::nullopt};
        }
        std::uint64_t length = *first + 1;
        for (std::uint32_t entry = 0; entry < *entries; ++length) {
            const auto count = in.read(ilog(*entries - entry));
            if (!count) {
                return {true, std::nullopt};
            }
            if (*count > *entries - entry) {
                return {false, "lengths for more than its " + std::to_string(*entries) + " entries"};
            }
            if (*count != 0 && length > longestCodeword) {
                return {false, "codewords of " + std::to_string(length) + " bits, over 32"};
            }
            entry += *count;
            if (*count != 0) {
                onlyLength = static_cast<std::uint32_t>(length);
                codeSum += std::uint64_t{*count} << (longestCodeword - length);
                used += *count;
            }
        }
    }
    // A book of one codeword reads one bit, whichever it is, for its entry;
    // a book with no entry in use has no tree to build, and the decoder
    // takes it.
    if (used == 1 && onlyLength != 1) {
        return {false, "its one codeword is " + std::to_string(onlyLength) + " bits long, not 1"};
    }
    if (used > 1 && codeSum < wholeCode) {
        return {false, "codeword lengths that leave the code incomplete"};
    }
    if (codeSum > wholeCode) {
        return {false, "codeword lengths that overfill the code"};
    }
    const auto lookupType = in.read(4);
    if (!lookupType) {
        return {true, std::nullopt};
    }
    if (*lookupType == 0) {
        return {};
    }
    if (*lookupType > 2) {
        return {false, "lookup type " + std::to_string(*lookupType) + ", not 0, 1 or 2"};
    }
    // The minimum and delta, then the width of each value.
    if (!in.skip(64)) {
        return {true, std::nullopt};
    }
    const auto valueBits = in.read(4);
    if (!valueBits || !in.skip(1)) {
        return {true, std::nullopt};
    }
    const std::uint64_t values = *lookupType == 1 ? latticeValues(*entries, *dimensions)
                                                  : std::uint64_t{*entries} * *dimensions;
    if (!in.skip(values * (*valueBits + 1))) {
        return {true, std::nullopt};
    }
    return {};
}

// What is wrong with the codebooks a Vorbis setup header begins with.
std::optional<std::string> codebooksProblem(std::span<const unsigned char> setup)
{
    const unsigned char type[] = {5, 'v', 'o', 'r', 'b', 'i', 's'};
    if (setup.size() < std::size(type) || !std::equal(std::begin(type), std::end(type), setup.begin())) {
        // Not a setup header: the decoder refuses it.
        return std::nullopt;
    }
    BitReader in(setup.subspan(std::size(type)));
    const auto countLessOne = in.read(8);
    if (!countLessOne) {
        return "setup header cut short";
    }
    for (std::uint32_t book = 0; book <= *countLessOne; ++book) {
        const BookReport report = codebookProblem(in);
        if (report.endsInside) {
            return "setup header ends inside codebook " + std::to_string(book);
        }
        if (report.problem) {
            return "codebook " + std::to_string(book) + ": " + *report.problem;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> wavFormatProblem(std::span<const unsigned char> bytes)
{
    if (bytes.size() < 12 || !isTag(bytes, 0, "RIFF") || !isTag(bytes, 8, "WAVE")) {
        return "not a RIFF WAVE file";
    }
    // SDL skips 'fact' and 'LIST' chunks, without the pad byte after an odd
    // length, and takes the next chunk for the format.
    std::size_t at = 12;
    while (true) {
        if (bytes.size() - at < 8) {
            return "no format chunk";
        }
        const std::uint32_t size = le32(bytes, at + 4);
        if (!isTag(bytes, at, "fact") && !isTag(bytes, at, "LIST")) {
            if (!isTag(bytes, at, "fmt ")) {
                return tagText(bytes, at) + " chunk where the format chunk belongs";
            }
            if (size < formatFieldsSize) {
                return "format chunk of " + std::to_string(size) + " bytes, not at least 16";
            }
            if (bytes.size() - at - 8 < formatFieldsSize) {
                return "format chunk cut short";
            }
            return formatFieldsProblem(bytes.subspan(at + 8, formatFieldsSize));
        }
        if (bytes.size() - at - 8 < size) {
            return tagText(bytes, at) + " chunk cut short";
        }
        at += 8 + std::size_t{size};
    }
}

std::optional<std::string> vorbisFormatProblem(std::span<const unsigned char> bytes)
{
    // A page: "OggS", version, header type (2: begins a stream), granule
    // position, serial, sequence, checksum, the segment count at 26, the
    // segment lengths, then the packets. A Vorbis stream's first page holds
    // its 30-byte identification header alone.
    constexpr std::size_t identificationSize = 30;
    if (bytes.size() < oggPageHeader || !isTag(bytes, 0, "OggS")) {
        return "not an Ogg file";
    }
    int vorbisStreams = 0;
    std::vector<bool> grouped(bytes.size());
    for (std::size_t at = 0; bytes.size() - at >= oggPageHeader; ++at) {
        if (!isTag(bytes, at, "OggS") || (bytes[at + 5] & oggBeginsStream) == 0) {
            continue;
        }
        const std::size_t segments = bytes[at + 26];
        const std::size_t packet = at + oggPageHeader + segments;
        if (segments == 0 || bytes.size() < packet + identificationSize) {
            continue;
        }
        const unsigned char vorbis[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
        if (!std::equal(std::begin(vorbis), std::end(vorbis), bytes.begin() + packet)) {
            continue;
        }
        ++vorbisStreams;
        if (const auto problem = channelsAndRateProblem(bytes[packet + 11], le32(bytes, packet + 12))) {
            return "Vorbis stream: " + *problem;
        }
        // A book the decoder fails to build is left half made, and decoding
        // with it divides by zero on the audio thread. Of the streams one
        // group of pages begins, the decoder sets up the first Vorbis one.
        if (grouped[at]) {
            continue;
        }
        if (const auto setup = setupPacket(bytes, at, grouped)) {
            if (const auto problem = codebooksProblem(*setup)) {
                return "Vorbis stream: " + *problem;
            }
        }
    }
    if (vorbisStreams == 0) {
        return "no Vorbis stream";
    }
    return std::nullopt;
}
