// Byte primitives with plain C names. Lengths are 32-bit.
#ifndef KES_SUPPORT_BUT_H
#define KES_SUPPORT_BUT_H

#include <cstdint>

#include "platform/vrnexport.h"

extern "C" {
VRN_EXPORT uint32_t BUTSTLEN(const char* text);
// Returns the address of the destination's terminator.
VRN_EXPORT char* BUTSTCPY(char* destination, const char* source);
VRN_EXPORT char* BUTSTCAT(char* destination, const char* source);
VRN_EXPORT int16_t BUTSTCMP(const char* a, const char* b);
VRN_EXPORT int16_t BUTMMCMP(const void* a, const void* b, uint32_t count);
// Copies from the last byte down (safe when the destination lies above).
VRN_EXPORT void BUTMMCPD(void* destination, const void* source, uint32_t count);
VRN_EXPORT void BUTMMSWP(void* a, void* b, uint32_t count);
VRN_EXPORT void BUTU8FIL(void* destination, unsigned char byte, uint32_t count);
}

#endif
