// The framework's SQLSTATE table and the pure rules around SQLSTATEs: the
// text of a table entry, the order in which diagnostics are returned, and the
// ODBC 2 form of an ODBC 3 SQLSTATE.
//
// Table entries are numbered 1-117; the framework's message table holds the
// SQLSTATE of entry n as text n and its standard message as text 149 + n.
#ifndef KES_FRAMEWORK_BASESQLSTATE_H
#define KES_FRAMEWORK_BASESQLSTATE_H

#include <cstdint>

#include "platform/vrnexport.h"

// Entries other code names often; the rest are used by number.
enum BaseSqlStateNumber : uint16_t {
    SQLSTATE_NONE = 0,
    SQLSTATE_01000 = 2,  // general warning
    SQLSTATE_01004 = 4,  // string data, right truncated
    SQLSTATE_01S01 = 8,  // error in row
    SQLSTATE_22002 = 33, // indicator variable required
    SQLSTATE_24000 = 44, // invalid cursor state
    SQLSTATE_42000 = 51, // syntax error or access violation
    SQLSTATE_HY000 = 60, // general error
    SQLSTATE_HY001 = 61, // memory allocation error
    SQLSTATE_HY004 = 63, // invalid SQL data type
    SQLSTATE_HY008 = 65, // operation cancelled
    SQLSTATE_HY009 = 66, // invalid use of null pointer
    SQLSTATE_HY010 = 67, // function sequence error
    SQLSTATE_HY090 = 82, // invalid string or buffer length
    SQLSTATE_HY092 = 84, // invalid attribute/option identifier
    SQLSTATE_HY095 = 86,  // function type out of range
    SQLSTATE_HYC00 = 102, // optional feature not implemented
    SQLSTATE_LAST = 117
};

// The five characters of entry n (1-117), or null for any other number.
VRN_EXPORT const char* baseSqlStateText(uint16_t number);

// The standard message of entry n, or the empty text.
VRN_EXPORT const char* baseSqlStateMessage(uint16_t number);

// The rank of a SQLSTATE in the order of diagnostics: 0 for "08S01", 1 for
// "01S01", 2 for the error classes "03" to "HZ", 3 for "IM", 4 for the rest.
// Records are ordered by row number, then by this rank, and otherwise keep
// the order in which they arrived.
VRN_EXPORT int baseSqlStateRank(const char* sqlState);

// Rewrites a five-character ODBC 3 SQLSTATE (with its terminator, 6 bytes)
// into its ODBC 2 form; `functionId` is the SQL_API_* number of the function
// whose diagnostics are read. States without an ODBC 2 form stay.
VRN_EXPORT void baseTranslate3To2(char (&sqlState)[6], uint16_t functionId);

#endif
