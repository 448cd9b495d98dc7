// The Vorbis setup header (a stream's codebooks, floors, residues, mappings
// and modes) read as libvorbis 1.3.7 reads, sets up and decodes with it, for
// what would hang or crash the decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The most entries in use a codebook may have. Setting a book up, libvorbis
// puts 12 bytes per entry in use on the stack (with alloca, 8 on a 32-bit
// machine), unbounded: a book of 2^20 entries overflows even a main thread's
// 8 MiB. A book is set up on the thread that first decodes its stream: the
// main thread when the music starts, SDL's audio thread for a later link of a
// chained file. The smallest such stack the program runs on is 2 MiB (every
// thread on Windows, whose executables reserve 2 MiB; a Linux thread when
// the stack has no limit), which holds about 170,000 entries. 32,768 entries
// (384 KiB) sit a fifth of the way there, and five times above the largest
// book any encoder in use writes (6,561 entries).
constexpr std::uint32_t mostBookEntries = 32768;

// The most memory the decoder may take setting up the books and residues:
// each book's lengths, values and decoding tables, each residue's table of
// partition words. libvorbis bounds one book's values to 2^24 but not their
// sum over 256 books (16 GiB), nor the tables of 64 residues, and writes
// through a null pointer when an allocation fails. An encoder's books and
// residues take at most about 100 KiB (102 KiB at oggenc's highest quality,
// 80 KiB for the committed music); 64 MiB is over 600 times that, and a size
// every build of the program can allocate.
constexpr std::uint64_t mostSetupBytes = std::uint64_t{64} << 20;

// The identification header's fields that the setup header's reading needs.
struct VorbisStreamShape {
    std::uint32_t channels = 1;
    // The short and long block sizes, in samples.
    std::uint32_t shortBlock = 256;
    std::uint32_t longBlock = 2048;
};

// What in the setup header `setup` (a stream's third packet, from its
// packet type on) would hang or crash libvorbis 1.3.7 as it sets the
// decoder up or decodes with it, in a few words, or nothing. Codebooks the
// decoder fails to build are refused too (it leaves them empty and later
// divides by their dimension), as are codebooks it cannot read; what else it
// refuses in the header is left to it.
std::optional<std::string> vorbisSetupProblem(std::span<const unsigned char> setup, const VorbisStreamShape& shape);
