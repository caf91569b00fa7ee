// A session's properties for its program, its batch text, and the attention
// check a busy program makes.
#include <cstring>

#include "platform/protocol/tokens.h"
#include "platform/server/serverlibrary.h"
#include "platform/server/serverstate.h"
#include "platform/vrnexport.h"

namespace {

// The size goes out before the buffer is checked, so a call with a null or too small buffer fails
// but still learns that 4 bytes are needed.
int32_t putInt(int32_t v, void* buffer, int32_t length, int32_t* outLength) {
    if (outLength) *outLength = 4;
    if (!buffer || length < 4) return SRV_FAIL;
    std::memcpy(buffer, &v, 4);
    return SRV_SUCCEED;
}

// The length reported leaves out the closing NUL, yet the buffer must hold it: a 5-byte text
// reports 5 and needs a length of at least 6. A text that does not fit is refused whole, never cut
// short.
int32_t putText(const std::string& s, void* buffer, int32_t length, int32_t* outLength) {
    if (outLength) *outLength = int32_t(s.size());
    if (!buffer || length < int32_t(s.size()) + 1) return SRV_FAIL;
    std::memcpy(buffer, s.data(), s.size());
    static_cast<char*>(buffer)[s.size()] = '\0';
    return SRV_SUCCEED;
}

// Folds the session's level into three steps: 7364 and above give 9, exactly 7363 gives 8, and
// everything below gives 7. SRV_T_FULL_LEVEL hands out the unfolded number.
int32_t shortLevel(uint16_t level) {
    if (level >= 7364) return 9;
    if (level == 7363) return 8;
    return 7;
}

} // namespace

VRN_EXPORT int32_t srv_thread_props(ServerThread* t, int32_t action, int32_t property,
                                    void* buffer, int32_t length, int32_t* outLength) {
    // Only the user data, the bulk state and the database name can be set; any other property
    // fails under SRV_SET, even one that SRV_GET knows.
    if (!t || (action != SRV_GET && action != SRV_SET)) return SRV_FAIL;
    if (action == SRV_SET) {
        switch (property) {
        case SRV_T_USERDATA:
            // At most 16 bytes are kept. A length of 0 empties the user data, but still needs a
            // buffer that is not null.
            if (!buffer || length < 0 || length > 16) return SRV_FAIL;
            std::memcpy(t->userData, buffer, size_t(length));
            t->userDataLength = length;
            return SRV_SUCCEED;
        case SRV_T_BULK_STATE: {
            int32_t v;
            if (!buffer) return SRV_FAIL;
            std::memcpy(&v, buffer, 4);
            if (v != 0 && v != 1) return SRV_FAIL;
            t->bulkState = v;
            return SRV_SUCCEED;
        }
        case SRV_T_DATABASE: {
            if (!buffer) return SRV_FAIL;
            const char* p = static_cast<const char*>(buffer);
            // A negative length means that the name ends at its NUL; either way it must come to 1
            // to 255 bytes.
            size_t n = length < 0 ? std::strlen(p) : size_t(length);
            if (n == 0 || n > 255) return SRV_FAIL;
            // Copied before the assignment overwrites it, because the token sent below carries
            // both the old and the new name.
            std::string old = t->database;
            t->database.assign(p, n);
            // While a reply is open and its final DONE has not gone out, the client hears of the
            // change at once, inside that reply.
            if (t->replyOpen && !t->replyEnded) {
                kesproto::encode(*t->writer,
                                 kesproto::EnvChangeToken{kesproto::kEnvDatabase, old, t->database});
            } else {
                // Otherwise the change waits for beginReply, which announces it at the head of the
                // next reply with an empty old name. Several changes made in between reach the
                // client as one, with the last name.
                t->databaseChanged = true;
            }
            return SRV_SUCCEED;
        }
        default:
            return SRV_FAIL;
        }
    }
    switch (property) {
    case SRV_T_LEVEL:
        return putInt(shortLevel(t->level), buffer, length, outLength);
    case SRV_T_FULL_LEVEL:
        return putInt(t->level, buffer, length, outLength);
    case SRV_T_USER:
        return putText(t->login_.user, buffer, length, outLength);
    case SRV_T_APPLICATION:
        return putText(t->login_.application, buffer, length, outLength);
    case SRV_T_HOST:
        return putText(t->login_.host, buffer, length, outLength);
    case SRV_T_PEER:
        return putText(t->peer, buffer, length, outLength);
    case SRV_T_REFUSAL:
        return putText(t->refusal, buffer, length, outLength);
    case SRV_T_LANGUAGE:
        return putText(t->login_.language, buffer, length, outLength);
    case SRV_T_CHARSET:
        return putText(t->login_.charset, buffer, length, outLength);
    case SRV_T_PACKET_SIZE:
        return putInt(int32_t(t->login_.packetSize), buffer, length, outLength);
    case SRV_T_BYTE_ORDER:
        return putInt(t->login_.byteOrder, buffer, length, outLength);
    case SRV_T_BULK_LOGIN:
        return putInt((t->login_.flags & kesproto::kLoginBulkCopy) ? 1 : 0, buffer, length,
                      outLength);
    case SRV_T_USERDATA:
        if (outLength) *outLength = t->userDataLength;
        if (!buffer || length < t->userDataLength) return SRV_FAIL;
        std::memcpy(buffer, t->userData, size_t(t->userDataLength));
        return SRV_SUCCEED;
    case SRV_T_SESSION:
        return putInt(t->session, buffer, length, outLength);
    case SRV_T_DATABASE:
        return putText(t->database, buffer, length, outLength);
    case SRV_T_BULK_STATE:
        return putInt(t->bulkState, buffer, length, outLength);
    default:
        return SRV_FAIL;
    }
}

// Hands out a pointer into the session's batch, not a copy. The serve loop empties the batch once
// the language handler has returned, so use the text inside that handler, and go by the length
// rather than look for a NUL.
VRN_EXPORT int32_t srv_language_text(ServerThread* t, const char** text, int32_t* length) {
    if (!t || !text || !length) return SRV_FAIL;
    *text = t->batch.data();
    *length = int32_t(t->batch.size());
    return SRV_SUCCEED;
}

// Returns 1 when the program should stop. An attention once noticed stays set until finishReply
// acknowledges it, so later calls within the same request keep answering 1 without waiting.
VRN_EXPORT int32_t srv_check_attention(ServerThread* t, int32_t milliseconds) {
    if (!t) return 0;
    if (milliseconds < 0) milliseconds = 0;
    // A client that has gone is as good as an interrupt: the program stops.
    return t->noticeAttention(milliseconds) || t->failed ? 1 : 0;
}
