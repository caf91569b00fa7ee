// The routines a bulk-copy gateway reads its client's bulk stream with, and
// the messages it reports through them (serverbulk.h).
#include <cstring>
#include <string>
#include <string_view>

#include "platform/common/intl.h"
#include "platform/protocol/values.h"
#include "platform/server/serverbulk.h"
#include "platform/server/serverstate.h"
#include "platform/vrnexport.h"

namespace {

// The character set that received character values are translated into.
constexpr const char* kServerCharset = "iso_1";

// The texts of the bulk-copy gateway messages; %1!, %2!, %3! are the
// parameters in the order the caller gives them.
struct BulkMessage {
    // The number a caller passes to srv__seterr; it selects the text and is also sent to the
    // client as the message number.
    int32_t number;
    const char* text;
};
// Placeholders may stand out of order in a text: 16049 shows its third parameter before its
// second, so a caller passes parameters by number, not by reading position.
constexpr BulkMessage kBulkMessages[] = {
    {16008, "%1!: memory for %2! could not be allocated (%3! bytes)."},
    {16044, "%1!: a default value of datatype %2! cannot be described to the client."},
    {16049, "%1!: column number %3! is not a column of %2!."},
    {16108, "%1!: the argument %2! is required."},
    {16110, "%1!: the %2! must be greater than 0."},
    {16128, "%1!: the buffer is too short for the %2!."},
    {16200, "%1!: the thread is not in a bulk copy-in."},
    {16202, "%1!: the remaining length of the text value to %2! is negative."},
    {16207, "%1!: the row received is longer than 1964 bytes or malformed."},
    {16216, "%1!: text, image and label columns are read with blk_gettext."},
    {16217, "%1!: no row has been received."},
    {16218, "%1!: the bulk descriptor is not valid."},
    {16319, "%1!: sending the table description to the client failed."},
};
constexpr int32_t kCharsetMessage = 2402;

// The exported routines below take a thread pointer from outside, so they test it here before
// reading other fields. Null is ruled out first because the magic value is read through the
// pointer.
bool live(const ServerThread* t) { return t && t->magic == ServerThread::kMagic; }

// Replaces "%1!" to "%9!" with the matching parameter in one pass, so a placeholder inside a
// parameter's own text is not expanded. With parameters "blk", "t", "7", text 16049 becomes "blk:
// column number 7 is not a column of t.".
std::string fill(std::string_view text, const char* const* params, int count) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' &&
            text[i + 2] == '!') {
            int k = text[i + 1] - '1';
            // A placeholder whose parameter is null or beyond count simply vanishes from the
            // message.
            if (k < count && params[k]) out += params[k];
            // Steps over the digit and the exclamation mark; the loop's own increment passes the
            // percent sign.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The next byte run of the stream: false at its end (or when the client has
// gone).
bool nextPiece(ServerThread* t) {
    // Once the end is noted, the stream is not asked again, so repeated calls give the same answer
    // until beginBulkStream resets the state.
    if (t->bulkEnded) return false;
    const void* data = nullptr;
    int32_t length = 0;
    for (;;) {
        // Asking for a piece releases the previous one, so callers come here only when bulkPiece
        // is null or fully used.
        int32_t r = srv_get_piece(t, &data, &length);
        if (r != SRV_SUCCEED) {
            // Only the client's own end is the end of the data; a client
            // that has gone or interrupted leaves the reads failing.
            t->bulkEnded = true;
            t->bulkGone = r != SRV_END_DATA;
            t->bulkPiece = nullptr;
            t->bulkPieceLength = t->bulkPieceUsed = 0;
            return false;
        }
        if (length > 0) break; // an empty piece carries nothing
    }
    t->bulkPiece = static_cast<const uint8_t*>(data);
    t->bulkPieceLength = length;
    t->bulkPieceUsed = 0;
    return true;
}

// True when exactly one of client and host is big-endian, which is when binary values need their
// bytes reversed.
bool clientDiffers(const ServerThread* t) {
    return (t->login_.byteOrder == kesproto::kBigEndian) != kesproto::hostIsBigEndian();
}

// Stands in where no swap is needed, so that a null converter can mean an unsupported size or an
// invalid thread.
void keep(void*) {}
void swap2(void* v) {
    auto* b = static_cast<uint8_t*>(v);
    std::swap(b[0], b[1]);
}
void swap4(void* v) {
    auto* b = static_cast<uint8_t*>(v);
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
}
void swap8(void* v) {
    auto* b = static_cast<uint8_t*>(v);
    for (int i = 0; i < 4; ++i) std::swap(b[i], b[7 - i]);
}

// The translation in srv__charset_trans works in place and must keep the length, which UTF-8 input
// cannot promise; text from a client with either of these set names is therefore not translated.
bool singleByte(std::string_view set) { return !set.empty() && set != "utf8" && set != "UTF-8"; }

// One open translation per session thread (a session runs on a thread of
// its own), closed when the thread ends.
struct CachedTranslation {
    std::string from;
    IntlTranslation* translation = nullptr;
    ~CachedTranslation() {
        if (translation) intl_close(translation);
    }
};
thread_local CachedTranslation cachedTranslation;

IntlTranslation* translationFrom(const std::string& set) {
    CachedTranslation& c = cachedTranslation;
    // The reuse test needs an open translation as well as the same name, so a set that failed to
    // open is tried again on the next call.
    if (c.translation && c.from == set) return c.translation;
    if (c.translation) intl_close(c.translation);
    // Cleared before the new open so that a failure cannot leave the closed handle in the cache.
    c.translation = nullptr;
    c.from = set;
    if (intl_open(set.c_str(), kServerCharset, &c.translation) != INTL_SUCCEED)
        c.translation = nullptr;
    return c.translation;
}

} // namespace

