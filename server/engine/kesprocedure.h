// Stored procedures and the statements of their bodies: CREATE and DROP
// PROCEDURE, procedure calls (EXEC, and the procedure-call request of the
// network layer) with positional and named arguments, defaults, OUTPUT
// parameters and return status; IF/ELSE, BEGIN ... END, WHILE, RETURN,
// RAISERROR; GRANT and REVOKE. The rules are those of docs/server.md,
// section 10.
#ifndef KES_SERVER_ENGINE_KESPROCEDURE_H
#define KES_SERVER_ENGINE_KESPROCEDURE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/engine/kesast.h"
#include "server/engine/kesengine.h"

namespace kes {

// Thrown by RETURN; the procedure (or the batch) ends with status.
struct KesReturn {
  int32_t status = 0;
};

// An argument of a procedure call that arrives as data (the network
// layer's procedure call): named or positional, input or output.
struct KesCallArg {
  std::string name;  // without @, any case; empty when positional
  KesValue value;
  KesType type;
  bool output = false;
};

class KesProcedures {
 public:
  // run executes one statement of the dialect into a sink; eval computes an
  // expression's value. Both come from the session's statement executor.
  using RunFn = std::function<void(const KesStatement&, bool more, KesResultSink&)>;
  using EvalFn = std::function<KesValue(const KesExpr&, KesType&)>;
  KesProcedures(KesSession& s, KesResultSink& sink, RunFn run, EvalFn eval)
      : s_(s), sink_(sink), run_(std::move(run)), eval_(std::move(eval)) {}

  void exec(const KesStatement& st, bool more);
  void create(const KesStatement& st, bool more);
  void drop(const KesStatement& st, bool more);
  // IF, BEGIN ... END, WHILE, RETURN, RAISERROR.
  void control(const KesStatement& st, bool more);
  void grant(const KesStatement& st, bool more);
  // Records a CREATE TABLE's keys (after the table itself is recorded).
  void recordConstraints(const KesStatement& st);

  // A procedure call whose arguments are values (not expressions): rows,
  // done, status, output parameters, done, as for EXEC.
  void call(const KesName& name, std::vector<KesCallArg> args);

  // One formal parameter, of a stored or a built-in procedure.
  struct Formal {
    std::string name;  // folded, without @
    KesType type;
    const KesExpr* defaultValue = nullptr;
    bool hasDefault = false;
    bool output = false;
  };
  // A stored procedure as found by name.
  struct Stored {
    std::string schema;  // the database that holds it
    std::string name;    // as created: "p" or "p;2"
    std::string owner;
    std::string text;    // its CREATE PROCEDURE text
    bool quotedIdentifier = false;  // "..." was a name when it was created
    int64_t id = 0;
  };

  // Finds a stored procedure by the lookup rule (current database, then for
  // sp_ names vrnsystemprocs and master).
  std::optional<Stored> find(const KesName& name);

 private:
  KesSession& s_;
  KesResultSink& sink_;
  RunFn run_;
  EvalFn eval_;

  struct Actual {
    std::string name;
    bool given = false;
    KesValue value;
    KesType type;
    bool output = false;
    std::string variable;  // caller's variable of an OUTPUT argument
  };

  void invoke(const KesName& name, std::vector<Actual> args, const std::string& returnVariable,
              bool more);
  std::vector<KesValue> bind(const std::string& procName, const std::vector<Formal>& formals,
                             std::vector<Actual>& args);
  int32_t runBody(const std::vector<KesStatement>& body, KesResultSink& sink);
  void runList(const std::vector<KesStatement>& list, KesResultSink& sink);
  void done(bool more, KesResultSink& sink);
  std::optional<Stored> findIn(const std::string& database, const std::string& name);
};

// The rule for a procedure's name inside a database: "p" and "p;1" are
// member 1 of group p, "p;2" member 2.
std::string procedureBaseName(const std::string& name);

} // namespace kes

#endif
