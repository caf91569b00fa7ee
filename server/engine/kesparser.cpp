/*
 * Turns the text of a batch into a KesBatch of statement trees by recursive descent. parseBatch
 * has the lexer make the token list, then a Parser walks it with the single index p_: statement()
 * picks a rule by the leading keyword, and the rules call down through the expression levels, from
 * OR at the loosest to primary() at the tightest. A rule that meets a wrong token throws KesError,
 * which the public functions catch and turn into a false result. Depth counters and chain limits
 * bound the recursion. splitScript works before all this, cutting a script into batches at GO
 * lines.
 */
#include "server/engine/kesparser.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "server/engine/kesmessage.h"
#include "server/engine/kesouterjoin.h"

namespace kes {

// Takes the tree apart with a list of its own instead of recursing through args, since a chain
// such as "a + b + c ..." is a left-leaning tree that may be thousands of nodes deep. Each node's
// children are moved out before the node dies, so its own destructor finds just null pointers in
// args.
KesExpr::~KesExpr() {
  std::vector<KesExprPtr> pending;
  for (KesExprPtr& a : args)
    if (a) pending.push_back(std::move(a));
  while (!pending.empty()) {
    KesExprPtr e = std::move(pending.back());
    pending.pop_back();
    for (KesExprPtr& a : e->args)
      if (a) pending.push_back(std::move(a));
  }
}

// Goes by parts and not by which strings are filled, so "db..name", which has three parts and an
// empty owner, comes out again as "db..name".
std::string KesName::text() const {
  if (parts == 3) return db + "." + owner + "." + name;
  if (parts == 2) return owner + "." + name;
  return name;
}

namespace {

// Words that end an expression or a clause and so can never be an alias.
constexpr std::array<std::string_view, 60> kReserved{
    "select", "from", "where", "group", "order", "having", "union", "into", "values",
    "insert", "update", "delete", "create", "drop", "alter", "use", "set", "begin",
    "commit", "rollback", "waitfor", "print", "declare", "exec", "execute", "on", "join",
    "inner", "left", "right", "cross", "outer", "and", "or", "not", "is", "null", "like",
    "between", "in", "as", "by", "asc", "desc", "then", "when", "else", "end", "case",
    "exists", "for", "compute", "go", "save", "if", "while",
    "return", "raiserror", "grant", "revoke"};

// Expects the lower-case form. The size 60 in the array's type has to follow the list when a word
// is added.
bool isReserved(std::string_view folded) {
  return std::find(kReserved.begin(), kReserved.end(), folded) != kReserved.end();
}

// One Parser serves one token list. The list must end with an End token, which no rule consumes;
// that keeps p_ inside t_, since at() indexes it without a check. text_ is a view, so the batch's
// text has to outlive the parser.
class Parser {
 public:
  Parser(std::vector<KesToken> tokens, std::string_view text)
      : t_(std::move(tokens)), text_(text) {}

  // Semicolons between statements are optional: a statement ends where its rule finds nothing more
  // to read, and the next one starts there.
  void batch(KesBatch& out) {
    while (!at().kind_is_end()) {
      if (at().isOp(";")) { ++p_; continue; }
      out.statements.push_back(statement());
    }
  }

  // A text that is one procedure name and nothing else.
  bool wholeProcedureName(KesName& out) {
    out = procedureName();
    return at().kind_is_end();
  }

 private:
  struct Cursor {
    const KesToken* tok;
    bool kind_is_end() const { return tok->kind == KesTok::End; }
    bool isOp(std::string_view o) const { return tok->isOp(o); }
  };

  std::vector<KesToken> t_;
  std::string_view text_;
  size_t p_ = 0;
  // Counted apart from expression depth. statement() raises the counter first and then compares
  // with ">", so 64 nested statements pass and the 65th is refused.
  static constexpr int kMaxStatementNesting = 64;
  int statementDepth_ = 0;
  // Parentheses, function calls, CASE, NOT, unary operators and sub-queries
  // nest the parser's recursion (and the compiler's): bounded, so that no
  // text can exhaust a session thread's stack.
  static constexpr int kMaxExpressionNesting = 128;
  int expressionDepth_ = 0;
  // Operators of one precedence written one after another form a chain,
  // parsed (and compiled) iteratively; a bound keeps the statement within
  // what the storage engine evaluates.
  static constexpr size_t kMaxChain = 4096;
  // Counts the SELECTs of one union, the first included: 256 pass, the 257th raises 191.
  static constexpr size_t kMaxUnionBranches = 256;

  // Holds a depth counter up for as long as the object lives, so the count is right again on an
  // early return or a throw. It cannot be copied, as a second destructor would lower the counter
  // twice; enterExpression can still return one because the result is built directly in the
  // caller's variable.
  struct Nesting {
    int& d;
    explicit Nesting(int& depth) : d(depth) { ++d; }
    ~Nesting() { --d; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
  };
  // Entered by every rule that can recurse into an expression.
  Nesting enterExpression() {
    // Tested before counting, so 128 levels may be open and the next one raises 191. The result
    // must be kept in a named variable; a discarded one would lower the counter at once. A nested
    // "(select x ...)" costs two levels, one for the sub-query and one for the expression inside
    // it.
    if (expressionDepth_ >= kMaxExpressionNesting) raiseTooComplex();
    return Nesting(expressionDepth_);
  }
  // Called once for each operator, with a counter local to the rule: 4096 operators, thus 4097
  // operands, pass at one level of one chain.
  static void countChain(size_t& terms) {
    if (++terms > kMaxChain) raiseTooComplex();
  }

  Cursor at() const { return Cursor{&t_[p_]}; }

 public:
  int currentLine() const { return tok().line; }

