/*
 * Looks up SQLSTATE codes and messages by entry number, ranks a SQLSTATE for sorting diagnostics
 * and rewrites ODBC 3 states to ODBC 2. The functions keep no state of their own: lookups read the
 * message table, and the other two work on the characters passed in.
 */
#include "framework/basesqlstate.h"

#include <cstring>
#include <initializer_list>

#include "framework/basemessages.h"
#include "framework/coreMessages.h"

const char* baseSqlStateText(uint16_t number) {
    if (number < 1 || number > SQLSTATE_LAST)
        return nullptr;
    auto text = vrnplat::findString(coreMessages(), number);
    // A table text that is not five characters long is treated as missing, so callers can rely on
    // five characters.
    return text && text->size() == 5 ? text->data() : nullptr;
}

const char* baseSqlStateMessage(uint16_t number) {
    if (number < 1 || number > SQLSTATE_LAST)
        return "";
    return baseMessageText(149u + number);
}

int baseSqlStateRank(const char* s) {
    // The two special states come before the class range, since "08S01" would otherwise rank 2 and
    // "01S01" 4.
    if (std::strncmp(s, "08S01", 5) == 0)
        return 0;
    if (std::strncmp(s, "01S01", 5) == 0)
        return 1;
    // Byte order of the class, as the two characters compare.
    auto classAtLeast = [s](char a, char b) { return s[0] > a || (s[0] == a && s[1] >= b); };
    auto classAtMost = [s](char a, char b) { return s[0] < a || (s[0] == a && s[1] <= b); };
    // "42000" and "HY000" fall inside the range; "01004" lies below it and "IM002" above.
    if (classAtLeast('0', '3') && classAtMost('H', 'Z'))
        return 2;
    if (s[0] == 'I' && s[1] == 'M')
        return 3;
    return 4;
}

namespace {

struct Rewrite {
    const char* from;
    const char* to;
};

// Whole-state rewrites, tried before the class rules.
constexpr Rewrite kExact[] = {
    {"01S07", "01004"}, {"42000", "37000"}, {"07002", "S1002"}, {"07005", "24000"},
    {"07008", "S1000"}, {"22007", "22008"}, {"22018", "22005"}, {"HY007", "S1010"},
    {"HY020", "S1011"}, {"HY018", "70100"}, {"HY024", "S1009"},
};

bool isOneOf(uint16_t id, std::initializer_list<uint16_t> ids) {
    for (uint16_t x : ids)
        if (x == id)
            return true;
    return false;
}

} // namespace

void baseTranslate3To2(char (&s)[6], uint16_t functionId) {
    if (std::strlen(s) != 5)
        return;
    // Exact matches must come first: "HY024" becomes "S1009" here, while the HY rule below would
    // make it "S1024".
    for (const Rewrite& r : kExact) {
        if (std::memcmp(s, r.from, 5) == 0) {
            std::memcpy(s, r.to, 5);
            return;
        }
    }
    if (std::memcmp(s, "07009", 5) == 0) {
        // SQLBindCol, SQLColAttribute, SQLFetch, SQLGetData, SQLFetchScroll
        if (isOneOf(functionId, {4, 6, 13, 43, 1021}))
            std::memcpy(s, "S1002", 5);
        // SQLDescribeParam, SQLBindParameter
        else if (isOneOf(functionId, {58, 72}))
            std::memcpy(s, "S1093", 5);
        // For other functions "07009" stays as it is.
        return;
    }
    if (s[0] == 'H' && s[1] == 'Y') {
        s[0] = 'S';
        s[1] = '1';
        return;
    }
    // "42S02" becomes "S0002"; the last two characters are kept.
    if (s[0] == '4' && s[1] == '2' && s[2] == 'S') {
        s[0] = 'S';
        s[1] = '0';
        s[2] = '0';
    }
}
