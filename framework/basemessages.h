// The framework's message texts and where the server driver's texts come
// from. Message numbers 1200-1499 and 3800-4099 belong to the server driver;
// it registers one provider for the process before it creates any handle, so
// a list that has no connection (an environment's) finds them too.
#ifndef KES_FRAMEWORK_BASEMESSAGES_H
#define KES_FRAMEWORK_BASEMESSAGES_H

#include <cstdint>

#include "platform/vrnexport.h"

// Texts are loaded into buffers of this size (at most 511 bytes and a NUL).
constexpr int BASE_MESSAGE_BUFFER = 512;

// The server driver's text number of its own name (shown in every prefix).
constexpr uint32_t BASE_DRIVER_NAME_TEXT = 20101;

// Copies the server driver's text `number` into buffer (at most size - 1
// bytes and a NUL; the empty text when it has none); returns the bytes.
using BaseDriverTextProvider = int (*)(uint32_t number, char* buffer, int size);

// Registers the provider for the process (null removes it).
VRN_EXPORT void baseSetDriverTextProvider(BaseDriverTextProvider provider);

// True for the numbers whose texts the server driver supplies.
VRN_EXPORT bool baseIsDriverMessage(uint32_t number);

// The framework's own text `number`, zero-terminated; "" when it has none.
VRN_EXPORT const char* baseMessageText(uint32_t number);

// The text of message `number`: the server driver's for its ranges (and for
// any number when fromDriver is set), else the framework's. Returns the bytes.
VRN_EXPORT int baseLoadMessage(uint32_t number, char (&buffer)[BASE_MESSAGE_BUFFER],
                               bool fromDriver = false);

#endif
