// Ogg pages found and joined as libogg does, the Vorbis streams vorbisfile
// plays from them, and their headers.
#include "app/ogg_vorbis_format.h"

#include "app/sound_converter.h"
#include "app/vorbis_setup.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

namespace {

std::uint32_t le32(std::span<const unsigned char> b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A page: "OggS", version, header type, granule position, serial, sequence,
// checksum, the segment count at 26, the segment lengths, then the packets.
constexpr std::size_t pageHeader = 27;
constexpr unsigned char continuesPacket = 0x01;
constexpr unsigned char beginsStream = 0x02;

// The page checksum: CRC-32, polynomial 0x04C11DB7, most significant bit first.
constexpr std::array<std::uint32_t, 256> crcTable = [] {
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

struct Page {
    unsigned char version = 0;
    unsigned char flags = 0;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    std::span<const unsigned char> lacing;
    std::span<const unsigned char> body;

    bool begins() const { return (flags & beginsStream) != 0; }
};

// The pages libogg reads from `bytes`. From where it stands it takes a whole
// page whose checksum (over the page with its checksum field read as zero)
// holds; anything else it passes over up to the next 'O'. A page not all
// there, or fewer bytes than a page's header, ends the file for it.
std::vector<Page> oggPages(std::span<const unsigned char> bytes)
{
    std::vector<Page> pages;
    std::size_t at = 0;
    auto passOver = [&] {
        const auto o = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(at) + 1, bytes.end(), 'O');
        at = static_cast<std::size_t>(o - bytes.begin());
    };
    while (bytes.size() - at >= pageHeader) {
        const unsigned char pattern[] = {'O', 'g', 'g', 'S'};
        if (!std::equal(std::begin(pattern), std::end(pattern), bytes.begin() + static_cast<std::ptrdiff_t>(at))) {
            passOver();
            continue;
        }
        const std::size_t segments = bytes[at + 26];
        if (bytes.size() - at - pageHeader < segments) {
            break;
        }
        const auto lacing = bytes.subspan(at + pageHeader, segments);
        std::size_t bodySize = 0;
        for (const unsigned char value : lacing) {
            bodySize += value;
        }
        const std::size_t size = pageHeader + segments + bodySize;
        if (bytes.size() - at < size) {
            break;
        }
        std::uint32_t crc = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const unsigned char byte = (i >= 22 && i < 26) ? 0 : bytes[at + i];
            crc = (crc << 8) ^ crcTable[((crc >> 24) ^ byte) & 0xFF];
        }
        if (crc != le32(bytes, at + 22)) {
            passOver();
            continue;
        }
        pages.push_back({bytes[at + 4], bytes[at + 5], le32(bytes, at + 14), le32(bytes, at + 18), lacing,
                         bytes.subspan(at + pageHeader + segments, bodySize)});
        at += size;
    }
    return pages;
}

// The packets of one logical stream as libogg's stream state gives them,
// its pages put in one by one.
class PacketJoiner {
public:
    // Puts a page of the stream in. A page of a version libogg refuses is
    // passed over. When a page is missing before this one, libogg drops the
    // packet left unfinished and, unless no page came before, marks a hole:
    // then false (vorbisfile refuses headers with a hole in them).
    bool put(const Page& page)
    {
        if (page.version != 0) {
            return true;
        }
        if (page.sequence != nextSequence_) {
            current_.clear();
            partial_ = false;
            if (nextSequence_ != noPage) {
                return false;
            }
        }
        nextSequence_ = page.sequence + 1;
        std::size_t segment = 0;
        std::size_t bodyAt = 0;
        // The rest of a packet whose start libogg does not hold is dropped.
        if ((page.flags & continuesPacket) != 0 && !partial_) {
            while (segment < page.lacing.size()) {
                const unsigned char value = page.lacing[segment++];
                bodyAt += value;
                if (value < 255) {
                    break;
                }
            }
        }
        for (; segment < page.lacing.size(); ++segment) {
            const unsigned char value = page.lacing[segment];
            const auto piece = page.body.subspan(bodyAt, value);
            bodyAt += value;
            current_.insert(current_.end(), piece.begin(), piece.end());
            partial_ = value == 255;
            if (!partial_) {
                packets_.push_back(std::move(current_));
                current_.clear();
            }
        }
        return true;
    }

