/*
 * Text is converted between UTF-16 and one configurable character set through a pair of iconv
 * descriptors. setCharacterSet() only records the name; the descriptors are opened by the first
 * conversion, so an unknown set is reported there. Both directions append to the caller's string
 * and share the descriptors under one mutex, because iconv keeps conversion state in them. Pure
 * ASCII text skips iconv when the set was found to hold ASCII unchanged. Characters that cannot be
 * converted are an error on the way out of UTF-16, but become replacement characters on the way
 * in.
 */
#include "support/nxwidetext.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

// UTF-16 in the byte order SQLWCHAR holds it in.
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* kWideName = "UTF-16BE";
#else
constexpr const char* kWideName = "UTF-16LE";
#endif

constexpr NxWideChar kReplacement = 0xFFFD;
// iconv_open() reports failure as (iconv_t)-1, not as null; the members use null for "not open".
const iconv_t kNotOpen = reinterpret_cast<iconv_t>(-1);

// Folds without the C locale, so matching a set name does not depend on the process settings.
char foldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(const char* a, size_t length, const char* b) {
    size_t n = std::strlen(b);
    if (n != length)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (foldAscii(a[i]) != foldAscii(b[i]))
            return false;
    return true;
}

// The server's names of character sets and what iconv calls them; any
// other name goes to iconv as it stands.
constexpr struct {
    const char* server;
    const char* iconv;
} kSetNames[] = {
    {"utf8", "UTF-8"},       {"iso_1", "ISO-8859-1"}, {"iso88591", "ISO-8859-1"}, {"cp850", "CP850"},
    {"cp437", "CP437"},      {"cp1250", "CP1250"},    {"cp1251", "CP1251"},       {"cp1252", "CP1252"},
    {"iso88592", "ISO-8859-2"}, {"iso88595", "ISO-8859-5"}, {"iso15", "ISO-8859-15"}, {"koi8", "KOI8-R"},
    {"roman8", "HP-ROMAN8"}, {"ascii_8", "ISO-8859-1"},
};

bool isHigh(NxWideChar u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(NxWideChar u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Surrogates must come as a high unit directly followed by a low one. D83D DE00 passes; either
// unit alone, or the two swapped, does not.
bool validWide(const NxWideChar* units, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (isHigh(units[i])) {
            if (i + 1 >= count || !isLow(units[i + 1]))
                return false;
            ++i;
        } else if (isLow(units[i])) {
            return false;
        }
    }
    return true;
}

bool allAscii(const NxWideChar* units, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (units[i] >= 0x80)
            return false;
    return true;
}

bool allAscii(const char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    return true;
}

} // namespace

NxWideText::~NxWideText() {
    close();
}

// Takes no lock itself: setCharacterSet() already holds it, and locking again would deadlock.
// Clearing opened_ lets the next conversion open the new set.
void NxWideText::close() {
    if (toSet_)
        iconv_close(static_cast<iconv_t>(toSet_));
    if (fromSet_)
        iconv_close(static_cast<iconv_t>(fromSet_));
    toSet_ = fromSet_ = nullptr;
    opened_ = false;
}

void NxWideText::setCharacterSet(const char* name, size_t length) {
    std::lock_guard<std::mutex> hold(lock_);
    close();
    if (!name || length == 0) {
        name = "iso_1";
        length = 5;
    }
    // A longer name is cut to fit with its terminator, and the cut name is what gets looked up.
    if (length >= sizeof name_)
        length = sizeof name_ - 1;
    std::memcpy(name_, name, length);
    name_[length] = 0;
    const char* iconvName = name_;
    for (const auto& n : kSetNames)
        if (sameName(name_, length, n.server))
            iconvName = n.iconv;
    std::strncpy(iconvName_, iconvName, sizeof iconvName_ - 1);
    iconvName_[sizeof iconvName_ - 1] = 0;
}

// The caller must hold lock_. opened_ is set before the attempt, so a name iconv refuses is tried
// once; later calls see null descriptors and answer UNKNOWN_SET at once.
NxWideResult NxWideText::open() {
    if (opened_)
        return toSet_ && fromSet_ ? NxWideResult::OK : NxWideResult::UNKNOWN_SET;
    opened_ = true;
    iconv_t to = iconv_open(iconvName_, kWideName);
    iconv_t from = iconv_open(kWideName, iconvName_);
    if (to == kNotOpen || from == kNotOpen) {
        if (to != kNotOpen)
            iconv_close(to);
        if (from != kNotOpen)
            iconv_close(from);
        return NxWideResult::UNKNOWN_SET;
    }
    toSet_ = to;
    fromSet_ = from;
    // Whether the 128 ASCII characters are themselves in this set, so that
    // ASCII text needs no iconv call.
    char ascii[128];
    NxWideChar wide[128];
    for (int i = 0; i < 128; ++i)
        wide[i] = static_cast<NxWideChar>(i);
    char* in = reinterpret_cast<char*>(wide);
    size_t inLeft = sizeof wide;
    char* outp = ascii;
    size_t outLeft = sizeof ascii;
    // All 128 characters must come out as exactly 128 bytes. A set with two bytes per character
    // runs out of room here and so fails the test.
    asciiCompatible_ = iconv(to, &in, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) && inLeft == 0 &&
                       outLeft == 0;
    for (int i = 0; asciiCompatible_ && i < 128; ++i)
        asciiCompatible_ = ascii[i] == static_cast<char>(i);
    // Puts the descriptor back in its initial state, so the probe leaves nothing behind for the
    // first real conversion.
    iconv(to, nullptr, nullptr, nullptr, nullptr);
    return NxWideResult::OK;
}

