// The Vorbis setup header field by field, in libvorbis 1.3.7's order and
// with its own refusals, and the limits of what it does with the result.
#include "app/vorbis_setup.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace {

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
// The decoder reads a book's dimensions and entries only while the two
// together need no more than 24 bits.
constexpr int bookSizeBits = 24;
// A decoded book's tables take per entry in use: the codeword (4 bytes,
// twice while they are made), the entry's number (4) and its length (1).
constexpr std::uint64_t bytesPerEntryInUse = 13;
// Values as read (a long each, on a 64-bit machine) and as decoded (a float).
constexpr std::uint64_t bytesPerValueRead = 8;
constexpr std::uint64_t bytesPerValue = 4;

struct BookShape {
    std::uint32_t dimensions = 0;
    std::uint32_t entries = 0;
    std::uint32_t used = 0;
    std::uint32_t lookupType = 0;
};

struct BookReport {
    bool endsInside = false;
    std::optional<std::string> problem;
    BookShape shape;
    std::uint64_t bytes = 0;
};

// Reads one codebook and says what is wrong with it: the end of the packet
// inside it, codeword lengths that do not make a complete prefix code (the
// decoder fails building such a book, and its decoding later trips on the
// books it left unbuilt), more entries than a stack holds, a lattice the
// decoder's setup never gets through, or what the format does not define.
BookReport codebookProblem(BitReader& in)
{
    BookReport report;
    const auto sync = in.read(24);
    const auto dimensions = in.read(16);
    const auto entries = in.read(24);
    const auto ordered = in.read(1);
    if (!sync || !dimensions || !entries || !ordered) {
        report.endsInside = true;
        return report;
    }
    if (*sync != codebookSync) {
        report.problem = "no sync pattern";
        return report;
    }
    if (ilog(*dimensions) + ilog(*entries) > bookSizeBits) {
        report.problem = std::to_string(*entries) + " entries of " + std::to_string(*dimensions) +
                         " dimensions, past the decoder's 24 bits";
        return report;
    }
    BookShape& shape = report.shape;
    shape.dimensions = *dimensions;
    shape.entries = *entries;
    std::uint64_t codeSum = 0;
    std::uint32_t onlyLength = 0;
    auto cut = [&] {
        report.endsInside = true;
        return report;
    };
    if (*ordered == 0) {
        const auto sparse = in.read(1);
        if (!sparse) {
            return cut();
        }
        for (std::uint32_t entry = 0; entry < *entries; ++entry) {
            if (*sparse != 0) {
                const auto inUse = in.read(1);
                if (!inUse) {
                    return cut();
                }
                if (*inUse == 0) {
                    continue;
                }
            }
            const auto length = in.read(5);
            if (!length) {
                return cut();
            }
            onlyLength = *length + 1;
            codeSum += wholeCode >> onlyLength;
            ++shape.used;
        }
    } else {
        const auto first = in.read(5);
        if (!first) {
            return cut();
        }
        std::uint64_t length = *first + 1;
        for (std::uint32_t entry = 0; entry < *entries; ++length) {
            const auto count = in.read(ilog(*entries - entry));
            if (!count) {
                return cut();
            }
            if (*count > *entries - entry) {
                report.problem = "lengths for more than its " + std::to_string(*entries) + " entries";
                return report;
            }
            if (*count != 0 && length > longestCodeword) {
                report.problem = "codewords of " + std::to_string(length) + " bits, over 32";
                return report;
            }
            entry += *count;
            if (*count != 0) {
                onlyLength = static_cast<std::uint32_t>(length);
                codeSum += std::uint64_t{*count} << (longestCodeword - length);
                shape.used += *count;
            }
        }
    }
    // Setting the book up puts its entries in use on the stack, before it
    // looks at their lengths.
    if (shape.used > mostBookEntries) {
        report.problem = std::to_string(shape.used) + " entries in use, over " + std::to_string(mostBookEntries);
        return report;
    }
    // A book of one codeword reads one bit, whichever it is, for its entry;
    // a book with no entry in use has no tree to build, and the decoder
    // takes it.
    if (shape.used == 1 && onlyLength != 1) {
        report.problem = "its one codeword is " + std::to_string(onlyLength) + " bits long, not 1";
        return report;
    }
    if (shape.used > 1 && codeSum < wholeCode) {
        report.problem = "codeword lengths that leave the code incomplete";
        return report;
    }
    if (codeSum > wholeCode) {
        report.problem = "codeword lengths that overfill the code";
        return report;
    }
    report.bytes = *entries + bytesPerEntryInUse * shape.used;
    const auto lookupType = in.read(4);
    if (!lookupType) {
        return cut();
    }
    shape.lookupType = *lookupType;
    if (*lookupType == 0) {
        return report;
    }
    if (*lookupType > 2) {
        report.problem = "lookup type " + std::to_string(*lookupType) + ", not 0, 1 or 2";
        return report;
    }
    // The decoder works a lattice's size out by stepping up from a guess
    // until the next size would hold more than its entries: of no dimension,
    // every size holds one, and it steps for ever.
    if (*lookupType == 1 && *dimensions == 0 && shape.used > 0) {
        report.problem = "a lattice of no dimension, which the decoder's setup computes for ever";
        return report;
    }
    // The minimum and delta, then the width of each value.
    if (!in.skip(64)) {
        return cut();
    }
    const auto valueBits = in.read(4);
    if (!valueBits || !in.skip(1)) {
        return cut();
    }
    const std::uint64_t values = *lookupType == 1 ? latticeValues(*entries, *dimensions)
                                                  : std::uint64_t{*entries} * *dimensions;
    if (!in.skip(values * (*valueBits + 1))) {
        return cut();
    }
    report.bytes += bytesPerValueRead * values + bytesPerValue * std::uint64_t{shape.used} * *dimensions;
    return report;
}

