// The music check's reading of Ogg pages and Vorbis streams, side by side
// with libogg, vorbisfile and libvorbis: the pages it reads are the ones
// libogg reads, the streams the ones vorbisfile plays, and of the hand-made
// streams of the decoder's hard cases it refuses exactly those libvorbis
// hangs or crashes on (run in a process of its own).
#include "app/ogg_vorbis_format.h"
#include "test/decoder_probe.h"
#include "test/vorbis_streams.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

Bytes committed(const char* name)
{
    std::ifstream in(std::string(SOMOTEKA_SOURCE_DIR "/data/sounds/") + name, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `file` with every page's checksum made good, its pages walked by their own
// sizes from the start.
Bytes withGoodChecksums(Bytes file)
{
    for (std::size_t at = 0; at + 27 <= file.size();) {
        std::size_t size = 27 + file[at + 26];
        for (std::size_t i = 0; i < file[at + 26]; ++i) {
            size += file[at + 27 + i];
        }
        std::fill(file.begin() + static_cast<std::ptrdiff_t>(at + 22), file.begin() + static_cast<std::ptrdiff_t>(at + 26),
                  0);
        const std::uint32_t crc = oggCrc(Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                                               file.begin() + static_cast<std::ptrdiff_t>(at + size)));
        for (int i = 0; i < 4; ++i) {
            file[at + 22 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(crc >> (8 * i));
        }
        at += size;
    }
    return file;
}

// The committed music with `change` made to its bytes and its checksums made
// good. Its first page holds the identification header alone: channels at
// byte 39, the rate at 40.
Bytes music(void (*change)(Bytes&))
{
    Bytes bytes = committed("559.ogg");
    change(bytes);
    return withGoodChecksums(bytes);
}

// The committed music, a byte of nothing, then the music again as a second
// link of another serial number, `change` made to it.
Bytes chained(void (*change)(Bytes&))
{
    Bytes link = committed("559.ogg");
    for (std::size_t at = 0; at + 27 <= link.size();) {
        link[at + 14] ^= 0x5A;
        std::size_t size = 27 + link[at + 26];
        for (std::size_t i = 0; i < link[at + 26]; ++i) {
            size += link[at + 27 + i];
        }
        at += size;
    }
    change(link);
    Bytes file = committed("559.ogg");
    file.push_back('x');
    const Bytes second = withGoodChecksums(link);
    file.insert(file.end(), second.begin(), second.end());
    return file;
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

TEST(VorbisFormat, RefusesChannelsAndRatesTheConverterCannotTake)
{
    const Case cases[] = {
        {"the committed music", music([](Bytes&) {}), std::nullopt},
        {"six channels", music([](Bytes& b) { b[39] = 6; }), "Vorbis stream: 6 channels, not 1 or 2"},
        // The rate the fuzzing script found crashing the mixer's audio thread.
        {"a rate of 2130750532 Hz", music([](Bytes& b) { b[43] = 0x7F; }),
         "Vorbis stream: sample rate 2130750532 Hz, not 1000 to 1000000"},
        {"a rate of 999 Hz", music([](Bytes& b) { b[40] = 0xE7, b[41] = 0x03, b[42] = 0; }),
         "Vorbis stream: sample rate 999 Hz, not 1000 to 1000000"},
        // The mixer converts each link of a chained file as it comes to it.
        {"a second link at 45158400 Hz",
         chained([](Bytes& b) { b[40] = 0x00, b[41] = 0x10, b[42] = 0xB1, b[43] = 0x02; }),
         "Vorbis stream: sample rate 45158400 Hz, not 1000 to 1000000"},
        {"a second link of six channels", chained([](Bytes& b) { b[39] = 6; }), "Vorbis stream: 6 channels, not 1 or 2"},
        {"a second link as it was", chained([](Bytes&) {}), std::nullopt},
        {"no identification header", music([](Bytes& b) { b[28] = 3; }), "no Vorbis stream"},
        {"a first page that begins no stream", music([](Bytes& b) { b[5] = 0; }), "no Vorbis stream"},
        {"cut inside the first page", cut(committed("559.ogg"), 40), "not an Ogg file"},
        {"a WAV file", committed("kin.wav"), "not an Ogg file"},
        {"empty", {}, "not an Ogg file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vorbisFormatProblem(c.file), c.problem) << c.what;
    }
}

TEST(VorbisFormat, ReadsThePagesLiboggReads)
{
    const Bytes sixChannels = music([](Bytes& b) { b[39] = 6; });
    const Bytes firstPage(sixChannels.begin(), sixChannels.begin() + 58);
    const Case cases[] = {
        {"bytes before the first page", [] {
             Bytes b(3, 0);
             const Bytes m = committed("559.ogg");
             b.insert(b.end(), m.begin(), m.end());
             return b;
         }(),
         std::nullopt},
        // libogg loses the page, and the one after it begins no stream.
        {"a bad checksum on the first page", [] {
             Bytes b = committed("559.ogg");
             b[39] = 6;
             return b;
         }(),
         "no Vorbis stream"},
        // Its body is passed over up to the next 'O', as libogg does.
        {"a 6-channel first page with a bad checksum after the music", [&] {
             Bytes b = committed("559.ogg");
             Bytes page = firstPage;
             page[22] ^= 1;
             b.insert(b.end(), page.begin(), page.end());
             return b;
         }(),
         std::nullopt},
        {"a 6-channel first page after the music", [&] {
             Bytes b = committed("559.ogg");
             b.insert(b.end(), firstPage.begin(), firstPage.end());
             return b;
         }(),
         "Vorbis stream: 6 channels, not 1 or 2"},
        // libogg waits for the rest of a page, and the file ends first.
        {"a 6-channel first page cut short after the music", [&] {
             Bytes b = committed("559.ogg");
             b.insert(b.end(), firstPage.begin(), firstPage.end() - 1);
             return b;
         }(),
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vorbisFormatProblem(c.file), c.problem) << c.what;
    }
}

void expectCheckedAsTheDecoderGoes(const std::vector<HandMadeStream>& streams)
{
    for (const HandMadeStream& stream : streams) {
        SCOPED_TRACE(stream.name + ": " + stream.what);
        EXPECT_EQ(vorbisFormatProblem(stream.file), stream.problem);
        const DecoderRun run = runDecoder(stream.file);
        EXPECT_TRUE(wentAs(run, stream.decoder)) << run;
    }
}

// Three streams libvorbis hangs or crashes on, which the check once passed,
// and three it plays, which the check once refused.
TEST(VorbisDecoderCases, RefusedExactlyWhenTheDecoderHangsOrCrashes)
{
    expectCheckedAsTheDecoderGoes(decoderCaseStreams());
}

// Streams whose bad book only a check that takes pages as libogg takes them
// (checksum, version) refuses, and whose bad book only a check that takes
// streams as vorbisfile takes them (the first Vorbis stream of a group, its
// identification header whole on its first page) leaves alone.
TEST(VorbisDecoderCases, PagesAndStreamsAreTakenAsTheDecoderTakesThem)
{
    expectCheckedAsTheDecoderGoes(pagingCaseStreams());
}

} // namespace