 private:
  // Looking ahead past the end yields the End token, so rules may test tok(1) or tok(2) anywhere
  // without checking how many tokens are left.
  const KesToken& tok(size_t ahead = 0) const {
    size_t k = std::min(p_ + ahead, t_.size() - 1);
    return t_[k];
  }
  bool word(std::string_view w) const { return tok().is(w); }
  bool op(std::string_view o) const { return tok().isOp(o); }
  bool acceptWord(std::string_view w) {
    if (word(w)) { ++p_; return true; }
    return false;
  }
  bool acceptOp(std::string_view o) {
    if (op(o)) { ++p_; return true; }
    return false;
  }
  // Picks the message by the token the parser stands on. At the end of the batch the token before
  // End is named: "select a from" reports 'from'. A bare reserved word gives 156, anything else
  // 102. p_ must still be on the offending token, as parseBatch also takes the error's line from
  // there.
  [[noreturn]] void fail() const {
    const KesToken& k = tok();
    if (k.kind == KesTok::End) raiseSyntax(t_.size() > 1 ? t_[t_.size() - 2].text : "");
    if (k.kind == KesTok::Name && isReserved(k.folded))
      raise(kMsgKeyword, "Incorrect syntax near the keyword '" + k.text + "'.");
    raiseSyntax(k.text);
  }
  void expectWord(std::string_view w) {
    if (!acceptWord(w)) fail();
  }
  void expectOp(std::string_view o) {
    if (!acceptOp(o)) fail();
  }
  // A quoted or bracketed name is accepted even when it spells a reserved word, so [order] can
  // name a column while a bare order cannot.
  bool isNameToken() const {
    return tok().kind == KesTok::QuotedName || (tok().kind == KesTok::Name && !isReserved(tok().folded));
  }
  std::string name() {
    if (!isNameToken()) fail();
    return t_[p_++].text;
  }

  // db.owner.name, db..name, ..name, owner.name, name
  KesName objectName() {
    KesName n;
    n.line = tok().line;
    std::vector<std::string> parts;
    std::string cur;
    bool any = false;
    // A leading dot means the first part was left out; the loop below then stores it as an empty
    // string.
    if (!op(".")) {
      cur = name();
      any = true;
    }
    // Each dot closes the part before it. "db..name" pushes "db" at the first dot and an empty
    // owner at the second, and the name after the loop, giving three parts.
    while (op(".")) {
      ++p_;
      parts.push_back(cur);
      cur.clear();
      if (isNameToken()) {
        cur = name();
        any = true;
      }
    }
    parts.push_back(cur);
    // The last part is the object itself and may not be empty, so "a." fails; four parts or more
    // fail too.
    if (!any || parts.back().empty() || parts.size() > 3) fail();
    n.parts = static_cast<int>(parts.size());
    n.name = parts.back();
    if (parts.size() >= 2) n.owner = parts[parts.size() - 2];
    if (parts.size() == 3) n.db = parts[0];
    return n;
  }

  // The statement's text runs from its first token to the token the parser now stands on, so it
  // may take in comments written before that token. Trailing blanks and semicolons are cut: for
  // "print 1; print 2" the first statement's source is "print 1".
  std::string sourceFrom(size_t startTok) const {
    size_t a = t_[startTok].offset;
    size_t b = tok().kind == KesTok::End ? text_.size() : tok().offset;
    std::string s(text_.substr(a, b - a));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' ||
                          s.back() == '\t' || s.back() == ';'))
      s.pop_back();
    return s;
  }

  // Chooses the rule by the leading keyword, which acceptWord consumes; SELECT alone is left
  // unread, since selectCore expects to read it itself. A new kind of statement needs its keyword
  // here, in statementStart() and in kReserved.
  KesStatement statement() {
    // IF, WHILE and BEGIN ... END nest statements; a bound keeps the
    // parser's and the executor's recursion small.
    Nesting nesting(statementDepth_);
    // This is a plain 102 with an added explanation, unlike the 191 raised for expressions.
    if (statementDepth_ > kMaxStatementNesting)
      raise(kMsgSyntax, "Incorrect syntax near '" + tok().text + "': statements nested too deeply.");
    size_t start = p_;
    KesStatement s;
    s.line = tok().line;
    if (word("select")) {
      s.kind = KesStmtKind::Select;
      s.select = selectStatement();
    } else if (acceptWord("insert")) {
      insert(s);
    } else if (acceptWord("update")) {
      update(s);
    } else if (acceptWord("delete")) {
      del(s);
    } else if (acceptWord("create")) {
      create(s);
    } else if (acceptWord("drop")) {
      drop(s);
    } else if (acceptWord("alter")) {
      alter(s);
    } else if (acceptWord("use")) {
      s.kind = KesStmtKind::Use;
      s.target.name = name();
    } else if (acceptWord("set")) {
      set(s);
    } else if (acceptWord("begin")) {
      if (acceptWord("transaction") || acceptWord("tran")) {
        s.kind = KesStmtKind::Begin;
        // The transaction's name is read and dropped. A statement following on directly is not
        // mistaken for the name, because the words that start statements are reserved.
        if (isNameToken()) name();
      } else {
        // BEGIN ... END: a block of statements.
        s.kind = KesStmtKind::Block;
        while (!word("end")) {
          // Without this test an unclosed block would run into End with no word to stop at; here
          // it is reported as a syntax error at the end of the batch.
          if (at().kind_is_end()) fail();
          if (acceptOp(";")) continue;
          s.body.push_back(statement());
        }
        expectWord("end");
      }
    } else if (acceptWord("if")) {
      s.kind = KesStmtKind::If;
      s.expr = expression();
      s.body.push_back(bodyStatement());
      // A semicolon may stand between the body and ELSE. When no ELSE follows, it simply ends the
      // IF.
      acceptOp(";");
      if (acceptWord("else")) s.elseBody.push_back(bodyStatement());
    } else if (acceptWord("while")) {
      s.kind = KesStmtKind::While;
      s.expr = expression();
      s.body.push_back(bodyStatement());
    } else if (acceptWord("return")) {
      s.kind = KesStmtKind::Return;
      // The value is optional, so RETURN reads one just when the next token can begin a simple
      // value. In "return select 1" the SELECT is a statement of its own.
      if (tok().kind == KesTok::Integer || tok().kind == KesTok::Variable || op("(") || op("-"))
        s.expr = expression();
    } else if (acceptWord("raiserror")) {
      raisError(s);
    } else if (acceptWord("grant") || acceptWord("revoke")) {
      // Either keyword has been consumed by now, so the one just behind p_ tells which it was.
      // COMMIT and ROLLBACK below do the same.
      grant(s, t_[p_ - 1].folded == "grant");
    } else if (acceptWord("commit") || acceptWord("rollback")) {
      s.kind = t_[p_ - 1].folded == "commit" ? KesStmtKind::Commit : KesStmtKind::Rollback;
      if (acceptWord("transaction") || acceptWord("tran")) {
        if (isNameToken()) name();
      } else {
        acceptWord("work");
      }
    } else if (acceptWord("waitfor")) {
      s.kind = KesStmtKind::WaitFor;
      expectWord("delay");
      s.expr = expression();
    } else if (acceptWord("print")) {
      s.kind = KesStmtKind::Print;
      s.expr = expression();
    } else if (acceptWord("declare")) {
      s.kind = KesStmtKind::Declare;
      do {
        if (tok().kind != KesTok::Variable) fail();
        std::string v = t_[p_++].folded;
        acceptWord("as");
        s.declarations.emplace_back(v, typeName());
      } while (acceptOp(","));
    } else if (acceptWord("exec") || acceptWord("execute")) {
      s.kind = KesStmtKind::Exec;
      // "exec @rc = p" stores @rc as the variable for the return status. The "=" is what tells
      // this form from others, so both tokens are checked before either is consumed.
      if (tok().kind == KesTok::Variable && tok(1).isOp("=")) {
        s.returnVariable = t_[p_].folded;
        p_ += 2;
      }
      s.target = procedureName();
      // Nothing marks the start of an argument list, so arguments are assumed unless the next
      // token ends the statement or begins another. In "exec p select 1" the procedure gets no
      // arguments; in "exec p 1, 2" it gets two.
      if (!statementStart() && !at().kind_is_end() && !op(";") && !word("end") &&
          !word("else")) {
        do {
          KesExecArg a;
          if (tok().kind == KesTok::Variable && tok(1).isOp("=")) {
            a.name = t_[p_].folded;
            p_ += 2;
          }
          a.value = expression();
          a.output = acceptWord("output") || acceptWord("out");
          // OUTPUT writes a value back, so the argument has to be a lone variable: "@a output"
          // passes, "@a + 1 output" fails.
          if (a.output && a.value->kind != KesExprKind::Variable) fail();
          s.execArgs.push_back(std::move(a));
        } while (acceptOp(","));
      }
    } else {
      fail();
    }
    // Nested statements pass here too, so each statement in a body carries its own source text as
    // well.
    s.source = sourceFrom(start);
    return s;
  }

