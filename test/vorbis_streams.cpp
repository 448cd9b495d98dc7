// Vorbis headers written field by field, and Ogg pages around them.
#include "test/vorbis_streams.h"

#include <algorithm>
#include <utility>

// Appends the low `bits` bits of `value`, least significant first, and pushes a fresh zero byte
// whenever the running bit count reaches a byte boundary, so each byte fills from its bit 0
// upward. For example, put(5, 3) then put(1, 2) on an empty writer gives the single byte 0x0D.
void BitWriter::put(std::uint64_t value, int bits)
{
    for (int i = 0; i < bits; ++i, ++written_) {
        if (written_ % 8 == 0) {
            bytes_.push_back(0);
        }
        bytes_.back() |= static_cast<unsigned char>(((value >> i) & 1u) << (written_ % 8));
    }
}

// Writes each character as 8 bits and stops at the terminating NUL, which is not written: "vorbis"
// adds 6 bytes.
void BitWriter::putText(const char* text)
{
    for (; *text != '\0'; ++text) {
        put(static_cast<unsigned char>(*text), 8);
    }
}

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

// k is the smallest exponent with 2^k >= n. Making 2^k - n codewords one bit shorter uses up
// exactly the spare k-bit slots, so the code is complete. For n = 3: k = 2, one length of 1 and
// two of 2, and 1/2 + 1/4 + 1/4 = 1. For n = 4 none is shorter and all four lengths are 2.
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

// Takes the book by value and returns the changed copy, so shared books such as `single` stay as
// they are.
Book lookup(Book book, std::uint32_t dimensions, int type, std::uint64_t values)
{
    book.dimensions = dimensions;
    book.lookupType = type;
    book.lookupValues = values;
    return book;
}

namespace {

// The number of bits needed to hold `value`: 0 for 0, 1 for 1, 3 for 4.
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
            // Each run's count is written in ilog(entries not yet covered) bits. For
            // tooManyEntries the one count 2^20 starts at entry 0 and takes ilog(2^20) = 21 bits.
            out.put(count, ilog(book.entries - entry));
            entry += count;
        }
    } else {
        out.put(book.lengths.size(), 24);
        out.put(0, 1);
        // The book is sparse exactly when some length is 0. A sparse book then gives each entry a
        // used bit, and an unused entry carries no length. `single`, with {1}, is not sparse and
        // writes one 5-bit field of 0.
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
    // Only lookup types 1 and 2 carry a minimum, a step and a value table; any other type ends the
    // book at this field.
    out.put(static_cast<std::uint64_t>(book.lookupType), 4);
    if (book.lookupType == 1 || book.lookupType == 2) {
        // The minimum and the step, 0 and 2^-14 as Vorbis packs them: a
        // 21-bit mantissa, then the exponent biased by 788.
        out.put(0x60000000, 32);
        out.put(0x60400000 + 16, 32);
        out.put(static_cast<std::uint64_t>(book.valueBits - 1), 4);
        out.put(0, 1);
        // Writes `lookupValues` values as given, cycling 0, 1, 2, each in `valueBits` bits.
        for (std::uint64_t i = 0; i < book.lookupValues; ++i) {
            out.put(i % 3, book.valueBits);
        }
    }
}

// The cascade of each classification is split into its low 3 bits, a flag, and its high 5 bits
// when the flag is set: cascade 1 writes 1 and flag 0, cascade 9 writes 1, flag 1, then 1.
// `cascades` must not be empty, because its size minus one is written.
void putResidue(BitWriter& out, const Residue& residue)
{
    out.put(static_cast<std::uint64_t>(residue.type), 16);
    out.put(residue.begin, 24);
    out.put(residue.end, 24);
    out.put(residue.grouping - 1, 24);
    out.put(residue.cascades.size() - 1, 6);
    out.put(static_cast<std::uint64_t>(residue.classBook), 8);
    for (const int cascade : residue.cascades) {
        out.put(static_cast<std::uint64_t>(cascade & 7), 3);
        out.put(cascade > 7 ? 1 : 0, 1);
        if (cascade > 7) {
            out.put(static_cast<std::uint64_t>(cascade >> 3), 5);
        }
    }
    // Stage books follow in one flat list, and they must be as many as the set bits over all
    // cascades for the header to stay aligned.
    for (const int book : residue.books) {
        out.put(static_cast<std::uint64_t>(book), 8);
    }
}

} // namespace

