// Support-library messages. Built into both client libraries (each keeps
// its copy hidden), as both post them on the same context record.
#include <cstring>

#include "platform/client/contextstate.h"

namespace {
constexpr size_t kDiagLimit = 1024;
}

void postSupportMessage(ClientContext* c, int32_t number, int32_t severity,
                        const std::string& text) {
    ClientMessage m{};
    m.severity = severity;
    m.number = (severity << 8) | (number & 0xff);
    size_t n = text.size() < VC_MAX_MESSAGE - 1 ? text.size() : VC_MAX_MESSAGE - 1;
    std::memcpy(m.text, text.data(), n);
    m.textLength = int32_t(n);
    if (!c->diagQueueing && c->clientHandler) {
        c->clientHandler(c, nullptr, &m);
        return;
    }
    if (c->diag.size() < kDiagLimit) c->diag.push_back(m);
}