  // Tells EXEC and SET where a following statement begins when no semicolon separates them. Each
  // word listed is also in kReserved, which keeps a next statement from being read as an alias, as
  // in "select a from t update u ...".
  bool statementStart() const {
    static constexpr std::string_view kStarts[] = {
        "select", "insert", "update", "delete", "create", "drop", "alter", "use", "set",
        "begin", "commit", "rollback", "waitfor", "print", "declare", "exec", "execute",
        "if", "while", "return", "raiserror", "grant", "revoke"};
    for (std::string_view w : kStarts)
      if (word(w)) return true;
    return false;
  }

  // The one statement under IF, ELSE or WHILE.
  KesStatement bodyStatement() {
    while (acceptOp(";")) {}
    // An IF or WHILE with nothing under it is an error, also when just semicolons follow, as the
    // loop above has skipped them.
    if (at().kind_is_end() || word("end") || word("else")) fail();
    return statement();
  }

  // A procedure's name, with its group number: "p", "p;2", "db.owner.p".
  KesName procedureName() {
    KesName n = objectName();
    // A semicolon is part of the name only when an integer follows; otherwise it stays unread as a
    // separator. Number 1 is the plain name: "p;1" becomes "p", while "p;2" is kept as "p;2", so
    // both spellings of the first procedure meet in one name.
    if (op(";") && tok(1).kind == KesTok::Integer) {
      ++p_;
      std::string number = t_[p_++].text;
      if (number != "1") n.name += ";" + number;
    }
    return n;
  }

  // CREATE PROC[EDURE] name[;n] [(] @p type [= default] [OUTPUT], ... [)]
  // AS statements: the body runs to the end of the batch.
  void createProcedure(KesStatement& s) {
    s.kind = KesStmtKind::CreateProcedure;
    s.target = procedureName();
    bool paren = acceptOp("(");
    if (tok().kind == KesTok::Variable) {
      do {
        KesProcParam p;
        // The test before the loop lets the list be missing altogether; this one refuses a comma
        // with no parameter after it.
        if (tok().kind != KesTok::Variable) fail();
        p.name = t_[p_++].folded;
        acceptWord("as");
        p.type = typeName();
        if (acceptOp("=")) {
          p.hasDefault = true;
          p.defaultValue = unary();
        }
        p.output = acceptWord("output") || acceptWord("out");
        s.procParams.push_back(std::move(p));
      } while (acceptOp(","));
    }
    if (paren) expectOp(")");
    expectWord("as");
    // There is no closing word, so statements meant to run after the CREATE have to go into
    // another batch.
    while (!at().kind_is_end()) {
      if (acceptOp(";")) continue;
      s.body.push_back(statement());
    }
  }

  // RAISERROR (msg | number, severity, state [, args]) or RAISERROR number 'text'.
  void raisError(KesStatement& s) {
    s.kind = KesStmtKind::RaisError;
    if (acceptOp("(")) {
      do {
        s.execArgs.emplace_back();
        s.execArgs.back().value = expression();
      } while (acceptOp(","));
      expectOp(")");
      // The parenthesised form needs message, severity and state. The form without parentheses
      // leaves two values in execArgs, so the count tells the two forms apart later.
      if (s.execArgs.size() < 3) fail();
    } else {
      s.execArgs.emplace_back();
      s.execArgs.back().value = unary();
      acceptOp(",");
      s.execArgs.emplace_back();
      s.execArgs.back().value = unary();
    }
  }

