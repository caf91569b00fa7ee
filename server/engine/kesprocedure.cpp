/*
 * Creates, drops and runs stored procedures, which are kept as source text in a schema's
 * vrn_objects table and parsed again at each call. A statement enters through exec and a client's
 * request through call; both turn their arguments into Actuals and hand them to invoke, which
 * finds the procedure, binds the arguments, swaps in a new variable map and runs the body. runList
 * passes each body statement to run_, while control handles branches, loops, RETURN and RAISERROR.
 * Variables, nesting depth and last error live in s_, shared by nested calls, so invoke must
 * restore the first two on every way out.
 */
#include "server/engine/kesprocedure.h"

#include <algorithm>

#include "server/engine/kescatalogprocs.h"
#include "server/engine/kescompiler.h"
#include "server/engine/kesnames.h"
#include "server/engine/kesparser.h"
#include "server/engine/kessqlite.h"

namespace kes {

namespace {

// An internal error number: runList passes it up to end the call instead of sending it as a
// message.
constexpr int32_t kAttention = -2;
constexpr int kMaxNesting = 16;

// Gives the messages of a procedure's statements the procedure's name.
class ProcedureSink : public KesResultSink {
 public:
  ProcedureSink(KesResultSink& out, std::string name) : out_(out), name_(std::move(name)) {}
  void rowFormat(const std::vector<KesColumnFormat>& c) override { out_.rowFormat(c); }
  void row(const std::vector<KesValue>& v) override { out_.row(v); }
  void done(const KesDone& d) override {
    KesDone inner = d;
    inner.more = true;  // the call's status and done follow
    out_.done(inner);
  }
  void message(const KesMessage& m) override {
    KesMessage named = m;
    // A name already set stays, so a message passing through several of these sinks keeps the
    // first one it was given.
    if (named.procedure.empty()) named.procedure = name_;
    out_.message(named);
  }
  void databaseChanged(const std::string& from, const std::string& to) override {
    out_.databaseChanged(from, to);
  }
  void returnStatus(int32_t status) override { out_.returnStatus(status); }
  void parameters(const std::vector<KesColumnFormat>& c, const std::vector<KesValue>& v) override {
    out_.parameters(c, v);
  }

