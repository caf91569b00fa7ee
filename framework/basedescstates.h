// The SQLSTATE table entries the descriptor and describe code posts.
#ifndef KES_FRAMEWORK_BASEDESCSTATES_H
#define KES_FRAMEWORK_BASEDESCSTATES_H

#include <cstdint>

enum BaseDescSqlState : uint16_t {
    DESC_01004 = 4,  // string data, right truncated
    DESC_07005 = 16, // the prepared statement makes no result set
    DESC_07009 = 19, // invalid descriptor index
    DESC_HY003 = 62, // invalid application buffer type
    DESC_HY007 = 64, // associated statement is not prepared
    DESC_HY016 = 73, // cannot modify an implementation row descriptor
    DESC_HY017 = 74, // invalid use of an automatically allocated descriptor handle
    DESC_HY021 = 78, // inconsistent descriptor information
    DESC_HY024 = 80, // invalid attribute value
    DESC_HY090 = 82, // invalid string or buffer length
    DESC_HY091 = 83, // invalid descriptor field identifier
};

#endif
