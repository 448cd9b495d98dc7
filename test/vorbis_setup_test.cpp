// The music check's reading of the Vorbis setup header, side by side with
// libvorbis: every stream it passes has books the decoder builds and decodes
// with, every book it refuses is one the decoder fails to build, overflows
// its stack with or loops on, every residue it refuses one the decoder
// divides by zero with (run in a process of its own), found across any
// paging.
#include "app/ogg_vorbis_format.h"
#include "test/decoder_probe.h"
#include "test/vorbis_streams.h"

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
        // Of no dimension, a book holds no values; a lattice's setup only
        // loops when an entry is in use.
        {"a lattice of no dimension with no entry in use", {four, lookup(unordered({0}), 0, 1, 0)}, std::nullopt},
        {"values of no dimension", {four, lookup(unordered({1}), 0, 2, 0)}, std::nullopt},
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
        {"dimensions and entries past 24 bits", {four, lookup(unordered(completeLengths(512)), 65535, 0, 0)},
         "codebook 1: 512 entries of 65535 dimensions, past the decoder's 24 bits"},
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
    Bytes file;
    OggWriter out{file, static_cast<std::uint32_t>(music[14] | music[15] << 8 | music[16] << 16 |
                                                   static_cast<std::uint32_t>(music[17]) << 24)};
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
    return file;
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

const Book four = unordered({2, 2, 2, 2});
// A book of one codeword, of one bit: it reads entry 0 from any bit.
const Book single = unordered({1});

struct StreamCase {
    const char* what;
    SetupHeader setup;
    std::optional<std::string> problem;
    Decoder decoder;
};

void expectCheckedAsTheDecoderGoes(const StreamCase& c)
{
    SCOPED_TRACE(c.what);
    const Bytes stream = oggStream(headers(c.setup));
    EXPECT_EQ(vorbisFormatProblem(stream), c.problem ? "Vorbis stream: " + *c.problem : c.problem);
    const DecoderRun run = runDecoder(stream);
    EXPECT_TRUE(wentAs(run, c.decoder)) << run;
}

Residue changed(Residue residue, void (*change)(Residue&))
{
    change(residue);
    return residue;
}

// Of a stage book of no dimension, residues of type 1 and 2 read entries up
// to the packet's end; one of type 0 divides the partition by the book's
// dimension, when it gets there.
TEST(VorbisSetup, RefusesAResidueOfType0OnABookOfNoDimensionWhereTheDecoderDividesByIt)
{
    const Book noDimension = lookup(single, 0, 2, 0);
    const std::vector<Book> books = {four, single, noDimension};
    const StreamCase cases[] = {
        {"type 0", {books, {readingStage(0, 2)}},
         "residue 0: of type 0, reads codebook 2, of no dimension, which the decoder divides by", Decoder::crashes},
        {"type 1", {books, {readingStage(1, 2)}}, std::nullopt, Decoder::plays},
        {"type 2", {books, {readingStage(2, 2)}}, std::nullopt, Decoder::plays},
        {"type 0, the book with no entry in use", {{four, single, lookup(unordered({0}), 0, 2, 0)}, {readingStage(0, 2)}},
         std::nullopt, Decoder::plays},
        {"type 0, no entry in use in the classification book",
         {{four, unordered({0}), noDimension}, {readingStage(0, 2)}}, std::nullopt, Decoder::plays},
        {"type 0, its range past the short block's 128 lines",
         {books, {changed(readingStage(0, 2), [](Residue& r) { r.begin = 128, r.end = 256; })}}, std::nullopt,
         Decoder::plays},
        {"type 0, partitions longer than its range",
         {books, {changed(readingStage(0, 2), [](Residue& r) { r.grouping = 129; })}}, std::nullopt, Decoder::plays},
        {"type 0, partitions as long as its range",
         {books, {changed(readingStage(0, 2), [](Residue& r) { r.grouping = 128; })}},
         "residue 0: of type 0, reads codebook 2, of no dimension, which the decoder divides by", Decoder::crashes},
        {"type 0, in a residue no mode uses", {books, {Residue{}, readingStage(0, 2)}, 1}, std::nullopt,
         Decoder::plays},
    };
    for (const StreamCase& c : cases) {
        expectCheckedAsTheDecoderGoes(c);
    }
}

