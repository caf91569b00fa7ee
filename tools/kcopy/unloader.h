// kcopy unload: reads a table through bulk copy-out, or a query's rows
// through the client library, in arrays of rows bound in each column's own
// datatype, and writes them as delimited text, CSV or the binary form.
#ifndef KES_TOOLS_KCOPY_UNLOADER_H
#define KES_TOOLS_KCOPY_UNLOADER_H

#include "tools/kcopy/kcopyoptions.h"

namespace kcopy {

// Exit status: 0 every row written, 2 the unload failed or was interrupted
// (the file then holds the rows written before, and says so on stderr).
int runUnload(const KcopyOptions& options);

} // namespace kcopy

#endif
