// kestriond's procedures end to end: a server process on loopback, reached
// through our client library, and the install scripts sent by kquery.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <chrono>
#include <thread>

#include "server/tests/serverfixture.h"

namespace kes::test {
namespace {

// Drives stored procedures on a live server and compares what comes back: rows flattened to text,
// error numbers, return status, output parameters and the sequence of result kinds. One server
// process serves the whole suite through server_, so databases, procedures and installed scripts
// stay from test to test, and tests use names that do not clash. Procedures are reached by exec in
// a batch, by procedure call with separate parameters, and from kquery and cpinstall. Order
// matters: the test that expects sp_tables to be unknown has to run before anything installs the
// catalog scripts.
class Procedures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new KestriondProcess;
    ASSERT_TRUE(server_->start(testPlace().data));
  }
  static void TearDownTestSuite() {
    delete server_;
    // Cleared so that no stale pointer is left; a repeated run of the suite sets it again in
    // SetUpTestSuite.
    server_ = nullptr;
  }
  // Opens a new session per call, so the current database starts afresh and a "use" in one test
  // does not reach another. The logon is checked with EXPECT because ASSERT needs a function that
  // returns void; a failed logon still returns the client, and the test then fails on its first
  // batch.
  std::unique_ptr<Client> admin() {
    auto c = std::make_unique<Client>();
    EXPECT_TRUE(c->connect("sa", kAdminPassword));
    return c;
  }
  // Runs kquery on a script; its output, and its exit status in status.
  static std::string kquery(const std::string& script, int& status) {
    // A relative KES_BUILD_DIR, and the "." used without one, count from the scripts folder, since
    // the command changes there before it starts kquery.
    const char* b = std::getenv("KES_BUILD_DIR");
    // The password goes in as an environment variable set for this one command. Error output is
    // merged into standard output, so callers can search a single string for messages of both
    // kinds.
    std::string cmd = "cd " + std::string(KES_SERVER_SCRIPTS) + " && KQUERY_PASSWORD=" +
                      kAdminPassword + " " + std::string(b ? b : ".") + "/bin/kquery -S KESTRION -i " +
                      script + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
      status = -1;
      return out;
    }
    // The pipe is read to its end before pclose: a child with more output than the pipe holds
    // would otherwise wait for a reader, or lose its output when the pipe closes.
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int rc = pclose(p);
    // WEXITSTATUS has a meaning only after a normal exit. An end by signal is turned into -1, so a
    // status other than 0 is a failure in either case.
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
  }
  // Sends an install script through kquery into db, where cpinstall puts it.
  static void install(const char* script, const char* db) {
    std::string wrapped = testPlace().root + "/" + script;
    {
      // The inner block closes both streams before kquery runs; without it the tail of the script
      // could still sit in the output buffer when kquery opens the file.
      std::ifstream in(std::string(KES_SERVER_SCRIPTS) + "/" + script);
      std::ofstream out(wrapped);
      // The "go" ends the first batch, so the change of database has taken effect before the
      // script's own first batch begins.
      out << "use " << db << "\ngo\n" << in.rdbuf();
    }
    int status = 0;
    std::string out = kquery(wrapped, status);
    EXPECT_EQ(status, 0) << out;
    // Exit status, absence of "Msg " and the closing line are checked separately. A script that
    // could not be opened gives a wrapped file with nothing but the "use", which may well run
    // without error; the missing closing line is what fails it.
    EXPECT_EQ(out.find("Msg "), std::string::npos) << script << ":\n" << out;
    EXPECT_NE(out.find("The catalog procedures are installed"), std::string::npos) << out;
  }
  static KestriondProcess* server_;
};

KestriondProcess* Procedures::server_ = nullptr;

