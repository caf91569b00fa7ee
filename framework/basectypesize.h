// The octet size of a fixed-length C type, which is how far apart the
// elements of a column-wise bound array of that type lie.
#ifndef KES_FRAMEWORK_BASECTYPESIZE_H
#define KES_FRAMEWORK_BASECTYPESIZE_H

#include <sql.h>
#include <sqlext.h>

#include <cstddef>

#include "platform/vrnexport.h"

// 0 for the variable-length types (character and binary) and for unknown
// types: their elements lie a buffer length apart.
VRN_EXPORT size_t baseCTypeOctetSize(SQLSMALLINT cType);

#endif
