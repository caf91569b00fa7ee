/*
 * Turns parsed queries and expressions into SQLite SQL plus a list of typed parameters.
 * expression() dispatches on the node and returns a KesCompiled: either a known value with no SQL,
 * or SQL text with a type, so a constant must go through param() before its text is used. select()
 * guards nesting and grouping state, and selectQuery() fills a scope from FROM before it compiles
 * what refers to it. Conversions and arithmetic are written as kes_ calls where SQLite's own rules
 * do not serve. The whole recursion shares params, rowDependencies_, looseColumns_ and
 * aggregateDepth_.
 */
#include "server/engine/kescompiler.h"

#include <algorithm>
#include <charconv>

#include "server/engine/kesfunctions.h"
#include "server/engine/kesparser.h"
#include "server/engine/kessqlite.h"

namespace kes {

namespace {

// Orders the integer types by width, bit lowest. Whatever is not bit, tinyint or smallint ranks 3,
// so the result means something only for a type that isInteger() accepts.
int integerRank(const KesType& t) {
  switch (t.base) {
    case KesBase::Bit: return 0;
    case KesBase::TinyInt: return 1;
    case KesBase::SmallInt: return 2;
    default: return 3;
  }
}

// Rank 0 falls into the default and gives Int, not Bit. Callers therefore raise the rank to at
// least 1 first, which makes bit + bit a tinyint.
KesType integerOfRank(int r) {
  switch (r) {
    case 1: return KesType::of(KesBase::TinyInt);
    case 2: return KesType::of(KesBase::SmallInt);
    default: return KesType::of(KesBase::Int);
  }
}

// The digits before the decimal point: numeric(10,2) has 8.
int integerDigits(const KesType& t) { return t.exactPrecision() - t.exactScale(); }

// True when a value of type from is already a value of type to in SQLite,
// so no conversion call is needed.
bool sameRepresentation(const KesType& from, const KesType& to) {
  // The answer decides whether kes_conv is left out, so a wrong "true" would let a value through
  // unconverted. The tests lean towards false: widening within a family passes, narrowing does
  // not.
  if (from.storage() != to.storage()) return false;
  switch (to.storage()) {
    case KesStorage::Integer:
      if (from.isDateTime() || to.isDateTime()) return from.base == to.base;
      // Exact values of different scales need a conversion even when both are kept as integers.
      if (from.exactScale() != to.exactScale()) return false;
      if (to.base == KesBase::Bit) return from.base == KesBase::Bit;
      if (to.isInteger()) return from.isInteger() && integerRank(from) <= integerRank(to);
      if (to.isMoney())
        return from.isMoney() && !(from.base == KesBase::Money && to.base == KesBase::SmallMoney);
      // With equal scales it is enough that the integer part fits: numeric(5,2) to numeric(9,2)
      // has 3 digits against 7 and passes, while the reverse is converted.
      return integerDigits(from) <= integerDigits(to);
    case KesStorage::Real:
      return from.base == to.base || (from.base == KesBase::Real && to.base == KesBase::Float);
    case KesStorage::Text:
      // A char target has a fixed length, so just a char of that same length passes. A varchar
      // target takes a char or varchar no longer than itself; a text target takes whatever is
      // stored as text.
      if (to.base == KesBase::Char) return from.base == KesBase::Char && from.length == to.length;
      if (to.base == KesBase::VarChar) return from.base != KesBase::Text && from.length <= to.length;
      return true;
    case KesStorage::Blob:
      if (to.base == KesBase::Binary) return from.base == KesBase::Binary && from.length == to.length;
      if (to.base == KesBase::VarBinary) return from.base != KesBase::Image && from.length <= to.length;
      return true;
    case KesStorage::WideExact:
      return from.scale == to.scale && integerDigits(from) <= integerDigits(to);
  }
  return false;
}

std::string tagText(const KesType& t) { return std::to_string(t.tag()); }

// Gives integers and money a precision and scale, so that the numeric rules of arithmeticType()
// apply to them as well.
KesType numericOf(const KesType& t) {
  if (t.isNumeric()) return t;
  return KesType::exact(KesBase::Numeric, t.exactPrecision(), t.exactScale());
}

// A numeric result wider than 38 digits keeps its integer part and gives up
// scale, down to six digits (or its own scale when that is less).
KesType capNumeric(int p, int s) {
  // (45,20) has 25 integer digits, so 13 are left for the scale and the result is (38,13). (57,20)
  // has 37, which would leave 1; the floor of six applies and gives (38,6).
  if (p > 38) {
    s = std::max(38 - (p - s), std::min(s, 6));
    p = 38;
  }
  if (s > p) s = p;
  if (p < 1) p = 1;
  return KesType::exact(KesBase::Numeric, p, s);
}

// The type two operands are compared in.
KesType compareType(const KesType& a, const KesType& b) {
  // The order of the tests matters. Pairs of one family come first, then a character operand
  // yields to the other side's type, so '5' against an int column is compared as an int. What
  // reaches the end mixes families, such as binary with a number, and is refused.
  if (a.isCharacter() && b.isCharacter()) {
    KesType t = KesType::character(KesBase::VarChar, std::max(a.length, b.length));
    if (a.isLong() || b.isLong()) t = KesType::of(KesBase::Text);
    return t;
  }
  if (a.isBinary() && b.isBinary()) return KesType::character(KesBase::VarBinary, 255);
  if (a.isDateTime() && b.isDateTime()) return KesType::of(KesBase::DateTime);
  if (a.isCharacter()) return b;
  if (b.isCharacter()) return a;
  if (a.isNumber() && b.isNumber()) {
    if (a.isApproximate() || b.isApproximate()) return KesType::of(KesBase::Float);
    if (a.isInteger() && b.isInteger()) return integerRank(a) >= integerRank(b) ? a : b;
    if (a.isMoney() && b.isMoney()) return KesType::of(KesBase::Money);
    // The larger scale and the larger integer part are taken separately, so neither side loses
    // digits unless the cap applies: numeric(5,2) with numeric(6,4) gives max(3,2)+4 digits,
    // numeric(7,4).
    int s = std::max(a.exactScale(), b.exactScale());
    int d = std::max(integerDigits(a), integerDigits(b));
    return capNumeric(d + s, s);
  }
  raise(kMsgConversion, "Implicit conversion from datatype '" + a.name() + "' to '" + b.name() +
                            "' is not allowed.");
}

// These numbers travel to chainStep() and, as text, in the plan given to kes_chain, so they must
// stay in step with the code that runs them. An operator not listed comes back as 9.
int opcode(const std::string& op) {
  if (op == "+") return 1;
  if (op == "-") return 2;
  if (op == "*") return 3;
  if (op == "/") return 4;
  if (op == "%") return 5;
  if (op == "&") return 6;
  if (op == "|") return 7;
  if (op == "^") return 8;
  return 9;  // negation
}

// Settles the result type of one operator from its operand types alone; nullability is left to the
// caller. The families are tested from the strongest down: approximate wins over money, money over
// numeric, and numeric over integers.
KesType arithmeticType(const std::string& op, const KesType& a, const KesType& b) {
  if (op == "&" || op == "|" || op == "^") {
    if (!a.isInteger() || !b.isInteger())
      raise(kMsgConversion, "The data types " + a.name() + " and " + b.name() +
                                " are incompatible in the '" + op + "' operator.");
    return integerOfRank(std::max({integerRank(a), integerRank(b), 1}));
  }
  if (!a.isNumber() || !b.isNumber())
    raise(kMsgConversion, "The data types " + a.name() + " and " + b.name() +
                              " are incompatible in the '" + op + "' operator.");
  if (a.isApproximate() || b.isApproximate()) return KesType::of(KesBase::Float);
  if (a.isMoney() || b.isMoney()) {
    // Smallmoney survives when no operand is full money and none is numeric. An integer beside a
    // smallmoney does not widen it.
    bool small = (a.base == KesBase::SmallMoney || !a.isMoney()) &&
                 (b.base == KesBase::SmallMoney || !b.isMoney()) && !a.isNumeric() &&
                 !b.isNumeric();
    return KesType::of(small ? KesBase::SmallMoney : KesBase::Money);
  }
  // Two integers keep an integer type under "/" too, so a quotient has no decimals to hold.
  if (a.isInteger() && b.isInteger()) return integerOfRank(std::max({integerRank(a), integerRank(b), 1}));
  // For numeric(5,2) and numeric(4,1): "*" gives 5+4+1 digits and scale 2+1, (10,3). "/" takes
  // scale max(6, 2+4+1) = 7 and precision 5-2+1+7, (11,7). "+" gives max(3,3)+2+1 digits, (6,2),
  // the extra one being for the carry; "%" cannot carry and stays at (5,2).
  KesType na = numericOf(a), nb = numericOf(b);
  int p1 = na.precision, s1 = na.scale, p2 = nb.precision, s2 = nb.scale;
  if (op == "*") return capNumeric(p1 + p2 + 1, s1 + s2);
  if (op == "/") {
    int s = std::max(6, s1 + p2 + 1);
    return capNumeric(p1 - s1 + s2 + s, s);
  }
  int s = std::max(s1, s2);
  return capNumeric(std::max(p1 - s1, p2 - s2) + s + (op == "%" ? 0 : 1), s);
}

// Variables compile to constants as well, so a limit or a style may be given as @n. NULL, or a
// number held in another kind such as numeric, returns false and leaves out unset.
bool literalInt(const KesCompiled& c, int64_t& out) {
  if (!c.constant) return false;
  if (c.value.kind == KesValue::Kind::Int) {
    out = c.value.i;
    return true;
  }
  return false;
}

std::string folded(const std::string& s) { return foldName(s); }

} // namespace

// Turns a written type name into a full type, filling in what was left out and checking the
// ranges. convert() replaces some of the default lengths chosen here, so a change to them does not
// reach it for those types.
KesType resolveTypeName(const KesTypeName& n) {
  std::optional<KesBase> base = typeByName(n.name);
  if (!base) raise(2715, "Can't find type '" + n.name + "'.");
  KesType t = KesType::of(*base);
  switch (*base) {
    case KesBase::Char:
    case KesBase::VarChar:
    case KesBase::Binary:
    case KesBase::VarBinary: {
      // The size in parentheses may arrive as a length or as a precision. With neither, the
      // variable-length types get 30 and the fixed ones 1.
      int len = n.length < 0 ? (n.precision > 0 ? n.precision : 1) : n.length;
      if (n.length < 0 && n.precision < 0) len = (*base == KesBase::VarChar || *base == KesBase::VarBinary) ? 30 : 1;
      if (len < 1 || len > 255)
        raise(131, "The size (" + std::to_string(len) + ") given to the type '" + n.name +
                       "' exceeds the maximum allowed (255).");
      t = KesType::character(*base, len);
      break;
    }
    case KesBase::Numeric:
    case KesBase::Decimal: {
      // Plain numeric means numeric(18,0).
      int p = n.precision < 0 ? 18 : n.precision;
      int s = n.scale < 0 ? 0 : n.scale;
      if (p < 1 || p > 38 || s < 0 || s > p)
        raise(2750, "Column or parameter has specified a precision or scale out of range.");
      t = KesType::exact(*base, p, s);
      break;
    }
    case KesBase::Float:
      // A precision of 1 to 7 selects real; any other float stays a float.
      if (n.precision > 0 && n.precision <= 15 && n.precision < 8) t = KesType::of(KesBase::Real);
      break;
    default: break;
  }
  t.nullable = n.nullable;
  return t;
}

// Writes a value so that the grouping check can compare two parameters by text. NULL and an empty
// string both give "", so a caller that must tell them apart adds its own mark for NULL.
std::string losslessText(const KesValue& v, const KesType& t) {
  switch (v.kind) {
    case KesValue::Kind::Null: return "";
    case KesValue::Kind::Int: return std::to_string(v.i);
    case KesValue::Kind::Float: return floatToText(v.f, t.base == KesBase::Real);
    case KesValue::Kind::Exact: return exactToText(v.x, v.scale);
    case KesValue::Kind::DateTime: return dateTimeToIso(v.i);
    case KesValue::Kind::Text:
    case KesValue::Kind::Bytes: return v.s;
  }
  return "";
}

// Adds a value to the list and returns its placeholder. Placeholders carry their 1-based number,
// so pieces of SQL may be joined in a different order from the one they were compiled in, and one
// placeholder may be repeated. Shortening params is possible just while no kept text names the
// removed numbers.
std::string KesCompiler::param(const KesValue& v, const KesType& t) {
  params.push_back({v, t});
  return "?" + std::to_string(params.size());
}

// A constant is converted now and bound in the target type, so its conversion error comes at
// compile time. Other values pass unchanged when the representation already fits, or get a
// kes_conv call that converts as the statement runs. store is handed on in both cases: it selects
// the rules for storing into a column rather than those for an expression.
std::string KesCompiler::convertTo(const KesCompiled& c, const KesType& to, bool store) {
  if (c.constant) {
    KesValue v = convertValue(c.value, c.type, to, !store);
    return param(v, to);
  }
  if (sameRepresentation(c.type, to)) return c.sql;
  return "kes_conv(" + c.sql + "," + tagText(c.type) + "," + tagText(to) + "," +
         (store ? "1" : "0") + ")";
}

// Makes a WHERE, ON, HAVING or WHEN test. A predicate is used as it is; a plain value is tested
// against zero, so NULL stays unknown and does not pass.
std::string KesCompiler::condition(const KesCompiled& c) {
  if (c.boolean) return c.sql;
  return "(" + (c.constant ? param(c.value, c.type) : c.sql) + " <> 0)";
}

// Evaluates r through SQLite and replaces its SQL by the value. mark is the size of params before
// r was compiled: on success the parameters added since then are dropped, which is right because
// r.sql was the one text that used them. The caller must first make sure that r depends on no row
// and no clock.
void KesCompiler::foldConstant(KesCompiled& r, size_t mark) {
  if (r.constant || r.boolean || r.aggregate) return;
  std::string sql = "SELECT " + r.sql;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(s_.db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return;  // left as written: it fails when it runs, with its own message
  }
  // Parameters from before mark are bound too, because ?N is an absolute number and has to keep
  // its meaning in this small statement.
  for (size_t k = 0; k < params.size(); ++k)
    bindStorage(st, static_cast<int>(k + 1), params[k].value, params[k].type);
  bool ok = sqlite3_step(st) == SQLITE_ROW;
  KesValue v;
  if (ok) v = readColumn(st, 0, r.type);
  sqlite3_finalize(st);
  // A failed evaluation leaves r and params as they were, so the error is met when the statement
  // runs and not for a branch that is never reached.
  if (!ok) return;
  params.resize(mark);
  r.constant = true;
  r.value = std::move(v);
  r.sql.clear();
}

// Chooses the SQLite schema: names that start with # live in temp, a three-part name selects its
// own database, and the rest belong to the session's current one. An empty database part, as in
// db-less three-part names, also means the current one.
std::string KesCompiler::schemaFor(const KesName& name) {
  if (!name.name.empty() && name.name[0] == '#') return "temp";
  if (name.parts == 3 && !name.db.empty()) return s_.attach(name.db);
  return s_.attach(s_.database_);
}

KesTableInfo KesCompiler::resolveTable(const KesName& name) {
  std::string schema = schemaFor(name);
  std::optional<KesTableInfo> t = loadTable(s_.db_, schema, name.name);
  // The owner does not select among tables; it just has to agree with the one found. No owner or
  // dbo fits whoever owns it, and another name must match the owner without regard to case.
  std::string ownerF = folded(name.owner);
  // A procedure is no table.
  if (!t || t->kind == 'P' || (!ownerF.empty() && ownerF != "dbo" && ownerF != folded(t->owner)))
    raise(kMsgUnknownObject, "Invalid object name '" + name.text() + "'.");
  // master's logins (with their password verifiers) and grants are the
  // administrator's to read.
  if (folded(schema) == "master" && (folded(t->name) == "vrn_logins" || folded(t->name) == "vrn_grants") &&
      folded(s_.login_) != folded(s_.engine_.administrator()))
    raise(kMsgPermissionDenied, "SELECT permission denied on object '" + t->name + "', database 'master'.");
  return *t;
}

std::string KesCompiler::sourceSql(const KesTableInfo& t) {
  return quoteName(t.schema) + "." + quoteName(t.name);
}

// Builds the FROM text and fills scope in step with it. Each source gets a generated alias, so
// that the user's aliases and repeated tables cannot clash in SQLite; scope keeps the names the
// user may write and maps them to that alias.
void KesCompiler::addSources(const std::vector<KesFromItem>& from, KesScope& scope,
                             std::string& sql) {
  for (const KesFromItem& item : from) {
    // Marks the enclosing expression as dependent on rows, which keeps a sub-query over a table
    // from being folded into a constant.
    ++rowDependencies_;
    KesSource src;
    src.alias = nextAlias();
    std::string body;
    if (item.derived) {
      // Compiled with no outer scope: a derived table cannot refer to columns of the query around
      // it.
      KesCompiledSelect sub = select(*item.derived, nullptr);
      body = "(" + sub.sql + ")";
      for (size_t k = 0; k < sub.columns.size(); ++k) {
        KesColumnInfo c;
        c.name = sub.columns[k].name;
        c.type = sub.columns[k].type;
        src.columns.push_back(c);
      }
      src.exposed = folded(item.alias);
      src.tableName = item.alias;
    } else {
      KesTableInfo t = resolveTable(item.table);
      src.tableName = t.name;
      src.describedTable = t.name;
      src.exposed = folded(item.alias.empty() ? t.name : item.alias);
      if (t.kind == 'V') {
        // A view is kept as text and is parsed and compiled anew wherever it is used, with its
        // parameters joining the same list. A view over views goes through select() again, so the
        // nesting limit covers that as well.
        KesBatch b;
        KesParseError err;
        if (!parseBatch(t.viewText, s_.quotedIdentifier_, b, err) || b.statements.empty() ||
            !b.statements[0].select)
          raise(kMsgUnknownObject, "Invalid object name '" + t.name + "'.");
        KesCompiledSelect sub = select(*b.statements[0].select, nullptr);
        body = "(" + sub.sql + ")";
        for (size_t k = 0; k < sub.columns.size(); ++k) {
          KesColumnInfo c;
          c.name = sub.columns[k].name;
          c.type = sub.columns[k].type;
          src.columns.push_back(c);
        }
      } else {
        body = sourceSql(t);
        src.columns = t.columns;
        src.baseTable = true;
      }
    }
    switch (item.join) {
      case KesFromItem::Join::First: break;
      case KesFromItem::Join::Comma: sql += ", "; break;
      case KesFromItem::Join::Inner: sql += " JOIN "; break;
      // The side of an outer join that may find no match delivers NULLs, so its columns are
      // described as nullable whatever the table says. For LEFT that is the new source, for RIGHT
      // the sources before it.
      case KesFromItem::Join::Left: sql += " LEFT JOIN "; src.optional = true; break;
      case KesFromItem::Join::Right:
        sql += " RIGHT JOIN ";
        for (KesSource& s : scope.sources) s.optional = true;
        break;
      case KesFromItem::Join::Cross: sql += " CROSS JOIN "; break;
    }
    sql += body + " AS " + quoteName(src.alias);
    // Columns of a view or derived table are reached by the names SQLite
    // gave them: c1, c2, ... (see select()).
    if (!src.baseTable) {
      // Renumbered by position, because the inner query names its columns c1, c2, ... and colid is
      // what later references are built from.
      for (size_t k = 0; k < src.columns.size(); ++k) src.columns[k].colid = static_cast<int>(k + 1);
    }
    // The source joins the scope before its ON is compiled, since ON refers to it. Sources further
    // to the right are not there yet and cannot be named.
    scope.sources.push_back(std::move(src));
    if (item.on) {
      KesCompiled on = expression(*item.on, &scope);
      sql += " ON " + condition(on);
    }
  }
}

// The entry for a nested query. The depth is tested before the guard exists, so a refused query
// leaves the counters alone; after that the guard's destructor puts them back even when an error
// is thrown out of the middle.
KesCompiledSelect KesCompiler::select(const KesSelect& sel, KesScope* outer) {
  if (queryDepth_ >= kMaxQueryNesting) raiseTooComplex();
  // A query inside another keeps its own account of grouping.
  struct Leave {
    KesCompiler& c;
    std::vector<LooseColumn>* loose;
    int aggregates;
    ~Leave() {
      --c.queryDepth_;
      c.looseColumns_ = loose;
      c.aggregateDepth_ = aggregates;
    }
  } leave{*this, looseColumns_, aggregateDepth_};
  ++queryDepth_;
  // Columns inside a sub-query must not be reported as loose columns of the query around it, nor
  // count as being inside its aggregate.
  looseColumns_ = nullptr;
  aggregateDepth_ = 0;
  return selectQuery(sel, outer, true);
}

// Compiles one query, and with withUnion also the branches chained to it. FROM comes first because
// it fills the scope. GROUP BY and the select list follow, since the grouping check needs both,
// and then the remaining clauses are appended in SQL order. Parameters are numbered as they are
// met, which need not be the order of the text.
KesCompiledSelect KesCompiler::selectQuery(const KesSelect& sel, KesScope* outer, bool withUnion) {
  KesScope scope;
  scope.parent = outer;
  std::string from;
  if (!sel.from.empty()) addSources(sel.from, scope, from);

  // GROUP BY first: a grouped query's columns are checked against it.
  std::vector<std::string> groups;
  for (const KesExprPtr& g : sel.groupBy) {
    KesCompiled c = expression(*g, &scope);
    groups.push_back(c.constant ? param(c.value, c.type) : c.sql);
  }
  struct ItemColumns {
    std::string sql;
    std::vector<LooseColumn> loose;
  };
  std::vector<ItemColumns> itemColumns;
  bool aggregated = false;

  KesCompiledSelect out;
  std::vector<std::string> items;
  // Keeps the SQL items, their descriptions and the variables they assign in step. The c1, c2, ...
  // aliases are what enclosing queries, UNION wrappers and value sub-queries use to reach the
  // columns.
  auto addColumn = [&](const std::string& sql, KesColumnFormat f, const std::string& var) {
    items.push_back(sql + " AS c" + std::to_string(items.size() + 1));
    out.columns.push_back(std::move(f));
    out.variables.push_back(var);
  };
  for (const KesSelectItem& it : sel.items) {
    if (it.star) {
      bool any = false;
      // A star is written out here column by column, so the result has the columns the scope
      // knows, in scope order. With a table name in front, just the sources exposed under that
      // name take part.
      for (const KesSource& src : scope.sources) {
        if (!it.starTable.empty() && src.exposed != folded(it.starTable)) continue;
        any = true;
        for (const KesColumnInfo& c : src.columns) {
          KesColumnFormat f;
          f.name = c.name;
          f.type = c.type;
          if (src.optional) f.type.nullable = true;
          if (!src.describedTable.empty()) {
            f.table = src.describedTable;
            f.column = c.name;
          }
          std::string ref = quoteName(src.alias) + "." +
                            (src.baseTable ? quoteName(c.name) : "c" + std::to_string(c.colid));
          // A starred column is its own loose column, so under GROUP BY it has to be grouped
          // itself.
          itemColumns.push_back({ref, {{ref, src.tableName + "." + c.name}}});
          addColumn(ref, f, "");
        }
      }
      if (!any) {
        if (it.starTable.empty()) raiseSyntax("*");
        raise(kMsgUnknownObject, "Invalid object name '" + it.starTable + "'.");
      }
      continue;
    }
    std::vector<LooseColumn> loose;
    // Collection is switched on just while a select item is compiled. The pointer refers to a
    // local, so it is cleared before the list is moved away.
    looseColumns_ = &loose;
    KesCompiled c = expression(*it.expr, &scope);
    looseColumns_ = nullptr;
    aggregated = aggregated || c.aggregate;
    itemColumns.push_back({c.sql, std::move(loose)});
    KesColumnFormat f;
    f.name = it.hasAlias ? it.alias : c.columnName;
    f.type = c.type;
    if (!c.columnName.empty() && !c.baseTable.empty()) {
      f.table = c.baseTable;
      f.column = c.columnName;
    }
    // SQLite gives NULL for an unknown predicate; the CASE turns that into 0, so a predicate used
    // as a column delivers 1 or 0.
    std::string sql = c.constant ? param(c.value, c.type)
                                 : (c.boolean ? "(CASE WHEN " + c.sql + " THEN 1 ELSE 0 END)" : c.sql);
    addColumn(sql, f, it.variable);
  }

  std::string sql = "SELECT ";
  if (sel.distinct) sql += "DISTINCT ";
  for (size_t k = 0; k < items.size(); ++k) sql += (k ? ", " : "") + items[k];
  if (!from.empty()) sql += " FROM " + from;
  if (sel.where) sql += " WHERE " + condition(expression(*sel.where, &scope));
  if (!groups.empty()) {
    sql += " GROUP BY ";
    for (size_t k = 0; k < groups.size(); ++k) sql += (k ? ", " : "") + groups[k];
  }
  // In a grouped query each column of the select list is grouped, inside
  // an aggregate, or part of an expression that is grouped as a whole: a
  // value from an arbitrary row of the group is never given.
  if (!groups.empty() || aggregated) {
    // Parameters are numbered as compiled: the same expression twice reads
    // the same once each parameter stands for its value.
    auto canonical = [&](const std::string& x) {
      // Copies x with each valid ?N replaced by its type and value. In "a + 1" the 1 may be ?1 in
      // GROUP BY and ?4 in the select list; both become the same ?{tag:1} and the texts agree.
      // NULL gets the word null, which sets it apart from an empty string.
      std::string out;
      for (size_t k = 0; k < x.size(); ++k) {
        size_t end = k + 1;
        while (x[k] == '?' && end < x.size() && x[end] >= '0' && x[end] <= '9') ++end;
        size_t n = 0;
        // from_chars must succeed and the number must name an existing parameter; otherwise the
        // question mark is copied as an ordinary character.
        if (end > k + 1 && std::from_chars(x.data() + k + 1, x.data() + end, n).ec == std::errc() && n >= 1 &&
            n <= params.size()) {
          out += "?{" + tagText(params[n - 1].type) + ":" + losslessText(params[n - 1].value, params[n - 1].type) +
                 (params[n - 1].value.isNull() ? "null" : "") + "}";
          // Leaves k on the last digit, as the loop itself steps past it.
          k = end - 1;
        } else {
          out += x[k];
        }
      }
      return out;
    };
    for (std::string& g : groups) g = canonical(g);
    auto grouped = [&](const std::string& x) {
      return std::find(groups.begin(), groups.end(), canonical(x)) != groups.end();
    };
    for (const ItemColumns& item : itemColumns) {
      // The item as a whole is tried first, then its loose columns. With GROUP BY a+1 the item a+1
      // passes as a whole; with GROUP BY a it passes because its one loose column a is grouped. A
      // constant has no SQL and no loose columns, so it passes too.
      if (!item.sql.empty() && grouped(item.sql)) continue;
      for (const LooseColumn& col : item.loose)
        if (!grouped(col.sql))
          raise(kMsgNotGrouped, "Column '" + col.name + "' is invalid in the select list because it is not "
                                "contained in either an aggregate function or the GROUP BY clause.");
    }
  }
  if (sel.having) sql += " HAVING " + condition(expression(*sel.having, &scope));

  // The branches of a UNION, each compiled alone: a branch's own link to
  // the next one is this loop's.
  for (const KesSelect* next = withUnion ? sel.unionNext.get() : nullptr, *prev = &sel; next;
       prev = next, next = next->unionNext.get()) {
    // Called with withUnion false, so the branch does not follow its own link and compile the
    // later branches a second time.
    KesCompiledSelect branch = selectQuery(*next, outer, false);
    if (branch.columns.size() != out.columns.size())
      raise(205, "All queries in a SQL statement containing a UNION operator must have an equal "
                 "number of expressions in their target lists.");
    // Branches are brought to the first branch's types.
    std::string wrapped = "SELECT ";
    for (size_t k = 0; k < branch.columns.size(); ++k) {
      KesCompiled col;
      // The branch is wrapped in a SELECT over its c1, c2, ... columns, so that a conversion can
      // be applied to a column without touching the branch's own text.
      col.sql = "c" + std::to_string(k + 1);
      col.type = branch.columns[k].type;
      KesType target = out.columns[k].type;
      // Nullability plays no part in the conversion; it is merged separately, so one nullable
      // branch makes the result column nullable.
      target.nullable = false;
      std::string conv = convertTo(col, target, false);
      wrapped += (k ? ", " : "") + conv + " AS c" + std::to_string(k + 1);
      if (branch.columns[k].type.nullable) out.columns[k].type.nullable = true;
    }
    wrapped += " FROM (" + branch.sql + ")";
    // The ALL belongs to the link between two branches and is stored on the earlier one, which is
    // why prev is carried along.
    sql += prev->unionAll ? " UNION ALL " : " UNION ";
    sql += wrapped;
  }

  if (!sel.orderBy.empty()) {
    sql += " ORDER BY ";
    for (size_t k = 0; k < sel.orderBy.size(); ++k) {
      const KesOrderItem& o = sel.orderBy[k];
      std::string term;
      const KesExpr& e = *o.expr;
      // A position is written into the SQL as a bare number, because SQLite would take a parameter
      // there as a constant and not sort by it. A number too large for int leaves n at 0 and is
      // refused as out of range.
      if (e.kind == KesExprKind::Literal && e.literal.kind == KesTok::Integer) {
        int n = 0;
        std::from_chars(e.literal.text.data(), e.literal.text.data() + e.literal.text.size(), n);
        if (n < 1 || n > static_cast<int>(out.columns.size()))
          raise(108, "The ORDER BY position number " + e.literal.text +
                         " is out of range of the number of items in the select list.");
        term = std::to_string(n);
      } else {
        if (e.kind == KesExprKind::Column && e.parts.size() == 1) {
          // A single-part name is looked for among the result columns first and becomes a
          // position; the first match wins. Just when none matches is it compiled as an expression
          // over the sources.
          for (size_t c = 0; c < out.columns.size(); ++c)
            if (folded(out.columns[c].name) == folded(e.parts[0]) && sel.items.size() > 0) {
              // An alias of the select list (a plain column name works either way).
              term = std::to_string(c + 1);
              break;
            }
        }
        if (term.empty()) {
          // After a UNION no single scope covers the rows, so a term has to be a position or a
          // result column's name.
          if (sel.unionNext) raise(104, "ORDER BY items must appear in the select list if the statement contains a UNION operator.");
          KesCompiled oc = expression(e, &scope);
          term = oc.constant ? param(oc.value, oc.type) : oc.sql;
        }
      }
      // NULL is the highest value: last ascending, first descending.
      sql += (k ? ", " : "") + term + (o.descending ? " DESC NULLS FIRST" : " NULLS LAST");
    }
  }
  // Becomes a LIMIT after ORDER BY, so the rows are sorted before they are cut, and with a UNION
  // it bounds the combined result. The count must be known at compile time; 0 is accepted and
  // gives no rows.
  if (sel.top) {
    KesCompiled t = expression(*sel.top, &scope);
    int64_t n = 0;
    if (!literalInt(t, n) || n < 0) raiseSyntax("top");
    sql += " LIMIT " + param(KesValue::integer(n), KesType::of(KesBase::Int));
  }
  out.sql = sql;
  return out;
}

// Turns a token into a typed constant. An empty string or binary literal is given length 1, and
// one longer than 255 bytes becomes text or image.
KesCompiled KesCompiler::literal(const KesExpr& e) {
  KesCompiled c;
  c.constant = true;
  const KesToken& t = e.literal;
  switch (t.kind) {
    case KesTok::String:
      c.value = KesValue::text(t.text);
      c.type = KesType::character(KesBase::VarChar,
                                  static_cast<int32_t>(std::max<size_t>(1, t.text.size())));
      if (t.text.size() > 255) c.type = KesType::of(KesBase::Text);
      break;
    case KesTok::Binary:
      c.value = KesValue::bytes(t.text);
      c.type = KesType::character(KesBase::VarBinary,
                                  static_cast<int32_t>(std::max<size_t>(1, t.text.size())));
      if (t.text.size() > 255) c.type = KesType::of(KesBase::Image);
      break;
    case KesTok::Integer: {
      int64_t v = 0;
      auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
      // A whole number outside the int range falls through to the decimal case: 3000000000 becomes
      // an exact value with scale 0 and takes its type from that value.
      if (r.ec == std::errc() && v >= INT32_MIN && v <= INT32_MAX) {
        c.value = KesValue::integer(v);
        c.type = KesType::of(KesBase::Int);
        break;
      }
      [[fallthrough]];
    }
    case KesTok::Decimal: {
      int128 x;
      int sc;
      if (!parseExact(t.text, x, sc)) raiseSyntax(t.text);
      c.value = KesValue::exact(x, sc);
      c.type = typeOfValue(c.value);
      break;
    }
    case KesTok::Money: {
      int128 x;
      int sc;
      if (!parseExact(t.text, x, sc)) raiseSyntax(t.text);
      c.type = KesType::of(KesBase::Money);
      // The written digits are parsed exactly first and then converted, so the value ends up with
      // money's scale and a literal out of range raises the conversion's error.
      c.value = convertValue(KesValue::exact(x, sc), typeOfValue(KesValue::exact(x, sc)), c.type);
      break;
    }
    case KesTok::Float: {
      double d;
      if (!parseFloat(t.text, d)) raiseSyntax(t.text);
      c.value = KesValue::real(d);
      c.type = KesType::of(KesBase::Float);
      break;
    }
    default: raiseSyntax(t.text);
  }
  return c;
}

// Global values are read while the statement is compiled and become constants. @@rowcount or
// @@error therefore shows what the session held at that moment, and compiled text must not be kept
// for a later run.
KesCompiled KesCompiler::global(const KesExpr& e) {
  KesCompiled c;
  c.constant = true;
  const std::string& n = e.name;
  if (n == "version") {
    c.value = KesValue::text(s_.engine_.versionText());
    c.type = KesType::character(KesBase::VarChar, 255);
  } else if (n == "servername") {
    c.value = KesValue::text(s_.engine_.serverName());
    c.type = KesType::character(KesBase::VarChar, 30);
  } else if (n == "identity") {
    c.value = KesValue::exact(s_.identity_, 0);
    c.type = KesType::exact(KesBase::Numeric, 38, 0);
  } else if (n == "rowcount" || n == "trancount" || n == "error" || n == "spid" ||
             n == "textsize" || n == "isolation") {
    // The names were checked by the condition above, so the last choice stands for textsize alone.
    // A new name has to be added in both places.
    int64_t v = n == "rowcount"    ? s_.rowCount_
                : n == "trancount" ? s_.tranCount_
                : n == "error"     ? s_.lastError_
                : n == "spid"      ? s_.spid_
                : n == "isolation" ? s_.isolation_
                                   : s_.textSize_;
    c.value = KesValue::integer(v);
    c.type = KesType::of(KesBase::Int);
  } else if (n == "rowsread") {
    // Rows this session's SELECTs and cursor opens have read so far (as the
    // statement is compiled): how a client sees that describing read none.
    c.value = KesValue::integer(std::min<int64_t>(s_.rowsRead_, INT32_MAX));
    c.type = KesType::of(KesBase::Int);
  } else {
    raise(kMsgUndeclared, "Must declare variable '@@" + n + "'.");
  }
  return c;
}

// The current value is taken as a constant, so a comparison with a variable can be fitted to a
// column's type like one with a literal. The type is marked nullable even when the variable holds
// a value, which keeps a column's description the same from run to run.
KesCompiled KesCompiler::variable(const KesExpr& e) {
  auto it = s_.variables_.find(e.name);
  if (it == s_.variables_.end()) raise(kMsgUndeclared, "Must declare variable '@" + e.name + "'.");
  KesCompiled c;
  c.constant = true;
  c.value = it->second.value;
  c.type = it->second.type;
  c.type.nullable = true;
  return c;
}

// Wraps columnReference() with the bookkeeping: the reference counts as a row dependency, and
// outside an aggregate it is noted for the grouping check. sum(a) + b thus reports b alone.
KesCompiled KesCompiler::column(const KesExpr& e, KesScope* scope) {
  ++rowDependencies_;
  KesCompiled c = columnReference(e, scope);
  if (looseColumns_ && aggregateDepth_ == 0) {
    std::string table = c.baseTable;
    looseColumns_->push_back({c.sql, (table.empty() ? "" : table + ".") + c.columnName});
  }
  return c;
}

KesCompiled KesCompiler::columnReference(const KesExpr& e, KesScope* scope) {
  const std::vector<std::string>& p = e.parts;
  std::string name = p.back();
  // Of a name with several parts, just the one before the column is matched; the database and
  // owner parts serve the error text.
  std::string qualifier = p.size() >= 2 ? folded(p[p.size() - 2]) : "";
  std::string full;
  for (size_t k = 0; k < p.size(); ++k) full += (k ? "." : "") + p[k];
  // Searches from the innermost query outwards, which is how a correlated sub-query reaches outer
  // columns. A match in an inner scope hides the same name further out, and ambiguity is judged
  // within one scope.
  for (KesScope* sc = scope; sc; sc = sc->parent) {
    const KesSource* found = nullptr;
    const KesColumnInfo* foundCol = nullptr;
    for (const KesSource& src : sc->sources) {
      if (!qualifier.empty() && src.exposed != qualifier && folded(src.tableName) != qualifier) continue;
      for (const KesColumnInfo& c : src.columns) {
        if (folded(c.name) != folded(name)) continue;
        if (found && qualifier.empty())
          raise(kMsgAmbiguousColumn, "Ambiguous column name '" + name + "'.");
        found = &src;
        foundCol = &c;
      }
    }
    if (found) {
      KesCompiled c;
      c.sql = quoteName(found->alias) + "." +
              (found->baseTable ? quoteName(foundCol->name) : "c" + std::to_string(foundCol->colid));
      c.type = foundCol->type;
      c.type.identity = foundCol->type.identity;
      if (found->optional) c.type.nullable = true;
      c.columnName = foundCol->name;
      // Stays empty for a derived table, so its columns are not described as belonging to a stored
      // table.
      c.baseTable = found->describedTable;
      return c;
    }
  }
  // A labelled table's row label: "sensitivity", when no column has that
  // name, is the table's first sensitivity column.
  if (folded(name) == "sensitivity" && scope) {
    for (const KesSource& src : scope->sources) {
      if (!qualifier.empty() && src.exposed != qualifier && folded(src.tableName) != qualifier) continue;
      for (const KesColumnInfo& c : src.columns) {
        if (c.type.base != KesBase::Sensitivity) continue;
        KesCompiled label;
        label.sql = quoteName(src.alias) + "." +
                    (src.baseTable ? quoteName(c.name) : "c" + std::to_string(c.colid));
        label.type = c.type;
        if (src.optional) label.type.nullable = true;
        label.columnName = "sensitivity";
        return label;
      }
    }
  }
  raise(kMsgUnknownColumn, "Invalid column name '" + full + "'.");
}

// A constant is brought to the other side's type, so that an index on a
// column still serves the comparison.
bool KesCompiler::constantAs(const KesCompiled& k, const KesCompiled& other, std::string& out) {
  // Returns false when the constant cannot take the other side's type without changing the
  // outcome; comparison() then goes through compareType(). out is written just before the return
  // of true.
  if (!k.constant || other.constant) return false;
  try {
    KesType target = other.type;
    target.nullable = false;
    // Fixed-length types are replaced by their variable forms at 255, so the constant is not
    // fitted to the column's declared length.
    if (target.base == KesBase::Char) target = KesType::character(KesBase::VarChar, 255);
    if (target.base == KesBase::Binary) target = KesType::character(KesBase::VarBinary, 255);
    // A number against a character column is left to compareType(), which converts the column to
    // the number's type.
    if (target.isCharacter() && !k.type.isCharacter()) return false;
    // For an int column and 1.5 the target scale is 0 against the constant's 1; converting would
    // lose the half, so the pair is compared as numeric instead.
    if (target.isExact() && k.type.isExact() && k.type.exactScale() > target.exactScale())
      return false;
    if (target.isExact() && k.type.isApproximate()) return false;
    KesValue v = convertValue(k.value, k.type, target, true);
    out = param(v, target);
    return true;
  } catch (const KesError& e) {
    // A constant beyond the column's range, such as 300 against a tinyint, is no error in a
    // comparison: the wider common type settles it. Other conversion errors go on to the client.
    if (e.number() == kMsgOverflow && other.type.isNumber()) return false;
    throw;
  }
}

// Writes one comparison as a predicate. NULL constants are dealt with first; then one side is
// fitted to the other's type if it is a constant, and otherwise both are brought to a common type.
// The aggregate mark of either side is kept.
KesCompiled KesCompiler::comparison(const std::string& op, KesCompiled a, KesCompiled b, int line) {
  (void)line;
  KesCompiled r;
  r.boolean = true;
  r.type = KesType::of(KesBase::Bit);
  r.aggregate = a.aggregate || b.aggregate;
  bool aNull = a.constant && a.value.isNull();
  bool bNull = b.constant && b.value.isNull();
  // With ansiNull_ off, "= NULL" and "<> NULL" mean IS NULL and IS NOT NULL, even when the NULL
  // came from a variable. With it on the result is unknown, written as NULL = NULL. The ordering
  // operators are not treated here.
  if ((aNull || bNull) && (op == "=" || op == "<>")) {
    if (!s_.ansiNull_) {
      const KesCompiled& other = aNull ? b : a;
      std::string o = other.constant ? param(other.value, other.type) : other.sql;
      r.sql = "(" + o + (op == "=" ? " IS NULL)" : " IS NOT NULL)");
      return r;
    }
    r.sql = "(NULL = NULL)";
    return r;
  }
  std::string sa, sb;
  bool done = false;
  // When two constants meet, both attempts return false and the common type is used.
  if (constantAs(b, a, sb)) {
    sa = a.sql;
    done = true;
  } else if (constantAs(a, b, sa)) {
    sb = b.sql;
    done = true;
  }
  if (!done) {
    KesType t = compareType(a.type, b.type);
    t.nullable = false;
    sa = convertTo(a, t, false);
    sb = convertTo(b, t, false);
  }
  // Character comparisons ignore trailing blanks, whatever the operands.
  bool text = a.type.isCharacter() && b.type.isCharacter();
  r.sql = "(" + sa + " " + op + " " + sb + (text ? " COLLATE RTRIM)" : ")");
  return r;
}

// A chain of one step, so a single operator follows the same type and folding rules as a long run.
KesCompiled KesCompiler::arithmetic(const std::string& op, KesCompiled a, KesCompiled b) {
  Chain chain;
  chain.value = std::move(a);
  addChainStep(chain, op, std::move(b));
  return chainEnd(chain);
}

// Adds one operator and its right operand to the chain. chain.value describes the result so far,
// that is its type, constant value and aggregate mark; once a step is pending its SQL is empty and
// the text lives in head and steps. chainEnd() must therefore be called before the value's SQL is
// used.
void KesCompiler::addChainStep(Chain& chain, const std::string& op, KesCompiled b) {
  const KesCompiled& a = chain.value;
  bool aNull = a.constant && a.value.isNull();
  bool bNull = b.constant && b.value.isNull();
  int code;
  KesType t;
  // NULL is typed as int, so it is recognised by its value and not by its type. NULL + NULL is
  // excluded, as nothing shows that strings are meant, and goes on to the arithmetic rules.
  if (op == "+" && ((a.type.isCharacter() || aNull) && (b.type.isCharacter() || bNull)) &&
      !(aNull && bNull)) {
    // Concatenation: two strings, or a string and NULL (which counts as empty).
    int len = (aNull ? 0 : a.type.length) + (bNull ? 0 : b.type.length);
    bool isText = a.type.isLong() || b.type.isLong() || len > 255;
    t = isText ? KesType::of(KesBase::Text) : KesType::character(KesBase::VarChar, std::max(1, len));
    // NULL operands count as empty, so the concatenation itself does not produce NULL.
    t.nullable = false;
    code = kOpConcat;
  } else if (op == "+" && a.type.isBinary() && b.type.isBinary()) {
    t = KesType::character(KesBase::VarBinary, std::min(255, a.type.length + b.type.length));
    code = kOpConcat;
  } else {
    // A string operand takes the number's type.
    if (a.type.isCharacter() && b.type.isNumber()) {
      // The conversion covers the whole left side, so pending steps are closed into one text first
      // and a new chain begins with the converted value as its head.
      KesCompiled cur = chainEnd(chain);
      KesCompiled conv = cur;
      conv.sql = convertTo(cur, b.type, false);
      // The converted text is a placeholder when the operand was a constant, so from here on it is
      // treated as SQL and no longer as a known value.
      conv.constant = false;
      conv.type = b.type;
      chain = Chain{};
      chain.value = std::move(conv);
    } else if (b.type.isCharacter() && a.type.isNumber()) {
      KesCompiled conv = b;
      conv.sql = convertTo(b, a.type, false);
      conv.constant = false;
      conv.type = a.type;
      b = std::move(conv);
    }
    const KesCompiled& left = chain.value;
    t = arithmeticType(op, left.type, b.type);
    // Division and modulo are described as nullable even for operands that are not.
    t.nullable = left.type.nullable || b.type.nullable || op == "/" || op == "%";
    code = opcode(op);
  }
  KesCompiled& left = chain.value;
  bool aggregate = left.aggregate || b.aggregate;
  if (left.constant && b.constant) {
    // Two known values: the result is known too (an error is left for the
    // statement to meet when it runs).
    try {
      // Runs the same step the statement would run. As long as this succeeds no step is stored, so
      // 1 + 2 + a starts from the constant 3. A left side with pending steps is no longer
      // constant, so this cannot skip over them.
      KesValue v = kes::chainStep(code, left.value, b.value, t);
      left.value = std::move(v);
      left.type = t;
      left.columnName.clear();
      left.baseTable.clear();
      return;
    } catch (const KesError&) {
    }
  }
  if (chain.steps.empty()) {
    // The first step that cannot be folded fixes the head; later steps add operands to it.
    chain.head = left.constant ? param(left.value, left.type) : left.sql;
    chain.headType = left.type;
  }
  chain.steps.push_back({code, b.constant ? param(b.value, b.type) : b.sql, b.type, t});
  // The value becomes a description without SQL. It also loses its column name and table, since a
  // computed result is no longer that column.
  left.constant = false;
  left.value = KesValue::null();
  left.sql.clear();
  left.type = t;
  left.aggregate = aggregate;
  left.columnName.clear();
  left.baseTable.clear();
}

// Writes the pending steps as kes_chain calls. The plan starts with the head's type and adds
// operator, operand type and result type per step: (a + ?1) * ?2 becomes kes_chain('Ta 1 T1 R1 3
// T2 R2',a,?1,?2), with type tags in place of T and R.
KesCompiled KesCompiler::chainEnd(Chain& chain) {
  if (chain.steps.empty()) return chain.value;
  // At most this many operators in one call: the storage engine takes 127
  // arguments, and nests a longer chain's calls a level per hundred.
  constexpr size_t kChainOperatorsPerCall = 100;
  std::string sql = chain.head;
  KesType t = chain.headType;
  for (size_t k = 0; k < chain.steps.size();) {
    std::string plan = tagText(t), args;
    for (size_t n = 0; n < kChainOperatorsPerCall && k < chain.steps.size(); ++n, ++k) {
      const ChainStep& st = chain.steps[k];
      plan += " " + std::to_string(st.op) + " " + tagText(st.operandType) + " " + tagText(st.result);
      args += "," + st.operand;
      t = st.result;
    }
    // The call so far becomes the first operand of the next one, and t carries its type into the
    // next plan. 250 operators give three calls nested inside each other, of 100, 100 and 50.
    sql = "kes_chain('" + plan + "'," + sql + args + ")";
  }
  // With the steps cleared the chain can go on: its value now has SQL, which the next step takes
  // as head.
  chain.steps.clear();
  chain.head.clear();
  chain.value.sql = std::move(sql);
  return chain.value;
}

// Joins terms of one operator into a balanced tree. terms must hold at least one entry, because
// level[0] is read at the end; a single term comes back as its own condition.
KesCompiled KesCompiler::logicRun(const std::string& op, std::vector<KesCompiled> terms) {
  KesCompiled r;
  r.boolean = true;
  r.type = KesType::of(KesBase::Bit);
  std::vector<std::string> sql;
  for (const KesCompiled& t : terms) {
    sql.push_back(condition(t));
    r.aggregate = r.aggregate || t.aggregate;
  }
  // Grouped in halves: the storage engine's trees stay as shallow as the
  // log of the count, however many terms there are.
  const std::string word = op == "and" ? " AND " : " OR ";
  std::vector<std::string> level = std::move(sql);
  // Pairs neighbours and carries an odd last one up unchanged: five terms become three, then two,
  // then one. The order of the terms is kept.
  while (level.size() > 1) {
    std::vector<std::string> next;
    for (size_t k = 0; k < level.size(); k += 2)
      next.push_back(k + 1 < level.size() ? "(" + level[k] + word + level[k + 1] + ")" : std::move(level[k]));
    level = std::move(next);
  }
  r.sql = std::move(level[0]);
  return r;
}

// Compiles a left-leaning run of operators from its innermost operand outwards. For a + b - c the
// spine holds "-" and then "+", so acc starts as a, takes b with "+" and then c with "-". Right
// operands are still compiled by recursion.
KesCompiled KesCompiler::binary(const KesExpr& top, KesScope* scope) {
  // A chain of operators is a tree as deep as it is long, leaning left:
  // its left edge is walked here, not recursed into.
  std::vector<const KesExpr*> spine;
  for (const KesExpr* n = &top; n->kind == KesExprKind::Binary; n = n->args[0].get()) spine.push_back(n);
  KesCompiled acc = expression(*spine.back()->args[0], scope);
  auto isComparison = [](const std::string& op) {
    return op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=" ||
           op == "*=" || op == "=*";
  };
  size_t k = spine.size();
  // k counts the spine nodes still to do. A pass takes a whole run of one kind, and each branch
  // lowers k at least once, which is what ends the loop.
  while (k > 0) {
    const std::string op = spine[k - 1]->name;
    if (op == "and" || op == "or") {
      // Equal neighbours are gathered into one run; a change from and to or ends it, and the
      // result so far becomes the first term of the next.
      std::vector<KesCompiled> terms;
      terms.push_back(std::move(acc));
      while (k > 0 && spine[k - 1]->name == op) terms.push_back(expression(*spine[--k]->args[1], scope));
      acc = logicRun(op, std::move(terms));
    } else if (isComparison(op)) {
      if (op == "*=" || op == "=*") raiseSyntax(op);
      const KesExpr& node = *spine[--k];
      KesCompiled b = expression(*node.args[1], scope);
      acc = comparison(op, std::move(acc), std::move(b), node.line);
    } else {
      Chain chain;
      chain.value = std::move(acc);
      // The arithmetic run ends at the first logic or comparison operator, which needs the
      // finished SQL from chainEnd().
      while (k > 0 && spine[k - 1]->name != "and" && spine[k - 1]->name != "or" &&
             !isComparison(spine[k - 1]->name)) {
        const KesExpr& node = *spine[--k];
        addChainStep(chain, node.name, expression(*node.args[1], scope));
      }
      acc = chainEnd(chain);
    }
  }
  return acc;
}

// Compiles a conversion the statement asks for. A date style is applied first and turns the value
// into text; the ordinary conversion to the target type then follows, so a short char target still
// applies to the styled text.
KesCompiled KesCompiler::convert(const KesExpr& e, KesScope* scope) {
  KesCompiled v = expression(*e.args[0], scope);
  KesType to = resolveTypeName(e.type);
  // Without a length these four types are 30 long in a conversion, whereas resolveTypeName() gives
  // char and binary 1.
  if (e.type.name == "varchar" && e.type.length < 0) to = KesType::character(KesBase::VarChar, 30);
  if (e.type.name == "char" && e.type.length < 0) to = KesType::character(KesBase::Char, 30);
  if ((e.type.name == "varbinary" || e.type.name == "binary") && e.type.length < 0)
    to = KesType::character(to.base, 30);
  to.nullable = v.type.nullable || e.type.nullable;
  KesCompiled r;
  r.aggregate = v.aggregate;
  r.type = to;
  if (e.args.size() > 1) {
    // A style: a constant of the list (dates to character text use it, any
    // other conversion takes it and goes on as without).
    KesCompiled st = expression(*e.args[1], scope);
    int64_t style = 0;
    if (!literalInt(st, style) || !validDateStyle(style))
      raise(kMsgBadStyle, (st.constant && !st.value.isNull() ? losslessText(st.value, st.type) : std::string("?")) +
                              " is not a valid style number when converting to " + to.name() + ".");
    // Styles 0 and 100 go the ordinary way, as if no style had been given.
    if (v.type.isDateTime() && to.isCharacter() && style != 0 && style != 100) {
      KesType text = KesType::character(KesBase::VarChar, 30);
      if (v.constant) {
        if (v.value.isNull()) {
          r.constant = true;
          return r;
        }
        // Brought to datetime first, because the styling takes a datetime value whatever date type
        // came in.
        KesValue d = convertValue(v.value, v.type, KesType::of(KesBase::DateTime));
        v.value = KesValue::text(dateTimeToStyle(d.i, static_cast<int>(style)));
        v.type = text;
      } else {
        v.sql = "kes_datestyle(" + v.sql + "," + tagText(v.type) + "," + std::to_string(style) + ")";
        v.type = text;
      }
    }
  }
  // A constant is converted at once, so a chain of conversions of known values leaves no nested
  // calls in the SQL.
  if (v.constant) {
    r.constant = true;
    KesType target = to;
    r.value = convertValue(v.value, v.type, target, true);
    return r;
  }
  if (sameRepresentation(v.type, to)) {
    r.sql = v.sql;
  } else {
    r.sql = "kes_conv(" + v.sql + "," + tagText(v.type) + "," + tagText(to) + ",0)";
  }
  return r;
}

// The arguments lie flat: the operand if there is one, then pairs of WHEN and THEN, then ELSE. The
// pairs are compiled first because the result type depends on all branches; the SQL is written in
// a second pass that converts each branch to it.
KesCompiled KesCompiler::caseExpr(const KesExpr& e, KesScope* scope) {
  size_t k = 0;
  KesCompiled operand;
  if (e.caseOperand) operand = expression(*e.args[k++], scope);
  std::vector<std::pair<KesCompiled, KesCompiled>> whens;
  size_t end = e.args.size() - (e.caseElse ? 1 : 0);
  for (; k + 1 < end + 1 && k < end; k += 2) {
    KesCompiled w = expression(*e.args[k], scope);
    // An operand turns each WHEN into an equality test, with the NULL and type rules of
    // comparison() applied to that pair by itself.
    if (e.caseOperand) w = comparison("=", operand, w, e.line);
    whens.emplace_back(std::move(w), expression(*e.args[k + 1], scope));
  }
  KesCompiled elseC;
  bool hasElse = e.caseElse;
  if (hasElse) elseC = expression(*e.args.back(), scope);
  // The result type: the first non-NULL branch, widened over numeric branches.
  std::optional<KesType> t;
  auto consider = [&](const KesCompiled& c) {
    // A NULL constant is typed as int and would otherwise pull the result there. CASE with NULL
    // and 'abc' is a varchar(3); if no branch has a say, the result is int.
    if (c.constant && c.value.isNull()) return;
    if (!t) t = c.type;
    else if (t->isNumber() && c.type.isNumber()) t = arithmeticType("+", *t, c.type);
    else if (t->isCharacter() && c.type.isCharacter())
      t = KesType::character(KesBase::VarChar, std::max(t->length, c.type.length));
  };
  for (auto& w : whens) consider(w.second);
  if (hasElse) consider(elseC);
  KesType rt = t ? *t : KesType::of(KesBase::Int);
  rt.nullable = true;
  KesType conv = rt;
  conv.nullable = false;
  KesCompiled r;
  r.type = rt;
  r.sql = "(CASE";
  for (auto& w : whens) {
    r.sql += " WHEN " + condition(w.first) + " THEN " + convertTo(w.second, conv, false);
    r.aggregate = r.aggregate || w.first.aggregate || w.second.aggregate;
  }
  if (hasElse) r.sql += " ELSE " + convertTo(elseC, conv, false);
  r.sql += " END)";
  return r;
}

// Compiles a call by name: date functions first, then aggregates, then the scalar functions, a few
// of which are answered here from the session or the catalog. The arguments are compiled before
// the name is examined further, so an error in an argument comes before one about the function.
KesCompiled KesCompiler::function(const KesExpr& e, KesScope* scope) {
  const std::string& f = e.name;
  if (KesCompiled d; compileDateFunction(*this, e, scope, d)) return d;
  bool aggregate = f == "count" || f == "sum" || f == "avg" || f == "min" || f == "max";
  std::vector<KesCompiled> a;
  // While the depth is above zero, column() does not record loose columns. An exception that skips
  // the decrement is made good when select() restores the depth.
  if (aggregate) ++aggregateDepth_;
  for (const KesExprPtr& x : e.args) a.push_back(expression(*x, scope));
  if (aggregate) --aggregateDepth_;
  auto sqlOf = [&](const KesCompiled& c) { return c.constant ? param(c.value, c.type) : c.sql; };
  auto need = [&](size_t lo, size_t hi) {
    if (a.size() < lo || a.size() > hi)
      raise(174, "The " + f + " function requires " + std::to_string(lo) + " argument(s).");
  };
  KesCompiled r;
  if (f == "count") {
    r.aggregate = true;
    r.type = KesType::of(KesBase::Int);
    if (e.star) r.sql = "count(*)";
    else {
      need(1, 1);
      r.sql = std::string("count(") + (e.distinct ? "DISTINCT " : "") + sqlOf(a[0]) + ")";
    }
    return r;
  }
  if (f == "sum" || f == "avg" || f == "min" || f == "max") {
    need(1, 1);
    r.aggregate = true;
    KesType in = a[0].type;
    std::string arg = (e.distinct ? "DISTINCT " : "") + sqlOf(a[0]);
    if (f == "min" || f == "max") {
      r.type = in;
      r.type.nullable = true;
      // The largest or smallest identity value is an ordinary value and is not described as an
      // identity column.
      r.type.identity = false;
      r.sql = f + "(" + arg + ")";
      return r;
    }
    if (!in.isNumber())
      raise(409, "The " + f + " operation cannot take a " + in.name() + " data type as an argument.");
    if (in.isApproximate()) {
      r.type = KesType::of(KesBase::Float);
      r.sql = (f == "sum" ? "sum(" : "avg(") + arg + ")";
    } else {
      if (f == "sum") {
        // A sum of integers stays int. A numeric sum gets the full 38 digits with its scale kept,
        // as the number of rows is not known here. An average has at least six decimals, so the
        // average of integers is not cut to a whole number.
        r.type = in.isInteger() ? KesType::of(KesBase::Int)
                 : in.isMoney() ? KesType::of(KesBase::Money)
                                : KesType::exact(KesBase::Numeric, 38, in.scale);
      } else {
        r.type = in.isMoney() ? KesType::of(KesBase::Money)
                              : KesType::exact(KesBase::Numeric, 38, std::max<int>(6, in.exactScale()));
      }
      // SQLite allows DISTINCT just for an aggregate with one argument, so the types cannot be
      // passed along as they are below; they go into the choice of the function name instead.
      if (e.distinct)
        r.sql = distinctAggregate(s_.db_, f == "avg", in.tag(), r.type.tag()) + "(" + arg + ")";
      else
        r.sql = "kes_" + f + "(" + arg + "," + tagText(in) + "," + tagText(r.type) + ")";
    }
    r.type.nullable = true;
    return r;
  }
  // A scalar function over an aggregate, such as abs(sum(a)), counts as aggregated for the
  // grouping check.
  r.aggregate = std::any_of(a.begin(), a.end(), [](const KesCompiled& c) { return c.aggregate; });
  auto constantText = [&](std::string v, int len) {
    KesCompiled c;
    c.constant = true;
    c.value = KesValue::text(std::move(v));
    c.type = KesType::character(KesBase::VarChar, len);
    return c;
  };
  if (f == "db_name") return constantText(s_.database_, 30);
  if (f == "user_name") return constantText(s_.user_, 30);
  if (f == "suser_name") return constantText(s_.login_, 30);
  if (f == "object_id") {
    need(1, 1);
    if (!a[0].constant || a[0].value.kind != KesValue::Kind::Text)
      raise(kMsgConversion, "object_id takes a name.");
    KesCompiled c;
    c.constant = true;
    c.type = KesType::of(KesBase::Int);
    c.type.nullable = true;
    KesBatch b;
    KesParseError err;
    // The name is parsed strictly as a 1-3 part name, never as SQL.
    std::string probe = "select * from " + a[0].value.s;
    // Accepts the text just when it parsed as one bare table name, without alias, condition or
    // second statement. Anything else leaves the value NULL, and so does a name that is not found.
    if (parseBatch(probe, true, b, err) && b.statements.size() == 1 && b.statements[0].select &&
        b.statements[0].select->from.size() == 1 && b.statements[0].select->items.size() == 1 &&
        !b.statements[0].select->where && !b.statements[0].select->from[0].derived &&
        b.statements[0].select->from[0].alias.empty()) {
      const KesName& n = b.statements[0].select->from[0].table;
      try {
        KesTableInfo t = resolveTable(n);
        c.value = KesValue::integer(t.id);
      } catch (const KesError&) {
        c.value = KesValue::null();
        // Procedures have ids too (not tables to resolveTable).
        try {
          // Looks for a catalog entry whose type begins with P. A failure here, too, gives NULL
          // and no error.
          KesStmt q(s_.db_, "SELECT id FROM " + quoteName(schemaFor(n)) +
                                ".vrn_objects WHERE name = ? COLLATE NOCASE AND substr(type, 1, 1) = 'P'");
          q.bind(1, n.name);
          if (q.step()) c.value = KesValue::integer(q.integer(0));
        } catch (const KesError&) {
        }
      }
    }
    return c;
  }
  if (f == "getdefault") {
    need(2, 2);
    KesCompiled c;
    c.constant = true;
    c.type = KesType::character(KesBase::VarChar, 255);
    c.type.nullable = true;
    if (!a[0].constant || !a[1].constant) raise(kMsgConversion, "getdefault takes constants.");
    std::string dbName = a[0].value.kind == KesValue::Kind::Text ? a[0].value.s : "";
    KesName n;
    n.parts = 3;
    n.db = dbName;
    // schemaFor() looks at the object name for a leading #, so a plain one is supplied; just the
    // database part matters. An empty or non-text database argument selects the current database.
    n.name = "x";
    std::string schema = schemaFor(n);
    KesValue id = convertValue(a[1].value, a[1].type, KesType::of(KesBase::Int));
    std::optional<std::string> v = id.isNull() ? std::nullopt : loadDefault(s_.db_, schema, id.i);
    c.value = v ? KesValue::text(*v) : KesValue::null();
    return c;
  }
  if (f == "getdate") {
    ++rowDependencies_;  // a new value at each run
    r.type = KesType::of(KesBase::DateTime);
    r.sql = "kes_getdate()";
    return r;
  }
  if (f == "isnull") {
    need(2, 2);
    // The first argument sets the type unless it is a literal NULL, which has no useful one. The
    // result can be NULL just when the replacement can.
    bool firstNull = a[0].constant && a[0].value.isNull();
    r.type = firstNull ? a[1].type : a[0].type;
    r.type.nullable = a[1].type.nullable;
    KesType conv = r.type;
    conv.nullable = false;
    // The replacement is converted to the result type, so both arms of the coalesce deliver the
    // same representation.
    r.sql = "coalesce(" + sqlOf(a[0]) + "," + convertTo(a[1], conv, false) + ")";
    return r;
  }
  if (f == "datalength") {
    need(1, 1);
    r.type = KesType::of(KesBase::Int);
    r.type.nullable = true;
    r.sql = "kes_datalength(" + sqlOf(a[0]) + "," + tagText(a[0].type) + ")";
    return r;
  }
  // Brings an argument to text for the string functions. Character values pass with their own
  // length, and other types go through varchar(255).
  auto asText = [&](const KesCompiled& c) {
    if (c.type.isCharacter()) return sqlOf(c);
    return convertTo(c, KesType::character(KesBase::VarChar, 255), false);
  };
  auto asInt = [&](const KesCompiled& c) { return convertTo(c, KesType::of(KesBase::Int), false); };
  auto textResult = [&](int len, bool nullable) {
    // Keeps the declared length in the range a varchar may have, so an empty or very long argument
    // still gives a valid type.
    r.type = KesType::character(KesBase::VarChar, std::clamp(len, 1, 255));
    r.type.nullable = nullable;
  };
  if (f == "len") {
    need(1, 1);
    r.type = KesType::of(KesBase::Int);
    r.type.nullable = a[0].type.nullable;
    // Trailing blanks do not count: 'ab  ' has length 2.
    r.sql = "length(rtrim(" + asText(a[0]) + ",' '))";
    return r;
  }
  if (f == "lower" || f == "upper" || f == "ltrim" || f == "rtrim") {
    need(1, 1);
    textResult(a[0].type.isCharacter() ? a[0].type.length : 255, a[0].type.nullable);
    if (f == "lower" || f == "upper") r.sql = f + "(" + asText(a[0]) + ")";
    else r.sql = f + "(" + asText(a[0]) + ",' ')";
    return r;
  }
  if (f == "substring") {
    need(3, 3);
    // Positions before the first character count but deliver nothing
    // (substring('abc', -1, 3) is 'a'); a negative length is NULL. The
    // storage engine's own substr counts a negative start from the end.
    std::string start = asInt(a[1]), length = asInt(a[2]);
    // For substring('abc', -1, 3), from is max(-1,1) = 1 and count is max(-1+3-1, 0) = 1, which
    // delivers 'a'. A length that ends before the first character gives a count of 0 and an empty
    // string.
    std::string from = "max(" + start + ",1)";
    std::string count = "max(" + start + "+" + length + "-" + from + ",0)";
    std::string value = a[0].type.isBinary() ? sqlOf(a[0]) : asText(a[0]);
    if (a[0].type.isBinary())
      r.type = KesType::character(KesBase::VarBinary, std::min(255, a[0].type.length));
    else
      textResult(a[0].type.isCharacter() ? a[0].type.length : 255, true);
    r.sql = "(CASE WHEN " + length + " < 0 THEN NULL ELSE substr(" + value + "," + from + "," + count + ") END)";
    r.type.nullable = true;
    return r;
  }
  if (f == "right") {
    need(2, 2);
    textResult(a[0].type.isCharacter() ? a[0].type.length : 255, true);
    std::string n = asInt(a[1]);
    // SQLite's substr counts a negative start from the end, so right('abcd', 2) is substr('abcd',
    // -2). A count of zero or below gives NULL.
    r.sql = "(CASE WHEN " + n + " > 0 THEN substr(" + asText(a[0]) + ", -" + n + ") ELSE NULL END)";
    return r;
  }
  if (f == "charindex") {
    // charindex(what, in [, start]): the position of what in in from start
    // (below 1: from 1), 0 when it is not there or is empty.
    need(2, 3);
    r.type = KesType::of(KesBase::Int);
    r.type.nullable = true;
    std::string what = asText(a[0]), in = asText(a[1]);
    if (a.size() == 2) {
      r.sql = "(CASE WHEN length(" + what + ") = 0 THEN 0 ELSE instr(" + in + "," + what + ") END)";
    } else {
      // Searches the text from the start position and moves the result back. For 'b' in 'abcb'
      // from 3, the rest is 'cb', the position there is 2, and 2 + 3 - 1 gives 4. A 0 must not be
      // moved, which is why it is tested first.
      std::string from = "max(" + asInt(a[2]) + ",1)";
      std::string found = "instr(substr(" + in + "," + from + ")," + what + ")";
      r.sql = "(CASE WHEN length(" + what + ") = 0 OR " + found + " = 0 THEN 0 ELSE " + found + " + " +
              from + " - 1 END)";
    }
    return r;
  }
  if (f == "char_length") {
    // Characters, the trailing blanks of a varchar included (a char value's
    // padding is not counted).
    need(1, 1);
    r.type = KesType::of(KesBase::Int);
    r.type.nullable = a[0].type.nullable;
    r.sql = a[0].type.base == KesBase::Char ? "length(rtrim(" + asText(a[0]) + ",' '))"
                                            : "length(" + asText(a[0]) + ")";
    return r;
  }
  if (f == "replicate" || f == "space") {
    need(f == "space" ? 1 : 2, f == "space" ? 1 : 2);
    // varchar when the result is known to fit 255 bytes, else text.
    int64_t count = 0;
    const KesCompiled& n = a[f == "space" ? 0 : 1];
    // A unit of 256 stands for text of unknown or long length, so just a count of 0 can then pass
    // as small. replicate('ab', 3) has unit 2 and becomes a varchar(6).
    int unit = f == "space" ? 1 : (a[0].type.isCharacter() && !a[0].type.isLong() ? a[0].type.length : 256);
    bool small = literalInt(n, count) && count >= 0 && count * unit <= 255;
    if (small) textResult(static_cast<int>(std::max<int64_t>(1, count * unit)), true);
    else r.type = KesType::of(KesBase::Text);
    r.type.nullable = true;
    r.sql = f == "space" ? "kes_replicate(' '," + asInt(a[0]) + ")"
                         : "kes_replicate(" + asText(a[0]) + "," + asInt(a[1]) + ")";
    return r;
  }
  if (f == "reverse") {
    need(1, 1);
    r.type = a[0].type.isCharacter() ? a[0].type : KesType::character(KesBase::VarChar, 255);
    // Reversed padding would stand in front, so the result is not described as a fixed-length
    // char.
    if (r.type.base == KesBase::Char) r.type.base = KesBase::VarChar;
    r.type.identity = false;
    r.type.nullable = a[0].type.nullable;
    r.sql = "kes_reverse(" + asText(a[0]) + ")";
    return r;
  }
  if (f == "stuff") {
    need(4, 4);
    // The sum of both lengths is the upper bound, reached when nothing is deleted. An argument
    // that is not character text counts as 255 and so leads to a text result.
    int len = (a[0].type.isCharacter() ? a[0].type.length : 255) + (a[3].type.isCharacter() ? a[3].type.length : 255);
    if (a[0].type.isLong() || a[3].type.isLong() || len > 255) r.type = KesType::of(KesBase::Text);
    else textResult(len, true);
    r.type.nullable = true;
    bool nullInsert = a[3].constant && a[3].value.isNull();
    r.sql = "kes_stuff(" + asText(a[0]) + "," + asInt(a[1]) + "," + asInt(a[2]) + "," +
            (nullInsert ? std::string("NULL") : asText(a[3])) + ")";
    return r;
  }
  if (f == "patindex") {
    need(2, 2);
    r.type = KesType::of(KesBase::Int);
    r.type.nullable = true;
    r.sql = "kes_patindex(" + asText(a[0]) + "," + asText(a[1]) + ")";
    return r;
  }
  if (f == "str") {
    // str(number [, length [, decimals]]): length 10 and no decimals unless given.
    need(1, 3);
    if (!a[0].type.isNumber()) raise(kMsgConversion, "The str function takes a number.");
    int64_t length = 10;
    // A length not known at compile time is described as the maximum, 255; the real one is used
    // when the function runs.
    if (a.size() > 1 && !literalInt(a[1], length)) length = 255;
    if (length >= 1 && length <= 255) r.type = KesType::character(KesBase::Char, static_cast<int32_t>(length));
    else r.type = KesType::of(KesBase::Text);
    r.type.nullable = true;
    r.sql = "kes_str(" + sqlOf(a[0]) + "," + tagText(a[0].type) + "," + (a.size() > 1 ? asInt(a[1]) : "10") +
            "," + (a.size() > 2 ? asInt(a[2]) : "0") + ")";
    return r;
  }
  if (f == "soundex" || f == "difference") {
    need(f == "soundex" ? 1 : 2, f == "soundex" ? 1 : 2);
    r.type = f == "soundex" ? KesType::character(KesBase::Char, 4) : KesType::of(KesBase::Int);
    r.type.nullable = true;
    r.sql = f == "soundex" ? "kes_soundex(" + asText(a[0]) + ")"
                           : "kes_difference(" + asText(a[0]) + "," + asText(a[1]) + ")";
    return r;
  }
  if (f == "ascii") {
    need(1, 1);
    r.type = KesType::of(KesBase::Int);
    r.type.nullable = true;
    r.sql = "kes_ascii(" + asText(a[0]) + ")";
    return r;
  }
  if (f == "char") {
    need(1, 1);
    r.type = KesType::character(KesBase::Char, 1);
    r.type.nullable = true;
    r.sql = "kes_char(" + asInt(a[0]) + ")";
    return r;
  }
  if (f == "abs" || f == "sign" || f == "ceiling" || f == "floor" || f == "round") {
    need(1, f == "round" ? 2 : 1);
    // Makes round with a single argument report that two are required.
    if (f == "round" && a.size() != 2) need(2, 2);
    if (!a[0].type.isNumber()) raise(kMsgConversion, "The " + f + " function takes a number.");
    r.type = a[0].type;
    r.type.identity = false;
    // Rounding can carry into one more digit (ceiling(9.5) is 10).
    if (f != "abs" && f != "sign" && r.type.isNumeric())
      r.type = KesType::exact(r.type.base, std::min(38, r.type.precision + 1), r.type.scale);
    if (f == "sign") r.type = a[0].type.isApproximate() ? KesType::of(KesBase::Float) : KesType::of(KesBase::Int);
    r.type.nullable = a[0].type.nullable;
    r.sql = "kes_numfn('" + f + "'," + sqlOf(a[0]) + "," + tagText(a[0].type) + "," +
            tagText(r.type) + "," + (a.size() > 1 ? asInt(a[1]) : "0") + ")";
    return r;
  }
  if (f == "power" || f == "sqrt" || f == "pi" || f == "exp" || f == "log" || f == "log10" ||
      f == "sin" || f == "cos" || f == "tan" || f == "atan" || f == "asin" || f == "acos" ||
      f == "atn2" || f == "degrees" ||
      f == "radians" || f == "cot" || f == "rand") {
    // A new value at each run, so the call must not be folded into a constant.
    if (f == "rand") ++rowDependencies_;
    r.type = KesType::of(KesBase::Float);
    r.type.nullable = true;
    KesType fl = KesType::of(KesBase::Float);
    std::string args;
    for (const KesCompiled& c : a) args += "," + convertTo(c, fl, false);
    r.sql = "kes_math('" + f + "'" + args + ")";
    return r;
  }
  raise(kMsgUnknownOption, "'" + f + "' is not a recognized built-in function name.");
}

// Compiles not, ~ and minus. Known operands are not computed here; expression() folds the finished
// call.
KesCompiled KesCompiler::unary(const KesExpr& e, KesScope* scope) {
  KesCompiled a = expression(*e.args[0], scope);
  KesCompiled r;
  r.aggregate = a.aggregate;
  if (e.name == "not") {
    r.boolean = true;
    r.type = KesType::of(KesBase::Bit);
    r.sql = "(NOT " + condition(a) + ")";
    return r;
  }
  std::string sa = a.constant ? param(a.value, a.type) : a.sql;
  r.type = a.type;
  r.type.identity = false;
  if (e.name == "~") {
    if (!a.type.isInteger()) raise(kMsgConversion, "The ~ operator takes an integer.");
    r.sql = "(~" + sa + ")";
    return r;
  }
  if (!a.type.isNumber()) raise(kMsgConversion, "Unary minus takes a number.");
  // Neither bit nor tinyint can hold a negative number, so the result is widened to int.
  if (a.type.base == KesBase::Bit || a.type.base == KesBase::TinyInt) r.type = KesType::of(KesBase::Int);
  r.sql = "kes_arith(" + std::to_string(kOpNegate) + "," + sa + "," + tagText(a.type) + ",0," + tagText(a.type) + "," +
          tagText(r.type) + ")";
  return r;
}

// Dispatches on the kind of node. Calls, CASE and unary operators are folded here; operator chains
// and conversions fold their own constants, so they are returned as they come.
KesCompiled KesCompiler::expression(const KesExpr& e, KesScope* scope) {
  switch (e.kind) {
    case KesExprKind::Literal: return literal(e);
    case KesExprKind::Null: {
      KesCompiled c;
      c.constant = true;
      // NULL has to have some type and gets int. Code that must treat it apart tests for a
      // constant that is null and does not go by this type.
      c.type = KesType::of(KesBase::Int);
      c.type.nullable = true;
      return c;
    }
    case KesExprKind::Column: return column(e, scope);
    case KesExprKind::Variable: return variable(e);
    case KesExprKind::Global: return global(e);
    case KesExprKind::Binary: return binary(e, scope);
    case KesExprKind::Func:
    case KesExprKind::Case:
    case KesExprKind::Unary: {
      // Calls of constants are evaluated now, so that nested calls never
      // pile up in the SQL (the storage engine parses a few dozen levels).
      size_t mark = params.size();
      int dependencies = rowDependencies_;
      KesCompiled r = e.kind == KesExprKind::Func   ? function(e, scope)
                      : e.kind == KesExprKind::Case ? caseExpr(e, scope)
                                                    : unary(e, scope);
      if (rowDependencies_ == dependencies) foldConstant(r, mark);
      return r;
    }
    case KesExprKind::Convert: return convert(e, scope);
    case KesExprKind::Subquery: {
      // The current scope is passed as the outer one, so the sub-query may refer to columns of
      // this query.
      KesCompiledSelect sub = select(*e.subquery, scope);
      if (sub.columns.size() != 1)
        raise(116, "Only one expression can be specified in the select list when the subquery is "
                   "not introduced with EXISTS.");
      KesCompiled r;
      r.type = sub.columns[0].type;
      // With no row max(c1) is NULL, so the value can be NULL even when the column itself cannot.
      r.type.nullable = true;
      r.type.identity = false;
      // A sub-query used as a value gives at most one row: a second one is
      // message 512, never a value from an arbitrary row.
      r.sql = "(SELECT CASE WHEN count(*) > 1 THEN kes_fail(512) ELSE max(c1) END FROM (SELECT c1 FROM (" +
              sub.sql + ") LIMIT 2))";
      return r;
    }
    case KesExprKind::Exists: {
      KesCompiledSelect sub = select(*e.subquery, scope);
      KesCompiled r;
      r.boolean = true;
      r.type = KesType::of(KesBase::Bit);
      r.sql = std::string(e.negated ? "(NOT " : "(") + "EXISTS (" + sub.sql + "))";
      return r;
    }
    case KesExprKind::IsNull: {
      KesCompiled a = expression(*e.args[0], scope);
      KesCompiled r;
      r.boolean = true;
      r.type = KesType::of(KesBase::Bit);
      r.sql = "(" + (a.constant ? param(a.value, a.type) : a.sql) +
              (e.negated ? " IS NOT NULL)" : " IS NULL)");
      return r;
    }
    case KesExprKind::Between: {
      KesCompiled a = expression(*e.args[0], scope);
      // The value is compiled once and its text used in both comparisons. Each bound is fitted to
      // the value's type by itself, so the two may end up compared in different types.
      KesCompiled lo = comparison(">=", a, expression(*e.args[1], scope), e.line);
      KesCompiled hi = comparison("<=", a, expression(*e.args[2], scope), e.line);
      KesCompiled r;
      r.boolean = true;
      r.type = KesType::of(KesBase::Bit);
      r.sql = std::string(e.negated ? "(NOT " : "(") + "(" + lo.sql + " AND " + hi.sql + "))";
      return r;
    }
    case KesExprKind::Like: {
      KesCompiled a = expression(*e.args[0], scope);
      KesCompiled p = expression(*e.args[1], scope);
      KesType vc = KesType::character(KesBase::VarChar, 255);
      std::string sa = a.type.isCharacter() ? (a.constant ? param(a.value, a.type) : a.sql) : convertTo(a, vc, false);
      std::string sp = p.type.isCharacter() ? (p.constant ? param(p.value, p.type) : p.sql) : convertTo(p, vc, false);
      KesCompiled r;
      r.boolean = true;
      r.type = KesType::of(KesBase::Bit);
      std::string esc = "NULL";
      if (e.args.size() > 2) {
        KesCompiled x = expression(*e.args[2], scope);
        esc = x.type.isCharacter() ? (x.constant ? param(x.value, x.type) : x.sql) : convertTo(x, vc, false);
      }
      // Tells kes_like that the value comes from a fixed-length char and may carry padding.
      bool padded = a.type.base == KesBase::Char;
      r.sql = std::string(e.negated ? "(NOT " : "(") + "kes_like(" + sa + "," + sp + "," + esc + "," +
              (padded ? "1" : "0") + "))";
      return r;
    }
    case KesExprKind::In: {
      KesCompiled a = expression(*e.args[0], scope);
      KesCompiled r;
      r.boolean = true;
      r.type = KesType::of(KesBase::Bit);
      std::string sa = a.constant ? param(a.value, a.type) : a.sql;
      if (e.subquery) {
        KesCompiledSelect sub = select(*e.subquery, scope);
        if (sub.columns.size() != 1) raise(116, "Only one expression can be specified in the select list when the subquery is not introduced with EXISTS.");
        KesType t = sub.columns[0].type;
        t.nullable = false;
        // The sub-query's text is left alone, so it is the left side that is brought to a type fit
        // for the comparison. A constant takes the sub-query column's type directly.
        if (!a.constant && !sameRepresentation(a.type, t)) {
          KesType ct = compareType(a.type, t);
          sa = convertTo(a, ct, false);
        } else if (a.constant) {
          sa = convertTo(a, t, false);
        }
        r.sql = "(" + sa + (e.negated ? " NOT IN (" : " IN (") + sub.sql + "))";
        return r;
      }
      std::vector<KesCompiled> items;
      for (size_t k = 1; k < e.args.size(); ++k) items.push_back(expression(*e.args[k], scope));
      // A list of constants against a column is one IN of parameters in the
      // column's type: flat, however long the list.
      if (!a.constant) {
        // Taken after the items are compiled, so that the shortening further down removes just the
        // parameters of this attempt and not those the items themselves use.
        size_t mark = params.size();
        std::vector<std::string> values;
        bool text = a.type.isCharacter();
        for (const KesCompiled& item : items) {
          std::string v;
          // The short form is given up at the first item that is no constant, is NULL, or is
          // character where the column is not or the other way round. NULL in particular needs the
          // rules of comparison().
          if (!item.constant || item.value.isNull() || item.type.isCharacter() != text ||
              !constantAs(item, a, v))
            break;
          values.push_back(std::move(v));
        }
        // An early break leaves values shorter than items, which is how a failed attempt is
        // recognised.
        if (values.size() == items.size()) {
          std::string list;
          for (size_t k = 0; k < values.size(); ++k) list += (k ? "," : "") + values[k];
          r.sql = "(" + sa + (text ? " COLLATE RTRIM" : "") + (e.negated ? " NOT IN (" : " IN (") +
                  list + "))";
          return r;
        }
        params.resize(mark);
      }
      std::vector<KesCompiled> terms;
      // The general form: one equality test per item, joined by or, so that items of different
      // types are each compared in a type of their own.
      for (KesCompiled& item : items) terms.push_back(comparison("=", a, std::move(item), e.line));
      KesCompiled any = logicRun("or", std::move(terms));
      r.sql = std::string(e.negated ? "(NOT " : "(") + any.sql + ")";
      return r;
    }
  }
  raiseSyntax("");
}

} // namespace kes
