// Ogg Vorbis streams made bit by bit for the music check's tests: setup
// headers of chosen books, residues and modes, laid on Ogg pages of chosen
// sizes, versions and checksums, alone or beside other streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Vorbis fields, least significant bit first.
class BitWriter {
public:
    void put(std::uint64_t value, int bits);
    void putText(const char* text);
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

Book unordered(std::vector<int> lengths);
Book orderedBook(std::uint32_t entries, int firstLength, std::vector<std::uint32_t> counts);
// The lengths of a complete code of `n` codewords, n >= 2: the shortest
// that fit, some one bit shorter than the rest.
std::vector<int> completeLengths(int n);
Book lookup(Book book, std::uint32_t dimensions, int type, std::uint64_t values);

// A residue of the setup header. The default reads nothing: an empty range.
struct Residue {
    int type = 0;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t grouping = 32;
    // The classification book, and per classification the stages that have
    // a book (bit s: stage s), whose books follow in order in `books`.
    int classBook = 0;
    std::vector<int> cascades = {0};
    std::vector<int> books;
};

// A residue that reads one stage of `stageBook` in each of the four
// partitions of a short block's first 128 lines, classified by book 1.
Residue readingStage(int type, int stageBook);

// A setup header: its books and residues, one floor of type 1 with no
// partition, then `modes` mappings (one per residue when 0) of one submap
// (all channels) each, the i-th on residue i, and a mode of short blocks per
// mapping.
struct SetupHeader {
    std::vector<Book> books;
    std::vector<Residue> residues = {Residue{}};
    std::size_t modes = 0;
};

struct Headers {
    Bytes identification;
    Bytes comment;
    Bytes setup;
};

// The three headers of a stream of 256- and 2048-sample blocks; the setup
// header is cut to `setupCutTo` bytes when shorter. `commentText` is the one
// user comment.
Headers headers(const SetupHeader& setup, int channels = 1, std::uint32_t rate = 44100,
                std::size_t setupCutTo = SIZE_MAX, const Bytes& commentText = {'t', 'e', 's', 't'});
Headers headers(const std::vector<Book>& books, std::size_t setupCutTo = SIZE_MAX);

// A packet of sound in the first mode of a stream of one mode: its floor is
// in use, so the residues of its mapping are read from the bits that follow.
Bytes soundPacket();

// The page checksum over a page whose checksum field is zero.
std::uint32_t oggCrc(const Bytes& page);

// Writes one logical stream's pages into a file, possibly shared with other
// streams, each page with the next sequence number.
struct OggWriter {
    Bytes& file;
    std::uint32_t serial = 0x50A7;
    std::uint32_t sequence = 0;
    // A page's version, and whether its checksum is left wrong.
    unsigned char version = 0;
    bool badChecksum = false;

    void page(unsigned char flags, std::uint64_t granule, const Bytes& lacing, const Bytes& body);
    // `packets` on pages of at most `segments` lacing values, a packet
    // carried on to the next page where it does not fit; the first page
    // takes `flags`.
    void packets(const std::vector<Bytes>& packets, std::size_t segments, unsigned char flags,
                 std::uint64_t granule);
};

// A whole stream: the identification header alone on the first page, the
// other two headers on pages of at most `segments` lacing values, then a
// page of 20 sound packets.
Bytes oggStream(const Headers& h, std::size_t segments = 255, std::uint32_t serial = 0x50A7);
// The same stream's pages written into `file`: the first page, the header
// pages, the sound page.
void writeStream(Bytes& file, const Headers& h, std::uint32_t serial, std::size_t segments = 255);

// What libvorbis does with a stream, driven as the mixer drives it.
enum class Decoder { plays, hangs, crashes };

// The hand-made streams of the music check's hard cases: each with what the
// check says of it, and what libvorbis does with it.
struct HandMadeStream {
    std::string name;
    std::string what;
    Bytes file;
    // The check's problem, or nothing when it accepts the stream.
    std::optional<std::string> problem;
    Decoder decoder = Decoder::plays;
};

// The six kinds of stream the check once got wrong: three the decoder hangs
// or crashes on, three it plays.
std::vector<HandMadeStream> decoderCaseStreams();
// Streams that only a check reading pages exactly as libogg does and taking
// streams exactly as vorbisfile does gets right.
std::vector<HandMadeStream> pagingCaseStreams();
