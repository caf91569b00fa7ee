// A screenshot of a whole X screen, taken with xwd and read from its file
// format, for tests that check what is on the screen.
#ifndef KES_PLATFORM_WIN_TESTS_XWDIMAGE_H
#define KES_PLATFORM_WIN_TESTS_XWDIMAGE_H

#include <cstdint>
#include <string>
#include <vector>

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

class XwdImage {
  public:
    // Now: the screen as it is. Settled: as it is once two screenshots in a
    // row agree (a window paints what it was told in its own time).
    enum class Settle { Now, Settled };
    // Takes the screenshot into `file` (kept for the reader) and reads it.
    // Empty failure() when it worked.
    explicit XwdImage(const std::string& file, Settle settle = Settle::Now);
    const std::string& failure() const { return failure_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // 0xRRGGBB
    uint32_t pixel(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
    // The smallest rectangle holding every pixel that is not black.
    Rect drawnArea() const;
    // The share of the area's pixels that are not black, from 0 to 1.
    double drawnShare(Rect area) const;
    // The area (within the screen) as a PNG file; false when it cannot be
    // written.
    bool writePng(const std::string& file, Rect area) const;

  private:
    std::string failure_;
    int width_ = 0, height_ = 0;
    std::vector<uint32_t> pixels_;
};

#endif