  // GRANT actions [(columns)] ON table [(columns)] TO users [WITH GRANT OPTION];
  // REVOKE ... FROM users.
  void grant(KesStatement& s, bool granting) {
    s.kind = granting ? KesStmtKind::Grant : KesStmtKind::Revoke;
    // ALL is spelled out as five table privileges; "execute" is not among them and has to be
    // named.
    if (acceptWord("all")) {
      acceptWord("privileges");
      s.privileges = {"select", "insert", "update", "delete", "references"};
    } else {
      do {
        const KesToken& k = tok();
        if (k.kind != KesTok::Name) fail();
        static constexpr std::string_view kActions[] = {"select", "insert", "update", "delete",
                                                        "references", "execute"};
        bool known = false;
        for (std::string_view a : kActions) known = known || k.folded == a;
        if (!known) fail();
        s.privileges.push_back(k.folded);
        ++p_;
      } while (acceptOp(","));
    }
    // The column list may stand before ON or after the table. Both places add to s.columns, so
    // giving it twice joins the lists.
    auto columnList = [&] {
      if (acceptOp("(")) {
        do {
          s.columns.push_back(name());
        } while (acceptOp(","));
        expectOp(")");
      }
    };
    columnList();
    expectWord("on");
    s.target = objectName();
    columnList();
    if (granting) expectWord("to");
    else expectWord("from");
    do {
      s.grantees.push_back(name());
    } while (acceptOp(","));
    // For REVOKE a WITH is left unread and then fails as the start of the next statement.
    if (granting && acceptWord("with")) {
      expectWord("grant");
      expectWord("option");
      s.grantOption = true;
    }
  }

  // [CONSTRAINT name] PRIMARY KEY | UNIQUE (cols) | FOREIGN KEY (cols) REFERENCES t [(cols)]
  bool tableConstraint(KesStatement& s) {
    KesConstraint c;
    // Reading "constraint name" consumes tokens before it is known whether a table constraint
    // follows. If none does, p_ goes back to the mark, so the caller can parse the same tokens as
    // a column.
    size_t mark = p_;
    if (acceptWord("constraint")) c.name = name();
    if (acceptWord("primary")) {
      expectWord("key");
      c.kind = 'P';
    } else if (acceptWord("unique")) {
      c.kind = 'U';
    } else if (acceptWord("foreign")) {
      expectWord("key");
      c.kind = 'F';
    } else {
      p_ = mark;
      return false;
    }
    // Read and dropped: the tree keeps no trace of the clustering. The same goes for CREATE INDEX
    // and for a column's own keys.
    if (!acceptWord("clustered")) acceptWord("nonclustered");
    expectOp("(");
    do {
      c.columns.push_back(name());
    } while (acceptOp(","));
    expectOp(")");
    if (c.kind == 'F') references(c);
    s.constraints.push_back(std::move(c));
    return true;
  }

  // The caller has filled c.columns already. Without a list after the table, refColumns stays
  // empty, and the two lists are not compared for length here.
  void references(KesConstraint& c) {
    expectWord("references");
    c.refTable = objectName();
    if (acceptOp("(")) {
      do {
        c.refColumns.push_back(name());
      } while (acceptOp(","));
      expectOp(")");
    }
  }

  // Used for a whole query wherever one may stand: as a statement, a derived table, a sub-query, a
  // view or the source of an INSERT. UNION branches are linked through unionNext in written order,
  // with unionAll set on the branch before the link.
  std::unique_ptr<KesSelect> selectStatement() {
    Nesting nesting = enterExpression();
    auto sel = selectCore();
    KesSelect* last = sel.get();
    size_t branches = 1;
    while (acceptWord("union")) {
      if (++branches > kMaxUnionBranches) raiseTooComplex();
      last->unionAll = acceptWord("all");
      last->unionNext = selectCore();
      last = last->unionNext.get();
    }
    if (acceptWord("order")) {
      expectWord("by");
      do {
        KesOrderItem o;
        o.expr = expression();
        if (acceptWord("desc")) o.descending = true;
        else acceptWord("asc");
        // ORDER BY is written after the last branch but belongs to the union's whole result, so it
        // is kept on the first select, the one returned.
        sel->orderBy.push_back(std::move(o));
      } while (acceptOp(","));
    }
    // A cursor's clause: FOR UPDATE [OF columns], FOR READ ONLY, FOR BROWSE.
    if (word("for") && (tok(1).is("update") || tok(1).is("read") || tok(1).is("browse"))) {
      ++p_;
      // Just FOR UPDATE is recorded. Its column names are read and dropped, and the other two
      // forms leave no trace in the tree.
      if (acceptWord("update")) {
        sel->forUpdate = true;
        if (acceptWord("of")) {
          do {
            (void)name();
          } while (acceptOp(","));
        }
      } else if (acceptWord("read")) {
        expectWord("only");
      } else {
        expectWord("browse");
      }
    }
    return sel;
  }

  // Reads one SELECT without ORDER BY or UNION. The clauses are tried once each in a fixed order,
  // so one written out of place stays unread and fails in the caller.
  std::unique_ptr<KesSelect> selectCore() {
    auto sel = std::make_unique<KesSelect>();
    sel->line = tok().line;
    expectWord("select");
    if (acceptWord("distinct")) sel->distinct = true;
    else acceptWord("all");
    // Takes a primary, not an expression: in "top 5 * from t" an expression would read the star as
    // a multiplication.
    if (acceptWord("top")) sel->top = primary();
    do {
      sel->items.push_back(selectItem());
    } while (acceptOp(","));
    if (acceptWord("into")) {
      sel->hasInto = true;
      sel->into = objectName();
    }
    if (acceptWord("from")) fromList(sel->from);
    if (acceptWord("where")) sel->where = expression();
    if (acceptWord("group")) {
      expectWord("by");
      do {
        sel->groupBy.push_back(expression());
      } while (acceptOp(","));
    }
    if (acceptWord("having")) sel->having = expression();
    // Has to wait until FROM and WHERE are both parsed, because it moves WHERE terms into the ON
    // conditions of FROM items. It runs for each SELECT by itself, so union branches and
    // sub-queries are rewritten separately.
    rewriteOuterJoins(*sel);
    return sel;
  }

