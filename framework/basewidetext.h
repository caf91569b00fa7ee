// Wide text in the framework: the diagnostics of a failed conversion
// between UTF-16 and the connection's character set, and the SQL_C_WCHAR
// side of the value engines: a wide parameter value becomes character
// text in the connection's set before the character rules apply, and
// character text becomes UTF-16 under the rules of a wide buffer.
#ifndef KES_FRAMEWORK_BASEWIDETEXT_H
#define KES_FRAMEWORK_BASEWIDETEXT_H

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/vrnexport.h"
#include "support/nxstatus.h"
#include "support/nxwidetext.h"

class BaseOutString;

// Records why a conversion failed on the current list: 22018 for a
// character the set cannot hold or broken UTF-16, HY000 for a set that
// iconv does not know.
VRN_EXPORT void baseAddWideError(NxWideResult result, const char* setName);

// The converter of a value engine call: the connection's, or UTF-8 when
// the caller has none.
VRN_EXPORT NxWideText& baseWideTextOr(NxWideText* converter);

// The parameter SQL type a wide one travels as: SQL_WCHAR, SQL_WVARCHAR
// and SQL_WLONGVARCHAR are the server's character types in the
// connection's set; any other type is itself.
VRN_EXPORT SQLSMALLINT baseNarrowSqlType(SQLSMALLINT sqlType);

// The UTF-16 units of a wide value given in bytes, or SQL_NTS; -1 for an
// odd byte count.
VRN_EXPORT int64_t baseWideValueUnits(const void* source, int64_t length);

// Delivers UTF-16 units into a wide buffer (bufferLength bytes): the whole
// characters that fit before a two-byte NUL, the full length in bytes
// through the length pointers, 01004 when cut. *delivered (may be null)
// receives the units written.
VRN_EXPORT NxStatus baseDeliverWide(const NxWideChar* units, size_t count, BaseOutString* out,
                                    size_t* delivered);

#endif
