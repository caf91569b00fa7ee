// The SQLSTATE table entries and framework messages that the connection
// code raises, by name.
#ifndef KES_FRAMEWORK_CONNECTDIAG_H
#define KES_FRAMEWORK_CONNECTDIAG_H

#include <cstdint>

namespace connectdiag {

enum : uint16_t {
    S01000 = 2,  // general warning
    S01004 = 4,  // string data, right truncated
    S01S00 = 7,  // invalid connection string attribute
    S01S02 = 9,  // option value changed
    S08001 = 21, // client unable to establish connection
    S08002 = 22, // connection name in use
    S08003 = 23, // connection does not exist
    S08004 = 24, // server rejected the connection
    S08S01 = 27, // communication link failure
    S25000 = 45, // invalid transaction state
    SHY000 = 60, // general error
    SHY009 = 66, // invalid use of null pointer
    SHY010 = 67, // function sequence error
    SHY011 = 68, // attribute cannot be set now
    SHY024 = 80, // invalid attribute value
    SHY090 = 82, // invalid string or buffer length
    SHY092 = 84, // invalid attribute/option identifier
    SHYC00 = 102, // optional feature not implemented
    SHYT00 = 103, // timeout expired
    SIM006 = 109, // driver's SQLSetConnectAttr failed
    SIM009 = 112  // unable to load translation library
};

// Framework messages.
enum : uint16_t {
    M_INSUFFICIENT_INFORMATION = 6013,
    M_INVALID_ATTRIBUTE = 6015,
    M_TRANSLATION_ERROR = 6024,
    M_TRANSLATION_LENGTH = 6025,
    M_AUTOCOMMIT_COMMITTED = 6048,
    M_MAX_LENGTH_LOWERED = 6067,
    M_KEYWORD_NOT_A_NUMBER = 6082,
    M_KEYWORD_OUT_OF_RANGE = 6083,
    M_PROFILE_VALUE_TOO_LONG = 6084,
    M_CONNECTION_SHARED_ELSEWHERE = 6085
};

} // namespace connectdiag

#endif
