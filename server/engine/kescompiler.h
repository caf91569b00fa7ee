// Types the dialect's expressions and queries and rewrites them into SQLite
// SQL. Every value of the statement (literals, variables, globals) becomes a
// bound parameter; names reach SQLite quoted; conversions the dialect does
// implicitly become calls of the functions in kesfunctions.h.
#ifndef KES_SERVER_ENGINE_KESCOMPILER_H
#define KES_SERVER_ENGINE_KESCOMPILER_H

#include <string>
#include <vector>

#include "server/engine/kesast.h"
#include "server/engine/kescatalog.h"
#include "server/engine/kesengine.h"

namespace kes {

struct KesParam {
  KesValue value;
  KesType type;
};

struct KesCompiled {
  std::string sql;
  KesType type;
  bool constant = false;  // value known now (literals, variables, globals)
  KesValue value;
  bool boolean = false;   // a condition, not a value
  bool aggregate = false;
  std::string columnName;  // plain column references
  std::string baseTable;   // their table or view (empty in a derived table)
};

struct KesSource {
  std::string alias;    // the SQLite alias ("s1")
  std::string exposed;  // folded name it is referred to by (alias or table name)
  std::string tableName;
  bool baseTable = false;
  // What its columns are described with as their table: the table or view
  // named in FROM (empty for a derived table).
  std::string describedTable;
  bool optional = false;  // the outer side of an outer join: columns may be NULL
  std::vector<KesColumnInfo> columns;
};

struct KesScope {
  std::vector<KesSource> sources;
  KesScope* parent = nullptr;
};

struct KesCompiledSelect {
  std::string sql;
  std::vector<KesColumnFormat> columns;
  std::vector<std::string> variables;  // select @v = ...: the variable per column
};

class KesCompiler {
 public:
  explicit KesCompiler(KesSession& session) : s_(session) {}

  KesCompiledSelect select(const KesSelect& sel, KesScope* outer);
  KesCompiled expression(const KesExpr& e, KesScope* scope);
  // The SQL of c as a value of type to; store: an assignment into a column
  // (8152 instead of a silent cut).
  std::string convertTo(const KesCompiled& c, const KesType& to, bool store);
  std::string param(const KesValue& v, const KesType& t);

  // Resolves a table or view name (attaching its database); throws 208.
  KesTableInfo resolveTable(const KesName& name);
  // The SQLite schema a name's database part gives ("" = current).
  std::string schemaFor(const KesName& name);
  std::string sourceSql(const KesTableInfo& t);  // "schema"."table"
  // Adds FROM items to scope and returns their SQL (UPDATE/DELETE ... FROM).
  std::string fromClause(const std::vector<KesFromItem>& from, KesScope& scope) {
    std::string sql;
    addSources(from, scope, sql);
    return sql;
  }

  std::vector<KesParam> params;
  std::string writeSchema;  // set by DML compiles: the schema written

 private:
  KesSession& s_;
  int aliasCounter_ = 0;
  // Queries inside queries as the compiler meets them: sub-queries, derived
  // tables and views (whose text can name other views, or in a cycle, one
  // another).
  int queryDepth_ = 0;
  // Counts what makes a value depend on the row or the moment (column
  // references, FROM items, GETDATE, RAND): an expression during which it
  // stays put is made of constants and is evaluated at once.
  int rowDependencies_ = 0;
  // A select-list item's column references outside aggregates, gathered
  // while it compiles (null elsewhere), for the GROUP BY rule.
  struct LooseColumn {
    std::string sql, name;
  };
  std::vector<LooseColumn>* looseColumns_ = nullptr;
  int aggregateDepth_ = 0;
  static constexpr int kMaxQueryNesting = 32;

  // One operator of an arithmetic or concatenation chain, waiting to be
  // written as one call of kes_chain.
  struct ChainStep {
    int op;
    std::string operand;
    KesType operandType, result;
  };
  struct Chain {
    KesCompiled value;             // the chain so far: type, constant, aggregate
    std::string head;              // the first operand's SQL while steps wait
    KesType headType;
    std::vector<ChainStep> steps;
  };
  void addChainStep(Chain& chain, const std::string& op, KesCompiled b);
  KesCompiled chainEnd(Chain& chain);
  KesCompiled logicRun(const std::string& op, std::vector<KesCompiled> terms);
  // Replaces r, made of constants only, by its value; params from mark on
  // belonged to r alone.
  void foldConstant(KesCompiled& r, size_t mark);
  // k, a constant, as a parameter in the type of other, a column side;
  // false when it must be compared in a common type instead.
  bool constantAs(const KesCompiled& k, const KesCompiled& other, std::string& out);
  KesCompiledSelect selectQuery(const KesSelect& sel, KesScope* outer, bool withUnion);

  KesCompiled literal(const KesExpr& e);
  KesCompiled column(const KesExpr& e, KesScope* scope);
  KesCompiled columnReference(const KesExpr& e, KesScope* scope);
  KesCompiled global(const KesExpr& e);
  KesCompiled variable(const KesExpr& e);
  KesCompiled binary(const KesExpr& e, KesScope* scope);
  KesCompiled unary(const KesExpr& e, KesScope* scope);
  KesCompiled comparison(const std::string& op, KesCompiled a, KesCompiled b, int line);
  KesCompiled arithmetic(const std::string& op, KesCompiled a, KesCompiled b);
  KesCompiled function(const KesExpr& e, KesScope* scope);
  KesCompiled convert(const KesExpr& e, KesScope* scope);
  KesCompiled caseExpr(const KesExpr& e, KesScope* scope);
  std::string condition(const KesCompiled& c);
  void addSources(const std::vector<KesFromItem>& from, KesScope& scope, std::string& sql);
  std::string nextAlias() { return "s" + std::to_string(++aliasCounter_); }
};

// DATEPART, DATENAME, DATEDIFF, DATEADD (kesdatecompile.cpp): false when e
// is none of them.
bool compileDateFunction(KesCompiler& c, const KesExpr& e, KesScope* scope, KesCompiled& out);

// The type a type name of the dialect names; throws 2715-like errors as 102.
KesType resolveTypeName(const KesTypeName& n);

// Lossless text of a value (datetimes in ISO form, exact values in full),
// for defaults and getdefault.
std::string losslessText(const KesValue& v, const KesType& t);

} // namespace kes

#endif
