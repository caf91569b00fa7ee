// The names positioned operations put into the statements they generate:
// the table a positioned UPDATE or DELETE acts on, the FROM list of the
// cursor's SELECT, and column and table names written into SQL text (quoted
// with the data source's identifier quote, embedded quotes doubled).
#ifndef KES_FRAMEWORK_BASESTMTNAMES_H
#define KES_FRAMEWORK_BASESTMTNAMES_H

#include "framework/basesqlstring.h"
#include "support/nxstring.h"

namespace basenames {

// The table of "UPDATE t ..." or "DELETE [FROM] t ...", unquoted and
// without its qualifiers; empty when the text names none.
NxStatus targetTable(const BaseSqlString* text, NxString* out);
// Whether a column's origin table (possibly qualified) is `target`,
// without regard to case; an unknown origin is no table.
bool sameTable(const char* origin, const NxString& target);
// A letter or underscore, then letters, digits, _, @, # or $.
bool isPlainIdentifier(const char* name);
// Appends `name`, quoted with `quote` (0: as it stands).
NxStatus appendName(NxString* out, const char* name, char quote);
// The FROM list of a SELECT text, up to the clause that ends it; *multiTable
// when it names more than one table (a comma or a JOIN). Empty when the
// text has no FROM.
NxStatus fromList(const char* text, uint32_t length, NxString* out, bool* multiTable);

} // namespace basenames

#endif
