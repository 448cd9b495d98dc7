// The frame capture tool's command line: what each argument list asks for or why it is refused.
#include "frames/frame_args.h"

#include <gtest/gtest.h>

#include <ostream>

// Lets gtest show a FrameRange in failure messages as FIRST..LAST.
std::ostream& operator<<(std::ostream& out, const FrameRange& r)
{
    return out << r.first << ".." << r.last;
}

namespace {

// The request a valid argument list should give; outDir and previewPath are checked as strings, ""
// meaning not given.
struct GoodCase {
    std::vector<std::string> args;
    std::vector<FrameRange> ranges;
    std::string outDir;
    std::string previewPath;
};

TEST(FramesArgs, ReadsFramesRangesAndWhereTheyGo)
{
    // A single frame n becomes n..n, ranges keep their given order, the whole int32 range is
    // accepted, options may come before or after frames, "--" lets "-1" be a frame, and outDir
    // defaults to ".".
    const GoodCase cases[] = {
        {{"0"}, {{0, 0}}, ".", ""},
        {{"1184..1215", "1440"}, {{1184, 1215}, {1440, 1440}}, ".", ""},
        {{"-5", "-3..2"}, {{-5, -5}, {-3, 2}}, ".", ""},
        {{"-2147483648..-2147483647", "2147483647"},
         {{-2147483648, -2147483647}, {2147483647, 2147483647}}, ".", ""},
        {{"7..7"}, {{7, 7}}, ".", ""},
        {{"--out", "shots", "1"}, {{1, 1}}, "shots", ""},
        {{"1", "-o", "shots"}, {{1, 1}}, "shots", ""},
        {{"--preview", "fight.png", "1184..1279"}, {{1184, 1279}}, ".", "fight.png"},
        {{"--", "-1"}, {{-1, -1}}, ".", ""},
    };
    for (const GoodCase& c : cases) {
        const ParsedArgs parsed = parseFramesArgs(c.args);
        // The first argument names the failing case in the message.
        EXPECT_EQ(parsed.error, "") << c.args[0];
        EXPECT_EQ(parsed.request.ranges, c.ranges) << c.args[0];
        EXPECT_EQ(parsed.request.outDir, c.outDir) << c.args[0];
        EXPECT_EQ(parsed.request.previewPath, c.previewPath) << c.args[0];
        EXPECT_FALSE(parsed.request.help);
    }
}

struct VideoCase {
    std::vector<std::string> args;
    std::vector<FrameRange> ranges;
    std::string path;
    VideoFormat format;
    int scale;
    int threads;
};

TEST(FramesArgs, ReadsAVideoItsFormatScaleAndFrames)
{
    // The format comes from the last extension, without regard to case (SCENE.MP4, v.1.mkv). Scale
    // defaults to 3 and threads to 0 when not given, and a video may have no frame ranges at all.
    const VideoCase cases[] = {
        {{"--video", "scene.mp4"}, {}, "scene.mp4", VideoFormat::mp4, 3, 0},
        {{"--video", "out/fight.webm", "1184..1499"}, {{1184, 1499}}, "out/fight.webm", VideoFormat::webm, 3, 0},
        {{"--scale", "1", "--video", "a.mkv", "0", "5"}, {{0, 0}, {5, 5}}, "a.mkv", VideoFormat::mkv, 1, 0},
        {{"--video", "SCENE.MP4", "--scale", "16"}, {}, "SCENE.MP4", VideoFormat::mp4, 16, 0},
        {{"--video", "v.1.mkv", "--", "-1"}, {{-1, -1}}, "v.1.mkv", VideoFormat::mkv, 3, 0},
        {{"--threads", "1", "--video", "a.webm"}, {}, "a.webm", VideoFormat::webm, 3, 1},
        {{"--video", "a.mkv", "--threads", "64", "--scale", "2", "7"}, {{7, 7}}, "a.mkv", VideoFormat::mkv, 2, 64},
    };
    for (const VideoCase& c : cases) {
        const ParsedArgs parsed = parseFramesArgs(c.args);
        EXPECT_EQ(parsed.error, "") << c.path;
        EXPECT_EQ(parsed.request.ranges, c.ranges) << c.path;
        EXPECT_EQ(parsed.request.videoPath, c.path);
        EXPECT_EQ(parsed.request.videoFormat, c.format) << c.path;
        EXPECT_EQ(parsed.request.scale, c.scale) << c.path;
        EXPECT_EQ(parsed.request.threads, c.threads) << c.path;
    }
}

TEST(FramesArgs, HelpIsAnsweredWhateverElseIsGiven)
{
    // Help is reported with no error even when a later argument, such as "nonsense", is invalid.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"12", "--help", "nonsense"}}) {
        const ParsedArgs parsed = parseFramesArgs(args);
        EXPECT_TRUE(parsed.request.help);
        EXPECT_EQ(parsed.error, "");
    }
}

