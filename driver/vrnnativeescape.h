// The Kestrion server's forms of ODBC escape clauses, and of the date, time,
// timestamp, bit and binary values that the statement path writes as
// literals: what VrnConnection::expandNativeEscape writes.
//
// It depends only on what it is given: the connection whose building blocks
// (copyEscapeArgument, processOuterJoinEscape) and quote characters it uses,
// and the server's version number, so it runs without a live server.
#ifndef KES_DRIVER_VRNNATIVEESCAPE_H
#define KES_DRIVER_VRNNATIVEESCAPE_H

#include <cstdint>

#include "framework/baseconnection.h"

// Below this version number a server has no decimal(38,4) for CONVERT.
constexpr uint32_t VRN_FIRST_DECIMAL_SERVER = 1000;

// Writes the server form of the clause whose value (valueLength bytes)
// heads the unread input of text, with the contract of expandNativeEscape.
// Refusals record their message (42000) and fail.
NxStatus vrnExpandNativeEscape(BaseConnection& connection, uint32_t serverVersion,
                               NxReplaceString* text, uint32_t valueLength, EscapeType kind,
                               EscapeFunctionType function);

// Whether the server form of the function exists (it is not refused), for
// the function masks of SQLGetInfo.
bool vrnIsEscapeFunctionExpanded(EscapeFunctionType function);

#endif