// One procedure is called in three ways, and the variables show what came back. The procedure's
// own select is result 0; the batch's last select, which reads the variables, is result 1. The
// selects that assign to parameters make no row result, so they do not shift these indexes.
TEST_F(Procedures, DefaultsOutputParametersAndReturnStatusThroughExec) {
  auto c = admin();
  ASSERT_TRUE(c->run("create procedure calc @a int, @b int = 10, @sum int output, "
                     "@label varchar(20) = 'none' output as\n"
                     "select @sum = @a + @b\n"
                     "select @label = @label + ':' + convert(varchar(10), @sum)\n"
                     "select @a, @b\n"
                     "if @sum > 100 return 2\n"
                     "return 1")
                  .errors()
                  .empty());
  // In the first case 1 + 2 gives @sum 3, the label 'x' becomes 'x:3', and 3 is not above 100, so
  // the status is 1. In the second @b falls back to 10, 95 + 10 is 105 and the status is 2. The
  // third passes no @label, so @l keeps its 'x'.
  struct Case {
    const char* call;
    const char* rows;
    const char* after;
  } cases[] = {
      {"exec @rc = calc 1, 2, @s output, @l output", "1|2", "3|x:3|1"},
      {"exec @rc = calc @a = 95, @sum = @s output, @label = @l output", "95|10", "105|x:105|2"},
      {"execute @rc = calc 5, @sum = @s out", "5|10", "15|x|1"},
  };
  // The declarations, the call and the final select have to travel in one batch, because local
  // variables end with the batch that declares them.
  for (const Case& k : cases) {
    Reply r = c->run(std::string("declare @rc int, @s int, @l varchar(20) select @l = 'x' ") +
                     k.call + " select @s, @l, @rc");
    EXPECT_TRUE(r.errors().empty()) << k.call;
    EXPECT_EQ(r.rows(0), k.rows) << k.call;
    EXPECT_EQ(r.rows(1), k.after) << k.call;
    EXPECT_EQ(r.end, VC_END_RESULTS) << k.call;
  }
  // A missing parameter and an unknown procedure.
  EXPECT_EQ(c->run("exec calc").errors(), std::vector<int32_t>{201});
  EXPECT_EQ(c->run("exec nosuch 1").errors(), std::vector<int32_t>{2812});
}

// Two procedures share the name grp and differ by number: a plain "exec grp" runs the first,
// "grp;2" the second. The other half checks that messages raised inside a procedure arrive in the
// order they were raised, with number, severity, state, line and procedure name.
TEST_F(Procedures, GroupsAndMessagesReachTheHandler) {
  auto c = admin();
  ASSERT_TRUE(c->run("create procedure grp as select 'one'").errors().empty());
  ASSERT_TRUE(c->run("create procedure grp;2 @x int = 2 as select 'two', @x").errors().empty());
  EXPECT_EQ(c->run("exec grp").rows(), "one");
  EXPECT_EQ(c->run("exec grp;2 7").rows(), "two|7");
  ASSERT_TRUE(c->run("create procedure noisy as\n"
                     "print 'from the procedure'\n"
                     "raiserror 20001 'custom trouble'\n"
                     "raiserror ('level eleven', 11, 3)\n"
                     "select 'still running'")
                  .errors()
                  .empty());
  Reply r = c->run("print 'hello' exec noisy");
  // Fatal on purpose: the checks below index up to messages[3] and would read past the end of a
  // shorter list.
  ASSERT_EQ(r.messages.size(), 4u);
  // Message texts and names are built from the length fields, so nothing here depends on a
  // terminating zero.
  auto text = [](const ServerMessage& m) { return std::string(m.text, size_t(m.textLength)); };
  auto proc = [](const ServerMessage& m) { return std::string(m.procedure, size_t(m.procedureLength)); };
  EXPECT_EQ(r.messages[0].number, 0);
  EXPECT_EQ(r.messages[0].severity, 0);
  EXPECT_EQ(text(r.messages[0]), "hello");
  EXPECT_EQ(r.messages[1].number, 0);
  EXPECT_EQ(text(r.messages[1]), "from the procedure");
  EXPECT_EQ(proc(r.messages[1]), "noisy");
  EXPECT_EQ(r.messages[2].number, 20001);
  // The statement gives a number and a text but no severity; 16 is what the server fills in.
  EXPECT_EQ(r.messages[2].severity, 16);
  EXPECT_EQ(text(r.messages[2]), "custom trouble");
  EXPECT_EQ(r.messages[2].line, 3);
  // A raiserror with a text instead of a number is reported as 50000, with the severity and state
  // taken from its arguments.
  EXPECT_EQ(r.messages[3].number, 50000);
  EXPECT_EQ(r.messages[3].severity, 11);
  EXPECT_EQ(r.messages[3].state, 3);
  // Neither raiserror ends the procedure, so the select that follows them still delivers its row.
  EXPECT_EQ(r.rows(), "still running");
}