// Setting a book up puts 12 bytes per entry in use on the stack. The bound
// leaves most of the smallest stack a decoding thread gets (2 MiB) free.
TEST(VorbisSetup, TheEntriesOfABookAreBoundedWellInsideTheSmallestStack)
{
    const StreamCase cases[] = {
        {"2^15 codewords of 15 bits", {{four, single, orderedBook(1u << 15, 15, {1u << 15})}}, std::nullopt,
         Decoder::plays},
        {"2^18 codewords of 18 bits", {{four, single, orderedBook(1u << 18, 18, {1u << 18})}},
         "codebook 2: 262144 entries in use, over 32768", Decoder::crashes},
    };
    for (const StreamCase& c : cases) {
        expectCheckedAsTheDecoderGoes(c);
    }
    const Bytes justOver = oggStream(headers(SetupHeader{{four, single, orderedBook(32769, 15, {32767, 2})}}));
    EXPECT_EQ(vorbisFormatProblem(justOver), "Vorbis stream: codebook 2: 32769 entries in use, over 32768");
}

// The decoder allocates without looking at what it got: held to 256 MiB, it
// writes through a null pointer setting up books or residues that take more.
TEST(VorbisSetup, RefusesWhatTheDecoderWouldTakeMoreMemoryThanAnyEncodersBooksToSetUp)
{
    // 255 lattices of 255 entries of 65535 dimensions: 64 MiB of values each.
    SetupHeader lattices{{four}};
    lattices.books.resize(256, lookup(unordered(completeLengths(255)), 65535, 1, 1));
    // 64 residues of 38 classifications, each classification book's entry
    // standing for 4 of them: each residue has a table of 38^4 partition words.
    Book classes = unordered(std::vector<int>(38 * 38 * 38 * 38, 0));
    classes.lengths[0] = 1;
    classes.dimensions = 4;
    Residue residue;
    residue.classBook = 2;
    residue.cascades.assign(38, 0);
    const SetupHeader tables{{four, single, classes}, std::vector<Residue>(64, residue), 1};
    const struct {
        const char* what;
        SetupHeader setup;
        const char* problem;
    } cases[] = {
        {"books of 64 MiB of values",
         lattices, "Vorbis stream: the decoder would take 16256 MiB setting up the books and residues, over 64"},
        {"residues of 2,085,136 partition words",
         tables, "Vorbis stream: the decoder would take 3056 MiB setting up the books and residues, over 64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes stream = oggStream(headers(c.setup));
        EXPECT_EQ(vorbisFormatProblem(stream), c.problem);
        const DecoderRun run = runDecoder(stream, 2048, 256);
        EXPECT_EQ(run.outcome, DecoderRun::crashed) << run;
    }
}

// Past the books, the header's floors, residues, mappings and modes are read
// as the decoder reads them; where it refuses them, so the check leaves them.
TEST(VorbisSetup, WhatTheDecoderRefusesPastTheBooksIsLeftToIt)
{
    const std::vector<Book> books = {four, single, lookup(single, 1, 2, 1)};
    std::vector<Headers> refused;
    const Headers whole = headers(SetupHeader{books, {readingStage(0, 2)}});
    // Cut anywhere past the books, which end in byte 47.
    for (std::size_t size = 48; size < whole.setup.size(); ++size) {
        refused.push_back(headers(SetupHeader{books, {readingStage(0, 2)}}, 1, 44100, size));
    }
    // A classification book of no dimension; a stage book without values;
    // a residue on a book the header has not.
    refused.push_back(headers(SetupHeader{{four, lookup(single, 0, 0, 0), single}, {readingStage(0, 2)}}));
    refused.push_back(headers(SetupHeader{{four, single, single}, {readingStage(0, 2)}}));
    refused.push_back(headers(SetupHeader{books, {readingStage(0, 3)}}));
    ASSERT_TRUE(decoderBuildsBooks(whole));
    for (const Headers& h : refused) {
        SCOPED_TRACE(::testing::Message() << "setup header of " << h.setup.size() << " bytes");
        EXPECT_EQ(vorbisFormatProblem(oggStream(h)), std::nullopt);
        EXPECT_FALSE(decoderBuildsBooks(h));
    }
}

} // namespace
