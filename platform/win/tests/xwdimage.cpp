/*
 * Takes a picture of the whole X screen with xwd and decodes it into one 0xRRGGBB value per pixel.
 * The constructor does all the reading and checking, and callers look at failure() before they use
 * the picture. The measuring and PNG methods then work on the decoded pixels alone. They treat any
 * pixel that isn't black as drawn, which relies on a black root window.
 */
#include "platform/win/tests/xwdimage.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

// The caller makes sure that four bytes exist at `at`. The cast to unsigned char keeps bytes from
// 0x80 up from being sign-extended.
uint32_t bigEndian(const std::string& data, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(data[at + i]);
    return v;
}

// The colour of one channel of a pixel, scaled to 8 bits.
uint32_t channel(uint32_t pixel, uint32_t mask) {
    // An empty mask has no lowest set bit, so the loop below would never find one.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    // The mask moved down is the channel's largest value. For mask 0xf800 the shift is 11 and the
    // maximum 31, so a channel value of 16 becomes 16 * 255 / 31 = 131, and 31 becomes 255.
    uint32_t max = mask >> shift;
    return ((pixel & mask) >> shift) * 255 / max;
}

} // namespace

namespace {

// The screen into the file with xwd, and the file's bytes; false when xwd failed.
bool takeScreenshot(const std::string& file, std::string& data) {
    std::string command = "/usr/bin/xwd -root -silent -out '" + file + "'";
    if (std::system(command.c_str()) != 0)
        return false;
    // Opened at the end so that tellg() gives the size. It gives -1 if the file did not open,
    // which the max() turns into 0.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    data.resize(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(in);
}

} // namespace

XwdImage::XwdImage(const std::string& file, Settle settle) {
    std::string data;
    bool taken = takeScreenshot(file, data);
    // With Settle::Settled, further pictures are taken until two in a row are identical, so a
    // window still being drawn isn't caught halfway. After 20 more tries the latest picture is
    // used as it is.
    for (int i = 0; taken && settle == Settle::Settled && i < 20; ++i) {
        std::string next;
        taken = takeScreenshot(file, next);
        bool same = next == data;
        // Swapped before the test, so `data` holds the newest picture for the next round.
        data.swap(next);
        if (same)
            break;
    }
    if (!taken) {
        failure_ = "xwd failed (scripts/setup installs x11-apps)";
        return;
    }
    // The header: 25 big-endian words, then the window name; then the colour
    // table and the pixels, in the byte order the header gives.
    if (data.size() < 100) {
        // 25 words of 4 bytes are 100 bytes, which covers the fields read below, the last of them
        // at offset 76.
        failure_ = "the screenshot is too short";
        return;
    }
    uint32_t headerSize = bigEndian(data, 0);
    uint32_t version = bigEndian(data, 4);
    uint32_t width = bigEndian(data, 16), height = bigEndian(data, 20);
    uint32_t byteOrder = bigEndian(data, 28);
    uint32_t bitsPerPixel = bigEndian(data, 44), bytesPerLine = bigEndian(data, 48);
    uint32_t red = bigEndian(data, 56), green = bigEndian(data, 60), blue = bigEndian(data, 64);
    uint32_t colours = bigEndian(data, 76);
    // The header size includes the window name, and each colour entry takes 12 bytes. A header of
    // 160 bytes with 256 colours puts the pixels at 160 + 3072 = 3232.
    size_t start = headerSize + static_cast<size_t>(colours) * 12;
    uint32_t bytesPerPixel = bitsPerPixel / 8;
    // These checks keep the pixel loop inside `data`: a row must hold its whole width and all rows
    // must be present. The limit of 8192 also keeps the sizes within int.
    if (version != 7 || (bitsPerPixel != 24 && bitsPerPixel != 32) || width > 8192 ||
        height > 8192 || bytesPerLine < width * bytesPerPixel ||
        data.size() < start + static_cast<size_t>(bytesPerLine) * height) {
        failure_ = "the screenshot is not a 24- or 32-bit xwd image (version " +
                   std::to_string(version) + ", " + std::to_string(bitsPerPixel) +
                   " bits per pixel, " + std::to_string(data.size()) + " bytes)";
        return;
    }
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    pixels_.resize(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Rows are bytesPerLine apart, which may be more than the pixels need because of
            // padding.
            const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data()) + start +
                                     y * bytesPerLine + x * bytesPerPixel;
            uint32_t v = 0;
            // Byte order 0 means lowest byte first. The bytes 11 22 33 (hex) give 0x332211 then,
            // and 0x112233 otherwise.
            for (uint32_t i = 0; i < bytesPerPixel; ++i)
                v |= uint32_t{p[i]} << (8 * (byteOrder == 0 ? i : bytesPerPixel - 1 - i));
            pixels_[static_cast<size_t>(y) * width + x] =
                channel(v, red) << 16 | channel(v, green) << 8 | channel(v, blue);
        }
    }
}

