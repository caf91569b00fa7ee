// Text between UTF-16, the form of the wide ODBC functions and of
// SQL_C_WCHAR values, and the character set a connection speaks to its
// server (utf8, iso_1, cp850, cp1252, or any set the platform's iconv
// knows by name).
//
// One NxWideText belongs to one connection. Its converters are opened on
// first use and kept; each conversion holds the object's lock, so the
// statements of one connection may convert on several threads. Nothing is
// recorded in the error lists: callers turn an NxWideResult into the
// diagnostic their function owes.
#ifndef KES_SUPPORT_NXWIDETEXT_H
#define KES_SUPPORT_NXWIDETEXT_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/vrnexport.h"

// A UTF-16 code unit in the machine's byte order, as SQLWCHAR holds it.
using NxWideChar = char16_t;
using NxWideString = std::u16string;

enum class NxWideResult : uint8_t {
    OK = 0,
    INVALID_WIDE,    // UTF-16 with a surrogate that has no partner
    NOT_IN_SET,      // a character the connection's set cannot hold
    UNKNOWN_SET,     // iconv knows no such set
};

class VRN_EXPORT NxWideText {
  public:
    NxWideText() = default;
    ~NxWideText();
    NxWideText(const NxWideText&) = delete;
    NxWideText& operator=(const NxWideText&) = delete;

    // Chooses the set by the name the server and the Charset keyword use
    // (utf8, iso_1, cp850, cp1252, ...), or by an iconv name. The
    // converters of a previous set are closed; nothing is opened yet.
    void setCharacterSet(const char* name, size_t length);
    // The name as given ("iso_1" until one is set).
    const char* characterSet() const { return name_; }

    // UTF-16 to the set, appended to `out`. Fails on a lone surrogate or a
    // character outside the set; `out` then holds the text before it.
    NxWideResult fromWide(const NxWideChar* units, size_t count, std::string* out);
    // The set's bytes to UTF-16, appended to `out`. A byte sequence that is
    // not a character of the set becomes U+FFFD, so nothing is dropped
    // silently and the rest still arrives.
    NxWideResult toWide(const char* bytes, size_t length, NxWideString* out);

  private:
    NxWideResult open(); // under lock_
    void close();

    std::mutex lock_;
    char name_[64] = "iso_1";
    char iconvName_[64] = "ISO-8859-1";
    void* toSet_ = nullptr;   // iconv_t, UTF-16 -> set
    void* fromSet_ = nullptr; // iconv_t, set -> UTF-16
    bool opened_ = false;
    bool asciiCompatible_ = false; // bytes below 0x80 are ASCII both ways
};

// The length of a NUL-terminated UTF-16 text, in units.
VRN_EXPORT size_t nxWideLength(const NxWideChar* units);
// How many of `count` units fit into `room` units without parting a
// surrogate pair.
VRN_EXPORT size_t nxWideFit(const NxWideChar* units, size_t count, size_t room);

#endif
