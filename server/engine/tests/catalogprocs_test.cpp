/*
 * Runs the catalog procedures as a client would and compares the column types, rows, return status
 * and messages they send. Before each test the fixture installs the procedures from their script
 * and builds a small database, shop, whose tables, keys, grants and procedures supply the expected
 * rows. Most checks go through two helpers, one for calls that find something and one for calls
 * that find nothing. Expected rows are written as text, with '|' between values and ';' between
 * rows. The last test also installs a second script into master and drops the copies one by one to
 * show where a procedure is looked up.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "server/engine/kescatalogprocs.h"
#include "server/engine/kesparser.h"
#include "server/engine/tests/enginefixture.h"

namespace kes::test {
namespace {

// Binary mode hands the script's bytes on unchanged. A file that cannot be opened gives an empty
// string, which install() treats as a failure.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The column types the client's catalog reader takes: V varchar, S
// smallint, I int; anything else shows its server type code.
std::string shapes(const std::vector<KesColumnFormat>& f) {
  // One mark per column in result order, so "IVV" is an int followed by two varchars. Lengths and
  // nullability are not part of it.
  std::string s;
  for (const KesColumnFormat& c : f) {
    switch (c.type.base) {
      case KesBase::VarChar: s += 'V'; break;
      case KesBase::SmallInt: s += 'S'; break;
      case KesBase::Int: s += 'I'; break;
      default: s += "?" + std::to_string(c.type.serverType());
    }
  }
  return s;
}

class CatalogTest : public EngineTest {
 protected:
  // This runs before every test, so a test may drop tables, grants or procedures without
  // disturbing the next one.
  void SetUp() override {
    EngineTest::SetUp();
    // The install script, as cpinstall sends it.
    install("VRCSP11.SQL", "vrnsystemprocs");
    // install() leaves the session in vrnsystemprocs. Making shop current here means that the
    // tests call procedures kept in another database while asking about shop's objects.
    ASSERT_EQ(error("create database shop"), 0);
    ASSERT_EQ(error("use shop"), 0);
    // The order matters: orders refers to customers and lines to orders, and the revoke must
    // follow the grant it takes back. What remains is SELECT for guest on all of orders and UPDATE
    // for clerk on amount only. Keys declared without a name get one from the server, such as
    // customers_pk or lines_ono_fk, and the tests expect those names. The two addorder procedures
    // share a name and differ by number.
    const char* schema[] = {
        "create table customers (id int primary key, name varchar(40), note text null, "
        "ts timestamp null)",
        "create table orders (ono int not null, cust int not null, amount money null, "
        "constraint orders_pk primary key (ono), foreign key (cust) references customers (id))",
        "create unique index orders_both on orders (cust, ono)",
        "create index orders_cust on orders (cust)",
        "create table lines (ono int references orders, qty numeric(9,2) null)",
        "create view bigorders as select ono, amount from orders",
        "insert customers (id, name) values (1, 'a') insert customers (id, name) values (2, 'b')",
        "grant select, update on orders to guest",
        "grant update (amount) on orders to clerk",
        "revoke update on orders from guest",
        "create procedure addorder @ono int, @cust int = 1, @total money output as return 0",
        "create procedure addorder;2 @x varchar(10) as select @x",
    };
    for (const char* s : schema) ASSERT_EQ(error(s), 0) << s;
  }

  // Runs a script batch by batch in database db and leaves the session there, so the caller must
  // issue its own "use" afterwards.
  void install(const std::string& file, const std::string& db) {
    std::string text = readFile(std::string(KES_SERVER_SCRIPTS) + "/" + file);
    // Without this check an unreadable script could yield no batches, and the install would seem
    // to succeed.
    ASSERT_FALSE(text.empty()) << file;
    ASSERT_EQ(error("use " + db), 0);
    for (const std::string& batch : splitScript(text)) {
      Recorded r = run(batch);
      EXPECT_TRUE(r.errors().empty()) << batch;
      EXPECT_TRUE(r.rows.empty()) << "a batch that sends rows fails cpinstall: " << batch;
    }
  }

  // The parts of a call's outcome that found() compares. Shape and rows come from the first result
  // only; statuses and messages cover the whole call.
  struct Answer {
    std::string shape, rows;
    std::vector<int32_t> statuses;
    std::vector<int32_t> messages;
  };
  Answer call(const std::string& exec) {
    Recorded r = run(exec);
    Answer a;
    // A call that finds nothing sends no result at all, so formats and rows are each checked
    // before their first element is read.
    if (!r.formats.empty()) a.shape = shapes(r.formats[0]);
    a.rows = r.rows.empty() ? "" : r.rowsText(0);
    a.statuses = r.statuses;
    a.messages = r.numbers();
    return a;
  }

  // A procedure that finds something: one row result, then status 0.
  void found(const std::string& exec, const std::string& shape, const std::string& rows) {
    Answer a = call(exec);
    EXPECT_EQ(a.shape, shape) << exec;
    EXPECT_EQ(a.rows, rows) << exec;
    // Comparing the whole list also demands that exactly one status was returned.
    EXPECT_EQ(a.statuses, std::vector<int32_t>{0}) << exec;
    EXPECT_TRUE(a.messages.empty()) << exec;
  }
  // One that finds nothing: no row result, a message of severity 0, status 1.
  void nothing(const std::string& exec) {
    // Uses run() directly because the severity and the procedure name of the message are needed,
    // and Answer keeps only numbers.
    Recorded r = run(exec);
    EXPECT_TRUE(r.formats.empty()) << exec;
    // This stops the helper before messages[0] is read from an empty list.
    ASSERT_EQ(r.messages.size(), 1u) << exec;
    EXPECT_EQ(r.messages[0].number, kMsgNothingFound) << exec;
    EXPECT_EQ(r.messages[0].severity, 0) << exec;
    // The name starts after the five characters of "exec " and ends at the next blank. In "exec
    // sp_tables 'x'" that blank is at 14, so 9 characters are taken. In "exec sp_fkeys" there is
    // none, and the huge count that results is cut at the end of the string.
    std::string name = exec.substr(5, exec.find(' ', 5) - 5);  // "exec sp_x ..."
    EXPECT_EQ(r.messages[0].procedure, name) << exec;
    EXPECT_EQ(r.statuses, std::vector<int32_t>{1}) << exec;
  }
};

TEST_F(CatalogTest, Tables) {
  const std::string shape = "VVVVV";
  found("exec sp_tables @table_name = 'orders'", shape, "shop|dbo|orders|TABLE|NULL");
  // The pattern matches without regard to case and from the start of the name, so bigorders is not
  // found.
  found("exec sp_tables 'ORD%'", shape, "shop|dbo|orders|TABLE|NULL");
  // The doubled quotes make the argument the text 'TABLE','VIEW', a list of quoted types. Rows are
  // sorted by type before name, which puts bigorders last.
  found("exec sp_tables @table_name = '%', @table_owner = 'dbo', @table_qualifier = 'shop', "
        "@table_type = '''TABLE'',''VIEW'''",
        shape,
        "shop|dbo|customers|TABLE|NULL;shop|dbo|lines|TABLE|NULL;shop|dbo|orders|TABLE|NULL;"
        "shop|dbo|bigorders|VIEW|NULL");
  found("exec sp_tables @table_name = 'sys%', @table_type = '''SYSTEM TABLE'''", shape,
        "shop|dbo|syscolumns|SYSTEM TABLE|NULL;shop|dbo|sysindexes|SYSTEM TABLE|NULL");
  found("exec sp_tables @table_type = '''VIEW'''", shape, "shop|dbo|bigorders|VIEW|NULL");
  // The list of owners.
  found("exec sp_tables @table_name = '', @table_owner = '%', @table_qualifier = ''", shape,
        "NULL|dbo|NULL|NULL|NULL");
  nothing("exec sp_tables @table_name = 'nosuch'");
  // The table exists in shop, but a qualifier naming another database must not find it.
  nothing("exec sp_tables @table_name = 'orders', @table_qualifier = 'master'");
  // @table_type is data: a quote in it cannot reach the SQL.
  nothing("exec sp_tables @table_type = ''''' or 1=1 --'");
}

TEST_F(CatalogTest, Columns) {
  const std::string shape = "VVVVSVIISSSVVI";
  // The eleventh value tells whether the column takes nulls. It is 0 for name, which was declared
  // without "null", and 1 for note and ts.
  found("exec sp_columns @table_name = 'customers'", shape,
        "shop|dbo|customers|id|4|int|10|4|0|10|0|NULL|NULL|1;"
        "shop|dbo|customers|name|12|varchar|40|40|NULL|NULL|0|NULL|NULL|2;"
        "shop|dbo|customers|note|-1|text|2147483647|2147483647|NULL|NULL|1|NULL|NULL|3;"
        "shop|dbo|customers|ts|-2|timestamp|8|8|NULL|NULL|1|NULL|NULL|4");
  // The underscore stands for one character, so l_nes finds lines, and the NULL owner and
  // qualifier restrict nothing. The length 11 is the precision 9 plus a sign and a decimal point.
  // The last value stays 2, the column's place in the table, although it is the only row.
  found("exec sp_columns 'l_nes', NULL, NULL, 'q%'", shape,
        "shop|dbo|lines|qty|2|numeric|9|11|2|10|1|NULL|NULL|2");
  found("exec sp_columns @table_name = 'orders', @column_name = 'amount'", shape,
        "shop|dbo|orders|amount|3|money|19|21|4|10|1|NULL|NULL|3");
  nothing("exec sp_columns @table_name = 'orders', @column_name = 'nosuch'");
  nothing("exec sp_columns @table_name = 'nosuch'");
}

TEST_F(CatalogTest, KeysAndIndexes) {
  found("exec sp_pkeys @table_name = 'orders'", "VVVVSV", "shop|dbo|orders|ono|1|orders_pk");
  found("exec sp_pkeys @table_name = 'cust%'", "VVVVSV", "shop|dbo|customers|id|1|customers_pk");
  nothing("exec sp_pkeys @table_name = 'lines'");

  const std::string fk = "VVVVVVVVSSSVV";
  found("exec sp_fkeys @pktable_name = 'customers'", fk,
        "shop|dbo|customers|id|shop|dbo|orders|cust|1|1|1|orders_cust_fk|customers_pk");
  // The declaration names no column of orders, so ono comes from that table's primary key.
  found("exec sp_fkeys @fktable_name = 'lines'", fk,
        "shop|dbo|orders|ono|shop|dbo|lines|ono|1|1|1|lines_ono_fk|orders_pk");
  // Naming both sides gives the same key as asking by customers alone.
  found("exec sp_fkeys @pktable_name = '%', @fktable_name = 'orders'", fk,
        "shop|dbo|customers|id|shop|dbo|orders|cust|1|1|1|orders_cust_fk|customers_pk");
  // No table refers to lines, and a call that names neither side finds nothing either.
  nothing("exec sp_fkeys @pktable_name = 'lines'");
  nothing("exec sp_fkeys");

  const std::string st = "VVVSVVSSVVII";
  // The first row describes the table itself, with its row count of 0. Index rows follow, one per
  // column, so orders_both has two, numbered 1 and 2. Unique indexes (0 in the fourth value) come
  // before the others, which is why orders_cust is last.
  found("exec sp_statistics @table_name = 'orders'", st,
        "shop|dbo|orders|NULL|NULL|NULL|0|NULL|NULL|NULL|0|1;"
        "shop|dbo|orders|0|orders|orders_both|3|1|cust|A|NULL|NULL;"
        "shop|dbo|orders|0|orders|orders_both|3|2|ono|A|NULL|NULL;"
        "shop|dbo|orders|0|orders|orders_pk|3|1|ono|A|NULL|NULL;"
        "shop|dbo|orders|1|orders|orders_cust|3|1|cust|A|NULL|NULL");
  // The 2 in the table row is the number of customers inserted by SetUp.
  found("exec sp_statistics @table_name = 'customers', @is_unique = 'Y'", st,
        "shop|dbo|customers|NULL|NULL|NULL|0|NULL|NULL|NULL|2|1;"
        "shop|dbo|customers|0|customers|customers_pk|3|1|id|A|NULL|NULL");
  nothing("exec sp_statistics @table_name = 'nosuch'");

  const std::string sc = "SVSVIISS";
  // 'R' asks for the columns that identify a row, here the primary key rather than the wider
  // unique index. 'V' asks for those that change with each update, the timestamp. A table lacking
  // the kind asked for finds nothing, as lines does for 'R' and orders for 'V'.
  found("exec sp_special_columns @table_name = 'orders', @col_type = 'R'", sc,
        "0|ono|4|int|10|4|0|1");
  found("exec sp_special_columns 'customers', NULL, NULL, 'V'", sc,
        "0|ts|-2|timestamp|8|8|NULL|1");
  nothing("exec sp_special_columns @table_name = 'lines', @col_type = 'R'");
  nothing("exec sp_special_columns @table_name = 'orders', @col_type = 'V'");
}

TEST_F(CatalogTest, Procedures) {
  const std::string sp = "VVVIIIV";
  // After the name come the counts of inputs and outputs. The first addorder has 3 and 1, because
  // @total, declared output, is counted in both.
  found("exec sp_stored_procedures @sp_name = 'addorder'", sp,
        "shop|dbo|addorder;1|3|1|-1|NULL;shop|dbo|addorder;2|1|0|-1|NULL");
  found("exec sp_stored_procedures @sp_name = 'addorder;2'", sp, "shop|dbo|addorder;2|1|0|-1|NULL");
  // Without a name only shop's own procedures are listed; the installed sp_ procedures live in
  // another database.
  found("exec sp_stored_procedures", sp,
        "shop|dbo|addorder;1|3|1|-1|NULL;shop|dbo|addorder;2|1|0|-1|NULL");
  nothing("exec sp_stored_procedures @sp_name = 'nosuch'");

  const std::string pc = "VVVVSSVIISSSV";
  // Each procedure starts with an undeclared @RETURN_VALUE row. The value after the name is 5 for
  // it, 1 for an input and 2 for @total, which is declared output.
  found("exec sp_sproc_columns @procedure_name = 'addorder'", pc,
        "shop|dbo|addorder;1|@RETURN_VALUE|5|4|int|10|4|0|10|1|NULL;"
        "shop|dbo|addorder;1|@ono|1|4|int|10|4|0|10|1|NULL;"
        "shop|dbo|addorder;1|@cust|1|4|int|10|4|0|10|1|NULL;"
        "shop|dbo|addorder;1|@total|2|3|money|19|21|4|10|1|NULL;"
        "shop|dbo|addorder;2|@RETURN_VALUE|5|4|int|10|4|0|10|1|NULL;"
        "shop|dbo|addorder;2|@x|1|12|varchar|10|10|NULL|NULL|1|NULL");
  found("exec sp_sproc_columns @procedure_name = 'add%', @column_name = '@t%'", pc,
        "shop|dbo|addorder;1|@total|2|3|money|19|21|4|10|1|NULL");
  nothing("exec sp_sproc_columns @procedure_name = 'nosuch'");
}

TEST_F(CatalogTest, Privileges) {
  // Guest's UPDATE was revoked, and clerk's grant does not appear because it covers a single
  // column.
  found("exec sp_table_privileges @table_name = 'orders'", "VVVVVVV",
        "shop|dbo|orders|dbo|guest|SELECT|NO");
  found("exec sp_table_privileges @table_name = '%'", "VVVVVVV",
        "shop|dbo|orders|dbo|guest|SELECT|NO");
  nothing("exec sp_table_privileges @table_name = 'customers'");
  // A grant on the table is spread over its columns, giving guest one row for each of the three,
  // while clerk's UPDATE shows on amount only.
  found("exec sp_column_privileges @table_name = 'orders'", "VVVVVVVV",
        "shop|dbo|orders|ono|dbo|guest|SELECT|NO;"
        "shop|dbo|orders|cust|dbo|guest|SELECT|NO;"
        "shop|dbo|orders|amount|dbo|guest|SELECT|NO;"
        "shop|dbo|orders|amount|dbo|clerk|UPDATE|NO");
  found("exec sp_column_privileges @table_name = 'orders', @column_name = 'amount'", "VVVVVVVV",
        "shop|dbo|orders|amount|dbo|guest|SELECT|NO;shop|dbo|orders|amount|dbo|clerk|UPDATE|NO");
  nothing("exec sp_column_privileges @table_name = 'nosuch'");
  ASSERT_EQ(error("grant all on customers to public with grant option"), 0);
  // Every action, as one grant of ALL: one row, on the table and on each column.
  found("exec sp_table_privileges @table_name = 'customers'", "VVVVVVV",
        "shop|dbo|customers|dbo|public|ALL|YES");
  found("exec sp_column_privileges @table_name = 'customers', @column_name = 'id'", "VVVVVVVV",
        "shop|dbo|customers|id|dbo|public|ALL|YES");
  // Taking one action out of ALL splits the table's single row into the four that are left, each
  // still grantable.
  ASSERT_EQ(error("revoke delete on customers from public"), 0);
  found("exec sp_table_privileges @table_name = 'customers'", "VVVVVVV",
        "shop|dbo|customers|dbo|public|INSERT|YES;shop|dbo|customers|dbo|public|REFERENCES|YES;"
        "shop|dbo|customers|dbo|public|SELECT|YES;shop|dbo|customers|dbo|public|UPDATE|YES");
  // The column keeps its single ALL row, since deleting applies to whole rows and not to a column.
  found("exec sp_column_privileges @table_name = 'customers', @column_name = 'id'", "VVVVVVVV",
        "shop|dbo|customers|id|dbo|public|ALL|YES");
  // Dropping a table forgets its keys and grants.
  ASSERT_EQ(error("drop table lines"), 0);
  nothing("exec sp_fkeys @fktable_name = 'lines'");
}

TEST_F(CatalogTest, DatatypeInfo) {
  const std::string shape = "VSIVVVSSSSSSVSS";
  // Two types share code 11, so one call returns two rows.
  found("exec sp_datatype_info 11", shape,
        "datetime|11|23|'|'|NULL|1|0|2|NULL|0|NULL|datetime|3|3;"
        "smalldatetime|11|16|'|'|NULL|1|0|2|NULL|0|NULL|smalldatetime|NULL|NULL");
  found("exec sp_datatype_info @data_type = 2", shape,
        "numeric|2|38|NULL|NULL|precision,scale|1|0|2|0|0|0|numeric|0|38");
  found("exec sp_datatype_info @data_type = 12", shape,
        "varchar|12|255|'|'|max length|1|1|3|NULL|0|NULL|varchar|NULL|NULL");
  Answer all = call("exec sp_datatype_info");
  // Separators stand only between rows, so 18 of them mean 19 types.
  EXPECT_EQ(std::count(all.rows.begin(), all.rows.end(), ';') + 1, 19);
  EXPECT_EQ(all.rows.substr(0, all.rows.find(';')),
            "bit|-7|1|NULL|NULL|NULL|0|0|2|NULL|0|NULL|bit|NULL|NULL");
  nothing("exec sp_datatype_info 99");
}

TEST_F(CatalogTest, ServerInfoAndTheScriptsTwiceAndNoCallBeforeInstall) {
  // Every attribute the logon reads, as text.
  Recorded r = run("exec Sp_SeRvEr_InFo");
  ASSERT_EQ(r.formats.size(), 1u);
  EXPECT_EQ(shapes(r.formats[0]), "IVV");
  std::map<std::string, std::string> info;
  // The second value of each row is the attribute's name and the third its text.
  for (const auto& row : r.rows[0]) info[row[1].s] = row[2].s;
  // Looking up a name that was not sent adds an empty string to the map, so a missing attribute
  // fails here just as an empty one does.
  for (const char* a : {"DBMS_NAME", "DBMS_VER", "ACCESSIBLE_TABLES", "ACCESSIBLE_SPROC",
                        "TX_ISOLATION", "IDENTIFIER_CASE", "COLUMN_LENGTH", "MAX_OWNER_NAME_LENGTH",
                        "MAX_QUAL_LENGTH", "TABLE_LENGTH", "MULTI_RESULT_SETS", "OWNER_TERM",
                        "QUALIFIER_TERM", "TABLE_TERM"})
    EXPECT_FALSE(info[a].empty()) << a;
  EXPECT_EQ(info["DBMS_VER"], engine_->versionText());
  // rfind with position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(info["DBMS_VER"].rfind("Kestrion/", 0), 0u);
  EXPECT_EQ(info["IDENTIFIER_CASE"], "MIXED");
  EXPECT_EQ(info["TX_ISOLATION"], "2");
  EXPECT_EQ(rows("exec sp_server_info 2"), "2|DBMS_VER|" + engine_->versionText());
  {
    // DBMS_VER and @@version follow the version setting.
    setenv("KESTRIOND_VERSION", "Kestrion/4.9.2/P/Linux/x86_64/7/OPT/Mon Jan 4 2027", 1);
    // A second engine is opened on the same directory while the fixture's own is still there, so
    // the setting reaches only the new one.
    KesEngine older;
    std::string err;
    bool opened = older.open(dir_, err);
    // The variable is cleared before any assertion can leave the test, so later tests never see
    // it. The batch below runs after this and still reports the set version, so the engine must
    // have taken it by the time open() returned.
    unsetenv("KESTRIOND_VERSION");
    ASSERT_TRUE(opened) << err;
    auto s = older.openSession("sa");
    ASSERT_TRUE(s->start(err)) << err;
    Recorder rec;
    s->executeBatch("exec sp_server_info 2 select @@version", rec);
    EXPECT_EQ(rec.r.rowsText(0), "2|DBMS_VER|Kestrion/4.9.2/P/Linux/x86_64/7/OPT/Mon Jan 4 2027");
    EXPECT_EQ(rec.r.rowsText(1), "Kestrion/4.9.2/P/Linux/x86_64/7/OPT/Mon Jan 4 2027");
  }

  // Both scripts again (the second time each procedure is dropped first).
  install("VRCSP11.SQL", "vrnsystemprocs");
  install("VRCSP492.SQL", "master");
  install("VRCSP492.SQL", "master");
  // The installs left the session in master, and the calls below are about shop's tables.
  ASSERT_EQ(error("use shop"), 0);
  // Copies now exist in both vrnsystemprocs and master. Dropping them one at a time shows that
  // either is enough.
  found("exec sp_pkeys @table_name = 'orders'", "VVVVSV", "shop|dbo|orders|ono|1|orders_pk");
  ASSERT_EQ(error("use vrnsystemprocs drop procedure sp_pkeys"), 0);
  ASSERT_EQ(error("use shop"), 0);
  // Found in master now.
  found("exec sp_pkeys @table_name = 'orders'", "VVVVSV", "shop|dbo|orders|ono|1|orders_pk");
  ASSERT_EQ(error("use master drop procedure sp_pkeys"), 0);
  ASSERT_EQ(error("use shop"), 0);
  // With both copies gone the call ends in error 2812, an unknown procedure, rather than in an
  // empty answer.
  EXPECT_EQ(error("exec sp_pkeys @table_name = 'orders'"), 2812);
}

} // namespace
} // namespace kes::test