// Installs both scripts, then asks the catalog procedures about a small database made for the
// purpose. The first check needs a server on which no script has been installed yet, which is why
// this test stands before the others that call install.
TEST_F(Procedures, ScriptsInstallTwiceThroughKqueryAndTheCatalogAnswers) {
  auto c = admin();
  // Before the scripts there are no catalog procedures; sp_server_info is built in.
  EXPECT_EQ(c->run("exec sp_tables").errors(), std::vector<int32_t>{2812});
  EXPECT_EQ(c->run("exec sp_server_info 1").rows(), "1|DBMS_NAME|Kestrion");
  // The second round runs the scripts over their own earlier result, so they have to replace
  // existing procedures without raising a message.
  for (int round = 0; round < 2; ++round) {
    // Into the databases cpinstall picks for them.
    install("VRCSP11.SQL", "vrnsystemprocs");
    install("VRCSP492.SQL", "master");
  }
  ASSERT_TRUE(c->run("create database catdb").errors().empty());
  // The batch leaves the session in catdb, and the calls below describe that database. The keys
  // are created without names, so t1_pk and t2_k_fk in the expected rows are names the server made
  // up. The procedure comes last because its body runs to the end of the batch.
  ASSERT_TRUE(c->run("use catdb create table t1 (k int primary key, v varchar(10) null) "
                     "create table t2 (k int not null, foreign key (k) references t1 (k)) "
                     "grant select on t1 to public "
                     "create procedure p1 @x int = 0 as return @x")
                  .errors()
                  .empty());
  // Expected rows are written with "|" between columns and ";" between rows. The table type needs
  // three quotes at each end: the outer one delimits the literal and the doubled one inside it
  // stands for a single quote, so the procedure receives 'TABLE' with its quotes.
  struct Case {
    const char* exec;
    const char* rows;
  } cases[] = {
      {"exec sp_tables @table_name = 't%', @table_type = '''TABLE'''",
       "catdb|dbo|t1|TABLE|NULL;catdb|dbo|t2|TABLE|NULL"},
      {"exec sp_columns @table_name = 't1', @column_name = 'v'",
       "catdb|dbo|t1|v|12|varchar|10|10|NULL|NULL|1|NULL|NULL|2"},
      {"exec sp_pkeys @table_name = 't1'", "catdb|dbo|t1|k|1|t1_pk"},
      {"exec sp_fkeys @pktable_name = 't1'",
       "catdb|dbo|t1|k|catdb|dbo|t2|k|1|1|1|t2_k_fk|t1_pk"},
      {"exec sp_statistics @table_name = 't1', @is_unique = 'Y'",
       "catdb|dbo|t1|NULL|NULL|NULL|0|NULL|NULL|NULL|0|1;"
       "catdb|dbo|t1|0|t1|t1_pk|3|1|k|A|NULL|NULL"},
      {"exec sp_special_columns @table_name = 't1', @col_type = 'R'", "0|k|4|int|10|4|0|1"},
      {"exec sp_stored_procedures @sp_name = 'p1'", "catdb|dbo|p1;1|1|0|-1|NULL"},
      {"exec sp_sproc_columns @procedure_name = 'p1', @column_name = '@x'",
       "catdb|dbo|p1;1|@x|1|4|int|10|4|0|10|1|NULL"},
      {"exec sp_table_privileges @table_name = 't1'", "catdb|dbo|t1|dbo|public|SELECT|NO"},
      {"exec sp_column_privileges @table_name = 't1', @column_name = 'k'",
       "catdb|dbo|t1|k|dbo|public|SELECT|NO"},
      {"exec sp_datatype_info @data_type = 4",
       "int|4|10|NULL|NULL|NULL|1|0|2|0|0|0|int|0|0"},
  };
  for (const Case& k : cases) {
    Reply r = c->run(k.exec);
    EXPECT_TRUE(r.errors().empty()) << k.exec;
    EXPECT_EQ(r.rows(), k.rows) << k.exec;
  }
  // Nothing found: no rows, one message of severity 0.
  Reply none = c->run("exec sp_columns @table_name = 'nosuch'");
  EXPECT_TRUE(none.errors().empty());
  // numbers() counts messages of severity 0 as well, while errors() leaves them out, so the pair
  // tells "one notice" from "one error".
  EXPECT_EQ(none.numbers().size(), 1u);
  for (const Result& res : none.results) EXPECT_NE(res.type, VC_ROW_RESULT);
}

