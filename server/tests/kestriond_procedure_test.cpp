// kestriond's procedures end to end: a server process on loopback, reached
// through our client library, and the install scripts sent by kquery.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "server/tests/serverfixture.h"

namespace kes::test {
namespace {

class Procedures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new KestriondProcess;
    ASSERT_TRUE(server_->start(testPlace().data));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  std::unique_ptr<Client> admin() {
    auto c = std::make_unique<Client>();
    EXPECT_TRUE(c->connect("sa", kAdminPassword));
    return c;
  }
  // Runs kquery on a script; its output, and its exit status in status.
  static std::string kquery(const std::string& script, int& status) {
    const char* b = std::getenv("KES_BUILD_DIR");
    std::string cmd = "cd " + std::string(KES_SERVER_SCRIPTS) + " && KQUERY_PASSWORD=" +
                      kAdminPassword + " " + std::string(b ? b : ".") + "/bin/kquery -S KESTRION -i " +
                      script + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
      status = -1;
      return out;
    }
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int rc = pclose(p);
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
  }
  static KestriondProcess* server_;
};

KestriondProcess* Procedures::server_ = nullptr;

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
  struct Case {
    const char* call;
    const char* rows;
    const char* after;
  } cases[] = {
      {"exec @rc = calc 1, 2, @s output, @l output", "1|2", "3|x:3|1"},
      {"exec @rc = calc @a = 95, @sum = @s output, @label = @l output", "95|10", "105|x:105|2"},
      {"execute @rc = calc 5, @sum = @s out", "5|10", "15|x|1"},
  };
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
  ASSERT_EQ(r.messages.size(), 4u);
  auto text = [](const ServerMessage& m) { return std::string(m.text, size_t(m.textLength)); };
  auto proc = [](const ServerMessage& m) { return std::string(m.procedure, size_t(m.procedureLength)); };
  EXPECT_EQ(r.messages[0].number, 0);
  EXPECT_EQ(r.messages[0].severity, 0);
  EXPECT_EQ(text(r.messages[0]), "hello");
  EXPECT_EQ(r.messages[1].number, 0);
  EXPECT_EQ(text(r.messages[1]), "from the procedure");
  EXPECT_EQ(proc(r.messages[1]), "noisy");
  EXPECT_EQ(r.messages[2].number, 20001);
  EXPECT_EQ(r.messages[2].severity, 16);
  EXPECT_EQ(text(r.messages[2]), "custom trouble");
  EXPECT_EQ(r.messages[2].line, 3);
  EXPECT_EQ(r.messages[3].number, 50000);
  EXPECT_EQ(r.messages[3].severity, 11);
  EXPECT_EQ(r.messages[3].state, 3);
  EXPECT_EQ(r.rows(), "still running");
}

TEST_F(Procedures, ScriptsInstallTwiceThroughKqueryAndTheCatalogAnswers) {
  auto c = admin();
  // Before the scripts there are no catalog procedures; sp_server_info is built in.
  EXPECT_EQ(c->run("exec sp_tables").errors(), std::vector<int32_t>{2812});
  EXPECT_EQ(c->run("exec sp_server_info 1").rows(), "1|DBMS_NAME|Kestrion");
  for (int round = 0; round < 2; ++round) {
    // Into the databases cpinstall picks for them.
    for (auto [script, db] : {std::pair<const char*, const char*>{"VRCSP11.SQL", "vrnsystemprocs"},
                              {"VRCSP492.SQL", "master"}}) {
      std::string wrapped = testPlace().root + "/" + script;
      {
        std::ifstream in(std::string(KES_SERVER_SCRIPTS) + "/" + script);
        std::ofstream out(wrapped);
        out << "use " << db << "\ngo\n" << in.rdbuf();
      }
      int status = 0;
      std::string out = kquery(wrapped, status);
      EXPECT_EQ(status, 0) << out;
      EXPECT_EQ(out.find("Msg "), std::string::npos) << script << ":\n" << out;
      EXPECT_NE(out.find("The catalog procedures are installed"), std::string::npos) << out;
    }
  }
  ASSERT_TRUE(c->run("create database catdb").errors().empty());
  ASSERT_TRUE(c->run("use catdb create table t1 (k int primary key, v varchar(10) null) "
                     "create table t2 (k int not null, foreign key (k) references t1 (k)) "
                     "grant select on t1 to public "
                     "create procedure p1 @x int = 0 as return @x")
                  .errors()
                  .empty());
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
  EXPECT_EQ(none.numbers().size(), 1u);
  for (const Result& res : none.results) EXPECT_NE(res.type, VC_ROW_RESULT);
}

#ifdef CPINSTALL_PROGRAM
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
  EXPECT_EQ(c->run("select count(*) from vrnsystemprocs..vrn_objects where name like 'sp[_]%'").rows(),
            "11");
  ASSERT_TRUE(c->run("create database cpdb").errors().empty());
  Reply r = c->run("use cpdb create table cp1 (k int primary key) exec sp_pkeys @table_name = 'cp1'");
  EXPECT_TRUE(r.errors().empty());
  EXPECT_EQ(r.rows(), "cpdb|dbo|cp1|k|1|cp1_pk");
  EXPECT_EQ(c->run("exec sp_tables 'cp%'").rows(), "cpdb|dbo|cp1|TABLE|NULL");
}
#endif

} // namespace
} // namespace kes::test