  // The forms that need lookahead are tried first, while no token has been consumed; a plain
  // expression with an optional alias is what remains.
  KesSelectItem selectItem() {
    KesSelectItem it;
    if (op("*")) {
      ++p_;
      it.star = true;
      return it;
    }
    if (isNameToken() && tok(1).isOp(".") && tok(2).isOp("*")) {
      it.star = true;
      it.starTable = t_[p_].text;
      p_ += 3;
      return it;
    }
    if (tok().kind == KesTok::Variable && tok(1).isOp("=")) {
      it.variable = t_[p_].folded;
      p_ += 2;
      it.expr = expression();
      return it;
    }
    // At the head of an item "name =" gives an alias and is no comparison: "total = a + b" is the
    // column a + b called total. The test must come before expression(), which would take it as an
    // equality.
    if ((isNameToken() || tok().kind == KesTok::String) && tok(1).isOp("=")) {
      it.alias = t_[p_].text;
      it.hasAlias = true;
      p_ += 2;
      it.expr = expression();
      return it;
    }
    it.expr = expression();
    if (acceptWord("as")) {
      if (tok().kind == KesTok::String) it.alias = t_[p_++].text;
      else it.alias = name();
      it.hasAlias = true;
    } else if (isNameToken() || tok().kind == KesTok::String) {
      // An alias without AS. Reserved words are no name tokens, so the "from" in "select a from t"
      // is not swallowed.
      it.alias = t_[p_++].text;
      it.hasAlias = true;
    }
    return it;
  }

  // Builds a flat list in written order in which each item says how it joins what stands before
  // it; the first is marked First. Join words are reserved, so they are not taken as the alias of
  // the item before them.
  void fromList(std::vector<KesFromItem>& from) {
    from.push_back(fromItem(KesFromItem::Join::First));
    for (;;) {
      if (acceptOp(",")) {
        from.push_back(fromItem(KesFromItem::Join::Comma));
        continue;
      }
      KesFromItem::Join j;
      if (acceptWord("join")) j = KesFromItem::Join::Inner;
      else if (acceptWord("inner")) { expectWord("join"); j = KesFromItem::Join::Inner; }
      else if (acceptWord("left")) { acceptWord("outer"); expectWord("join"); j = KesFromItem::Join::Left; }
      else if (acceptWord("right")) { acceptWord("outer"); expectWord("join"); j = KesFromItem::Join::Right; }
      else if (acceptWord("cross")) { expectWord("join"); j = KesFromItem::Join::Cross; }
      else break;
      KesFromItem it = fromItem(j);
      // CROSS JOIN has no condition; the other joins written with JOIN must have ON.
      if (j != KesFromItem::Join::Cross) {
        expectWord("on");
        it.on = expression();
      }
      from.push_back(std::move(it));
    }
  }

  KesFromItem fromItem(KesFromItem::Join join) {
    KesFromItem it;
    it.join = join;
    // A parenthesis here opens a derived table, and selectStatement fails on anything but a
    // SELECT, so joins cannot be grouped with parentheses. A derived table must have an alias,
    // while for a named table it is optional.
    if (acceptOp("(")) {
      it.derived = selectStatement();
      expectOp(")");
      acceptWord("as");
      it.alias = name();
      return it;
    }
    it.table = objectName();
    if (acceptWord("as")) it.alias = name();
    else if (isNameToken()) it.alias = name();
    return it;
  }

  void insert(KesStatement& s) {
    s.kind = KesStmtKind::Insert;
    acceptWord("into");
    s.target = objectName();
    // A parenthesis may open the column list or a parenthesised query. The token after it decides:
    // "(a, b)" are columns, "(select ..." is left for the branch further down.
    if (op("(") && !tok(1).is("select")) {
      ++p_;
      do {
        s.columns.push_back(name());
      } while (acceptOp(","));
      expectOp(")");
    }
    if (acceptWord("values")) {
      do {
        expectOp("(");
        std::vector<KesExprPtr> row;
        do {
          row.push_back(expression());
        } while (acceptOp(","));
        expectOp(")");
        // Rows are kept as written; their lengths are not compared with each other or with the
        // column list here.
        s.rows.push_back(std::move(row));
      } while (acceptOp(","));
    } else if (word("select")) {
      s.select = selectStatement();
    } else if (acceptOp("(")) {
      s.select = selectStatement();
      expectOp(")");
    } else {
      fail();
    }
  }

  void update(KesStatement& s) {
    s.kind = KesStmtKind::Update;
    s.target = objectName();
    expectWord("set");
    do {
      std::string col = name();
      // The qualifier is dropped, so "t.a = 1" assigns to column a of the target.
      if (acceptOp(".")) col = name();  // t.col
      expectOp("=");
      s.assignments.emplace_back(col, expression());
    } while (acceptOp(","));
    if (acceptWord("from")) fromList(s.from);
    if (acceptWord("where")) s.where = expression();
  }

  // The first FROM is optional and just introduces the target; a second one lists tables to join,
  // as in "delete from t from t, u where t.a = u.a".
  void del(KesStatement& s) {
    s.kind = KesStmtKind::Delete;
    acceptWord("from");
    s.target = objectName();
    if (acceptWord("from")) fromList(s.from);
    if (acceptWord("where")) s.where = expression();
  }

  KesTypeName typeName() {
    KesTypeName t;
    // Type names are not checked against a list here, so an unknown one passes the parser.
    if (tok().kind != KesTok::Name && tok().kind != KesTok::QuotedName) fail();
    t.name = t_[p_++].folded;
    if (t.name == "double") acceptWord("precision");
    if (acceptOp("(")) {
      int a = intLiteral();
      if (acceptOp(",")) {
        t.precision = a;
        t.scale = intLiteral();
      } else {
        // A single number fills length and precision alike, because the parser does not know which
        // of them the type uses: "varchar(10)" sets both to 10. With two numbers, "numeric(10, 2)"
        // sets precision 10 and scale 2 and leaves length alone.
        t.length = a;
        t.precision = a;
      }
      expectOp(")");
    }
    return t;
  }

  int intLiteral() {
    if (tok().kind != KesTok::Integer) fail();
    int v = 0;
    const std::string& s = t_[p_].text;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number too large for int fails as a syntax error and is not cut down.
    if (r.ec != std::errc()) fail();
    ++p_;
    return v;
  }

  KesColumnDef columnDef() {
    KesColumnDef c;
    c.line = tok().line;
    c.name = name();
    c.type = typeName();
    // The options may come in any order and are read until a word fits none of them; a later NULL
    // or NOT NULL replaces an earlier one. A constraint's name is read and dropped.
    for (;;) {
      if (acceptWord("null")) c.nullable = true;
      else if (acceptWord("not")) { expectWord("null"); c.nullable = false; }
      else if (acceptWord("identity")) c.identity = true;
      else if (acceptWord("default")) c.defaultValue = unary();
      else if (acceptWord("unique")) { acceptWord("clustered") || acceptWord("nonclustered"); c.unique = true; }
      else if (acceptWord("primary")) { expectWord("key"); acceptWord("clustered") || acceptWord("nonclustered"); c.primaryKey = true; }
      else if (acceptWord("constraint")) name();
      else break;
    }
    return c;
  }