// Procedure calls (ct_command 149) with ct_param arguments, as the driver
// sends EXEC with parameter markers.
using Null = CallParam::Null;

// Makes a text argument that also asks for its value back. The value given here still travels to
// the server and is the parameter's starting value, which is how 'x' turns into 'x:3' in the calls
// below.
CallParam outputText(std::string name, std::string v) {
  CallParam p = CallParam::text(std::move(name), std::move(v));
  p.output = true;
  return p;
}

// Repeats the arithmetic of the exec test through procedure calls, where status and output
// parameters arrive as result kinds of their own instead of through variables. It also fixes the
// exact sequence of results a caller has to read through.
TEST_F(Procedures, ProcedureCallsWithPositionalAndNamedParameters) {
  auto c = admin();
  ASSERT_TRUE(c->run("create procedure rpccalc @a int, @b int = 10, @sum int output, "
                     "@label varchar(20) = 'none' output as\n"
                     "select @sum = @a + @b\n"
                     "select @label = @label + ':' + convert(varchar(10), @sum)\n"
                     "select @a, @b\n"
                     "if @sum > 100 return 2\n"
                     "return 1")
                  .errors()
                  .empty());
  // Outputs come back in the order of the call's arguments, not of the declaration: the third case
  // passes @LABEL before @Sum and gets "y:8|8" for 7 + 1. In the last case @label is not passed,
  // so 15 is the sole output although the procedure also sets the label. Names match in any letter
  // case.
  struct Case {
    const char* what;
    std::vector<CallParam> params;
    const char* rows;
    const char* status;
    const char* outputs;
  } cases[] = {
      {"positional",
       {CallParam::integer("", 1), CallParam::integer("", 2), CallParam::integer("", 0, true),
        outputText("", "x")},
       "1|2", "1", "3|x:3"},
      {"named, a default between",
       {CallParam::integer("@a", 95), CallParam::integer("@sum", 0, true), outputText("@label", "x")},
       "95|10", "2", "105|x:105"},
      {"named in another order and case",
       {outputText("@LABEL", "y"), CallParam::integer("@Sum", 0, true), CallParam::integer("@a", 7),
        CallParam::integer("@b", 1)},
       "7|1", "1", "y:8|8"},
      {"positional then named, one output",
       {CallParam::integer("", 5), CallParam::integer("@sum", 0, true)}, "5|10", "1", "15"},
  };
  for (const Case& k : cases) {
    Reply r = c->call("rpccalc", k.params);
    EXPECT_TRUE(r.errors().empty()) << k.what;
    EXPECT_EQ(r.end, VC_END_RESULTS) << k.what;
    // Two assignments, the rows and their done, the status, the output
    // parameters, the call's done.
    EXPECT_EQ(r.types(), (std::vector<int32_t>{VC_CMD_SUCCEED, VC_CMD_DONE, VC_CMD_SUCCEED,
                                               VC_CMD_DONE, VC_ROW_RESULT, VC_CMD_DONE,
                                               VC_STATUS_RESULT, VC_PARAM_RESULT, VC_CMD_SUCCEED,
                                               VC_CMD_DONE}))
        << k.what;
    // rows(0) takes the first ordinary row result; with a kind as second argument it takes the
    // first result of that kind, here the status and then the output parameters.
    EXPECT_EQ(r.rows(0), k.rows) << k.what;
    EXPECT_EQ(r.rows(0, VC_STATUS_RESULT), k.status) << k.what;
    EXPECT_EQ(r.rows(0, VC_PARAM_RESULT), k.outputs) << k.what;
  }
  // The output parameters carry their names, in parameter order.
  Reply r = c->call("rpccalc", {CallParam::integer("", 1), CallParam::integer("", 2),
                                CallParam::integer("", 0, true), outputText("", "x")});
  for (const Result& res : r.results) {
    if (res.type != VC_PARAM_RESULT) continue;
    ASSERT_EQ(res.formats.size(), 2u);
    EXPECT_EQ(std::string(res.formats[0].name, size_t(res.formats[0].nameLength)), "@sum");
    EXPECT_EQ(std::string(res.formats[1].name, size_t(res.formats[1].nameLength)), "@label");
  }
  // The engine's refusals come back as from EXEC, and the session goes on.
  EXPECT_EQ(c->call("rpccalc", {}).errors(), std::vector<int32_t>{201});
  EXPECT_EQ(c->call("rpccalc", {CallParam::integer("@nope", 1)}).errors(),
            std::vector<int32_t>{8145});
  // The first positional argument already fills @a, so naming @a again supplies it twice and gives
  // 8143.
  EXPECT_EQ(c->call("rpccalc", {CallParam::integer("", 1), CallParam::integer("@a", 2)}).errors(),
            std::vector<int32_t>{8143});
  // Five arguments against four declared parameters give 8144, whatever their values are.
  EXPECT_EQ(c->call("rpccalc", {CallParam::integer("", 1), CallParam::integer("", 1),
                                CallParam::integer("", 1), CallParam::integer("", 1),
                                CallParam::integer("", 1)})
                .errors(),
            std::vector<int32_t>{8144});
  EXPECT_EQ(c->run("select 'alive'").rows(), "alive");
}