NxWideResult NxWideText::fromWide(const NxWideChar* units, size_t count, std::string* out) {
    if (!validWide(units, count))
        return NxWideResult::INVALID_WIDE;
    std::lock_guard<std::mutex> hold(lock_);
    if (NxWideResult r = open(); r != NxWideResult::OK)
        return r;
    if (asciiCompatible_ && allAscii(units, count)) {
        out->reserve(out->size() + count);
        for (size_t i = 0; i < count; ++i)
            out->push_back(static_cast<char>(units[i]));
        return NxWideResult::OK;
    }
    auto cd = static_cast<iconv_t>(toSet_);
    // An earlier call may have stopped in the middle of a text, so each conversion starts by
    // resetting the state.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(units));
    size_t inLeft = count * sizeof(NxWideChar);
    size_t start = out->size();
    // A first guess, 28 bytes for 3 units, and not a limit: the loop enlarges it when iconv asks
    // for more.
    out->resize(start + count * 4 + 16);
    size_t used = start;
    while (true) {
        // The position is kept as an offset and the pointer is formed anew each round, because
        // resize() may move the storage.
        char* outp = out->data() + used;
        size_t outLeft = out->size() - used;
        // With the input used up, null arguments ask for the closing shift sequence instead. This
        // matters when that sequence did not fit and the loop comes round again with more room.
        size_t rc = iconv(cd, inLeft ? &in : nullptr, inLeft ? &inLeft : nullptr, &outp, &outLeft);
        used = static_cast<size_t>(outp - out->data());
        if (rc != static_cast<size_t>(-1)) {
            if (inLeft == 0) {
                // Any shift back to the initial state is written as well.
                outp = out->data() + used;
                outLeft = out->size() - used;
                if (iconv(cd, nullptr, nullptr, &outp, &outLeft) != static_cast<size_t>(-1)) {
                    used = static_cast<size_t>(outp - out->data());
                    break;
                }
            } else {
                // iconv counted an irreversible conversion: a character the
                // set has no exact form for.
                out->resize(used);
                return NxWideResult::NOT_IN_SET;
            }
        }
        // iconv has already moved `in` and inLeft past what it converted, so the next round goes
        // on from there.
        if (errno == E2BIG) {
            out->resize(out->size() * 2 + 16);
            continue;
        }
        // Cuts off the unused room; what was converted before the failing character stays in out.
        out->resize(used);
        return NxWideResult::NOT_IN_SET;
    }
    out->resize(used);
    return NxWideResult::OK;
}

// Bad input bytes never make this fail; the only error is a set that cannot be opened.
NxWideResult NxWideText::toWide(const char* bytes, size_t length, NxWideString* out) {
    std::lock_guard<std::mutex> hold(lock_);
    if (NxWideResult r = open(); r != NxWideResult::OK)
        return r;
    if (asciiCompatible_ && allAscii(bytes, length)) {
        out->reserve(out->size() + length);
        for (size_t i = 0; i < length; ++i)
            out->push_back(static_cast<NxWideChar>(bytes[i]));
        return NxWideResult::OK;
    }
    auto cd = static_cast<iconv_t>(fromSet_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes);
    size_t inLeft = length;
    size_t start = out->size();
    out->resize(start + length + 16);
    size_t used = start; // in units
    while (inLeft > 0) {
        char* outp = reinterpret_cast<char*>(out->data() + used);
        size_t outLeft = (out->size() - used) * sizeof(NxWideChar);
        size_t rc = iconv(cd, &in, &inLeft, &outp, &outLeft);
        // iconv counts in bytes while `used` counts units, so the pointer is turned back into a
        // unit index.
        used = static_cast<size_t>(reinterpret_cast<NxWideChar*>(outp) - out->data());
        if (rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            out->resize(out->size() * 2 + 16);
            continue;
        }
        // A byte that starts no character of the set (EILSEQ), or a
        // character cut off at the end (EINVAL): one replacement for the
        // byte, and on with the next.
        if (used + 1 > out->size())
            out->resize(out->size() * 2 + 16);
        (*out)[used++] = kReplacement;
        ++in;
        --inLeft;
        // Resets the descriptor so that the skipped byte has no effect on how the next one is
        // read.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out->resize(used);
    return NxWideResult::OK;
}

// Counts units, not characters, so a surrogate pair counts as two; null gives 0.
size_t nxWideLength(const NxWideChar* units) {
    size_t n = 0;
    if (units)
        while (units[n])
            ++n;
    return n;
}

// Cuts between characters: for 'a', D83D, DE00 and room for 2 the answer is 1, since the second
// unit is half a pair. Text that fits is not examined.
size_t nxWideFit(const NxWideChar* units, size_t count, size_t room) {
    if (count <= room)
        return count;
    // A high surrogate as the last unit would leave its partner behind.
    if (room > 0 && isHigh(units[room - 1]))
        return room - 1;
    return room;
}
