// Character-set translation through the system's iconv.
#include "platform/common/intl.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/vrnexport.h"

struct IntlTranslation {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    iconv_t probe = reinterpret_cast<iconv_t>(-1); // the source set to UTF-8: how long a character is
    std::mutex lock; // an iconv state serves one caller at a time
};

namespace {

// The server's names for the sets it knows, as the converter names them.
const char* systemName(const char* name) {
    static const struct {
        const char* server;
        const char* system;
    } names[] = {
        {"iso_1", "ISO-8859-1"}, {"iso88591", "ISO-8859-1"}, {"cp850", "CP850"},
        {"cp437", "CP437"},      {"cp1252", "CP1252"},       {"utf8", "UTF-8"},
        {"roman8", "HP-ROMAN8"}, {"ascii_8", "ISO-8859-1"},  {"ascii", "ASCII"},
        {"mac", "MACINTOSH"},    {"iso15", "ISO-8859-15"},
    };
    for (const auto& n : names)
        if (std::strcmp(n.server, name) == 0) return n.system;
    return name;
}

// Translates the text into out, a '?' for what cannot be translated. A
// character cut at the end of a prefix (whole false) is left out.
// The bytes of the source character at p (1 when it is none).
size_t characterLength(iconv_t probe, const char* p, size_t left) {
    for (size_t k = 1; k <= 4 && k <= left; ++k) {
        iconv(probe, nullptr, nullptr, nullptr, nullptr);
        char buffer[16];
        char* in = const_cast<char*>(p);
        size_t inLeft = k;
        char* o = buffer;
        size_t room = sizeof buffer;
        if (iconv(probe, &in, &inLeft, &o, &room) != size_t(-1) && inLeft == 0) return k;
        if (errno == EILSEQ) return 1;
    }
    return 1;
}

void translate(iconv_t cd, iconv_t probe, const char* text, size_t length, std::string& out,
               bool whole = true) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.clear();
    char buffer[4096];
    char* in = const_cast<char*>(text);
    size_t left = length;
    for (;;) {
        char* o = buffer;
        size_t room = sizeof buffer;
        size_t r = left ? iconv(cd, &in, &left, &o, &room) : iconv(cd, nullptr, nullptr, &o, &room);
        out.append(buffer, size_t(o - buffer));
        if (r != size_t(-1)) {
            if (left == 0) {
                // Flush any shift state, then done.
                o = buffer;
                room = sizeof buffer;
                iconv(cd, nullptr, nullptr, &o, &room);
                out.append(buffer, size_t(o - buffer));
                return;
            }
            continue;
        }
        if (errno == E2BIG) continue;
        if (errno == EINVAL && !whole) return;
        // EILSEQ (not a character, or not in the target) or EINVAL (cut
        // at the end): one byte becomes '?'.
        char q = '?';
        char* qi = &q;
        size_t ql = 1;
        o = buffer;
        room = sizeof buffer;
        iconv(cd, &qi, &ql, &o, &room);
        out.append(buffer, size_t(o - buffer));
        size_t skip = errno == EILSEQ ? characterLength(probe, in, left) : 1;
        in += skip;
        left -= skip;
        if (left == 0) return;
    }
}

} // namespace

VRN_EXPORT int32_t intl_open(const char* from, const char* to, IntlTranslation** translation) {
    if (!from || !to || !translation) return INTL_FAIL;
    *translation = nullptr;
    const iconv_t none = reinterpret_cast<iconv_t>(-1);
    iconv_t cd = iconv_open(systemName(to), systemName(from));
    if (cd == none) return INTL_FAIL;
    iconv_t probe = iconv_open("UTF-8", systemName(from));
    auto* t = probe == none ? nullptr : new (std::nothrow) IntlTranslation();
    if (!t) {
        iconv_close(cd);
        if (probe != none) iconv_close(probe);
        return INTL_FAIL;
    }
    t->cd = cd;
    t->probe = probe;
    *translation = t;
    return INTL_SUCCEED;
}

VRN_EXPORT int32_t intl_xlate(IntlTranslation* t, const char* text, int32_t length, char* out,
                              int32_t size, int32_t* outLength) {
    if (outLength) *outLength = 0;
    if (!t || !text || size < 0 || (size > 0 && !out)) return INTL_FAIL;
    size_t n;
    if (length == -9) n = std::strlen(text);
    else if (length < 0) return INTL_FAIL;
    else n = size_t(length);
    std::string result;
    {
        std::lock_guard<std::mutex> guard(t->lock);
        translate(t->cd, t->probe, text, n, result);
    }
    if (result.size() > 0x7fffffff) return INTL_FAIL;
    if (outLength) *outLength = int32_t(result.size());
    if (result.size() <= size_t(size)) {
        std::memcpy(out, result.data(), result.size());
        return INTL_SUCCEED;
    }
    // Whole characters only: the longest prefix of the text that fits.
    std::string part;
    size_t take = size_t(double(n) * double(size) / double(result.size()));
    {
        std::lock_guard<std::mutex> guard(t->lock);
        for (;;) {
            translate(t->cd, t->probe, text, take, part, false);
            if (part.size() <= size_t(size) || take == 0) break;
            --take;
        }
    }
    std::memcpy(out, part.data(), part.size());
    return INTL_TRUNCATED;
}

VRN_EXPORT int32_t intl_close(IntlTranslation* t) {
    if (!t) return INTL_FAIL;
    iconv_close(t->cd);
    iconv_close(t->probe);
    delete t;
    return INTL_SUCCEED;
}