// Sends NULL in the two forms the client library has for it and expects the same answer from both.
// The output parameter shows that NULL really arrived: isnull(NULL, -1) + 1 is 0, whereas the
// default of 5 would have given 6.
TEST_F(Procedures, ProcedureCallsTakeNullInBothForms) {
  auto c = admin();
  ASSERT_TRUE(c->run("create procedure rpcnulls @n int, @t varchar(10) = 'dflt', @o int = 5 output as\n"
                     "select isnull(convert(varchar(10), @n), 'n is null'), isnull(@t, 't is null')\n"
                     "select @o = isnull(@o, -1) + 1")
                  .errors()
                  .empty());
  struct Case {
    Null how;
    const char* rows;
  } cases[] = {{Null::Indicator, "n is null|t is null"}, {Null::NoData, "n is null|t is null"}};
  for (const Case& k : cases) {
    // Positional and named, an int, a char and a NULL output parameter.
    Reply positional = c->call("rpcnulls", {CallParam::nullOf("", VC_INT_TYPE, k.how),
                                            CallParam::nullOf("", VC_CHAR_TYPE, k.how),
                                            CallParam::nullOf("", VC_INT_TYPE, k.how, true)});
    EXPECT_TRUE(positional.errors().empty());
    EXPECT_EQ(positional.rows(), k.rows);
    EXPECT_EQ(positional.rows(0, VC_PARAM_RESULT), "0");
    // The procedure has no return statement, so its status is 0.
    EXPECT_EQ(positional.rows(0, VC_STATUS_RESULT), "0");
    Reply named = c->call("rpcnulls", {CallParam::nullOf("@t", VC_CHAR_TYPE, k.how),
                                       CallParam::nullOf("@n", VC_INT_TYPE, k.how)});
    EXPECT_TRUE(named.errors().empty());
    EXPECT_EQ(named.rows(), k.rows);
    EXPECT_EQ(named.rows(0, VC_PARAM_RESULT), "<no row result>");  // no output argument
  }
  // A NULL is not a missing argument: the default applies only to the latter.
  EXPECT_EQ(c->call("rpcnulls", {CallParam::nullOf("@n", VC_INT_TYPE, Null::NoData)}).rows(),
            "n is null|dflt");
}