struct ResidueShape {
    std::uint32_t type = 0;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t grouping = 0;
    std::uint32_t classBook = 0;
    std::vector<std::uint32_t> stageBooks;
};

struct MappingShape {
    // The submaps some channel is on, and each submap's residue.
    std::vector<bool> submapInUse;
    std::vector<std::uint32_t> residues;
};

struct ModeShape {
    bool longBlocks = false;
    std::uint32_t mapping = 0;
};

// The rest of the setup header after the books, as far as the decoder takes
// it: nothing where the decoder refuses the header itself.
struct Reading {
    std::vector<BookShape> books;
    std::vector<ResidueShape> residues;
    std::vector<MappingShape> mappings;
    std::vector<ModeShape> modes;
    std::uint64_t bytes = 0;
};

// Each read below stands for one of libvorbis's own: a field past the end of
// the packet, or out of the range it takes, and the decoder refuses the
// header.
#define READ(name, bits)           \
    const auto name = in.read(bits); \
    if (!name) {                   \
        return false;              \
    }

bool readFloor0(BitReader& in, const Reading& r, std::uint32_t longBlock, std::uint64_t& bytes)
{
    READ(order, 8);
    READ(rate, 16);
    READ(barkMap, 16);
    READ(amplitudeBits, 6);
    READ(amplitudeOffset, 8);
    READ(booksLessOne, 4);
    if (*order < 1 || *rate < 1 || *barkMap < 1) {
        return false;
    }
    for (std::uint32_t i = 0; i <= *booksLessOne; ++i) {
        READ(book, 8);
        if (*book >= r.books.size() || r.books[*book].lookupType == 0 || r.books[*book].dimensions < 1) {
            return false;
        }
    }
    // The map of each block size's lines onto the bark scale.
    bytes += 2 * (longBlock / 2 + 1) * 4;
    return true;
}