// Builds the three header packets in order: identification (type 1), comment (type 3) and setup
// (type 5). Each ends with a framing bit of 1.
Headers headers(const SetupHeader& s, int channels, std::uint32_t rate, std::size_t setupCutTo, const Bytes& commentText)
{
    Headers h;
    BitWriter id;
    id.put(1, 8);
    id.putText("vorbis");
    // Vorbis version 0. The three 32-bit fields after the rate are the maximum, nominal and
    // minimum bitrates, all left 0.
    id.put(0, 32);
    id.put(static_cast<std::uint64_t>(channels), 8);
    id.put(rate, 32);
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
    // A vendor string of 4 bytes, "test".
    comment.put(4, 32);
    comment.putText("test");
    // The user comment count is 1 only when `commentText` is not empty, and its length and bytes
    // follow. An empty text leaves just the vendor string.
    comment.put(commentText.empty() ? 0 : 1, 32);
    if (!commentText.empty()) {
        comment.put(commentText.size(), 32);
        for (const unsigned char c : commentText) {
            comment.put(c, 8);
        }
    }
    comment.put(1, 1);
    h.comment = comment.bytes();
    BitWriter setup;
    setup.put(5, 8);
    setup.putText("vorbis");
    // The book count minus one, in 8 bits, so `s.books` must hold from 1 to 256 books.
    setup.put(s.books.size() - 1, 8);
    for (const Book& book : s.books) {
        putBook(setup, book);
    }
    setup.put(0, 6); // one time domain transform, of type 0
    setup.put(0, 16);
    setup.put(0, 6); // one floor: type 1, no partition, multiplier 1, range of 2^8
    setup.put(1, 16);
    // With zero partitions no class list or X values follow, so the floor ends after the
    // multiplier and range fields.
    setup.put(0, 5);
    setup.put(0, 2);
    setup.put(8, 4);
    setup.put(s.residues.size() - 1, 6);
    for (const Residue& residue : s.residues) {
        putResidue(setup, residue);
    }
    // The mappings: one submap, no coupling, floor 0.
    const std::size_t modes = s.modes != 0 ? s.modes : s.residues.size();
    // The mapping count is `modes`. The default SetupHeader has one residue and `modes` 0, so it
    // gets one mapping and one mode.
    setup.put(modes - 1, 6);
    for (std::size_t i = 0; i < modes; ++i) {
        // Mapping type 0, no submap flag, no coupling flag, reserved bits, and then for the single
        // submap a time slot, floor 0 and residue i.
        setup.put(0, 16);
        setup.put(0, 1);
        setup.put(0, 1);
        setup.put(0, 2);
        setup.put(0, 8);
        setup.put(0, 8);
        setup.put(i, 8);
    }
    // A mode of short blocks per mapping.
    setup.put(modes - 1, 6);
    for (std::size_t i = 0; i < modes; ++i) {
        // Block flag 0 (short), window and transform types 0, then mapping i.
        setup.put(0, 1);
        setup.put(0, 16);
        setup.put(0, 16);
        setup.put(i, 8);
    }
    setup.put(1, 1);
    h.setup = setup.bytes();
    // Truncation happens after the framing bit. The default SIZE_MAX leaves the header whole, and
    // any smaller value drops its tail.
    h.setup.resize(std::min(h.setup.size(), setupCutTo));
    return h;
}

// Mono at 44100 Hz, with the default residue, modes and comment text.
Headers headers(const std::vector<Book>& books, std::size_t setupCutTo)
{
    return headers(SetupHeader{books}, 1, 44100, setupCutTo);
}