// Checks where a called name is looked up and where it then runs. The procedure lives in master
// and is called from lookdb; db_name() in its result reports the database it runs in, so "lookdb"
// shows that the caller's database stays current.
TEST_F(Procedures, ProcedureCallsFindSpNamesInMasterAndRunThemInTheCallersDatabase) {
  auto c = admin();
  ASSERT_TRUE(c->run("use master create procedure sp_whereami @tag varchar(10) as "
                     "select @tag, db_name() return 3")
                  .errors()
                  .empty());
  ASSERT_TRUE(c->run("create database lookdb").errors().empty());
  ASSERT_TRUE(c->run("use lookdb").errors().empty());
  // The same procedure by plain name, in another letter case, and qualified with the owner left
  // out or given.
  for (const char* name : {"sp_whereami", "SP_WhereAmI", "master..sp_whereami", "master.dbo.sp_whereami"}) {
    Reply r = c->call(name, {CallParam::text("", "t")});
    EXPECT_TRUE(r.errors().empty()) << name;
    EXPECT_EQ(r.rows(), "t|lookdb") << name;
    EXPECT_EQ(r.rows(0, VC_STATUS_RESULT), "3") << name;
  }
  // Only sp_ names are looked for outside the current database.
  ASSERT_TRUE(c->run("use master create procedure whereami as select db_name()").errors().empty());
  // The batch before moved the session to master, where whereami would be found directly; the
  // check needs a session that is elsewhere.
  ASSERT_TRUE(c->run("use lookdb").errors().empty());
  EXPECT_EQ(c->call("whereami", {}).errors(), std::vector<int32_t>{2812});
  // With the database named the procedure is found, and it too runs in the caller's database.
  EXPECT_EQ(c->call("master..whereami", {}).rows(), "lookdb");
}

// The names with a blank and with a semicolon have to be looked up as one whole name, not read as
// statement text, so they give the same 2812 as a plain unknown name. The last query shows that
// the session still works.
TEST_F(Procedures, ProcedureCallOfAnUnknownProcedureIs2812) {
  auto c = admin();
  for (const char* name : {"nosuch", "sp_nosuch", "master..nosuch", "two words", "p; drop table x"}) {
    Reply r = c->call(name, {CallParam::integer("", 1)});
    EXPECT_EQ(r.errors(), std::vector<int32_t>{2812}) << name;
    // No procedure ran, so there is no return status to report either.
    EXPECT_EQ(r.rows(0, VC_STATUS_RESULT), "<no row result>") << name;
  }
  EXPECT_EQ(c->run("select 'alive'").rows(), "alive");
}