// Marks the session as entering a copy-in when a bulk-copy login sends a batch starting with
// "insert bulk" in any letter case. "INSERT  Bulk t" matches; "insertbulk t" and "insert bulk"
// with nothing after it do not, and then bulkState is left as it was.
void ServerThread::noteBulkRequest() {
    if (!(login_.flags & kesproto::kLoginBulkCopy)) return;
    std::string_view b = batch;
    while (!b.empty() && (b[0] == ' ' || b[0] == '\t' || b[0] == '\r' || b[0] == '\n'))
        b.remove_prefix(1);
    // Consumes the word from the front of b only when all of it matches. Letters of the batch are
    // lowered before comparing, so w must be given in lower case.
    auto word = [&b](std::string_view w) {
        if (b.size() < w.size()) return false;
        for (size_t i = 0; i < w.size(); ++i) {
            char c = b[i];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (c != w[i]) return false;
        }
        b.remove_prefix(w.size());
        return true;
    };
    if (!word("insert")) return;
    size_t gap = 0;
    while (gap < b.size() && (b[gap] == ' ' || b[gap] == '\t' || b[gap] == '\r' || b[gap] == '\n'))
        ++gap;
    if (gap == 0) return;
    b.remove_prefix(gap);
    if (!word("bulk") || b.empty() || !(b[0] == ' ' || b[0] == '\t' || b[0] == '\r' || b[0] == '\n'))
        return;
    bulkState = 1;
}

// Runs before the bulk handler is called: a piece pointer or end mark left from an earlier stream
// would make the first read fail or read released memory.
void ServerThread::beginBulkStream() {
    if (login_.flags & kesproto::kLoginBulkCopy) bulkState = 1;
    bulkPiece = nullptr;
    bulkPieceLength = bulkPieceUsed = 0;
    bulkEnded = false;
    bulkGone = false;
    charsetProblems = 0;
}

VRN_EXPORT int32_t srv__chksrvproc(ServerThread* t, const char*) { return live(t) ? 1 : 0; }

// Answers 1 only while a reply can still be written: open, not ended, and neither failed nor
// cancelled by the client.
VRN_EXPORT int32_t srv__st_verify(ServerThread* t, const char*) {
    return live(t) && t->replyOpen && !t->replyEnded && !t->failed && !t->attention ? 1 : 0;
}

VRN_EXPORT ServerInstance* srv__getserver(ServerThread* t) { return live(t) ? t->server : nullptr; }

VRN_EXPORT int32_t srv__seterr(ServerInstance* server, ServerThread* t, int32_t number,
                               int32_t severity, const char* param1, const char* param2,
                               const char* param3) {
    // A null server skips the ownership check; a server other than the thread's own is refused.
    if (!live(t) || (server && server != t->server)) return 0;
    const char* text = nullptr;
    for (const BulkMessage& m : kBulkMessages)
        if (m.number == number) text = m.text;
    const char* params[] = {param1, param2, param3};
    std::string message =
        text ? fill(text, params, 3) : "Bulk-copy gateway error " + std::to_string(number) + ".";
    return srv_sendmsg(t, number, 1, severity, 0, "", message.data(), int32_t(message.size()));
}

