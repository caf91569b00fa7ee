// Reading a handle's diagnostics in tests, through whatever SQLGetDiagRec
// the program calls (the Driver Manager's or the driver's own).
#ifndef KES_DRIVER_TESTS_ODBCDIAG_H
#define KES_DRIVER_TESTS_ODBCDIAG_H

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

namespace kes::odbctest {

struct Diag {
    std::string state;
    SQLINTEGER native = 0;
    std::string text;
};

using GetDiagRecFunction = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*,
                                         SQLCHAR*, SQLSMALLINT, SQLSMALLINT*);

// Asks for records 1, 2, 3 and so on until a call does not succeed. The end of the records and a
// failing call, such as one on an invalid handle, stop it alike, so an empty list can mean either.
// SQL_SUCCESS_WITH_INFO counts as success, so a message too long for the buffer is kept, cut to
// 1023 characters.
inline std::vector<Diag> diagnostics(GetDiagRecFunction getDiagRec, SQLSMALLINT type, SQLHANDLE handle) {
    std::vector<Diag> out;
    for (SQLSMALLINT i = 1;; ++i) {
        // Five characters of SQLSTATE and the terminating null.
        SQLCHAR state[6] = {};
        SQLCHAR text[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(getDiagRec(type, handle, i, state, &native, text, sizeof text, &length)))
            break;
        out.push_back({reinterpret_cast<char*>(state), native, reinterpret_cast<char*>(text)});
    }
    return out;
}

// Keeps the order of the records: 01S01 followed by 23000 gives "01S01,23000", and no records give
// "".
inline std::string states(const std::vector<Diag>& records) {
    std::string s;
    for (const Diag& d : records)
        s += (s.empty() ? "" : ",") + d.state;
    return s;
}

inline std::string texts(const std::vector<Diag>& records) {
    std::string s;
    for (const Diag& d : records)
        s += d.state + " " + std::to_string(d.native) + " " + d.text + "\n";
    return s;
}

} // namespace kes::odbctest

#endif
