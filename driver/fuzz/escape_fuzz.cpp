// Fuzzes the escape translation with the server's forms: random nesting,
// quotes, vendor forms and cut-off clauses. The first byte picks the
// options (code page, return markers, an old server, outermost joins only),
// the rest is the statement. A text without an opener must come back as it
// was; a translation must never outgrow the stated limit, and every refusal
// must be reported as 42000 (or as the memory error).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/vrnnativeescape.h"
#include "framework/basestring.h"
#include "framework/tests/testdriver.h"
#include "platform/win/codepage.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

constexpr uint32_t kLimit = 1u << 20; // small, so that fuzzing meets it

class FuzzConnection : public testdriver::TestConnection {
  public:
    using TestConnection::TestConnection;
    uint32_t serverVersion = 1102;
    NxStatus expandNativeEscape(NxReplaceString* text, uint32_t n, EscapeType kind,
                                EscapeFunctionType function) override {
        return vrnExpandNativeEscape(*this, serverVersion, text, n, kind, function);
    }
};

FuzzConnection& connection() {
    static FuzzConnection* c = [] {
        testdriver::registerTexts();
        auto* made = new FuzzConnection(BaseEnv::create(ODBC_DRIVER_SERVER));
        made->literalQuotes[1] = '"';
        made->clauseKeywords = "COMPUTE\0FOR\0";
        made->maxExpandedLength = kLimit;
        return made;
    }();
    return *c;
}

bool hasOpener(const uint8_t* text, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (text[i] == '{' || (size - i >= 4 && std::memcmp(text + i, "--(*", 4) == 0))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536)
        return 0;
    FuzzConnection& c = connection();
    uint8_t options = data[0];
    const uint8_t* sql = data + 1;
    size_t length = size - 1;
    vrnplat::selectCodePage(options & 1 ? vrnplat::CodePage::DoubleByte
                                        : vrnplat::CodePage::SingleByte);
    c.serverVersion = options & 4 ? 492 : 1102;
    c.workArounds = options & 8 ? uint32_t{BaseConnection::WA_OUTERMOST_JOIN_ONLY} : 0u;
    unsigned keepReturnMarker = options & 2 ? 1 : 0;

    testdriver::ErrorScope errors(&c);
    BaseInString text(sql, static_cast<int32_t>(length));
    uint16_t markers = 0;
    unsigned returnValue = 0, procedureCall = 0;
    NxStatus status =
        c.expandEscapes(&text, keepReturnMarker, &markers, &returnValue, 0, &procedureCall);
    if (status == NX_OK) {
        check(errors.list.recordCount() == 0);
        check(text.length <= kLimit || text.length <= length);
        if (!hasOpener(sql, length))
            check(text.length == length && std::memcmp(text.text, sql, length) == 0 &&
                  text.isCallerText());
    } else {
        check(hasOpener(sql, length));
        check(errors.list.recordCount() >= 1);
        std::string state = errors.state(1);
        check(state == "42000" || state == "HY001");
    }
    vrnplat::selectCodePage(vrnplat::CodePage::SingleByte);
    return 0;
}