 private:
  KesResultSink& out_;
  std::string name_;
};

bool startsWithSp(const std::string& folded) { return folded.rfind("sp_", 0) == 0; }

// The procedures of master and vrnsystemprocs run for every login in every
// database, so only the administrator may create or drop them.
void checkMayChangeProcedures(const std::string& login, KesEngine& engine,
                              const std::string& schema, const char* what) {
  // Both the database and the login are compared folded, so another spelling in upper or lower
  // case makes no difference.
  std::string db = foldName(schema);
  if ((db == "master" || db == "vrnsystemprocs") &&
      foldName(login) != foldName(engine.administrator()))
    raise(262, std::string(what) + " permission denied in database '" + schema + "'.");
}

} // namespace

// "p;2" gives "p"; a name without a semicolon comes back whole.
std::string procedureBaseName(const std::string& name) {
  size_t semi = name.find(';');
  return semi == std::string::npos ? name : name.substr(0, semi);
}

void KesProcedures::done(bool more, KesResultSink& sink) {
  KesDone d;
  d.more = more;
  sink.done(d);
}

// Looks for the full name, any ";2" included, among the rows whose type starts with P. "temp" is
// used as the schema as it stands, any other database goes through s_.attach first. The schema is
// an identifier and cannot be a bound parameter, so it is quoted into the SQL, while the name is
// bound.
std::optional<KesProcedures::Stored> KesProcedures::findIn(const std::string& database,
                                                           const std::string& name) {
  std::string schema = database;
  if (foldName(schema) != "temp") schema = s_.attach(database);
  KesStmt q(s_.db_, "SELECT id, name, owner, sqltext, type FROM " + quoteName(schema) +
                        ".vrn_objects WHERE name = ? COLLATE NOCASE AND substr(type, 1, 1) = 'P'");
  q.bind(1, name);
  if (!q.step()) return std::nullopt;
  Stored p;
  p.schema = schema;
  p.id = q.integer(0);
  p.name = q.text(1);
  p.owner = q.text(2);
  p.text = q.text(3);
  p.quotedIdentifier = q.text(4) == "PQ";
  return p;
}

// A name with a database is looked for only there. Other names are tried in the current database
// first, so a procedure there hides a system one of the same name; only sp_ names go on to the
// system databases. An owner in the name is not compared.
std::optional<KesProcedures::Stored> KesProcedures::find(const KesName& n) {
  if (n.parts == 3 && !n.db.empty()) return findIn(n.db, n.name);
  if (auto p = findIn(s_.database_, n.name)) return p;
  if (!startsWithSp(foldName(n.name))) return std::nullopt;
  // System procedures: vrnsystemprocs, then master; they run in the
  // caller's database all the same.
  for (const char* db : {"vrnsystemprocs", "master"}) {
    try {
      if (auto p = findIn(db, n.name)) return p;
    } catch (const KesError&) {
      // A database this login may not open holds nothing for it.
    }
  }
  return std::nullopt;
}

void KesProcedures::create(const KesStatement& st, bool more) {
  // Only the part before the semicolon must be a valid object name, but the row is stored under
  // the full name, so p and p;2 are separate rows.
  const std::string base = procedureBaseName(st.target.name);
  if (!validObjectName(base, false))
    raise(kMsgSyntax, "Incorrect syntax near '" + st.target.name + "'.");
  refuseReservedName(base);
  // A body that runs CREATE PROCEDURE is refused with a syntax error, though it was parsed without
  // one.
  if (s_.procedureDepth_ > 0)
    raise(kMsgSyntax, "Incorrect syntax near the keyword 'procedure'.");
  // Every parameter name once, every type known.
  for (size_t k = 0; k < st.procParams.size(); ++k) {
    resolveTypeName(st.procParams[k].type);
    for (size_t j = 0; j < k; ++j)
      if (st.procParams[j].name == st.procParams[k].name)
        raise(kMsgColumnExists, "The variable name '@" + st.procParams[k].name +
                                    "' has already been declared. Variable names must be unique "
                                    "within a query batch or stored procedure.");
  }
  KesCompiler c(s_);
  std::string schema = c.schemaFor(st.target);
  checkMayChangeProcedures(s_.login_, s_.engine_, schema, "CREATE PROCEDURE");
  // The savepoint holds the search for the name, the choice of the id and the insert together, and
  // it also works inside a transaction that is already open.
  execSql(s_.db_, "SAVEPOINT kes_procedure");
  try {
    if (objectId(s_.db_, schema, st.target.name) != 0)
      raise(kMsgObjectExists,
            "There is already an object named '" + st.target.name + "' in the database.");
    // The inner max is the aggregate, the outer one picks the larger of two values. An empty table
    // gives max(0 + 1, 1000) = 1000; a highest id of 1500 gives 1501.
    KesStmt next(s_.db_, "SELECT max(coalesce(max(id), 0) + 1, 1000) FROM " + quoteName(schema) +
                             ".vrn_objects");
    next.step();
    int64_t id = next.integer(0);
    // crdate counts from 1900-01-01 00:00 UTC, which is Julian day 2415020.5, with 25920000 units
    // to a day, or 300 to a second. Noon on 1900-01-02 is 1.5 days, so 38880000.
    KesStmt ins(s_.db_, "INSERT INTO " + quoteName(schema) +
                            ".vrn_objects (id, name, owner, type, crdate, sqltext) VALUES (?,?,?,?,"
                            "CAST((julianday('now') - 2415020.5) * 25920000 AS INTEGER),?)");
    // The text is read again at each call with quoted_identifier as it was
    // now: type "PQ" when it was on.
    ins.bind(1, id).bind(2, st.target.name).bind(3, s_.user_);
    ins.bind(4, std::string_view(s_.quotedIdentifier_ ? "PQ" : "P ")).bind(5, st.source);
    ins.step();
  } catch (...) {
    // ROLLBACK TO undoes the work but leaves the savepoint open, so the RELEASE is needed as well.
    // The results are ignored to let the first error be the one thrown on.
    sqlite3_exec(s_.db_, "ROLLBACK TO kes_procedure", nullptr, nullptr, nullptr);
    sqlite3_exec(s_.db_, "RELEASE kes_procedure", nullptr, nullptr, nullptr);
    throw;
  }
  execSql(s_.db_, "RELEASE kes_procedure");
  done(more, sink_);
}

void KesProcedures::drop(const KesStatement& st, bool more) {
  KesCompiler c(s_);
  for (const KesName& n : st.targets) {
    std::string schema = c.schemaFor(n);
    checkMayChangeProcedures(s_.login_, s_.engine_, schema, "DROP PROCEDURE");
    // DROP PROCEDURE p drops the whole group p; p;2 only that member.
    bool whole = n.name.find(';') == std::string::npos;
    std::string folded = foldName(n.name);
    KesStmt q(s_.db_, "SELECT id, name FROM " + quoteName(schema) +
                          ".vrn_objects WHERE substr(type, 1, 1) = 'P'");
    // The ids are gathered first, so the scan has reached its end before forgetObject is called
    // for the first of them.
    std::vector<int64_t> ids;
    while (q.step()) {
      std::string name = foldName(q.text(1));
      if (name == folded || (whole && procedureBaseName(name) == folded)) ids.push_back(q.integer(0));
    }
    if (ids.empty())
      raise(kMsgDropMissing, "Cannot drop the procedure '" + n.name +
                                 "', because it does not exist in the system catalogs.");
    for (int64_t id : ids) forgetObject(s_.db_, schema, id);
  }
  done(more, sink_);
}

// The arguments are evaluated here, before invoke puts the caller's variables aside. For an OUTPUT
// argument the variable's name is kept too, because invoke writes the result back to it.
void KesProcedures::exec(const KesStatement& st, bool more) {
  std::vector<Actual> args;
  for (const KesExecArg& a : st.execArgs) {
    Actual x;
    x.name = a.name;
    x.given = true;
    x.output = a.output;
    if (a.output) x.variable = a.value->name;
    x.value = eval_(*a.value, x.type);
    args.push_back(std::move(x));
  }
  invoke(st.target, std::move(args), st.returnVariable, more);
}

void KesProcedures::call(const KesName& name, std::vector<KesCallArg> in) {
  std::vector<Actual> args;
  for (KesCallArg& a : in) {
    Actual x;
    // Formals are matched by exact comparison, so "@Id" must become "id" here. An empty name stays
    // empty and makes the argument positional.
    x.name = foldName(a.name.size() > 0 && a.name[0] == '@' ? a.name.substr(1) : a.name);
    x.given = true;
    x.value = std::move(a.value);
    x.type = a.type;
    x.output = a.output;
    args.push_back(std::move(x));
  }
  // No variable is set on these arguments, so OUTPUT values go back only through the sink's
  // parameters. This call's done is the last one, hence more is false.
  invoke(name, std::move(args), "", false);
}

// Returns one value for each formal, in the formals' order and converted to their types.
// Positional arguments have a counter of their own that named ones do not move: with formals a and
// b, "@b = 1, 2" puts 2 into a, while "@a = 1, 2" supplies a twice and raises 8143.
std::vector<KesValue> KesProcedures::bind(const std::string& procName,
                                          const std::vector<Formal>& formals,
                                          std::vector<Actual>& args) {
  std::vector<KesValue> values(formals.size());
  // For each formal the index of its argument in args, or -1 while none was supplied.
  std::vector<int> given(formals.size(), -1);
  size_t position = 0;
  for (size_t k = 0; k < args.size(); ++k) {
    size_t slot = formals.size();
    if (args[k].name.empty()) {
      slot = position++;
      if (slot >= formals.size())
        raise(8144, "Procedure " + procName + " has too many arguments specified.");
    } else {
      for (size_t j = 0; j < formals.size(); ++j)
        if (formals[j].name == args[k].name) slot = j;
      if (slot == formals.size())
        raise(8145, "@" + args[k].name + " is not a parameter for procedure " + procName + ".");
    }
    if (given[slot] >= 0)
      raise(8143, "Parameter '@" + formals[slot].name + "' was supplied multiple times.");
    given[slot] = static_cast<int>(k);
    values[slot] = convertValue(args[k].value, args[k].type, formals[slot].type, false);
  }
  for (size_t j = 0; j < formals.size(); ++j) {
    if (given[j] >= 0) continue;
    if (!formals[j].hasDefault)
      raise(201, "Procedure '" + procName + "' expects parameter '@" + formals[j].name +
                     "', which was not supplied.");
    // A formal may have a default but no expression for it, as the built-ins' formals do; its
    // value then stays as constructed.
    if (formals[j].defaultValue) {
      KesType t;
      KesValue v = eval_(*formals[j].defaultValue, t);
      values[j] = convertValue(v, t, formals[j].type, false);
    }
  }
  // Remember which actual went to which formal, for OUTPUT.
  for (size_t j = 0; j < formals.size(); ++j)
    if (given[j] >= 0) args[static_cast<size_t>(given[j])].name = formals[j].name;
  return values;
}

// The order matters. Binding comes before the variables are swapped, the parameters' final values
// are read before the caller's variables return, and OUTPUT values are written after that. At the
// outer level the client gets status, parameters, then done.
void KesProcedures::invoke(const KesName& name, std::vector<Actual> args,
                           const std::string& returnVariable, bool more) {
  // The depth counts calls already running: at 15 one more may start, at 16 it is refused. This
  // stops endless recursion before it uses up the stack.
  if (s_.procedureDepth_ >= kMaxNesting)
    raise(217, "Maximum stored procedure nesting level exceeded (limit 16).");
  std::string folded = foldName(name.name);
  // A built-in wins over a stored procedure of the same name, but only for a one-part name; one
  // with an owner or database goes to the catalog.
  const KesBuiltinProc* builtin = name.parts == 1 ? findBuiltinProcedure(folded) : nullptr;
  std::optional<Stored> stored;
  if (!builtin) {
    stored = find(name);
    if (!stored) raise(kMsgUnknownProcedure, "Stored procedure '" + name.text() + "' not found.");
  }
  std::string procName = builtin ? std::string(builtin->name) : stored->name;

  // The formal parameters and, for a stored procedure, its parsed body.
  std::vector<Formal> formals;
  // Must live until the call ends: the body runs from it, and each formal's defaultValue is a bare
  // pointer into it.
  KesBatch parsed;
  if (builtin) {
    for (const KesBuiltinParam& p : builtin->params) {
      Formal f;
      f.name = p.name;
      f.type = p.type;
      f.type.nullable = true;
      f.hasDefault = true;
      formals.push_back(f);
    }
  } else {
    KesParseError err;
    // The stored text is the whole CREATE PROCEDURE statement, so it has to parse as exactly one
    // statement of that kind, under the quoted_identifier setting it was created with.
    if (!parseBatch(stored->text, stored->quotedIdentifier, parsed, err) || parsed.statements.size() != 1 ||
        parsed.statements[0].kind != KesStmtKind::CreateProcedure)
      raise(999, "Storage error: the text of procedure '" + procName + "' does not parse.");
    for (const KesProcParam& p : parsed.statements[0].procParams) {
      Formal f;
      f.name = p.name;
      f.type = resolveTypeName(p.type);
      f.type.nullable = true;
      f.hasDefault = p.hasDefault;
      f.defaultValue = p.defaultValue.get();
      f.output = p.output;
      formals.push_back(f);
    }
  }
  // An error in binding leaves the caller's variables and the depth as they were, since neither
  // has been touched yet.
  std::vector<KesValue> values = bind(procName, formals, args);

  // Run it with its own variables: its parameters.
  auto saved = std::move(s_.variables_);
  // A moved-from map is valid but its content is unspecified, so it is emptied explicitly.
  s_.variables_.clear();
  for (size_t j = 0; j < formals.size(); ++j) s_.variables_[formals[j].name] = {formals[j].type, values[j]};
  int32_t status = 0;
  // Counted before the sink below is built, which reads it: 1 means the call came straight from a
  // batch or a request.
  ++s_.procedureDepth_;
  // A built-in body called by a script's wrapper speaks as the wrapper.
  ProcedureSink inner(sink_, builtin && s_.procedureDepth_ > 1 ? std::string() : procName);
  try {
    if (builtin) {
      KesCatalogContext ctx{s_,
                            [&](const std::vector<KesColumnFormat>& cols,
                                const std::vector<std::vector<KesValue>>& rows) {
                              inner.rowFormat(cols);
                              // Each row is copied because rows is const and the copy's empty
                              // texts are changed for the client.
                              for (std::vector<KesValue> r : rows) {
                                // A zero length is NULL to the client.
                                for (KesValue& v : r)
                                  if (v.kind == KesValue::Kind::Text && v.s.empty()) v.s = " ";
                                inner.row(r);
                              }
                              KesDone d;
                              d.hasCount = !s_.noCount_;
                              d.count = static_cast<int64_t>(rows.size());
                              inner.done(d);
                              // Set even when noCount_ keeps the count out of the done.
                              s_.rowCount_ = d.count;
                            },
                            [&](const KesMessage& m) { inner.message(m); }};
      status = builtin->run(ctx, values);
    } else {
      status = runBody(parsed.statements[0].body, inner);
    }
  } catch (...) {
    // A caller's runList carries on after most errors, so its variables and depth must be back
    // before the exception leaves.
    --s_.procedureDepth_;
    s_.variables_ = std::move(saved);
    throw;
  }
  --s_.procedureDepth_;
  std::vector<KesValue> outValues;
  std::vector<KesColumnFormat> outFormats;
  for (size_t j = 0; j < formals.size(); ++j) {
    // The body may have assigned to its parameters, so the values are read back from the map, not
    // taken from what bind returned.
    values[j] = s_.variables_[formals[j].name].value;
  }
  s_.variables_ = std::move(saved);

  // OUTPUT arguments: back into the caller's variables, and (at the outer
  // level) as the parameter result.
  for (Actual& a : args) {
    if (!a.output) continue;
    // bind gave every argument its formal's name, positional ones included, so this search works
    // for both.
    size_t j = 0;
    while (j < formals.size() && formals[j].name != a.name) ++j;
    if (j == formals.size()) continue;
    if (!a.variable.empty()) {
      auto it = s_.variables_.find(a.variable);
      if (it == s_.variables_.end())
        raise(kMsgUndeclared, "Must declare variable '@" + a.variable + "'.");
      // The caller's variable keeps its own type; the value is converted to it.
      it->second.value = convertValue(values[j], formals[j].type, it->second.type, false);
    }
    KesColumnFormat f;
    f.name = "@" + formals[j].name;
    f.type = formals[j].type;
    outFormats.push_back(f);
    outValues.push_back(values[j]);
  }
  if (!returnVariable.empty()) {
    auto it = s_.variables_.find(returnVariable);
    if (it == s_.variables_.end())
      raise(kMsgUndeclared, "Must declare variable '@" + returnVariable + "'.");
    it->second.value = convertValue(KesValue::integer(status), KesType::of(KesBase::Int),
                                    it->second.type, false);
  }
  // The depth is the caller's again, so 0 means this was the outermost call. A nested call's
  // status goes only to its return variable.
  if (s_.procedureDepth_ == 0) {
    sink_.returnStatus(status);
    if (!outFormats.empty()) sink_.parameters(outFormats, outValues);
  }
  done(more, sink_);
}

// RETURN arrives as an exception, however deep in blocks and loops it stood, and ends just this
// call. A body that runs to its end gives 0.
int32_t KesProcedures::runBody(const std::vector<KesStatement>& body, KesResultSink& sink) {
  try {
    runList(body, sink);
  } catch (const KesReturn& r) {
    return r.status;
  }
  return 0;
}

// Runs statements one after another; a failing one sends its message and a
// failed done and the next one runs, as in a batch. RETURN, attention and
// 1205 end the whole call.
void KesProcedures::runList(const std::vector<KesStatement>& list, KesResultSink& sink) {
  for (size_t k = 0; k < list.size(); ++k) {
    const KesStatement& st = list[k];
    // Tested before each statement, so a cancelled call stops between two statements even if
    // neither fails.
    if (s_.cancelled_) throw KesError(kAttention, "interrupted");
    try {
      // More is true even for the last statement, because the call's own done is still to come.
      run_(st, true, sink);
      s_.lastError_ = 0;
    } catch (const KesError& e) {
      // Once cancelled_ is set, any error ends the call, since it may be just the effect of the
      // interruption.
      if (e.number() == kAttention || e.number() == kMsgDeadlock || s_.cancelled_) throw;
      KesMessage m;
      m.number = e.number();
      m.severity = severityOf(e.number());
      m.line = st.line;
      m.server = s_.engine_.serverName();
      m.text = e.text();
      sink.message(m);
      s_.lastError_ = e.number();
      KesDone d;
      d.failed = true;
      d.more = true;
      sink.done(d);
    }
  }
}

// If, Block and While leave the switch and reach the closing done at the end. Return leaves by an
// exception, and RaisError sends its own done and returns.
void KesProcedures::control(const KesStatement& st, bool more) {
  auto truth = [&](const KesExpr& e) {
    KesType t;
    KesValue v = eval_(e, t);
    // NULL is not true: IF takes its ELSE and WHILE stops.
    return !v.isNull() && convertValue(v, t, KesType::of(KesBase::Int)).i != 0;
  };
  switch (st.kind) {
    case KesStmtKind::If:
      if (truth(*st.expr)) runList(st.body, sink_);
      else runList(st.elseBody, sink_);
      break;
    case KesStmtKind::Block:
      runList(st.body, sink_);
      break;
    case KesStmtKind::While:
      while (truth(*st.expr)) {
        // A loop may never end by itself, so each round polls again; runList only reads the
        // cancelled_ flag, and with an empty body not even that.
        if (s_.pollAttention()) throw KesError(kAttention, "interrupted");
        runList(st.body, sink_);
      }
      break;
    case KesStmtKind::Return: {
      KesReturn r;
      if (st.expr) {
        KesType t;
        KesValue v = eval_(*st.expr, t);
        // RETURN with a NULL value gives status 0.
        r.status = v.isNull() ? 0 : static_cast<int32_t>(convertValue(v, t, KesType::of(KesBase::Int)).i);
      }
      // In a batch RETURN ends the batch: this done is its last.
      if (s_.procedureDepth_ == 0) done(false, sink_);
      throw r;
    }
    case KesStmtKind::RaisError: {
      // (text or number, severity, state) or number 'text'.
      KesType t0;
      KesValue first = eval_(*st.execArgs[0].value, t0);
      KesMessage m;
      m.server = s_.engine_.serverName();
      m.line = st.line;
      // A NULL severity or state counts as 0.
      auto asInt = [&](size_t k) {
        KesType t;
        KesValue v = eval_(*st.execArgs[k].value, t);
        return v.isNull() ? 0 : static_cast<int>(convertValue(v, t, KesType::of(KesBase::Int)).i);
      };
      if (st.execArgs.size() >= 3) {
        // Values out of range are pulled in, not refused: 30 becomes 25 and -1 becomes 0. The
        // check for severities above 18 sees the clamped value.
        m.severity = std::clamp(asInt(1), 0, 25);
        m.state = std::clamp(asInt(2), 0, 255);
        // Severities above 18 say the server itself is in trouble.
        if (m.severity > 18 && foldName(s_.login_) != foldName(s_.engine_.administrator()))
          raise(2754, "Error severity levels greater than 18 can only be specified by the administrator.");
      } else {
        m.severity = 16;
      }
      // The value's kind decides, not how it was written, so an integer variable also makes a
      // numbered message.
      bool numbered = first.kind == KesValue::Kind::Int;
      if (numbered) {
        m.number = static_cast<int32_t>(first.i);
        if (m.number < 13000) raise(2732, "Error number " + std::to_string(m.number) +
                                              " is invalid. The number must be from 13000 "
                                              "through 2147483647.");
        // Only the two-argument form brings a text for its number. With (20001, 16, 1) the text is
        // "User-defined error 20001."
        if (st.execArgs.size() == 2) {
          KesType t;
          KesValue v = eval_(*st.execArgs[1].value, t);
          m.text = v.isNull() ? "" : convertValue(v, t, KesType::of(KesBase::Text)).s;
        } else {
          m.text = "User-defined error " + std::to_string(m.number) + ".";
        }
      } else {
        m.number = 50000;
        m.text = first.isNull() ? "" : convertValue(first, t0, KesType::of(KesBase::Text)).s;
      }
      sink_.message(m);
      if (m.severity > 10) s_.lastError_ = m.number;
      KesDone d;
      d.more = more;
      sink_.done(d);
      // Returns at once, as the closing done below would be a second one for the same statement in
      // a batch.
      return;
    }
    default: return;
  }
  // In a batch the statements inside said "more"; this done closes them.
  if (s_.procedureDepth_ == 0) done(more, sink_);
}

} // namespace kes
