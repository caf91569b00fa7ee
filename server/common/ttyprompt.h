// Asking the person at the terminal for a secret: the prompt and the answer
// go through /dev/tty with echo off, so a password never shows on screen and
// never comes from or goes to redirected standard streams.
#ifndef KES_SERVER_COMMON_TTYPROMPT_H
#define KES_SERVER_COMMON_TTYPROMPT_H

#include <string>

namespace kes {

// The line typed after the prompt, without its line end. ok is false when
// there is no terminal or nothing could be read.
std::string promptWithoutEcho(const char* prompt, bool& ok);

}  // namespace kes

#endif
