#include "platform/win/tests/xwdimage.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

uint32_t bigEndian(const std::string& data, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(data[at + i]);
    return v;
}

// The colour of one channel of a pixel, scaled to 8 bits.
uint32_t channel(uint32_t pixel, uint32_t mask) {
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    uint32_t max = mask >> shift;
    return ((pixel & mask) >> shift) * 255 / max;
}

} // namespace

XwdImage::XwdImage(const std::string& file) {
    std::string command = "/usr/bin/xwd -root -silent -out '" + file + "'";
    if (std::system(command.c_str()) != 0) {
        failure_ = "xwd failed (scripts/setup installs x11-apps)";
        return;
    }
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), {});
    // The header: 25 big-endian words, then the window name; then the colour
    // table and the pixels, in the byte order the header gives.
    if (data.size() < 100) {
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
    size_t start = headerSize + static_cast<size_t>(colours) * 12;
    uint32_t bytesPerPixel = bitsPerPixel / 8;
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
            const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data()) + start +
                                     y * bytesPerLine + x * bytesPerPixel;
            uint32_t v = 0;
            for (uint32_t i = 0; i < bytesPerPixel; ++i)
                v |= uint32_t{p[i]} << (8 * (byteOrder == 0 ? i : bytesPerPixel - 1 - i));
            pixels_[static_cast<size_t>(y) * width + x] =
                channel(v, red) << 16 | channel(v, green) << 8 | channel(v, blue);
        }
    }
}

Rect XwdImage::drawnArea() const {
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
    return {left, top, right - left + 1, bottom - top + 1};
}
