/*
 * Prompts on the controlling terminal and reads one line, with echo switched off just around the
 * read.
 */
#include "server/common/ttyprompt.h"

#include <termios.h>

#include <cstdio>

namespace kes {

std::string promptWithoutEcho(const char* prompt, bool& ok) {
  ok = false;
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (!tty) return {};
  std::fputs(prompt, tty);
  std::fflush(tty);
  termios old{};
  bool restore = tcgetattr(fileno(tty), &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also drops input typed before echo went off.
    tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
  }
  char buf[1024];
  bool got = std::fgets(buf, sizeof buf, tty) != nullptr;
  if (restore) tcsetattr(fileno(tty), TCSAFLUSH, &old);
  // The user's Enter was not echoed, so the line break is written here.
  std::fputs("\n", tty);
  std::fclose(tty);
  if (!got) return {};
  std::string s(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  ok = true;
  return s;
}

}  // namespace kes