Rect XwdImage::drawnArea() const {
    // Starts inside out, so the first drawn pixel sets all four edges, and `right` stays -1 if
    // there is none.
    int left = width_, top = height_, right = -1, bottom = -1;
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            if (pixel(x, y) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return {};
    // The edges are inclusive, hence the + 1: columns 10 to 19 are 10 wide.
    return {left, top, right - left + 1, bottom - top + 1};
}

namespace {

// The right and bottom edges are worked out before x and y move. With x -5 and width 20 on a
// screen 100 wide, right is 15, x becomes 0 and the width 15. An area wholly outside gets a width
// or height of 0.
Rect clipped(Rect area, int width, int height) {
    int right = std::min(area.x + area.width, width), bottom = std::min(area.y + area.height, height);
    area.x = std::max(area.x, 0);
    area.y = std::max(area.y, 0);
    area.width = std::max(right - area.x, 0);
    area.height = std::max(bottom - area.y, 0);
    return area;
}

void putBigEndian(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xff);
}

// One PNG chunk: length, type, data, and the CRC of type and data.
void putChunk(std::string& out, const char* type, const std::string& data) {
    putBigEndian(out, static_cast<uint32_t>(data.size()));
    // Type and data are joined because the CRC covers both but not the length.
    std::string body = std::string(type, 4) + data;
    out += body;
    putBigEndian(out, static_cast<uint32_t>(
                          crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

} // namespace

// The share is taken of the part that lies on the screen; an area with no such part gives 0
// instead of a division by zero.
double XwdImage::drawnShare(Rect area) const {
    area = clipped(area, width_, height_);
    if (area.width == 0 || area.height == 0)
        return 0;
    size_t drawn = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x)
            drawn += pixel(x, y) != 0;
    return static_cast<double>(drawn) / (static_cast<double>(area.width) * area.height);
}

bool XwdImage::writePng(const std::string& file, Rect area) const {
    area = clipped(area, width_, height_);
    if (area.width == 0 || area.height == 0)
        return false;
    // Rows of 8-bit RGB, each after its filter byte (0: none).
    std::string raw;
    // For 100 by 50 pixels this is 50 * (1 + 300) = 15050 bytes.
    raw.reserve(static_cast<size_t>(area.height) * (1 + 3 * static_cast<size_t>(area.width)));
    for (int y = area.y; y < area.y + area.height; ++y) {
        raw += '\0';
        for (int x = area.x; x < area.x + area.width; ++x) {
            uint32_t p = pixel(x, y);
            raw += static_cast<char>(p >> 16);
            raw += static_cast<char>(p >> 8);
            raw += static_cast<char>(p);
        }
    }
    // The worst-case size; compress2() replaces it with the real one, to which the buffer is then
    // cut.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        return false;
    packed.resize(packedSize);
    std::string header;
    putBigEndian(header, static_cast<uint32_t>(area.width));
    putBigEndian(header, static_cast<uint32_t>(area.height));
    // The length is given because the string would otherwise end at its first NUL, after two
    // bytes.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter choice, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", packed);
    putChunk(png, "IEND", "");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    // Also false when the file could not be opened, since the write then fails too.
    return static_cast<bool>(out);
}
