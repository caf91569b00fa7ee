// DATEPART, DATENAME, DATEDIFF and DATEADD in the compiler: their first
// argument is a part word, not an expression, so they are typed here before
// the generic function path would take the word for a column.
#include "server/engine/kescompiler.h"
#include "server/engine/kesdates.h"
#include "server/engine/kesmessage.h"

namespace kes {

bool compileDateFunction(KesCompiler& c, const KesExpr& e, KesScope* scope, KesCompiled& r) {
  const std::string& f = e.name;
  int dateArgs = f == "datepart" || f == "datename" ? 1 : f == "datediff" || f == "dateadd" ? 2 : 0;
  if (dateArgs == 0) return false;
  if (e.args.size() != static_cast<size_t>(dateArgs) + 1)
    raise(174, "The " + f + " function requires " + std::to_string(dateArgs + 1) + " argument(s).");
  const KesExpr& word = *e.args[0];
  std::optional<KesDatePart> part;
  std::string written;
  if (word.kind == KesExprKind::Column && word.parts.size() == 1) {
    written = word.parts[0];
    part = datePartByName(foldName(written));
  }
  if (!part) raise(155, "'" + written + "' is not a recognized " + f + " option.");
  std::string code = std::to_string(static_cast<int>(*part));

  KesType dt = KesType::of(KesBase::DateTime);
  bool nullable = false;
  std::vector<std::string> sql;
  for (size_t k = 1; k < e.args.size(); ++k) {
    KesCompiled a = c.expression(*e.args[k], scope);
    r.aggregate = r.aggregate || a.aggregate;
    nullable = nullable || a.type.nullable || (a.constant && a.value.isNull());
    // DATEADD's count is an int; every other argument a datetime.
    bool count = f == "dateadd" && k == 1;
    KesType to = count ? KesType::of(KesBase::Int) : dt;
    if (a.constant && a.value.isNull()) sql.push_back("NULL");
    else sql.push_back(c.convertTo(a, to, false));
  }
  std::string args;
  for (const std::string& s : sql) args += "," + s;
  if (f == "datepart") {
    r.type = KesType::of(KesBase::Int);
    r.sql = "kes_datepart(" + code + args + ")";
  } else if (f == "datename") {
    r.type = KesType::character(KesBase::VarChar, 30);
    r.sql = "kes_datename(" + code + args + ")";
  } else if (f == "datediff") {
    r.type = KesType::of(KesBase::Int);
    r.sql = "kes_datediff(" + code + args + ")";
  } else {
    r.type = dt;
    r.sql = "kes_dateadd(" + code + args + ")";
  }
  r.type.nullable = nullable;
  return true;
}

} // namespace kes
