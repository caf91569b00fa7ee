// The parsed form of the dialect's statements and expressions. The parser
// builds it, the compiler types it and rewrites it into SQLite SQL.
#ifndef KES_SERVER_ENGINE_KESAST_H
#define KES_SERVER_ENGINE_KESAST_H

#include <memory>
#include <string>
#include <vector>

#include "server/engine/keslexer.h"

namespace kes {

struct KesSelect;

struct KesTypeName {
  std::string name;  // folded
  int length = -1;
  int precision = -1;
  int scale = -1;
  bool nullSpecified = false;  // "int null" in CONVERT
  bool nullable = false;
};

// A one- to three-part object name: db.owner.name; hasDb when the name was
// written with a database part, even an empty one ("..t").
struct KesName {
  std::string db, owner, name;
  int parts = 1;
  int line = 1;
  std::string text() const;
};

enum class KesExprKind {
  Literal, Null, Column, Variable, Global, Unary, Binary, Func, Case, Subquery, Exists,
  In, Between, Like, IsNull, Convert
};

struct KesExpr;
using KesExprPtr = std::unique_ptr<KesExpr>;

struct KesExpr {
  KesExpr() = default;
  KesExpr(KesExpr&&) = default;
  KesExpr& operator=(KesExpr&&) = default;
  // Frees its operands without recursion: a chain of terms is a tree as
  // deep as the chain is long.
  ~KesExpr();

  KesExprKind kind = KesExprKind::Null;
  int line = 1;
  KesToken literal;                // Literal
  std::vector<std::string> parts;  // Column: [db, owner,] [table,] column
  std::string name;                // operator, function, variable or global (folded)
  std::vector<KesExprPtr> args;
  std::unique_ptr<KesSelect> subquery;  // Subquery, Exists, In (sub-query form)
  bool negated = false;            // NOT IN / NOT BETWEEN / NOT LIKE / IS NOT NULL
  bool distinct = false;           // COUNT(DISTINCT x)
  bool star = false;               // COUNT(*)
  bool caseOperand = false;        // CASE x WHEN ...: args[0] is x
  bool caseElse = false;           // the last arg is ELSE's
  KesTypeName type;                // Convert
};

struct KesSelectItem {
  KesExprPtr expr;
  std::string alias;
  bool hasAlias = false;
  bool star = false;
  std::string starTable;  // "t.*"
  std::string variable;   // "select @v = expr" (folded, without @)
};

struct KesFromItem {
  KesName table;
  std::unique_ptr<KesSelect> derived;
  std::string alias;
  enum class Join { First, Comma, Inner, Left, Right, Cross } join = Join::First;
  KesExprPtr on;
};

struct KesOrderItem {
  KesExprPtr expr;
  bool descending = false;
};

struct KesSelect {
  bool distinct = false;
  KesExprPtr top;
  std::vector<KesSelectItem> items;
  bool hasInto = false;
  KesName into;
  std::vector<KesFromItem> from;
  KesExprPtr where;
  std::vector<KesExprPtr> groupBy;
  KesExprPtr having;
  std::unique_ptr<KesSelect> unionNext;
  bool unionAll = false;
  std::vector<KesOrderItem> orderBy;
  bool forUpdate = false;  // FOR UPDATE [OF ...]: a cursor that may update
  int line = 1;
};

struct KesColumnDef {
  std::string name;
  KesTypeName type;
  bool nullable = false;
  bool identity = false;
  KesExprPtr defaultValue;
  bool unique = false;
  bool primaryKey = false;
  int line = 1;
};

enum class KesStmtKind {
  Select, Insert, Update, Delete, CreateTable, DropTable, AlterAdd, CreateIndex, DropIndex,
  CreateView, DropView, CreateDatabase, DropDatabase, Use, Set, SetVariable, Begin, Commit,
  Rollback, WaitFor, Print, Declare, Exec,
  // Procedures and the statements of their bodies (also allowed in batches).
  CreateProcedure, DropProcedure, If, Block, While, Return, RaisError, Grant, Revoke
};

// A parameter of CREATE PROCEDURE.
struct KesProcParam {
  std::string name;  // folded, without @
  KesTypeName type;
  KesExprPtr defaultValue;
  bool hasDefault = false;
  bool output = false;
};

// An argument of EXEC: positional, or "@name = value"; "@v output" passes a
// variable whose value the procedure sets.
struct KesExecArg {
  std::string name;  // folded parameter name without @, empty when positional
  KesExprPtr value;
  bool output = false;
};

// PRIMARY KEY, UNIQUE or FOREIGN KEY ... REFERENCES of CREATE TABLE.
struct KesConstraint {
  char kind = 'P';  // 'P' primary key, 'U' unique, 'F' foreign key
  std::string name;
  std::vector<std::string> columns;
  KesName refTable;
  std::vector<std::string> refColumns;
};

struct KesStatement {
  KesStmtKind kind = KesStmtKind::Select;
  int line = 1;
  std::string source;  // the statement's text (CREATE VIEW keeps its select)
  std::unique_ptr<KesSelect> select;  // Select, Insert ... select, CreateView
  KesName target;                     // the table, index, view, database
  std::vector<KesName> targets;       // DROP lists
  std::vector<std::string> columns;   // INSERT column list, CREATE INDEX keys
  std::vector<std::vector<KesExprPtr>> rows;  // INSERT VALUES
  std::vector<std::pair<std::string, KesExprPtr>> assignments;  // UPDATE SET
  std::vector<KesFromItem> from;      // UPDATE/DELETE ... FROM
  KesExprPtr where;
  std::vector<KesColumnDef> columnDefs;
  bool unique = false;
  std::string option;                 // SET: option words, folded, joined by ' '
  std::vector<KesToken> optionArgs;   // SET: the words after the option
  std::string variable;               // SET @v / DECLARE
  std::vector<std::pair<std::string, KesTypeName>> declarations;
  KesExprPtr expr;                    // WAITFOR DELAY, PRINT, SET @v
  std::vector<KesExecArg> execArgs;   // EXEC; RAISERROR's arguments
  std::string returnVariable;         // EXEC @rc = p: folded, without @
  std::vector<KesProcParam> procParams;  // CREATE PROCEDURE
  std::vector<KesStatement> body;     // CREATE PROCEDURE, IF (then), BEGIN ... END, WHILE
  std::vector<KesStatement> elseBody; // IF ... ELSE
  std::vector<KesConstraint> constraints;  // CREATE TABLE
  std::vector<std::string> privileges;     // GRANT/REVOKE: folded actions
  std::vector<std::string> grantees;       // GRANT/REVOKE
  bool grantOption = false;                // WITH GRANT OPTION
};

} // namespace kes

#endif
