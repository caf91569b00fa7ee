// The columns of the table a copy-in is initialised for, as the bulk
// library describes them, and the file's fields matched to them.
#ifndef KES_TOOLS_KCOPY_TABLECOLUMNS_H
#define KES_TOOLS_KCOPY_TABLECOLUMNS_H

#include <string>
#include <vector>

#include "bulk/bulkcp.h"
#include "tools/kcopy/kcopysession.h"
#include "tools/kcopy/valuetext.h"

namespace kcopy {

struct TableColumn {
    ColumnInfo info;
    bool hasDefault = false;
};

// Every column of the initialised copy-in, in table order.
bool describeTable(BlkDesc* desc, KcopySession& session, std::vector<TableColumn>& out);

// The table column (index) of each field of the file, in file order, from
// the --columns names (all columns when there are none). False with the
// reason for an unknown or repeated name.
bool matchFields(const std::vector<TableColumn>& table, const std::vector<std::string>& names,
                 std::vector<size_t>& out, std::string& error);

} // namespace kcopy

#endif