  void create(KesStatement& s) {
    if (acceptWord("table")) {
      s.kind = KesStmtKind::CreateTable;
      s.target = objectName();
      expectOp("(");
      do {
        // In a do-while, continue goes to the condition, so the comma after a constraint is still
        // consumed there and columns and constraints can be mixed.
        if (tableConstraint(s)) continue;
        s.columnDefs.push_back(columnDef());
        if (word("references")) {
          // A column's REFERENCES t [(c)] is a one-column foreign key.
          KesConstraint c;
          c.kind = 'F';
          c.columns.push_back(s.columnDefs.back().name);
          references(c);
          s.constraints.push_back(std::move(c));
        }
      } while (acceptOp(","));
      expectOp(")");
      return;
    }
    if (acceptWord("database")) {
      s.kind = KesStmtKind::CreateDatabase;
      s.target.name = name();
      return;
    }
    if (acceptWord("procedure") || acceptWord("proc")) {
      createProcedure(s);
      return;
    }
    if (acceptWord("view")) {
      s.kind = KesStmtKind::CreateView;
      s.target = objectName();
      expectWord("as");
      s.select = selectStatement();
      return;
    }
    // What remains is CREATE INDEX. UNIQUE has to come before the clustering word, and a word that
    // begins none of the known forms fails at "index".
    s.unique = acceptWord("unique");
    if (!acceptWord("clustered")) acceptWord("nonclustered");
    expectWord("index");
    s.kind = KesStmtKind::CreateIndex;
    s.option = name();  // the index name
    expectWord("on");
    s.target = objectName();
    expectOp("(");
    do {
      s.columns.push_back(name());
      // The sort direction is accepted and dropped.
      if (!acceptWord("asc")) acceptWord("desc");
    } while (acceptOp(","));
    expectOp(")");
  }

  void drop(KesStatement& s) {
    if (acceptWord("table")) s.kind = KesStmtKind::DropTable;
    else if (acceptWord("view")) s.kind = KesStmtKind::DropView;
    else if (acceptWord("index")) s.kind = KesStmtKind::DropIndex;
    else if (acceptWord("database")) s.kind = KesStmtKind::DropDatabase;
    else if (acceptWord("procedure") || acceptWord("proc")) {
      s.kind = KesStmtKind::DropProcedure;
      do {
        // Procedures need their own loop, because procedureName also accepts a group number, as in
        // "drop proc p;2".
        s.targets.push_back(procedureName());
      } while (acceptOp(","));
      return;
    }
    else fail();
    do {
      // For DROP INDEX "t.i" the table ends up in the name's owner part and the index in its name.
      s.targets.push_back(objectName());
    } while (acceptOp(","));
  }

  // Accepts just ADD with columns, with or without parentheses around the list.
  void alter(KesStatement& s) {
    expectWord("table");
    s.kind = KesStmtKind::AlterAdd;
    s.target = objectName();
    expectWord("add");
    bool paren = acceptOp("(");
    do {
      s.columnDefs.push_back(columnDef());
    } while (acceptOp(","));
    if (paren) expectOp(")");
  }

  void set(KesStatement& s) {
    if (tok().kind == KesTok::Variable) {
      s.kind = KesStmtKind::SetVariable;
      s.variable = t_[p_++].folded;
      expectOp("=");
      s.expr = expression();
      return;
    }
    s.kind = KesStmtKind::Set;
    // Option words up to the value: "transaction isolation level 1",
    // "quoted_identifier on", "textsize 100", "identity_insert t on".
    std::string opt;
    int line = tok().line;
    while (tok().kind != KesTok::End && tok().line == line && !op(";") && !statementStart()) {
      const KesToken& k = tok();
      // Words join the option's name until the first value; from then on each token is a value.
      // "transaction isolation level 1" gives that three-word option and the value 1.
      if (k.kind == KesTok::Name && !isOnOff(k) && s.optionArgs.empty()) {
        if (!opt.empty()) opt += ' ';
        opt += k.folded;
      } else {
        s.optionArgs.push_back(k);
      }
      ++p_;
      // Tested right after the word has been added, so the table is read as a full object name
      // into s.target: "identity_insert db..t on" leaves "on" as the one value.
      if (opt == "identity_insert" && s.optionArgs.empty() && isNameToken()) {
        s.target = objectName();
      }
    }
    if (opt.empty()) fail();
    s.option = opt;
  }

  static bool isOnOff(const KesToken& k) { return k.folded == "on" || k.folded == "off"; }

  // Expressions, loosest first.
  KesExprPtr expression() {
    // One level for each expression() call, so a pair of parentheses, a function argument or a
    // CASE branch costs one.
    Nesting nesting = enterExpression();
    return orExpr();
  }

  KesExprPtr make(KesExprKind kind, int line) {
    auto e = std::make_unique<KesExpr>();
    e->kind = kind;
    e->line = line;
    return e;
  }

  // The new node takes its line from the left operand, which has to be read before a is moved
  // away.
  KesExprPtr binary(std::string opName, KesExprPtr a, KesExprPtr b) {
    auto e = make(KesExprKind::Binary, a->line);
    e->name = std::move(opName);
    e->args.push_back(std::move(a));
    e->args.push_back(std::move(b));
    return e;
  }

  // This and the other operator levels loop and make the tree so far the left operand, so "a - b -
  // c" becomes "(a - b) - c" and a long chain costs no recursion.
  KesExprPtr orExpr() {
    auto a = andExpr();
    size_t terms = 0;
    while (acceptWord("or")) {
      countChain(terms);
      a = binary("or", std::move(a), andExpr());
    }
    return a;
  }

  KesExprPtr andExpr() {
    auto a = notExpr();
    size_t terms = 0;
    while (acceptWord("and")) {
      countChain(terms);
      a = binary("and", std::move(a), notExpr());
    }
    return a;
  }

