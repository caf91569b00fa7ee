// Helpers for the conversion tests: a current diagnostics list whose
// SQLSTATEs read as one text ("01S07", "22003", "01004,01S07"), and short
// calls of the engines.
#ifndef KES_FRAMEWORK_TESTS_CONVERTTEST_H
#define KES_FRAMEWORK_TESTS_CONVERTTEST_H

#include <cstring>
#include <string>

#include "framework/baseconvert.h"
#include "framework/basedatetime.h"
#include "framework/baseerror.h"

namespace converttest {

constexpr uint16_t FETCH2 = CONVERT_ODBC2 | CONVERT_FETCH;
constexpr uint16_t FETCH3 = CONVERT_ODBC3 | CONVERT_FETCH;
constexpr uint16_t PARAM2 = CONVERT_ODBC2 | CONVERT_PARAM;
constexpr uint16_t PARAM3 = CONVERT_ODBC3 | CONVERT_PARAM;

class Diagnostics {
public:
    Diagnostics() { NxErrorKeeper::setErrorList(&list); }
    ~Diagnostics() { NxErrorKeeper::giveUpErrorList(); }
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    std::string states() const {
        std::string all;
        for (uint32_t i = 1; i <= list.recordCount(); ++i) {
            if (i > 1)
                all += ',';
            all += baseSqlStateOf(*list.getErrorAtPos(static_cast<int32_t>(i)));
        }
        return all;
    }
    std::string text(uint32_t n) const {
        NxError* r = list.getErrorAtPos(static_cast<int32_t>(n));
        return r ? r->getErrorText() : "";
    }
    void clear() { list.deleteRecords(); }
    BaseErrorList list;
};

// A number or date-time value as text through the engines ("!" then the
// SQLSTATEs on failure; the states after " / " on success when any).
inline std::string toText(uint16_t sourceType, const void* source, int64_t length, int64_t limit, int16_t scale,
                          uint16_t mode = CONVERT_MODE_CHAR, uint16_t flags = FETCH3, int64_t* full = nullptr) {
    Diagnostics d;
    char out[400];
    int64_t n = -1;
    if (BaseConvertDateTime(sourceType, source, length, IT_CHAR, out, &n, limit, scale, mode, flags) != NX_OK)
        return "!" + d.states();
    if (full)
        *full = n;
    std::string text(out, static_cast<size_t>(n < limit ? n : limit));
    std::string s = d.states();
    return s.empty() ? text : text + " / " + s;
}
inline std::string textToText(const char* text, int64_t limit, int16_t scale = 0, int64_t* full = nullptr) {
    return toText(IT_CHAR, text, static_cast<int64_t>(std::strlen(text)), limit, scale, CONVERT_MODE_CHAR, FETCH3, full);
}

} // namespace converttest

#endif