bool readFloor1(BitReader& in, const Reading& r)
{
    constexpr std::uint32_t mostPosts = 63;
    READ(partitions, 5);
    std::vector<std::uint32_t> classOf;
    for (std::uint32_t i = 0; i < *partitions; ++i) {
        READ(partitionClass, 4);
        classOf.push_back(*partitionClass);
    }
    const std::uint32_t classes = classOf.empty() ? 0 : *std::max_element(classOf.begin(), classOf.end()) + 1;
    std::vector<std::uint32_t> classDimensions;
    for (std::uint32_t i = 0; i < classes; ++i) {
        READ(dimensionsLessOne, 3);
        READ(subclassBits, 2);
        classDimensions.push_back(*dimensionsLessOne + 1);
        if (*subclassBits != 0) {
            READ(book, 8);
            if (*book >= r.books.size()) {
                return false;
            }
        }
        for (std::uint32_t k = 0; k < (1u << *subclassBits); ++k) {
            READ(bookPlusOne, 8);
            if (*bookPlusOne > r.books.size()) {
                return false;
            }
        }
    }
    READ(multiplierLessOne, 2);
    READ(rangeBits, 4);
    std::vector<std::uint32_t> posts = {0, 1u << *rangeBits};
    for (const std::uint32_t partitionClass : classOf) {
        for (std::uint32_t k = 0; k < classDimensions[partitionClass]; ++k) {
            if (posts.size() - 2 == mostPosts) {
                return false;
            }
            READ(post, static_cast<int>(*rangeBits));
            posts.push_back(*post);
        }
    }
    // Two posts at one place would make a line of no width.
    std::sort(posts.begin(), posts.end());
    return std::adjacent_find(posts.begin(), posts.end()) == posts.end();
}

bool readResidue(BitReader& in, Reading& r, std::uint32_t type)
{
    ResidueShape residue;
    residue.type = type;
    READ(begin, 24);
    READ(end, 24);
    READ(groupingLessOne, 24);
    READ(partitionsLessOne, 6);
    READ(classBook, 8);
    residue.begin = *begin;
    residue.end = *end;
    residue.grouping = *groupingLessOne + 1;
    residue.classBook = *classBook;
    const std::uint32_t partitions = *partitionsLessOne + 1;
    std::uint32_t stages = 0;
    for (std::uint32_t i = 0; i < partitions; ++i) {
        READ(low, 3);
        READ(more, 1);
        std::uint32_t cascade = *low;
        if (*more != 0) {
            READ(high, 5);
            cascade |= *high << 3;
        }
        for (; cascade != 0; cascade >>= 1) {
            stages += cascade & 1u;
        }
    }
    for (std::uint32_t i = 0; i < stages; ++i) {
        READ(book, 8);
        residue.stageBooks.push_back(*book);
    }
    if (*classBook >= r.books.size()) {
        return false;
    }
    for (const std::uint32_t book : residue.stageBooks) {
        if (book >= r.books.size() || r.books[book].lookupType == 0) {
            return false;
        }
    }
    // Each partition word the classification book may give, as the classes
    // it stands for: partitions^dimensions of them, at most its entries.
    const BookShape& classes = r.books[*classBook];
    if (classes.dimensions < 1) {
        return false;
    }
    std::uint64_t words = 1;
    for (std::uint32_t i = 0; i < classes.dimensions; ++i) {
        words *= partitions;
        if (words > classes.entries) {
            return false;
        }
    }
    r.bytes += words * (8 + 4 * std::uint64_t{classes.dimensions});
    r.residues.push_back(std::move(residue));
    return true;
}

bool readMapping(BitReader& in, Reading& r, std::uint32_t channels, std::uint32_t floors)
{
    MappingShape mapping;
    READ(hasSubmaps, 1);
    std::uint32_t submaps = 1;
    if (*hasSubmaps != 0) {
        READ(submapsLessOne, 4);
        submaps = *submapsLessOne + 1;
    }
    READ(hasCoupling, 1);
    if (*hasCoupling != 0) {
        READ(stepsLessOne, 8);
        const int channelBits = ilog(channels - 1);
        for (std::uint32_t i = 0; i <= *stepsLessOne; ++i) {
            READ(magnitude, channelBits);
            READ(angle, channelBits);
            if (*magnitude == *angle || *magnitude >= channels || *angle >= channels) {
                return false;
            }
        }
    }
    READ(reserved, 2);
    if (*reserved != 0) {
        return false;
    }
    mapping.submapInUse.assign(submaps, submaps == 1);
    if (submaps > 1) {
        for (std::uint32_t i = 0; i < channels; ++i) {
            READ(submap, 4);
            if (*submap >= submaps) {
                return false;
            }
            mapping.submapInUse[*submap] = true;
        }
    }
    for (std::uint32_t i = 0; i < submaps; ++i) {
        READ(time, 8);
        READ(floor, 8);
        READ(residue, 8);
        if (*floor >= floors || *residue >= r.residues.size()) {
            return false;
        }
        mapping.residues.push_back(*residue);
    }
    r.mappings.push_back(std::move(mapping));
    return true;
}