  KesExprPtr notExpr() {
    // NOT EXISTS is left for comparison(), which keeps it as one negated node. Otherwise NOT
    // covers a whole comparison but stops at AND: "not a = 1 and b = 2" is "(not a = 1) and b =
    // 2".
    if (word("not") && !tok(1).is("exists")) {
      int line = tok().line;
      ++p_;
      Nesting nesting = enterExpression();
      auto e = make(KesExprKind::Unary, line);
      e->name = "not";
      e->args.push_back(notExpr());
      return e;
    }
    return comparison();
  }

  KesExprPtr comparison() {
    if (word("exists") || (word("not") && tok(1).is("exists"))) {
      int line = tok().line;
      bool neg = acceptWord("not");
      expectWord("exists");
      expectOp("(");
      auto e = make(KesExprKind::Exists, line);
      e->negated = neg;
      e->subquery = selectStatement();
      expectOp(")");
      return e;
    }
    // The operands are read at the bitwise level, below AND and OR, and at most one comparison
    // follows: "a = b = c" leaves the second "=" unread.
    auto a = bitwise();
    static constexpr std::string_view kCmp[] = {"=", "<>", "!=", "<", ">", "<=", ">=", "!<", "!>", "*=", "=*"};
    for (std::string_view c : kCmp) {
      if (op(c)) {
        ++p_;
        std::string o(c);
        // Synonyms are folded into one spelling, so later stages see just "<>", ">=" and "<=". The
        // outer-join operators keep theirs, as rewriteOuterJoins looks for them by name.
        if (o == "!=") o = "<>";
        if (o == "!<") o = ">=";
        if (o == "!>") o = "<=";
        return binary(o, std::move(a), bitwise());
      }
    }
    if (acceptWord("is")) {
      auto e = make(KesExprKind::IsNull, a->line);
      e->negated = acceptWord("not");
      expectWord("null");
      e->args.push_back(std::move(a));
      return e;
    }
    bool neg = false;
    if (word("not") && (tok(1).is("in") || tok(1).is("like") || tok(1).is("between"))) {
      ++p_;
      neg = true;
    }
    if (acceptWord("between")) {
      auto e = make(KesExprKind::Between, a->line);
      e->negated = neg;
      e->args.push_back(std::move(a));
      // The bounds are read below the AND level, so the AND between them is left for expectWord:
      // "x between 1 and 2 and y = 3" has the bounds 1 and 2.
      e->args.push_back(bitwise());
      expectWord("and");
      e->args.push_back(bitwise());
      return e;
    }
    if (acceptWord("like")) {
      auto e = make(KesExprKind::Like, a->line);
      e->negated = neg;
      e->args.push_back(std::move(a));
      e->args.push_back(bitwise());
      if (acceptWord("escape")) e->args.push_back(bitwise());
      return e;
    }
    if (acceptWord("in")) {
      auto e = make(KesExprKind::In, a->line);
      e->negated = neg;
      // args[0] is the tested value. A list follows it from args[1] on; with a sub-query args
      // holds nothing more and subquery is set. An empty list fails in expression().
      e->args.push_back(std::move(a));
      expectOp("(");
      if (word("select")) {
        e->subquery = selectStatement();
      } else {
        do {
          e->args.push_back(expression());
        } while (acceptOp(","));
      }
      expectOp(")");
      return e;
    }
    if (neg) fail();
    return a;
  }

  // The three operators share one level, below addition, and go left to right: "1 | 2 & 3" is "(1
  // | 2) & 3", and "1 + 2 & 3" is "(1 + 2) & 3".
  KesExprPtr bitwise() {
    auto a = additive();
    size_t terms = 0;
    while (op("&") || op("|") || op("^")) {
      countChain(terms);
      std::string o = t_[p_++].text;
      a = binary(o, std::move(a), additive());
    }
    return a;
  }

  KesExprPtr additive() {
    auto a = multiplicative();
    size_t terms = 0;
    while (op("+") || op("-")) {
      countChain(terms);
      std::string o = t_[p_++].text;
      a = binary(o, std::move(a), multiplicative());
    }
    return a;
  }

  KesExprPtr multiplicative() {
    auto a = unary();
    size_t terms = 0;
    while (op("*") || op("/") || op("%")) {
      countChain(terms);
      std::string o = t_[p_++].text;
      a = binary(o, std::move(a), unary());
    }
    return a;
  }

  KesExprPtr unary() {
    if (op("-") || op("+") || op("~")) {
      int line = tok().line;
      std::string o = t_[p_++].text;
      // Signs recurse instead of looping, so a long run of them has to count against the depth
      // limit.
      Nesting nesting = enterExpression();
      auto inner = unary();
      // A plus sign changes nothing and leaves no node in the tree.
      if (o == "+") return inner;
      // A minus before a number literal is part of the literal.
      if (o == "-" && inner->kind == KesExprKind::Literal &&
          (inner->literal.kind == KesTok::Integer || inner->literal.kind == KesTok::Decimal ||
           inner->literal.kind == KesTok::Float || inner->literal.kind == KesTok::Money) &&
          inner->literal.text[0] != '-') {
        // "-5" becomes the single literal "-5". The test above for a minus already there keeps "-
        // -5" from turning into "--5"; it becomes a unary minus over the literal "-5".
        inner->literal.text.insert(inner->literal.text.begin(), '-');
        return inner;
      }
      auto e = make(KesExprKind::Unary, line);
      e->name = o;
      e->args.push_back(std::move(inner));
      return e;
    }
    return primary();
  }

