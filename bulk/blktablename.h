// The table names that bulk copy accepts. The name goes unquoted into the
// "insert bulk" command, the catalog queries and object_id(...), so only
// names that cannot change what those texts do are taken: t, o.t, d.o.t and
// d..t, each part a plain identifier (a letter or underscore, then letters,
// digits, underscores, $, # or @) or a # name, of at most 30 characters.
#ifndef KES_BULK_BLKTABLENAME_H
#define KES_BULK_BLKTABLENAME_H

#include <string_view>

namespace bulk {

constexpr size_t blkNamePartMax = 30;

struct BlkTableName {
    std::string_view database; // empty: the current database
    std::string_view owner;    // empty: the default owner
    std::string_view table;
};

// False when the name is not one of the accepted forms.
bool blkParseTableName(std::string_view name, BlkTableName& parts);

} // namespace bulk

#endif