// The rest of the header after the books, as the decoder reads it: false
// where it refuses the header.
bool readAfterBooks(BitReader& in, Reading& r, const VorbisStreamShape& shape)
{
    READ(timesLessOne, 6);
    for (std::uint32_t i = 0; i <= *timesLessOne; ++i) {
        READ(timeType, 16);
        if (*timeType != 0) {
            return false;
        }
    }
    READ(floorsLessOne, 6);
    for (std::uint32_t i = 0; i <= *floorsLessOne; ++i) {
        READ(floorType, 16);
        if (!(*floorType == 0 ? readFloor0(in, r, shape.longBlock, r.bytes)
                              : *floorType == 1 && readFloor1(in, r))) {
            return false;
        }
    }
    READ(residuesLessOne, 6);
    for (std::uint32_t i = 0; i <= *residuesLessOne; ++i) {
        READ(residueType, 16);
        if (*residueType > 2 || !readResidue(in, r, *residueType)) {
            return false;
        }
    }
    READ(mappingsLessOne, 6);
    for (std::uint32_t i = 0; i <= *mappingsLessOne; ++i) {
        READ(mappingType, 16);
        if (*mappingType != 0 || !readMapping(in, r, shape.channels, *floorsLessOne + 1)) {
            return false;
        }
    }
    READ(modesLessOne, 6);
    for (std::uint32_t i = 0; i <= *modesLessOne; ++i) {
        READ(longBlocks, 1);
        READ(window, 16);
        READ(transform, 16);
        READ(mapping, 8);
        if (*window != 0 || *transform != 0 || *mapping >= r.mappings.size()) {
            return false;
        }
        r.modes.push_back({*longBlocks != 0, *mapping});
    }
    READ(framing, 1);
    return *framing == 1;
}

#undef READ

// A residue of type 0 splits each partition among its stage book's
// dimensions, dividing by them: a book of none there, with an entry in use,
// crashes the decoder once a mode decodes with the residue, its range in a
// block holds a partition and its classification book an entry.
std::optional<std::string> divisionProblem(const Reading& r, const VorbisStreamShape& shape)
{
    for (const ModeShape& mode : r.modes) {
        const MappingShape& mapping = r.mappings[mode.mapping];
        const std::uint32_t half = (mode.longBlocks ? shape.longBlock : shape.shortBlock) / 2;
        for (std::size_t submap = 0; submap < mapping.residues.size(); ++submap) {
            const std::uint32_t index = mapping.residues[submap];
            const ResidueShape& residue = r.residues[index];
            const std::uint32_t end = std::min(residue.end, half);
            if (!mapping.submapInUse[submap] || residue.type != 0 || end <= residue.begin ||
                end - residue.begin < residue.grouping || r.books[residue.classBook].used == 0) {
                continue;
            }
            for (const std::uint32_t book : residue.stageBooks) {
                if (r.books[book].dimensions == 0 && r.books[book].used > 0) {
                    return "residue " + std::to_string(index) + ": of type 0, reads codebook " + std::to_string(book) +
                           ", of no dimension, which the decoder divides by";
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> vorbisSetupProblem(std::span<const unsigned char> setup, const VorbisStreamShape& shape)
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
    Reading reading;
    for (std::uint32_t book = 0; book <= *countLessOne; ++book) {
        const BookReport report = codebookProblem(in);
        if (report.endsInside) {
            return "setup header ends inside codebook " + std::to_string(book);
        }
        if (report.problem) {
            return "codebook " + std::to_string(book) + ": " + *report.problem;
        }
        reading.books.push_back(report.shape);
        reading.bytes += report.bytes;
    }
    if (!readAfterBooks(in, reading, shape)) {
        return std::nullopt;
    }
    if (reading.bytes > mostSetupBytes) {
        return "the decoder would take " + std::to_string(reading.bytes >> 20) +
               " MiB setting up the books and residues, over " + std::to_string(mostSetupBytes >> 20);
    }
    return divisionProblem(reading, shape);
}
