/*
 * Finds the text for a message number, either in the framework's own table or through one
 * process-wide provider. The provider is held in an atomic pointer, so one thread may register it
 * while another loads a text. Without a provider, driver numbers give the empty text.
 */
#include "framework/basemessages.h"

#include <atomic>

#include "framework/coreMessages.h"

namespace {
std::atomic<BaseDriverTextProvider> driverTexts{nullptr};
}

void baseSetDriverTextProvider(BaseDriverTextProvider provider) {
    driverTexts.store(provider, std::memory_order_release);
}

bool baseIsDriverMessage(uint32_t number) {
    return (number >= 1200 && number <= 1499) || (number >= 3800 && number <= 4099);
}

const char* baseMessageText(uint32_t number) {
    auto text = vrnplat::findString(coreMessages(), number);
    return text ? text->data() : "";
}

int baseLoadMessage(uint32_t number, char (&buffer)[BASE_MESSAGE_BUFFER], bool fromDriver) {
    buffer[0] = 0;
    if (fromDriver || baseIsDriverMessage(number) || number == BASE_DRIVER_NAME_TEXT) {
        BaseDriverTextProvider provider = driverTexts.load(std::memory_order_acquire);
        if (!provider)
            return 0;
        int n = provider(number, buffer, BASE_MESSAGE_BUFFER);
        // A count outside 0 to 511 is taken as no text; 512 would put the NUL behind the buffer.
        if (n < 0 || n >= BASE_MESSAGE_BUFFER)
            n = 0;
        buffer[n] = 0;
        return n;
    }
    return vrnplat::loadString(coreMessages(), number, buffer, BASE_MESSAGE_BUFFER);
}
