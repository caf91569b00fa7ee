// The older outer-join notation: "a.x *= b.y" in a WHERE clause makes a the
// preserved table of a left outer join, "a.x =* b.y" b the preserved one of
// a right outer join. The rewrite turns a query written so into the same
// query with LEFT JOIN / RIGHT JOIN ... ON, which is what SQLite runs.
#ifndef KES_SERVER_ENGINE_KESOUTERJOIN_H
#define KES_SERVER_ENGINE_KESOUTERJOIN_H

#include "server/engine/kesast.h"

namespace kes {

// Rewrites sel in place when its WHERE holds "*=" or "=*" among its
// top-level AND terms: those terms move into the ON condition of the join
// they name (a term against a constant joins the join whose inner table it
// names), every "*=" / "=*" becomes "=", the other terms stay in WHERE.
// A query it cannot turn into joins (an outer term inside OR, a column
// without its table, two tables already joined) is left as it is, and the
// compiler refuses the operator.
void rewriteOuterJoins(KesSelect& sel);

} // namespace kes

#endif