  KesExprPtr primary() {
    const KesToken& k = tok();
    // Copied now, as k refers to the token in the list and a literal's token is moved from below.
    int line = k.line;
    switch (k.kind) {
      case KesTok::String:
      case KesTok::Integer:
      case KesTok::Decimal:
      case KesTok::Float:
      case KesTok::Money:
      case KesTok::Binary: {
        auto e = make(KesExprKind::Literal, line);
        // Taken, not copied: a literal may be megabytes (an image in
        // hexadecimal) and the parser never reads a token twice here.
        e->literal = std::move(t_[p_++]);
        return e;
      }
      case KesTok::Variable: {
        auto e = make(KesExprKind::Variable, line);
        e->name = t_[p_++].folded;
        return e;
      }
      case KesTok::Global: {
        auto e = make(KesExprKind::Global, line);
        e->name = t_[p_++].folded;
        return e;
      }
      case KesTok::Op:
        if (k.isOp("(")) {
          ++p_;
          if (word("select")) {
            auto e = make(KesExprKind::Subquery, line);
            // Parentheses around a SELECT make a sub-query node; around anything else they just
            // group and leave no node of their own.
            e->subquery = selectStatement();
            expectOp(")");
            return e;
          }
          auto e = expression();
          expectOp(")");
          return e;
        }
        fail();
      case KesTok::Name:
      case KesTok::QuotedName: break;
      case KesTok::End: fail();
    }
    if (k.kind == KesTok::Name) {
      if (k.folded == "null") {
        ++p_;
        return make(KesExprKind::Null, line);
      }
      if (k.folded == "case") return caseExpr();
      if (tok(1).isOp("(") && (k.folded == "convert" || k.folded == "cast")) return convert();
      // Tested before the reserved words are refused, so left(...) and right(...) parse as
      // functions although both words are reserved.
      if (tok(1).isOp("(")) return function();
      if (isReserved(k.folded)) fail();
    }
    // Column reference: up to four parts.
    auto e = make(KesExprKind::Column, line);
    e->parts.push_back(t_[p_++].text);
    // After a dot a reserved word is accepted as a name, as in "t.order".
    while (op(".") && (tok(1).kind == KesTok::Name || tok(1).kind == KesTok::QuotedName ||
                       tok(1).isOp("."))) {
      ++p_;
      if (op(".")) {
        // A part left out is kept as an empty string and the second dot is handled in the next
        // round: "db..t.c" gives "db", "", "t", "c".
        e->parts.push_back("");
        continue;
      }
      e->parts.push_back(t_[p_++].text);
    }
    if (e->parts.size() > 4) fail();
    return e;
  }

  KesExprPtr caseExpr() {
    auto e = make(KesExprKind::Case, tok().line);
    expectWord("case");
    if (!word("when")) {
      // The flags tell how to read args: the operand first if caseOperand is set, then pairs of
      // WHEN and THEN, then the ELSE value if caseElse is set. "case x when 1 then 2 else 3 end"
      // gives x, 1, 2, 3.
      e->caseOperand = true;
      e->args.push_back(expression());
    }
    if (!word("when")) fail();
    while (acceptWord("when")) {
      e->args.push_back(expression());
      expectWord("then");
      e->args.push_back(expression());
    }
    if (acceptWord("else")) {
      e->caseElse = true;
      e->args.push_back(expression());
    }
    expectWord("end");
    return e;
  }

  KesExprPtr convert() {
    auto e = make(KesExprKind::Convert, tok().line);
    bool cast = tok().folded == "cast";
    // Skips the function's name and the parenthesis, which primary() has checked already.
    p_ += 2;
    if (cast) {
      e->args.push_back(expression());
      expectWord("as");
      e->type = typeName();
    } else {
      // CONVERT has the type first and may add NULL after it and a style at the end. Both forms
      // put the value in args[0]; a style goes into args[1].
      e->type = typeName();
      if (acceptWord("null")) {
        e->type.nullSpecified = true;
        e->type.nullable = true;
      }
      expectOp(",");
      e->args.push_back(expression());
      if (acceptOp(",")) e->args.push_back(expression());
    }
    expectOp(")");
    return e;
  }

  KesExprPtr function() {
    auto e = make(KesExprKind::Func, tok().line);
    e->name = t_[p_].folded;
    p_ += 2;
    if (acceptOp(")")) return e;
    if (op("*")) {
      ++p_;
      // The star is a flag and not an argument, so "count(*)" has empty args.
      e->star = true;
      expectOp(")");
      return e;
    }
    if (acceptWord("distinct")) e->distinct = true;
    do {
      e->args.push_back(expression());
    } while (acceptOp(","));
    expectOp(")");
    return e;
  }
};

} // namespace

// On false, error is filled in, and batch still holds the statements completed before the failing
// one; a caller must not take them for the whole batch.
bool parseBatch(std::string_view text, bool quotedIdentifier, KesBatch& batch,
                KesParseError& error) {
  std::vector<KesToken> tokens;
  try {
    tokens = lexBatch(text, quotedIdentifier);
  } catch (const KesError& e) {
    error = {e.number(), 1, e.text()};
    return false;
  }
  Parser parser(std::move(tokens), text);  // a literal token may be megabytes
  try {
    parser.batch(batch);
  } catch (const KesError& e) {
    // The line is that of the token the parser stopped at, which for a missing word at a line's
    // end is the line of the next token.
    error = {e.number(), parser.currentLine(), e.text()};
    return false;
  }
  return true;
}

// name may have been set even when the result is false: for "p x" it holds p, but the rest of the
// text makes the call fail.
bool parseProcedureName(std::string_view text, KesName& name) {
  try {
    std::vector<KesToken> tokens = lexBatch(text, true);
    Parser parser(tokens, text);
    return parser.wholeProcedureName(name);
  } catch (const KesError&) {
    return false;
  }
}

// Works on lines alone, ahead of the lexer. The separator lines are dropped and line ends inside a
// batch are kept, so the lines of each batch count from its own start.
std::vector<std::string> splitScript(std::string_view script) {
  std::vector<std::string> out;
  std::string cur;
  size_t i = 0;
  // The "<=" gives a last round with an empty line when the script ends in a newline; i then
  // passes the size and the loop ends.
  while (i <= script.size()) {
    size_t nl = script.find('\n', i);
    if (nl == std::string_view::npos) nl = script.size();
    std::string_view line = script.substr(i, nl - i);
    std::string_view t = line;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
    // GO has to stand alone on its line, in either case and with blanks around it allowed; "go 5"
    // is ordinary text.
    if (t.size() == 2 && (t[0] == 'g' || t[0] == 'G') && (t[1] == 'o' || t[1] == 'O')) {
      // A batch of nothing but blanks is left out, so two GO lines in a row add no empty entry.
      if (cur.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(cur);
      cur.clear();
    } else {
      cur.append(line);
      if (nl < script.size()) cur += '\n';
    }
    i = nl + 1;
  }
  if (cur.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(cur);
  return out;
}

} // namespace kes
