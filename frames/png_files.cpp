// PNG and animated PNG files. libpng encodes every picture; the animation's
// own chunks, which libpng does not write, are added around its output.
#include "frames/png_files.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <cerrno>

bool operator==(const Region& a, const Region& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

namespace {

// The eight bytes every PNG file starts with; chunksOf skips them, and add writes them once,
// before the first frame's chunks.
constexpr std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

png_image imageHeader(int width, int height)
{
    png_image image;
    // libpng's simplified API wants the structure zeroed apart from the fields set here before a
    // write.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    return image;
}

const std::uint8_t* regionStart(const Picture& picture, Region region)
{
    // Rows are picture.width pixels of three bytes each: region (2,1) in a 320-wide picture starts
    // at byte (1*320+2)*3 = 966.
    return picture.rgb.data() + (static_cast<std::size_t>(region.y) * picture.width + region.x) * 3;
}

bool samePixel(const Picture& a, const Picture& b, int x, int y)
{
    // Both pictures are indexed with a's width, so they must have the same size.
    const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 3;
    return std::equal(a.rgb.begin() + at, a.rgb.begin() + at + 3, b.rgb.begin() + at);
}

void putBigEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value, int size)
{
    for (int i = size - 1; i >= 0; --i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

std::uint32_t readBigEndian(const std::uint8_t* at)
{
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

// The chunks of a PNG file libpng has just written, so trusted to be whole.
std::vector<Chunk> chunksOf(const std::vector<std::uint8_t>& file)
{
    std::vector<Chunk> chunks;
    std::size_t at = sizeof pngSignature;
    // Each chunk is a four-byte length, a four-byte type, the data and a four-byte CRC, hence 12
    // bytes beyond the data; the CRC is dropped, as writeChunk computes a new one.
    while (at + 12 <= file.size()) {
        const std::uint32_t length = readBigEndian(&file[at]);
        const auto* type = reinterpret_cast<const char*>(&file[at + 4]);
        const auto* data = &file[at + 8];
        chunks.push_back({std::string(type, 4), std::vector<std::uint8_t>(data, data + length)});
        at += 12 + length;
    }
    return chunks;
}

} // namespace

Region changedRegion(const Picture& before, const Picture& after)
{
    // The bounds start inverted so that any changed pixel narrows them; right still below 0
    // afterwards means no pixel differed.
    int left = after.width;
    int right = -1;
    int top = after.height;
    int bottom = -1;
    for (int y = 0; y < after.height; ++y) {
        for (int x = 0; x < after.width; ++x) {
            if (!samePixel(before, after, x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        // An unchanged frame still gets a 1×1 region at the top left, repeating the pixel already
        // there, so the frame has a size to write.
        return {0, 0, 1, 1};
    }
    // For example, changes only at (10,5) and (12,7) give the region x 10, y 5, width 3, height 3.
    return {left, top, right - left + 1, bottom - top + 1};
}

std::vector<std::uint8_t> encodePng(const Picture& picture, Region region)
{
    png_image image = imageHeader(region.width, region.height);
    // The stride is the whole picture's row, so libpng steps over the pixels outside the region
    // between rows.
    const auto stride = static_cast<png_int_32>(picture.width * 3);
    png_alloc_size_t size = 0;
    // The first call only measures.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, regionStart(picture, region), stride,
                                  nullptr) == 0) {
        throw WriteError(std::string("libpng: ") + image.message);
    }
    // The second call writes into a buffer of the measured size; the resize afterwards trims it to
    // the bytes actually written.
    std::vector<std::uint8_t> file(size);
    if (png_image_write_to_memory(&image, file.data(), &size, 0, regionStart(picture, region),
                                  stride, nullptr) == 0) {
        throw WriteError(std::string("libpng: ") + image.message);
    }
    file.resize(size);
    return file;
}

void writePng(const Picture& picture, const std::string& path)
{
    png_image image = imageHeader(picture.width, picture.height);
    // A stride of 0 lets libpng take rows as packed, width*3 bytes apart, which is how Picture
    // stores them.
    if (png_image_write_to_file(&image, path.c_str(), 0, picture.rgb.data(), 0, nullptr) == 0) {
        throw WriteError("cannot write " + path + ": " + image.message);
    }
}

AnimatedPngWriter::AnimatedPngWriter(const std::string& path, std::uint32_t frameCount,
                                     std::uint16_t framesPerSecond)
    : path_(path), out_(path, std::ios::binary), frameCount_(frameCount),
      framesPerSecond_(framesPerSecond)
{
    if (!out_) {
        throw WriteError("cannot write " + path + ": " + std::strerror(errno));
    }
}

void AnimatedPngWriter::writeChunk(const char* type, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> bytes;
    putBigEndian(bytes, static_cast<std::uint32_t>(data.size()), 4);
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    // The check covers the type and the data, not the length.
    const uLong crc = crc32(crc32(0, nullptr, 0), bytes.data() + 4, static_cast<uInt>(bytes.size() - 4));
    putBigEndian(bytes, static_cast<std::uint32_t>(crc), 4);
    out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out_) {
        throw WriteError("cannot write " + path_ + ": " + std::strerror(errno));
    }
}

void AnimatedPngWriter::writeFrameControl(Region region)
{
    constexpr std::uint8_t keepPrevious = 0; // dispose_op: leave the frame as drawn
    constexpr std::uint8_t replace = 0;      // blend_op: overwrite, no alpha blending
    std::vector<std::uint8_t> data;
    // One counter numbers fcTL and fdAT chunks alike across all frames, so each takes the next
    // number in the order they are written.
    putBigEndian(data, sequence_++, 4);
    putBigEndian(data, static_cast<std::uint32_t>(region.width), 4);
    putBigEndian(data, static_cast<std::uint32_t>(region.height), 4);
    putBigEndian(data, static_cast<std::uint32_t>(region.x), 4);
    putBigEndian(data, static_cast<std::uint32_t>(region.y), 4);
    // The delay is the fraction 1/framesPerSecond of a second: one frame's time at 60 per second.
    putBigEndian(data, 1, 2);
    putBigEndian(data, framesPerSecond_, 2);
    data.push_back(keepPrevious);
    data.push_back(replace);
    writeChunk("fcTL", data);
}

void AnimatedPngWriter::add(const Picture& picture)
{
    // The count already went into acTL with the first frame, so an extra frame is refused rather
    // than written.
    if (framesWritten_ == frameCount_) {
        throw WriteError("cannot write " + path_ + ": more frames than announced");
    }
    const bool first = framesWritten_ == 0;
    // The first frame covers the whole picture, since its data is also the file's default image;
    // later frames carry only what changed.
    const Region region = first ? Region{0, 0, picture.width, picture.height}
                                : changedRegion(previous_, picture);
    const std::vector<Chunk> chunks = chunksOf(encodePng(picture, region));
    if (first) {
        out_.write(reinterpret_cast<const char*>(pngSignature), sizeof pngSignature);
    }
    bool controlWritten = false;
    for (const Chunk& chunk : chunks) {
        // Each encoded picture's own IEND is dropped; finish writes the file's single one.
        if (chunk.type == "IEND") {
            continue;
        }
        if (chunk.type != "IDAT") {
            // Only the first frame's header and colour chunks make the file's.
            if (first) {
                writeChunk(chunk.type.c_str(), chunk.data);
            }
            // acTL must precede the first IDAT, and placing it right after IHDR meets that.
            if (first && chunk.type == "IHDR") {
                std::vector<std::uint8_t> animation;
                putBigEndian(animation, frameCount_, 4);
                putBigEndian(animation, 0, 4); // loop for ever
                writeChunk("acTL", animation);
            }
            continue;
        }
        // One fcTL goes before each frame's first data chunk; libpng may split the data into
        // several IDATs, each handled below.
        if (!controlWritten) {
            writeFrameControl(region);
            controlWritten = true;
        }
        if (first) {
            // The first frame's data stays IDAT with an fcTL in front, making it both the default
            // image and the animation's first frame.
            writeChunk("IDAT", chunk.data);
        } else {
            std::vector<std::uint8_t> data;
            // fdAT carries the same compressed data as IDAT, with its own sequence number in
            // front.
            putBigEndian(data, sequence_++, 4);
            data.insert(data.end(), chunk.data.begin(), chunk.data.end());
            writeChunk("fdAT", data);
        }
    }
    // The whole picture is kept, not only the region written, so the next frame's changes are
    // measured against what is on screen.
    previous_ = picture;
    ++framesWritten_;
}

void AnimatedPngWriter::finish()
{
    // Checked before the IEND, so a short animation throws rather than leaving a file whose acTL
    // count does not match its frames.
    if (framesWritten_ != frameCount_) {
        throw WriteError("cannot write " + path_ + ": fewer frames than announced");
    }
    writeChunk("IEND", {});
    // Closing flushes the stream, so a write failure during the flush is caught by the check that
    // follows.
    out_.close();
    if (!out_) {
        throw WriteError("cannot write " + path_ + ": " + std::strerror(errno));
    }
}