struct BadCase {
    std::vector<std::string> args;
    std::string error;
};

TEST(FramesArgs, RefusesWhatIsNoFrameOrNoRequest)
{
    // Only a plain decimal int32 or two of them joined by a single "..": a '+' sign, a fraction,
    // an empty string or a value one past either end is refused.
    const std::string notAFrame
        = "not a frame number or FIRST..LAST range between -2147483648 and 2147483647: ";
    // Where several things are wrong, the expected error is the one shown: the first bad frame
    // ("1.." before "2"), and threads-without-video before the preview clash.
    const BadCase cases[] = {
        {{}, "no frames given"},
        {{"--out", "shots"}, "no frames given"},
        {{"twelve"}, notAFrame + "'twelve'"},
        {{"12x"}, notAFrame + "'12x'"},
        {{"1.5"}, notAFrame + "'1.5'"},
        {{"+3"}, notAFrame + "'+3'"},
        {{"2147483648"}, notAFrame + "'2147483648'"},
        {{"-2147483649"}, notAFrame + "'-2147483649'"},
        {{"1..", "2"}, notAFrame + "'1..'"},
        {{"..4"}, notAFrame + "'..4'"},
        {{"1...4"}, notAFrame + "'1...4'"},
        {{"1..2..3"}, notAFrame + "'1..2..3'"},
        {{""}, notAFrame + "''"},
        {{"9..8"}, "the range '9..8' runs backwards"},
        {{"--frames", "1"}, "unknown option '--frames'"},
        {{"-x", "1"}, "unknown option '-x'"},
        {{"1", "--out"}, "--out needs a value"},
        {{"1", "--preview", ""}, "--preview needs a value"},
        {{"--out", "a", "--preview", "b.png", "1"},
         "--out and --preview do not go together: the preview is one file"},
        {{"--video", "a.avi"}, "the video's name must end in .mp4, .webm or .mkv: 'a.avi'"},
        {{"--video", "mp4"}, "the video's name must end in .mp4, .webm or .mkv: 'mp4'"},
        {{"--video", "x.mp4/a"}, "the video's name must end in .mp4, .webm or .mkv: 'x.mp4/a'"},
        {{"--video", "a.mp4", "--scale", "0"}, "--scale takes a whole number from 1 to 16: '0'"},
        {{"--video", "a.mp4", "--scale", "-2"}, "--scale takes a whole number from 1 to 16: '-2'"},
        {{"--video", "a.mp4", "--scale", "3x"}, "--scale takes a whole number from 1 to 16: '3x'"},
        {{"--scale", "2", "1"}, "--scale goes only with --video"},
        {{"--video", "a.mp4", "--threads", "0"}, "--threads takes a whole number from 1 to 64: '0'"},
        {{"--video", "a.mp4", "--threads", "65"}, "--threads takes a whole number from 1 to 64: '65'"},
        {{"--video", "a.mp4", "--threads", "two"}, "--threads takes a whole number from 1 to 64: 'two'"},
        {{"--video", "a.mp4", "--threads"}, "--threads needs a value"},
        {{"--threads", "2", "1"}, "--threads goes only with --video"},
        {{"--threads", "2", "--preview", "a.png", "1"}, "--threads goes only with --video"},
        {{"--video", "a.mp4", "-o", "d"}, "--video goes with neither --out nor --preview: the video is one file"},
    };
    for (const BadCase& c : cases) {
        // An empty argument list is shown as "(none)", since args[0] would not exist.
        EXPECT_EQ(parseFramesArgs(c.args).error, c.error)
            << (c.args.empty() ? std::string("(none)") : c.args[0]);
    }
}

TEST(FramesArgs, CountsFramesAcrossTheWholeNumberRange)
{
    // Ranges are inclusive: 1184..1215 is 32 frames and 1440 is one more, 33 in all. The full
    // int32 range gives 2^32, which only fits because the result is wider than 32 bits.
    EXPECT_EQ(frameCount({}), 0u);
    EXPECT_EQ(frameCount({{1184, 1215}, {1440, 1440}}), 33u);
    EXPECT_EQ(frameCount({{-2147483648, 2147483647}}), 4294967296u);
}

TEST(FramesArgs, FileNamesArePaddedToFiveDigits)
{
    // Padded to five characters with zeros, the sign counting among them (-1 gives "-0001");
    // longer numbers are written in full.
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "frame-00000.png"},       {1208, "frame-01208.png"},
        {100000, "frame-100000.png"}, {-1, "frame--0001.png"},
        {2147483647, "frame-2147483647.png"},
    };
    for (const auto& [frame, name] : cases) {
        EXPECT_EQ(frameFileName(frame), name);
    }
}

} // namespace