    const std::vector<std::vector<unsigned char>>& packets() const { return packets_; }

private:
    // libogg's page number before the first page: -1.
    static constexpr std::uint32_t noPage = 0xFFFFFFFF;
    std::uint32_t nextSequence_ = noPage;
    bool partial_ = false;
    std::vector<unsigned char> current_;
    std::vector<std::vector<unsigned char>> packets_;
};

// The first packet of a stream whose first page is `page`, when libogg
// gives it whole from that page alone and it opens like an identification
// header: vorbisfile takes such a stream for Vorbis.
std::optional<std::vector<unsigned char>> identificationOn(const Page& page)
{
    if ((page.flags & continuesPacket) != 0) {
        return std::nullopt;
    }
    PacketJoiner joiner;
    joiner.put(page);
    if (joiner.packets().empty()) {
        return std::nullopt;
    }
    const std::vector<unsigned char>& packet = joiner.packets().front();
    const unsigned char vorbis[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
    if (packet.size() < std::size(vorbis) || !std::equal(std::begin(vorbis), std::end(vorbis), packet.begin())) {
        return std::nullopt;
    }
    return packet;
}

// The identification header's fields, from its packet type on: version at
// 7, channels at 11, rate at 12, the two block sizes' exponents at 28 (the
// short one in the low half), the framing bit at 29.
struct Identification {
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    // Nothing when libvorbis refuses the header.
    std::optional<VorbisStreamShape> shape;
};

std::optional<Identification> identificationFields(std::span<const unsigned char> packet)
{
    constexpr std::size_t identificationSize = 30;
    if (packet.size() < 16) {
        return std::nullopt;
    }
    Identification id;
    id.channels = packet[11];
    id.rate = le32(packet, 12);
    if (packet.size() < identificationSize) {
        return id;
    }
    const std::uint32_t shortBlock = 1u << (packet[28] & 0x0F);
    const std::uint32_t longBlock = 1u << (packet[28] >> 4);
    if (le32(packet, 7) == 0 && id.channels >= 1 && id.rate >= 1 && shortBlock >= 64 && longBlock >= shortBlock &&
        longBlock <= 8192 && (packet[29] & 1) != 0) {
        id.shape = VorbisStreamShape{id.channels, shortBlock, longBlock};
    }
    return id;
}

// The setup header of the stream whose first page is pages[first], joined
// from its pages from there as vorbisfile has libogg join them: the first
// page, the page that ended the group of beginning pages when it is the
// stream's (`joinedAt`), then its pages from `after` on. Nothing when the
// headers are not all there, have a hole, or a second stream begins before
// they end: vorbisfile refuses the stream then.
std::optional<std::vector<unsigned char>> setupPacket(const std::vector<Page>& pages, std::size_t first,
                                                      std::optional<std::size_t> joinedAt, std::size_t after)
{
    const std::uint32_t serial = pages[first].serial;
    PacketJoiner joiner;
    // What comes after the headers, a hole included, is not read for them.
    auto put = [&](const Page& page) { return joiner.packets().size() >= 3 || joiner.put(page); };
    put(pages[first]);
    if (joinedAt && !put(pages[*joinedAt])) {
        return std::nullopt;
    }
    bool otherBegun = false;
    for (std::size_t i = after; i < pages.size() && joiner.packets().size() < 3; ++i) {
        const Page& page = pages[i];
        if (page.serial == serial) {
            if (!put(page)) {
                return std::nullopt;
            }
        } else if (page.begins()) {
            if (otherBegun) {
                return std::nullopt;
            }
            otherBegun = true;
        }
    }
    if (joiner.packets().size() < 3) {
        return std::nullopt;
    }
    return joiner.packets()[2];
}

// A group of pages that begin streams, from pages[at], as vorbisfile reads
// it: the Vorbis stream it takes (the first), and where the group ends.
struct Group {
    std::optional<std::size_t> vorbis;
    // The page of the taken stream that ended the group, put in with it.
    std::optional<std::size_t> joinedAt;
    std::size_t end = 0;
};

Group groupAt(const std::vector<Page>& pages, std::size_t at)
{
    Group group;
    std::set<std::uint32_t> serials;
    bool twice = false;
    std::size_t i = at;
    while (i < pages.size() && pages[i].begins()) {
        twice = twice || !serials.insert(pages[i].serial).second;
        if (!group.vorbis && pages[i].version == 0 && identificationOn(pages[i])) {
            group.vorbis = i;
        }
        ++i;
        // A page of the taken stream ends the group.
        if (group.vorbis && i < pages.size() && pages[i].serial == pages[*group.vorbis].serial) {
            group.joinedAt = i++;
            break;
        }
    }
    // Two streams of one serial number in a group: vorbisfile refuses it.
    if (twice) {
        group.vorbis.reset();
    }
    group.end = i;
    return group;
}

std::optional<std::string> streamProblem(const std::vector<Page>& pages, const Group& group)
{
    const std::size_t first = *group.vorbis;
    const auto packet = identificationOn(pages[first]);
    const auto id = identificationFields(*packet);
    if (!id) {
        return std::nullopt;
    }
    if (const auto problem = converterProblem(id->channels, id->rate)) {
        return problem;
    }
    if (!id->shape) {
        return std::nullopt;
    }
    if (const auto setup = setupPacket(pages, first, group.joinedAt, group.end)) {
        return vorbisSetupProblem(*setup, *id->shape);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> vorbisFormatProblem(std::span<const unsigned char> bytes)
{
    const std::vector<Page> pages = oggPages(bytes);
    if (pages.empty()) {
        return "not an Ogg file";
    }
    // vorbisfile starts with the first page's group; a later group begins a
    // link of a chained file, whose stream the mixer converts and decodes in
    // its turn.
    for (std::size_t at = 0; at < pages.size();) {
        if (!pages[at].begins()) {
            if (at == 0) {
                return "no Vorbis stream";
            }
            ++at;
            continue;
        }
        const Group group = groupAt(pages, at);
        if (!group.vorbis) {
            if (at == 0) {
                return "no Vorbis stream";
            }
        } else if (const auto problem = streamProblem(pages, group)) {
            return "Vorbis stream: " + *problem;
        }
        at = group.end;
    }
    return std::nullopt;
}
