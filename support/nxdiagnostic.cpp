#include "support/nxdiagnostic.h"

#include <unistd.h>

#include <cstring>

void nxDiagnosticBox(const char* caption, const char* text) {
    // Written in one call so lines of several threads do not interleave.
    char line[512];
    size_t captionLength = std::strlen(caption);
    size_t textLength = std::strlen(text);
    if (captionLength + textLength + 3 > sizeof line)
        textLength = sizeof line - captionLength - 3;
    std::memcpy(line, caption, captionLength);
    std::memcpy(line + captionLength, ": ", 2);
    std::memcpy(line + captionLength + 2, text, textLength);
    line[captionLength + 2 + textLength] = '\n';
    ssize_t ignored = write(STDERR_FILENO, line, captionLength + textLength + 3);
    (void)ignored;
}
