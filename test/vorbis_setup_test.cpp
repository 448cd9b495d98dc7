// The music check's reading of the Vorbis setup header, side by side with
// libvorbis: every stream it passes has books the decoder builds, every book
// it refuses is one the decoder fails to build, found across any paging.
#include "app/sound_format.h"

#include <gtest/gtest.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Vorbis fields, least significant bit first.
class BitWriter {
public:
    void put(std::uint64_t value, int bits)
    {
        for (int i = 0; i < bits; ++i, ++written_) {
            if (written_ % 8 == 0) {
                bytes_.push_back(0);
            }
            bytes_.back() |= static_cast<unsigned char>(((value >> i) & 1u) << (written_ % 8));
        }
    }
    void putText(const char* text)
    {
        for (; *text != '\0'; ++text) {
            put(static_cast<unsigned char>(*text), 8);
        }
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    std::uint64_t written_ = 0;
};

struct Book {
    std::uint32_t dimensions = 1;
    // Unordered: each entry's codeword length, 0 for an entry not in use
    // (which makes the book sparse).
    std::vector<int> lengths;
    // Ordered: the entries, the first length and how many codewords each
    // length from it on has.
    bool ordered = false;
    std::uint32_t entries = 0;
    int firstLength = 0;
    std::vector<std::uint32_t> counts;
    int lookupType = 0;
    // How many values a lookup of type 1 or 2 holds, and their width.
    std::uint64_t lookupValues = 0;
    int valueBits = 4;
    std::uint32_t sync = 0x564342;
};

Book unordered(std::vector<int> lengths)
{
    Book book;
    book.lengths = std::move(lengths);
    return book;
}

Book orderedBook(std::uint32_t entries, int firstLength, std::vector<std::uint32_t> counts)
{
    Book book;
    book.ordered = true;
    book.entries = entries;
    book.firstLength = firstLength;
    book.counts = std::move(counts);
    return book;
}

// The lengths of a complete code of `n` codewords, n >= 2: the shortest
// that fit, some one bit shorter than the rest.
std::vector<int> completeLengths(int n)
{
    int k = 0;
    while ((1 << k) < n) {
        ++k;
    }
    const int shorter = (1 << k) - n;
    std::vector<int> lengths(static_cast<std::size_t>(shorter), k - 1);
    lengths.resize(static_cast<std::size_t>(n), k);
    return lengths;
}

Book lookup(Book book, std::uint32_t dimensions, int type, std::uint64_t values)
{
    book.dimensions = dimensions;
    book.lookupType = type;
    book.lookupValues = values;
    return book;
}

int ilog(std::uint32_t value)
{
    int bits = 0;
    for (; value != 0; value >>= 1) {
        ++bits;
    }
    return bits;
}

void putBook(BitWriter& out, const Book& book)
{
    out.put(book.sync, 24);
    out.put(book.dimensions, 16);
    if (book.ordered) {
        out.put(book.entries, 24);
        out.put(1, 1);
        out.put(static_cast<std::uint64_t>(book.firstLength - 1), 5);
        std::uint32_t entry = 0;
        for (const std::uint32_t count : book.counts) {
            out.put(count, ilog(book.entries - entry));
            entry += count;
        }
    } else {
        out.put(book.lengths.size(), 24);
        out.put(0, 1);
        const bool sparse = std::count(book.lengths.begin(), book.lengths.end(), 0) > 0;
        out.put(sparse ? 1 : 0, 1);
        for (const int length : book.lengths) {
            if (sparse) {
                out.put(length != 0 ? 1 : 0, 1);
            }
            if (length != 0) {
                out.put(static_cast<std::uint64_t>(length - 1), 5);
            }
        }
    }
    out.put(static_cast<std::uint64_t>(book.lookupType), 4);
    if (book.lookupType == 1 || book.lookupType == 2) {
        // The minimum and the step, 0 and 2^-14 as Vorbis packs them: a
        // 21-bit mantissa, then the exponent biased by 788.
        out.put(0x60000000, 32);
        out.put(0x60400000 + 16, 32);
        out.put(static_cast<std::uint64_t>(book.valueBits - 1), 4);
        out.put(0, 1);
        for (std::uint64_t i = 0; i < book.lookupValues; ++i) {
            out.put(i % 3, book.valueBits);
        }
    }
}

// A mono stream's three headers. Past its books the setup header holds the
// least the decoder takes: a floor of type 1 with no partition, a residue
// whose classifications need no book (its class book is the first book, of
// one dimension), one mapping and one mode of short blocks.
struct Headers {
    Bytes identification;
    Bytes comment;
    Bytes setup;
};

Headers headers(const std::vector<Book>& books, std::size_t setupCutTo = SIZE_MAX)
{
    Headers h;
    BitWriter id;
    id.put(1, 8);
    id.putText("vorbis");
    id.put(0, 32);
    id.put(1, 8);
    id.put(44100, 32);
    id.put(0, 32);
    id.put(0, 32);
    id.put(0, 32);
    id.put(8, 4);  // 256-sample short blocks
    id.put(11, 4); // 2048-sample long blocks
    id.put(1, 1);
    h.identification = id.bytes();
    BitWriter comment;
    comment.put(3, 8);
    comment.putText("vorbis");
    comment.put(4, 32);
    comment.putText("test");
    comment.put(0, 32);
    comment.put(1, 1);
    h.comment = comment.bytes();
    BitWriter setup;
    setup.put(5, 8);
    setup.putText("vorbis");
    setup.put(books.size() - 1, 8);
    for (const Book& book : books) {
        putBook(setup, book);
    }
    setup.put(0, 6); // one time domain transform, of type 0
    setup.put(0, 16);
    setup.put(0, 6); // one floor: type 1, no partition, multiplier 1, range of 2^8
    setup.put(1, 16);
    setup.put(0, 5);
    setup.put(0, 2);
    setup.put(8, 4);
    setup.put(0, 6); // one residue: type 0, empty, one classification, no cascade
    setup.put(0, 16);
    setup.put(0, 24);
    setup.put(0, 24);
    setup.put(31, 24);
    setup.put(0, 6);
    setup.put(0, 8);
    setup.put(0, 3);
    setup.put(0, 1);
    setup.put(0, 6); // one mapping: one submap, no coupling
    setup.put(0, 16);
    setup.put(0, 1);
    setup.put(0, 1);
    setup.put(0, 2);
    setup.put(0, 8);
    setup.put(0, 8);
    setup.put(0, 8);
    setup.put(0, 6); // one mode: short blocks, mapping 0
    setup.put(0, 1);
    setup.put(0, 16);
    setup.put(0, 16);
    setup.put(0, 8);
    setup.put(1, 1);
    h.setup = setup.bytes();
    h.setup.resize(std::min(h.setup.size(), setupCutTo));
    return h;
}

// Whether libvorbis reads the headers and builds every book.
bool decoderBuildsBooks(const Headers& h)
{
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    bool built = true;
    const Bytes* packets[] = {&h.identification, &h.comment, &h.setup};
    for (int i = 0; i < 3 && built; ++i) {
        Bytes data = *packets[i];
        ogg_packet packet{};
        packet.packet = data.data();
        packet.bytes = static_cast<long>(data.size());
        packet.b_o_s = i == 0;
        built = vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
    }
    if (built) {
        vorbis_dsp_state dsp;
        built = vorbis_synthesis_init(&dsp, &info) == 0;
        if (built) {
            vorbis_dsp_clear(&dsp);
        }
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return built;
}

std::uint32_t oggCrc(const Bytes& page)
{
    std::uint32_t crc = 0;
    for (const unsigned char byte : page) {
        crc ^= static_cast<std::uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

void putLe(Bytes& out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

struct OggWriter {
    std::uint32_t serial = 0x50A7;
    std::uint32_t sequence = 0;
    Bytes file;

    void page(unsigned char flags, std::uint64_t granule, const Bytes& lacing, const Bytes& body)
    {
        Bytes page = {'O', 'g', 'g', 'S', 0, flags};
        putLe(page, granule, 8);
        putLe(page, serial, 4);
        putLe(page, sequence++, 4);
        putLe(page, 0, 4);
        page.push_back(static_cast<unsigned char>(lacing.size()));
        page.insert(page.end(), lacing.begin(), lacing.end());
        page.insert(page.end(), body.begin(), body.end());
        const std::uint32_t crc = oggCrc(page);
        for (int i = 0; i < 4; ++i) {
            page[22 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(crc >> (8 * i));
        }
        file.insert(file.end(), page.begin(), page.end());
    }

    // `packets` on pages of at most `segments` lacing values each, a packet
    // carried on to the next page where it does not fit.
    void packets(const std::vector<Bytes>& packets, std::size_t segments, unsigned char flags,
                 std::uint64_t granule)
    {
        Bytes lacing;
        Bytes body;
        bool continued = false;
        bool packetEnded = false;
        auto flush = [&](bool nextContinues) {
            page(static_cast<unsigned char>(flags | (continued ? 1 : 0)),
                 packetEnded ? granule : ~std::uint64_t{0}, lacing, body);
            flags &= ~0x02; // only the first page begins the stream
            lacing.clear();
            body.clear();
            continued = nextContinues;
            packetEnded = false;
        };
        for (const Bytes& packet : packets) {
            std::size_t at = 0;
            while (true) {
                const std::size_t value = std::min<std::size_t>(255, packet.size() - at);
                lacing.push_back(static_cast<unsigned char>(value));
                body.insert(body.end(), packet.begin() + static_cast<std::ptrdiff_t>(at),
                            packet.begin() + static_cast<std::ptrdiff_t>(at + value));
                at += value;
                const bool ends = value < 255;
                packetEnded = packetEnded || ends;
                if (lacing.size() == segments) {
                    flush(!ends);
                }
                if (ends) {
                    break;
                }
            }
        }
        if (!lacing.empty()) {
            flush(false);
        }
    }
};

// A whole stream: the identification header alone on the first page, the
// other two headers on pages of at most `segments` lacing values, then a
// page of short blocks whose floors are unused (silence).
Bytes oggStream(const Headers& h, std::size_t segments = 255)
{
    OggWriter out;
    out.packets({h.identification}, 255, 0x02, 0);
    out.packets({h.comment, h.setup}, segments, 0, 0);
    const std::vector<Bytes> silence(21, Bytes{0});
    out.packets(silence, 255, 0x04, 20 * 128);
    return out.file;
}

struct SetupCase {
    const char* what;
    std::vector<Book> books;
    std::optional<std::string> problem;
};

TEST(VorbisSetup, RefusesExactlyTheBooksTheDecoderCannotBuild)
{
    const Book four = unordered({2, 2, 2, 2});
    const std::vector<int> to32 = [] {
        std::vector<int> lengths;
        for (int length = 1; length <= 32; ++length) {
            lengths.push_back(length);
        }
        lengths.push_back(32);
        return lengths;
    }();
    const SetupCase cases[] = {
        {"a complete code", {four, unordered({1, 2, 3, 3})}, std::nullopt},
        {"the format's own example", {unordered({2, 4, 4, 4, 4, 2, 3, 3})}, std::nullopt},
        {"entries not in use", {four, unordered({0, 2, 0, 1, 2, 0})}, std::nullopt},
        // The one codeword reads one bit, whichever it is.
        {"one entry, of length 1", {four, unordered({1})}, std::nullopt},
        {"one entry in use, of length 1", {four, unordered({0, 0, 1, 0})}, std::nullopt},
        {"no entry in use, nothing to build", {four, unordered({0, 0, 0})}, std::nullopt},
        {"codewords of 32 bits", {four, unordered(to32)}, std::nullopt},
        {"ordered lengths", {four, orderedBook(4, 1, {1, 1, 2})}, std::nullopt},
        {"ordered, a length with no codeword", {four, orderedBook(5, 1, {1, 0, 4})}, std::nullopt},
        {"ordered, one entry", {four, orderedBook(1, 1, {1})}, std::nullopt},
        {"ordered up to 32 bits",
         {four, orderedBook(33, 1, std::vector<std::uint32_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                             1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                             1, 1, 1, 1, 1, 1, 1, 1, 1, 2})},
         std::nullopt},
        // The values of a lookup are passed over to the next book, whose
        // sync pattern must then be there.
        {"a lattice of 3 values per dimension, then a book",
         {four, lookup(unordered(completeLengths(81)), 4, 1, 3), four}, std::nullopt},
        {"a lattice of 2 values per dimension, then a book",
         {four, lookup(unordered(completeLengths(80)), 4, 1, 2), four}, std::nullopt},
        {"a lattice of one dimension, then a book",
         {four, lookup(unordered(completeLengths(6)), 1, 1, 6), four}, std::nullopt},
        {"a value per entry and dimension, then a book",
         {four, lookup(unordered(completeLengths(6)), 3, 2, 18), four}, std::nullopt},
        {"one entry of length 2", {four, unordered({2})}, "codebook 1: its one codeword is 2 bits long, not 1"},
        {"ordered, one entry of length 3", {four, orderedBook(1, 3, {1})},
         "codebook 1: its one codeword is 3 bits long, not 1"},
        {"a code left incomplete", {four, four, unordered({1, 2})},
         "codebook 2: codeword lengths that leave the code incomplete"},
        {"a 32-bit codeword short of complete", {four, unordered(std::vector<int>(to32.begin(), to32.end() - 1))},
         "codebook 1: codeword lengths that leave the code incomplete"},
        {"a code overfilled", {unordered({1, 1, 1}), four},
         "codebook 0: codeword lengths that overfill the code"},
        {"one 32-bit codeword too many", {four, unordered([&] {
                                               std::vector<int> l = to32;
                                               l.push_back(32);
                                               return l;
                                           }())},
         "codebook 1: codeword lengths that overfill the code"},
        {"ordered, overfilled", {four, orderedBook(3, 1, {3})},
         "codebook 1: codeword lengths that overfill the code"},
        {"ordered, incomplete", {four, orderedBook(3, 2, {3})},
         "codebook 1: codeword lengths that leave the code incomplete"},
        {"ordered, more lengths than entries", {four, orderedBook(5, 1, {7})},
         "codebook 1: lengths for more than its 5 entries"},
        {"ordered past 32 bits", {four, orderedBook(2, 32, {0, 2})},
         "codebook 1: codewords of 33 bits, over 32"},
        {"a lookup of type 3", {four, lookup(four, 1, 3, 0)}, "codebook 1: lookup type 3, not 0, 1 or 2"},
        {"no sync pattern", {four, [&] {
                                 Book b = four;
                                 b.sync = 0x564343;
                                 return b;
                             }()},
         "codebook 1: no sync pattern"},
    };
    for (const SetupCase& c : cases) {
        const Headers h = headers(c.books);
        EXPECT_EQ(vorbisFormatProblem(oggStream(h)), c.problem ? "Vorbis stream: " + *c.problem : c.problem)
            << c.what;
        EXPECT_EQ(decoderBuildsBooks(h), !c.problem) << c.what;
    }
}

TEST(VorbisSetup, AHeaderCutInsideABookIsRefused)
{
    const Book four = unordered({2, 2, 2, 2});
    // The count, then books of 90 bits: the first from byte 8 to bit 2 of
    // byte 19, the second from there to bit 4 of byte 30.
    const struct {
        std::size_t cutTo;
        const char* problem;
    } cuts[] = {
        {7, "setup header cut short"},
        {8, "setup header ends inside codebook 0"},
        {12, "setup header ends inside codebook 0"},
        {19, "setup header ends inside codebook 0"},
        {20, "setup header ends inside codebook 1"},
        {30, "setup header ends inside codebook 1"},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.cutTo);
        const Headers h = headers({four, four}, cut.cutTo);
        EXPECT_EQ(vorbisFormatProblem(oggStream(h)), std::string("Vorbis stream: ") + cut.problem);
        EXPECT_FALSE(decoderBuildsBooks(h));
    }
}

// The committed music, the music whose pages were damaged by the fuzzing script.
Bytes committedMusic()
{
    std::ifstream in(SOMOTEKA_SOURCE_DIR "/data/sounds/559.ogg", std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Memory {
    const Bytes* bytes;
    std::size_t at = 0;
};

// Whether vorbisfile opens `file` from memory and decodes sound from it.
bool vorbisfilePlays(const Bytes& file)
{
    Memory memory{&file};
    ov_callbacks callbacks{};
    callbacks.read_func = [](void* into, size_t size, size_t count, void* source) -> size_t {
        auto* m = static_cast<Memory*>(source);
        const std::size_t n = std::min(size * count, m->bytes->size() - m->at);
        std::memcpy(into, m->bytes->data() + m->at, n);
        m->at += n;
        return size == 0 ? 0 : n / size;
    };
    callbacks.seek_func = [](void* source, ogg_int64_t offset, int whence) -> int {
        auto* m = static_cast<Memory*>(source);
        const ogg_int64_t base = whence == SEEK_SET   ? 0
                                 : whence == SEEK_CUR ? static_cast<ogg_int64_t>(m->at)
                                                      : static_cast<ogg_int64_t>(m->bytes->size());
        if (base + offset < 0 || base + offset > static_cast<ogg_int64_t>(m->bytes->size())) {
            return -1;
        }
        m->at = static_cast<std::size_t>(base + offset);
        return 0;
    };
    callbacks.tell_func = [](void* source) -> long { return static_cast<long>(static_cast<Memory*>(source)->at); };
    OggVorbis_File vf;
    if (ov_open_callbacks(&memory, &vf, nullptr, 0, callbacks) != 0) {
        return false;
    }
    char pcm[4096];
    int section = 0;
    const long got = ov_read(&vf, pcm, sizeof pcm, 0, 2, 1, &section);
    ov_clear(&vf);
    return got > 0;
}

// The committed music's three headers, then the offset of its first page of sound.
std::pair<std::vector<Bytes>, std::size_t> musicHeaders(const Bytes& music)
{
    std::vector<Bytes> packets(1);
    std::size_t at = 0;
    while (packets.size() < 4) {
        const std::size_t segments = music.at(at + 26);
        std::size_t body = at + 27 + segments;
        for (std::size_t i = 0; i < segments; ++i) {
            const std::size_t value = music.at(at + 27 + i);
            packets.back().insert(packets.back().end(), music.begin() + static_cast<std::ptrdiff_t>(body),
                                  music.begin() + static_cast<std::ptrdiff_t>(body + value));
            body += value;
            if (value < 255) {
                packets.emplace_back();
            }
        }
        at = body;
    }
    packets.pop_back();
    return {packets, at};
}

// The committed music with its headers on pages of at most `segments` lacing
// values and its pages of sound numbered on from them; `changeSetup` may
// change its setup header first.
Bytes repaged(const Bytes& music, std::size_t segments, void (*changeSetup)(Bytes&) = nullptr)
{
    auto [packets, sound] = musicHeaders(music);
    if (changeSetup != nullptr) {
        changeSetup(packets[2]);
    }
    OggWriter out;
    out.serial = static_cast<std::uint32_t>(music[14] | music[15] << 8 | music[16] << 16 |
                                            static_cast<std::uint32_t>(music[17]) << 24);
    out.packets({packets[0]}, 255, 0x02, 0);
    out.packets({packets[1], packets[2]}, segments, 0, 0);
    for (std::size_t at = sound; at < music.size();) {
        const std::size_t segmentCount = music[at + 26];
        const auto lacing = music.begin() + static_cast<std::ptrdiff_t>(at + 27);
        std::size_t bodySize = 0;
        for (std::size_t i = 0; i < segmentCount; ++i) {
            bodySize += lacing[static_cast<std::ptrdiff_t>(i)];
        }
        const auto body = lacing + static_cast<std::ptrdiff_t>(segmentCount);
        std::uint64_t granule = 0;
        for (int i = 7; i >= 0; --i) {
            granule = granule << 8 | music[at + 6 + static_cast<std::size_t>(i)];
        }
        out.page(music[at + 5], granule, Bytes(lacing, body),
                 Bytes(body, body + static_cast<std::ptrdiff_t>(bodySize)));
        at += 27 + segmentCount + bodySize;
    }
    return out.file;
}

// The committed music's first book has the lengths 1, 3, 4, 7, 2, 5, 6, 7, a
// complete code, unordered from bit 130 of its setup header, 5 bits each
// (the length less one). The first made 2 leaves it incomplete.
void lengthenFirstCodeword(Bytes& setup)
{
    ASSERT_EQ(setup[16] & 0x7C, 0) << "not the first length expected";
    setup[16] |= 0x04;
}

TEST(VorbisSetup, FindsTheSetupHeaderOverAnyNumberOfPages)
{
    const Bytes music = committedMusic();
    ASSERT_TRUE(vorbisfilePlays(music));
    for (const std::size_t segments : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{255}}) {
        SCOPED_TRACE(segments);
        // Made again, the stream plays: the pages are as libogg wants them.
        const Bytes split = repaged(music, segments);
        EXPECT_TRUE(vorbisfilePlays(split));
        EXPECT_EQ(vorbisFormatProblem(split), std::nullopt);
        EXPECT_EQ(vorbisFormatProblem(repaged(music, segments, lengthenFirstCodeword)),
                  "Vorbis stream: codebook 0: codeword lengths that leave the code incomplete");
    }
}

// The page starts of a stream whose header pages hold one segment each, up
// to the `count`th.
std::vector<std::size_t> firstPageStarts(const Bytes& file, std::size_t count)
{
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; starts.size() < count; at += 27 + 1 + file[at + 27]) {
        starts.push_back(at);
    }
    return starts;
}

TEST(VorbisSetup, TheDecodersOwnRefusalsAreLeftToIt)
{
    // Pages of one segment each, the first book's code left incomplete: the
    // check would refuse it, but the headers do not reach the decoder whole.
    const Bytes split = repaged(committedMusic(), 1, lengthenFirstCodeword);
    const std::vector<std::size_t> starts = firstPageStarts(split, 5);
    // The setup header's second page taken out: libogg marks a gap.
    Bytes holed(split.begin(), split.begin() + static_cast<std::ptrdiff_t>(starts[3]));
    holed.insert(holed.end(), split.begin() + static_cast<std::ptrdiff_t>(starts[4]), split.end());
    // The comment header's page said to carry on a packet: libogg drops its
    // one segment as the rest of a packet whose start it never had, and the
    // setup header comes second.
    Bytes continued = split;
    const auto page = continued.begin() + static_cast<std::ptrdiff_t>(starts[1]);
    page[5] |= 0x01;
    std::fill(page + 22, page + 26, 0);
    const std::uint32_t crc = oggCrc(Bytes(page, page + 27 + 1 + page[27]));
    for (int i = 0; i < 4; ++i) {
        page[22 + i] = static_cast<unsigned char>(crc >> (8 * i));
    }
    // Two other streams begun after the first's group of beginning pages,
    // before its other headers: vorbisfile takes the link as ended.
    auto otherStream = [&](std::size_t index, unsigned char serial) {
        Bytes other(split.begin() + static_cast<std::ptrdiff_t>(starts[index]),
                    split.begin() + static_cast<std::ptrdiff_t>(starts[index + 1]));
        other[14] = serial;
        std::fill(other.begin() + 22, other.begin() + 26, 0);
        const std::uint32_t sum = oggCrc(other);
        for (int i = 0; i < 4; ++i) {
            other[22 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(sum >> (8 * i));
        }
        return other;
    };
    Bytes interrupted(split.begin(), split.begin() + static_cast<std::ptrdiff_t>(starts[1]));
    for (const Bytes& other : {otherStream(1, 0x01), otherStream(0, 0x02), otherStream(0, 0x03)}) {
        interrupted.insert(interrupted.end(), other.begin(), other.end());
    }
    interrupted.insert(interrupted.end(), split.begin() + static_cast<std::ptrdiff_t>(starts[1]), split.end());
    for (const Bytes* file : {&holed, &continued, &interrupted}) {
        EXPECT_EQ(vorbisFormatProblem(*file), std::nullopt);
        EXPECT_FALSE(vorbisfilePlays(*file));
    }
}

} // namespace
