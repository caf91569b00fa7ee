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
    // Takes the screenshot into `file` (kept for the reader) and reads it.
    // Empty failure() when it worked.
    explicit XwdImage(const std::string& file);
    const std::string& failure() const { return failure_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // 0xRRGGBB
    uint32_t pixel(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
    // The smallest rectangle holding every pixel that is not black.
    Rect drawnArea() const;

  private:
    std::string failure_;
    int width_ = 0, height_ = 0;
    std::vector<uint32_t> pixels_;
};

#endif
