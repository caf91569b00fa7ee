// An X server of a test's own: Xvfb on a free display number (it picks one
// and says which), with a black root window so that anything drawn stands out.
// DISPLAY names it for the test's lifetime.
#ifndef KES_PLATFORM_WIN_TESTS_XVFB_H
#define KES_PLATFORM_WIN_TESTS_XVFB_H

#include <sys/types.h>

#include <string>

class Xvfb {
  public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    // Empty when the server runs; otherwise what went wrong.
    const std::string& failure() const { return failure_; }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
    std::string failure_;
};

#endif