Bytes soundPacket()
{
    BitWriter out;
    out.put(0, 1);   // sound, in mode 0 of a stream of one mode
    out.put(1, 1);   // the floor is in use
    out.put(120, 8); // at its two ends
    out.put(120, 8);
    // These 32 bytes bring the packet to 1 + 1 + 8 + 8 + 256 = 274 bits, so it holds 35 bytes.
    for (int i = 0; i < 32; ++i) {
        out.put(0xA5, 8); // what the residues read
    }
    return out.bytes();
}

// An MSB-first CRC-32 with polynomial 0x04C11DB7, starting from 0 and with no final inversion, as
// Ogg pages use.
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

namespace {

// Writes the low `width` bytes of `value`, least significant first.
void putLe(Bytes& out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

} // namespace

// Lays out the 27-byte page header: the capture pattern at 0 to 3, the version at 4, the flags at
// 5, the granule at 6 to 13, the serial at 14 to 17, the sequence at 18 to 21, the checksum at 22
// to 25 and the segment count at 26. The checksum is computed while its field is zero and then
// stored little-endian. `badChecksum` flips only its lowest bit. `lacing` must hold at most 255
// values, since its size is stored in one byte.
void OggWriter::page(unsigned char flags, std::uint64_t granule, const Bytes& lacing, const Bytes& body)
{
    Bytes page = {'O', 'g', 'g', 'S', version, flags};
    putLe(page, granule, 8);
    putLe(page, serial, 4);
    putLe(page, sequence++, 4);
    putLe(page, 0, 4);
    page.push_back(static_cast<unsigned char>(lacing.size()));
    page.insert(page.end(), lacing.begin(), lacing.end());
    page.insert(page.end(), body.begin(), body.end());
    const std::uint32_t crc = oggCrc(page) ^ (badChecksum ? 1u : 0u);
    for (int i = 0; i < 4; ++i) {
        page[22 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(crc >> (8 * i));
    }
    file.insert(file.end(), page.begin(), page.end());
}

// Cuts each packet into lacing values of 255 closed by one below 255, so a packet whose size is a
// multiple of 255 gets a trailing 0. For example, 300 bytes become {255, 45}. With `segments` 1
// that packet takes two pages, the second flagged 0x01 (continued).
void OggWriter::packets(const std::vector<Bytes>& packets, std::size_t segments, unsigned char flags,
                        std::uint64_t granule)
{
    Bytes lacing;
    Bytes body;
    bool continued = false;
    bool packetEnded = false;
    auto flush = [&](bool nextContinues) {
        // A page on which no packet ends gets the granule with all bits set.
        page(static_cast<unsigned char>(flags | (continued ? 1 : 0)), packetEnded ? granule : ~std::uint64_t{0},
             lacing, body);
        // Flags other than 0x02, such as endsStream, stay set on every page of this call.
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
            // When the table is full the page is flushed. `!ends` marks the next page as continued
            // when the packet still has bytes, including when its last value here was 255.
            if (lacing.size() == segments) {
                flush(!ends);
            }
            if (ends) {
                break;
            }
        }
    }
    // Any leftover values go on a final page. A table that filled exactly on the last value has
    // already been flushed, so no empty page follows.
    if (!lacing.empty()) {
        flush(false);
    }
}

namespace {

constexpr unsigned char beginsStream = 0x02;
constexpr unsigned char endsStream = 0x04;
constexpr int soundPackets = 21;

void writeSound(OggWriter& out)
{
    // The first packet yields no samples and each later short-block packet yields 128, so the
    // final granule is 20 × 128 = 2560. Its 21 lacing values fit on one page, flagged as ending
    // the stream.
    out.packets(std::vector<Bytes>(soundPackets, soundPacket()), 255, endsStream, (soundPackets - 1) * 128);
}

} // namespace

void writeStream(Bytes& file, const Headers& h, std::uint32_t serial, std::size_t segments)
{
    // A single writer serves all three calls, so sequence numbers run on across them: 0 for the
    // identification page, then the header pages, then the sound page.
    OggWriter out{file, serial};
    out.packets({h.identification}, 255, beginsStream, 0);
    out.packets({h.comment, h.setup}, segments, 0, 0);
    writeSound(out);
}

Bytes oggStream(const Headers& h, std::size_t segments, std::uint32_t serial)
{
    Bytes file;
    writeStream(file, h, serial, segments);
    return file;
}

// The range 0 to 128 with the default grouping of 32 gives four partitions. Book 1 is `single` in
// the book lists used below, so every partition reads classification 0, whose cascade 1 enables
// stage 0 with `stageBook`.
Residue readingStage(int type, int stageBook)
{
    Residue residue;
    residue.type = type;
    residue.end = 128;
    residue.classBook = 1;
    residue.cascades = {1};
    residue.books = {stageBook};
    return residue;
}

namespace {

// Four codewords of 2 bits, a complete code.
const Book four = unordered({2, 2, 2, 2});
// A book of one codeword, of one bit: it reads entry 0 from any bit.
const Book single = unordered({1});

// A book the decoder sets up with one entry too many for a thread's stack:
// a complete code of 2^20 codewords of 20 bits.
Book tooManyEntries()
{
    // A single run of 2^20 codewords at length 20 fills the code exactly, since 2^20 × 2^-20 = 1.
    return orderedBook(1u << 20, 20, {1u << 20});
}


// The prefix is taken by value and the stream appended to it, so the prefix bytes come before the
// first capture pattern.
Bytes withPrefix(Bytes prefix, const Bytes& stream)
{
    prefix.insert(prefix.end(), stream.begin(), stream.end());
    return prefix;
}

// Two streams begun in one group of pages, their headers after both first
// pages, then their sound.
Bytes grouped(const Headers& first, const Headers& second)
{
    // Both writers append to one file, so the call order is the page order. Each writer keeps its
    // own sequence count under its own serial.
    Bytes file;
    OggWriter a{file, 0xA1};
    OggWriter b{file, 0xB2};
    a.packets({first.identification}, 255, beginsStream, 0);
    b.packets({second.identification}, 255, beginsStream, 0);
    a.packets({first.comment, first.setup}, 255, 0, 0);
    b.packets({second.comment, second.setup}, 255, 0, 0);
    writeSound(a);
    writeSound(b);
    return file;
}

// 1048576 is the 2^20 entries of tooManyEntries.
const std::string entriesProblem = "Vorbis stream: codebook 2: 1048576 entries in use, over 32768";

} // namespace

std::vector<HandMadeStream> decoderCaseStreams()
{
    const Headers plain = headers(SetupHeader{{four, single}});
    const Headers stereo = headers(SetupHeader{{four, single}}, 2);
    const Headers sixChannels = headers(SetupHeader{{four, single}}, 6);
    // A 26-byte tag, so the file's first "OggS" sits at offset 26.
    Bytes id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 16, 'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 3, 's', 'o', 'n', 'g', 0};
    return {
        {"lattice-of-no-dimension",
         "a book of no dimension and lookup type 1, one entry in use, that nothing refers to",
         oggStream(headers(SetupHeader{{four, single, lookup(single, 0, 1, 0)}})),
         "Vorbis stream: codebook 2: a lattice of no dimension, which the decoder's setup computes for ever",
         Decoder::hangs},
        {"type-0-residue-on-a-book-of-no-dimension",
         "a residue of type 0 whose stage book has no dimension (lookup type 2)",
         oggStream(headers(SetupHeader{{four, single, lookup(single, 0, 2, 0)}, {readingStage(0, 2)}})),
         "Vorbis stream: residue 0: of type 0, reads codebook 2, of no dimension, which the decoder divides by",
         Decoder::crashes},
        {"entries-beyond-the-stack", "an ordered book of 2^20 codewords of 20 bits, that nothing refers to",
         oggStream(headers(SetupHeader{{four, single, tooManyEntries()}})),
         "Vorbis stream: codebook 2: 1048576 entries in use, over 32768", Decoder::crashes},
        {"bytes-before-the-first-page", "an ID3v2 tag ahead of the stream's first page", withPrefix(id3, oggStream(plain)),
         std::nullopt},
        {"stereo-grouped-with-six-channels", "a stereo stream and a 6-channel one begun in one group of pages",
         grouped(stereo, sixChannels), std::nullopt},
        {"page-inside-a-comment", "a comment holding a whole first page of a 6-channel stream",
         oggStream(headers(SetupHeader{{four, single}}, 1, 44100, SIZE_MAX,
                           [&] {
                               // A whole first page of another stream, under serial 0x6C, becomes
                               // the comment's text, so its capture pattern lies inside the
                               // comment packet.
                               Bytes page;
                               OggWriter out{page, 0x6C};
                               out.packets({sixChannels.identification}, 255, beginsStream, 0);
                               return page;
                           }())),
         std::nullopt},
    };
}

std::vector<HandMadeStream> pagingCaseStreams()
{
    const Headers good = headers(SetupHeader{{four, single}});
    const Headers bad = headers(SetupHeader{{four, single, tooManyEntries()}});
    // The good stream's first two pages, a decoy of its setup page made by
    // `decoy`, the setup page with the bad book, then the sound.
    auto behindADecoy = [&](void (*decoy)(OggWriter&)) {
        Bytes file;
        OggWriter out{file, 0x50A7};
        out.packets({good.identification}, 255, beginsStream, 0);
        out.packets({good.comment}, 255, 0, 0);
        // The copy shares the file and starts from the same serial and next sequence number, so
        // the decoy page and the real setup page carry the same sequence number. Changes to `fake`
        // do not reach `out`.
        OggWriter fake = out;
        decoy(fake);
        fake.packets({good.setup}, 255, 0, 0);
        out.packets({bad.setup}, 255, 0, 0);
        writeSound(out);
        return file;
    };
    // A stream whose identification header, 300 bytes long, is not all on
    // its first page (so vorbisfile does not take it for Vorbis), with the
    // bad book, begun in one group with the good stream.
    Bytes idNotOnItsFirstPage;
    {
        Bytes longId = bad.identification;
        // The bad identification header is padded with zeros to 300 bytes.
        longId.resize(300, 0);
        OggWriter x{idNotOnItsFirstPage, 0xA1};
        OggWriter y{idNotOnItsFirstPage, 0xB2};
        // A single lacing value of 255 leaves the packet open on this page, so its granule has all
        // bits set.
        x.page(beginsStream, ~std::uint64_t{0}, {255}, Bytes(longId.begin(), longId.begin() + 255));
        // The good stream's first page falls between x's two pages, so both streams begin in one
        // group.
        y.packets({good.identification}, 255, beginsStream, 0);
        // Flag 0x01 marks the continuation, and 255 + 45 completes the 300 bytes. x's sequence
        // goes on at 2 in the next call.
        x.page(0x01, 0, {45}, Bytes(longId.begin() + 255, longId.end()));
        x.packets({bad.comment, bad.setup}, 255, 0, 0);
        y.packets({good.comment, good.setup}, 255, 0, 0);
        // Only the good stream gets sound pages.
        writeSound(y);
    }
    return {
        {"decoy-with-a-bad-checksum",
         "a page of the setup header with a bad checksum, ahead of the real one that holds a bad book",
         behindADecoy([](OggWriter& w) { w.badChecksum = true; }), entriesProblem, Decoder::crashes},
        {"decoy-of-version-1", "a version-1 page of the setup header ahead of the real one that holds a bad book",
         behindADecoy([](OggWriter& w) { w.version = 1; }), entriesProblem, Decoder::crashes},
        {"second-stream-of-a-group-with-a-bad-book",
         "two Vorbis streams begun in one group of pages, the second with a bad book", grouped(good, bad),
         std::nullopt},
        {"identification-not-on-its-first-page",
         "a stream with a bad book whose identification header runs on past its first page, grouped with a good one",
         idNotOnItsFirstPage, std::nullopt},
    };
}
