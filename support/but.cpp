/*
 * Provides string and byte primitives under C names on top of the C library. The copying functions
 * use memmove, so overlapping areas keep their content, and appending is a copy placed on the old
 * terminator. Both string copies return the new end, which lets callers chain them. No size is
 * checked: the destination must have room.
 */
#include "support/but.h"

#include <cstring>

uint32_t BUTSTLEN(const char* text) { return static_cast<uint32_t>(std::strlen(text)); }

char* BUTSTCPY(char* destination, const char* source) {
    size_t length = std::strlen(source);
    std::memmove(destination, source, length + 1);
    return destination + length;
}

char* BUTSTCAT(char* destination, const char* source) {
    return BUTSTCPY(destination + std::strlen(destination), source);
}

int16_t BUTSTCMP(const char* a, const char* b) {
    int r = std::strcmp(a, b); // compares as unsigned char
    // Reduced to -1, 0 or 1 before narrowing, because a plain cast could turn a result such as
    // 65536 into 0.
    return static_cast<int16_t>((r > 0) - (r < 0));
}

int16_t BUTMMCMP(const void* a, const void* b, uint32_t count) {
    int r = std::memcmp(a, b, count);
    return static_cast<int16_t>((r > 0) - (r < 0));
}

void BUTMMCPD(void* destination, const void* source, uint32_t count) {
    std::memmove(destination, source, count);
}

void BUTMMSWP(void* a, void* b, uint32_t count) {
    unsigned char buffer[512];
    unsigned char* left = static_cast<unsigned char*>(a);
    unsigned char* right = static_cast<unsigned char*>(b);
    while (count > 0) {
        // Swaps in pieces through the fixed buffer: 1200 bytes go as 512, 512 and 176.
        uint32_t step = count < sizeof buffer ? count : sizeof buffer;
        std::memcpy(buffer, left, step);
        std::memmove(left, right, step);
        std::memcpy(right, buffer, step);
        left += step;
        right += step;
        count -= step;
    }
}

void BUTU8FIL(void* destination, unsigned char byte, uint32_t count) {
    std::memset(destination, byte, count);
}