TEST_F(Procedures, CatalogProceduresByProcedureCallAsTheDriverSendsThem) {
  auto c = admin();
  // Built in, before any script.
  Reply info = c->call("sp_server_info", {CallParam::integer("@attribute_id", 1)});
  EXPECT_EQ(info.rows(), "1|DBMS_NAME|Kestrion");
  EXPECT_EQ(info.rows(0, VC_STATUS_RESULT), "0");
  // Installed again even if an earlier test has done so, which lets this test also run by itself.
  install("VRCSP11.SQL", "vrnsystemprocs");
  ASSERT_TRUE(c->run("create database rpcdb").errors().empty());
  ASSERT_TRUE(c->run("use rpcdb create table r1 (k int primary key, v varchar(10) null) "
                     "create table s1 (k int)")
                  .errors()
                  .empty());
  ASSERT_TRUE(c->run("use rpcdb create view rv as select k from r1").errors().empty());
  // The table parameters: a NULL owner as no data, a NULL qualifier with indicator -1.
  auto tables = [](const char* name, const char* types) {
    // A null types leaves @table_type out of the call altogether, so the procedure's default
    // applies; that differs from passing it as NULL.
    std::vector<CallParam> p{CallParam::text("@table_name", name),
                             CallParam::nullOf("@table_owner", VC_CHAR_TYPE, Null::NoData),
                             CallParam::nullOf("@table_qualifier", VC_CHAR_TYPE, Null::Indicator)};
    if (types) p.push_back(CallParam::text("@table_type", types));
    return p;
  };
  Reply found = c->call("sp_tables", tables("r%", "'TABLE','VIEW'"));
  EXPECT_TRUE(found.errors().empty());
  EXPECT_EQ(found.rows(), "rpcdb|dbo|r1|TABLE|NULL;rpcdb|dbo|rv|VIEW|NULL");
  EXPECT_EQ(found.rows(0, VC_STATUS_RESULT), "0");
  EXPECT_EQ(found.end, VC_END_RESULTS);
  // "%1" matches r1 and s1, but both are tables, so asking for views alone leaves no row result at
  // all.
  EXPECT_EQ(c->call("sp_tables", tables("%1", "'VIEW'")).rows(), "<no row result>");
  EXPECT_EQ(c->call("sp_tables", tables("%", "'TABLE'")).rows(),
            "rpcdb|dbo|r1|TABLE|NULL;rpcdb|dbo|s1|TABLE|NULL");
  // The list of owners: name and qualifier empty, whether the library sends
  // the empty value as it is or as one blank.
  for (const char* empty : {"", " "}) {
    Reply owners = c->call("sp_tables", {CallParam::text("@table_name", empty), CallParam::text("@table_owner", "%"),
                                         CallParam::text("@table_qualifier", empty)});
    EXPECT_EQ(owners.rows(), "NULL|dbo|NULL|NULL|NULL") << "'" << empty << "'";
  }
  Reply columns = c->call("sp_columns", {CallParam::text("@table_name", "r1"),
                                         CallParam::nullOf("@table_owner", VC_CHAR_TYPE, Null::NoData),
                                         CallParam::text("@table_qualifier", "rpcdb"),
                                         CallParam::nullOf("@column_name", VC_CHAR_TYPE, Null::NoData)});
  EXPECT_EQ(columns.rows(0, VC_STATUS_RESULT), "0");
  EXPECT_EQ(columns.rows(),
            "rpcdb|dbo|r1|k|4|int|10|4|0|10|0|NULL|NULL|1;"
            "rpcdb|dbo|r1|v|12|varchar|10|10|NULL|NULL|1|NULL|NULL|2");
  // Nothing found: no row result, one message of severity 0, status 1.
  for (auto params : {tables("zz%", nullptr), tables("r%", "'SYSTEM TABLE'")}) {
    Reply none = c->call("sp_tables", params);
    EXPECT_TRUE(none.errors().empty());
    ASSERT_EQ(none.messages.size(), 1u);
    EXPECT_EQ(none.messages[0].severity, 0);
    // A number other than 0 sets this notice apart from a print, whose messages carry number 0.
    EXPECT_NE(none.messages[0].number, 0);
    EXPECT_EQ(std::string(none.messages[0].procedure, size_t(none.messages[0].procedureLength)),
              "sp_tables");
    for (const Result& res : none.results) EXPECT_NE(res.type, VC_ROW_RESULT);
    EXPECT_EQ(none.rows(0, VC_STATUS_RESULT), "1");
  }
}

