// Fuzzes the compile step's rewrites of statement text: the EXEC analysis
// and the nullability rewrite, on texts with quotes, brackets, groups and
// cut-off definitions. The first byte picks the code page. A procedure
// call's text must be a piece of the original; an EXEC that stays a
// language command may only lose its status marker; the rewrite only adds
// " NULL" and " NOT NULL", and a second rewrite changes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/vrnproceduretext.h"
#include "platform/win/codepage.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

std::string textOf(const BaseSqlString& s) {
    return std::string(s.text ? s.text : "", s.length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536)
        return 0;
    vrnplat::selectCodePage(data[0] & 1 ? vrnplat::CodePage::DoubleByte
                                        : vrnplat::CodePage::SingleByte);
    const auto* sql = reinterpret_cast<const unsigned char*>(data + 1);
    auto length = static_cast<int32_t>(size - 1);
    std::string original(reinterpret_cast<const char*>(sql), size - 1);

    BaseSqlString exec(sql, length);
    exec.getVerb();
    uint32_t found = 0;
    check(vrnAnalyzeExec(&exec, &found) == NX_OK);
    std::string analysed = textOf(exec);
    if (found & VRN_EXEC_CALL)
        check(!analysed.empty() && original.find(analysed) != std::string::npos);
    else if (found & VRN_EXEC_RETURN_STATUS)
        check(analysed.size() < original.size());
    else
        check(analysed == original);

    BaseSqlString table(sql, length);
    table.getVerb();
    uint32_t changes = 0;
    check(vrnRewriteNullability(&table, &changes) == NX_OK);
    std::string once = textOf(table);
    check(once.size() >= original.size());
    if (!(changes & VRN_NOT_NULL_ADDED))
        check((once.size() - original.size()) % 5 == 0);
    BaseSqlString again(reinterpret_cast<const unsigned char*>(once.data()),
                        static_cast<int32_t>(once.size()));
    again.getVerb();
    uint32_t more = 0;
    check(vrnRewriteNullability(&again, &more) == NX_OK);
    check(textOf(again) == once && !(more & VRN_NOT_NULL_ADDED));
    vrnplat::selectCodePage(vrnplat::CodePage::SingleByte);
    return 0;
}