// Answers whether the client ended its data properly. To find out it may have to fetch the next
// piece, which then stays in bulkPiece for srv__getchar, so testing loses no bytes.
VRN_EXPORT int32_t srv__enddata_test(ServerThread* t) {
    if (!live(t) || !t->streamOpen) return 0;
    if (t->bulkPiece && t->bulkPieceUsed < t->bulkPieceLength) return 0;
    if (nextPiece(t)) return 0;
    // A stream cut off by a lost or cancelling client answers 0, so the gateway does not take a
    // partial copy for a complete one.
    return t->bulkGone ? 0 : 1;
}

// Fills the buffer with exactly length bytes, joining pieces as needed. With 4 bytes left in a
// piece and 6 wanted, it copies 4, fetches the next piece, copies 2 and leaves bulkPieceUsed at 2.
// On a 0 return the buffer may already be partly filled; a length of 0 succeeds without touching
// the stream.
VRN_EXPORT int32_t srv__getchar(ServerThread* t, void* buffer, int32_t length) {
    if (!live(t) || !t->streamOpen || length < 0 || (length > 0 && !buffer)) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        if (!t->bulkPiece || t->bulkPieceUsed >= t->bulkPieceLength) {
            if (!nextPiece(t)) return 0;
        }
        int32_t n = t->bulkPieceLength - t->bulkPieceUsed;
        if (n > length) n = length;
        std::memcpy(out, t->bulkPiece + t->bulkPieceUsed, size_t(n));
        t->bulkPieceUsed += n;
        out += n;
        length -= n;
    }
    return 1;
}

VRN_EXPORT int32_t srv__getint(ServerThread* t, void* value, int32_t size) {
    if (!value || (size != 1 && size != 2 && size != 4)) return 0;
    if (!srv__getchar(t, value, size)) return 0;
    // The bytes arrive in the client's order and are turned in place into the host's.
    if (ServerByteConverter convert = srv__get_xdrrecv(t, size)) convert(value);
    return 1;
}

VRN_EXPORT ServerByteConverter srv__get_xdrrecv(ServerThread* t, int32_t size) {
    if (!live(t)) return nullptr;
    if (size == 1) return keep;
    if (size != 2 && size != 4 && size != 8) return nullptr;
    if (!clientDiffers(t)) return keep;
    return size == 2 ? swap2 : size == 4 ? swap4 : swap8;
}

// Translates character data in place, so the length never changes. A value that cannot be
// translated keeps its bytes and still returns 1; it is only counted, and srv__cscvtchk reports
// the count later. 0 means bad arguments.
VRN_EXPORT int32_t srv__charset_trans(ServerThread* t, int32_t serverType, void* data,
                                      int32_t length) {
    if (!live(t) || length < 0 || (length > 0 && !data)) return 0;
    if (serverType != 35 && serverType != 39 && serverType != 47) return 1;
    const std::string& from = t->login_.charset;
    if (length == 0 || from.empty() || from == kServerCharset) return 1;
    auto* bytes = static_cast<char*>(data);
    bool plain = true;
    for (int32_t i = 0; i < length && plain; ++i) plain = (uint8_t(bytes[i]) & 0x80) == 0;
    if (plain) return 1; // ASCII is the same in every set
    IntlTranslation* tr = singleByte(from) ? translationFrom(from) : nullptr;
    // The result goes to a separate buffer first, so a failed or shortened translation leaves the
    // caller's data intact.
    std::string out(size_t(length), '\0');
    int32_t written = 0;
    if (!tr || intl_xlate(tr, bytes, length, out.data(), length, &written) != INTL_SUCCEED ||
        written != length) {
        ++t->charsetProblems; // left as it came
        return 1;
    }
    std::memcpy(bytes, out.data(), size_t(length));
    return 1;
}

// Reports all the values counted since the last check in one message of severity 0, then starts
// counting afresh. The return is 1 whether or not there were problems.
VRN_EXPORT int32_t srv__cscvtchk(ServerThread* t, const char* call) {
    if (!live(t)) return 0;
    if (t->charsetProblems == 0) return 1;
    int32_t n = t->charsetProblems;
    t->charsetProblems = 0;
    std::string text = std::string(call ? call : "") + ": " + std::to_string(n) +
                       " value(s) could not be translated from the client's character set \"" +
                       t->login_.charset + "\" and were taken as they came.";
    srv_sendmsg(t, kCharsetMessage, 1, 0, 0, "", text.data(), int32_t(text.size()));
    return 1;
}