#ifdef CPINSTALL_PROGRAM
// Runs the install program itself, twice, and then uses what it installed. Success takes three
// signs: exit status 0, the closing line in the output, and no server message printed. The closing
// line is compared letter for letter, so it has to stay exactly as the program prints it.
TEST_F(Procedures, CpinstallInstallsTheScriptAndTheCatalogAnswers) {
  // cpinstall opens the script in the current folder: the scripts' own.
  std::string cmd = "cd " + std::string(KES_SERVER_SCRIPTS) + " && " + CPINSTALL_PROGRAM +
                    " -Usa -SKESTRION -P" + kAdminPassword + " 2>&1";
  for (int round = 0; round < 2; ++round) {
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int rc = pclose(p);
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << out;
    EXPECT_NE(out.find("Sucessfully Executed the Catalog Stored Procedures script."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Message number"), std::string::npos) << out;
  }
  auto c = admin();
  // In a like pattern "_" stands for any one character; "[_]" makes it a literal underscore. The
  // count is taken after both rounds, so a second install that left duplicates would show here.
  EXPECT_EQ(c->run("select count(*) from vrnsystemprocs..vrn_objects where name like 'sp[_]%'").rows(),
            "11");
  ASSERT_TRUE(c->run("create database cpdb").errors().empty());
  // The session stays in cpdb after this batch, which the sp_tables call below relies on.
  Reply r = c->run("use cpdb create table cp1 (k int primary key) exec sp_pkeys @table_name = 'cp1'");
  EXPECT_TRUE(r.errors().empty());
  EXPECT_EQ(r.rows(), "cpdb|dbo|cp1|k|1|cp1_pk");
  EXPECT_EQ(c->run("exec sp_tables 'cp%'").rows(), "cpdb|dbo|cp1|TABLE|NULL");
}
#endif

// kquery prints every result, the empty one of unnamed columns too, and
// exits with a failure when the server goes in the middle of its input.
TEST_F(Procedures, KqueryPrintsEveryResultAndFailsWhenTheServerGoes) {
  std::string script = testPlace().root + "/kquery_empty.sql";
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // kquery opens it. "where 1 = 0" gives a result with two unnamed columns and no rows.
  std::ofstream(script) << "select 1, 2 where 1 = 0\ngo\nselect x = 'after'\ngo\n";
  int status = -1;
  std::string out = kquery(script, status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("(0 rows)"), std::string::npos) << out;
  EXPECT_NE(out.find("after"), std::string::npos) << out;

  std::string lost = testPlace().root + "/kquery_lost.sql";
  // The three batches mark the stages: 'before' is answered at once, the wait is where the server
  // is killed, and 'never' must not be reached.
  std::ofstream(lost) << "select 'before'\ngo\nwaitfor delay '00:00:05'\ngo\nselect 'never'\ngo\n";
  const char* b = std::getenv("KES_BUILD_DIR");
  // Built and opened here and not through the kquery helper, which returns only after the program
  // has ended; the server has to go while it is still running.
  std::string cmd = "cd " + testPlace().root + " && KQUERY_PASSWORD=" + kAdminPassword + " " +
                    std::string(b ? b : ".") + "/bin/kquery -S KESTRION -i " + lost + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  // Long enough for the first batch to be answered, and well inside the five seconds of the
  // second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  server_->kill();
  std::string got;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) got.append(buf.data(), n);
  int rc = pclose(p);
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) != 0) << got;
  EXPECT_NE(got.find("before"), std::string::npos) << got;
  EXPECT_EQ(got.find("never"), std::string::npos) << got;
  EXPECT_NE(got.find("connection to the server failed"), std::string::npos) << got;
  // Started on the same data folder, so the suite is left with a running server; the fresh logon
  // after it shows that it answers.
  ASSERT_TRUE(server_->start(testPlace().data));
  EXPECT_EQ(admin()->run("select 1").rows(), "1");
}

} // namespace
} // namespace kes::test
