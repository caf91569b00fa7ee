// kcopy load: reads a file's rows, turns each field into its column's
// datatype, and sends the rows through bulk copy in batches, each batch its
// own transaction. A row that does not read or convert is rejected here,
// with its line and reason; a batch the server refuses (a NULL in a NOT
// NULL column 233, a value too long 8152, a duplicate key 2601) is sent
// again in halves until only the rows it refuses are left out.
#ifndef KES_TOOLS_KCOPY_LOADER_H
#define KES_TOOLS_KCOPY_LOADER_H

#include "tools/kcopy/kcopyoptions.h"

namespace kcopy {

// Exit status: 0 every row loaded, 1 some rejected, 2 the load failed or
// stopped (at the error limit, on an interrupt, a lost connection).
int runLoad(const KcopyOptions& options);

} // namespace kcopy

#endif
