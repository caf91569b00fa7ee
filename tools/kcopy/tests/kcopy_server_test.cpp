// kcopy as a user runs it, against a real kestriond on loopback: round
// trips of every column type through each file form, malformed input and
// the error file, the error limit, batches the server refuses, the options
// that shape the file, character sets, an interrupted load and a server
// that goes away.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "server/tests/serverfixture.h"
#include "tools/common/tests/runprogram.h"

namespace fs = std::filesystem;
using namespace kes::test;

namespace {

// Both are set once by SetUpTestSuite and shared by the tests. Tables outlive the test that made
// them, which is why a test drops a table before it creates it.
KestriondProcess* g_server = nullptr;
Client* g_admin = nullptr;

// The password travels in the environment, so the tests need not pass it as an argument; the
// password test takes it out or changes it in its own copy.
std::map<std::string, std::string> kcopyEnvironment() {
    auto env = cleanEnvironment();
    env["VARNEL"] = testPlace().base;
    env["KCOPY_PASSWORD"] = kAdminPassword;
    return env;
}

// Adds the server name after the test's own arguments, so a test lists just the command and its
// options. Tests that need another environment call runProgram themselves.
ProgramRun kcopy(std::vector<std::string> args, const std::string& input = "") {
    args.push_back("-S");
    args.push_back("KESTRION");
    return runProgram(KCOPY_PROGRAM, args, kcopyEnvironment(), input);
}

std::string path(const std::string& name) { return testPlace().root + "/" + name; }

// Binary mode keeps carriage returns and zero bytes as they are. A file that cannot be opened
// gives an empty string, so a missing error file compares equal to an empty one.
std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that is closed at the end of the statement, so the text is on its way
// to the file before a kcopy started next opens it. What the file held before is replaced.
void spit(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

Reply sql(const std::string& batch) { return g_admin->run(batch); }

// A failed assertion here marks the test as failed but returns from this function alone; the
// calling test goes on. The batch is cut to 120 characters in the message because fillAllTypes
// sends texts of 40000.
void ok(const std::string& batch) {
    Reply r = sql(batch);
    std::string why = r.messages.empty() ? "" : std::string(r.messages[0].text, size_t(r.messages[0].textLength));
    ASSERT_TRUE(r.errors().empty()) << batch.substr(0, 120) << ": " << why;
}

// The reply is ignored on purpose: on a first run the table is not there and the server answers
// with an error.
void drop(const std::string& table) { sql("drop table " + table); }

// kcopy started in the background, its input a pipe the test writes.
struct Background {
    // Both are -1 before start; input goes back to -1 once finish has closed it.
    pid_t pid = -1;
    int input = -1;
    std::string errFile;
    void start(std::vector<std::string> args) {
        errFile = path("background.err");
        int in[2];
        // Close-on-exec matters for the write end: if kcopy inherited it, closing the test's copy
        // would not bring kcopy to the end of its input. The copy that dup2 makes as descriptor 0
        // does not carry the flag and survives execve.
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        auto env = kcopyEnvironment();
        std::vector<std::string> envText;
        for (const auto& [k, v] : env)
            envText.push_back(k + "=" + v);
        args.insert(args.begin(), KCOPY_PROGRAM);
        args.push_back("-S");
        args.push_back("KESTRION");
        pid = fork();
        if (pid == 0) {
            // execve takes arrays of pointers ended by a null. They point into the child's copies
            // of args and envText, which live until the new program replaces them.
            std::vector<char*> argv, envp;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            for (std::string& e : envText)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            dup2(in[0], 0);
            int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            execve(KCOPY_PROGRAM, argv.data(), envp.data());
            // Reached just when execve failed. _exit skips the exit handlers and buffered output
            // that the child copied from the test program; 127 is the shell's status for a command
            // that cannot be run.
            _exit(127);
        }
        // With the read end closed here, a write after kcopy has gone fails at once instead of
        // filling a pipe that nobody reads.
        close(in[0]);
        input = in[1];
        // Without this, writing to a kcopy that has already ended would kill the test program with
        // SIGPIPE; now write gets an error and returns.
        signal(SIGPIPE, SIG_IGN);
    }
    // Blocks while the pipe is full, so returning means kcopy has read all but what the pipe can
    // hold. On an error it gives up quietly, and the tests judge by the exit status and stderr
    // instead.
    void write(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(input, text.data() + done, text.size() - done);
            if (n <= 0)
                return;
            done += size_t(n);
        }
    }
    // Closing the pipe is what tells kcopy that its input has ended, so it comes before waitpid;
    // the other way round both programs could wait for each other. The result is the exit status,
    // or -1 if a signal ended the program.
    int finish() {
        if (input >= 0)
            close(input);
        input = -1;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Gives -1 when the reply has no rows or its text starts with '<', so that a failed query is not
// taken for an empty table.
int64_t countOf(const std::string& table) {
    Reply r = sql("select count(*) from " + table);
    std::string n = r.rows();
    return n.empty() || n[0] == '<' ? -1 : std::stoll(n);
}

// Asks up to 600 times with 50 ms between, so it gives up after 30 seconds of sleep plus the time
// of the queries.
bool waitForRows(const std::string& table, int64_t atLeast) {
    for (int k = 0; k < 600; ++k) {
        if (countOf(table) >= atLeast)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// One server serves the whole suite. The client connects after the server is up and is deleted
// before it, so the connection does not outlast the process it talks to.
class KcopyE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_server = new KestriondProcess;
        ASSERT_TRUE(g_server->start(testPlace().data));
        g_admin = new Client(VC_VERSION_112);
        ASSERT_TRUE(g_admin->connect("sa", kAdminPassword));
    }
    static void TearDownTestSuite() {
        delete g_admin;
        delete g_server;
    }
};

// Every column type, a row of each type's largest values, one of its
// smallest, one of NULLs, and values with separators, quotes, line breaks,
// blanks and zero bytes.
const char* kAllTypes =
    "(k int, ti tinyint null, si smallint null, i int null, r real null, f float null, b bit, "
    "dt datetime null, sdt smalldatetime null, m money null, sm smallmoney null, "
    "n numeric(38,0) null, d decimal(12,4) null, c char(6) null, v varchar(30) null, "
    "bi binary(4) null, vb varbinary(8) null, t text null, im image null)";
// The columns of kAllTypes without the key k, which unmatched joins on. A column added to the
// table has to be added here too, or a difference in it goes unseen.
const char* kColumns[] = {"ti", "si", "i", "r", "f", "b", "dt", "sdt", "m", "sm",
                          "n", "d", "c", "v", "bi", "vb", "t", "im"};

// Makes the table afresh with six rows, keys 1 to 6. The round trip test counts on that number.
void fillAllTypes(const std::string& table) {
    drop(table);
    ok("create table " + table + " " + kAllTypes);
    // The text of 40000 characters and the image of 2000 hex digits, which is 1000 bytes, are far
    // longer than the other values of the row.
    ok("insert " + table + " values (1, 255, 32767, 2147483647, 3.4e38, 1.7976931348623157e308, 1, "
       "'9999-12-31 23:59:59.997', '2079-06-06 23:59', 922337203685477.5807, 214748.3647, "
       "99999999999999999999999999999999999999, 99999999.9999, 'abcdef', '" + std::string(30, 'z') +
       "', 0xffffffff, 0xffffffffffffffff, '" + std::string(40000, 'T') + "', 0x" +
       std::string(2000, 'e') + ")");
    ok("insert " + table + " values (2, 0, -32768, -2147483648, -1.17549435e-38, -2.2250738585072014e-308, 0, "
       "'1753-01-01 00:00:00.000', '1900-01-01 00:00', -922337203685477.5808, -214748.3648, "
       "-99999999999999999999999999999999999999, -99999999.9999, 'a', 'a', 0x00, 0x00, 'x', 0x00)");
    // Names k and b alone, the two columns not declared null; the other seventeen become NULL.
    ok("insert " + table + " (k, b) values (3, 0)");
    // The doubled '' is SQL for one quote inside a string, while \n, \r and \t are turned into
    // real control characters by C++ before the server sees them. The comma and the double quotes
    // are what CSV has to quote.
    ok("insert " + table + " values (4, 1, 1, 1, 0.1, 0.1, 1, '2001-02-03 04:05:06.007', "
       "'2001-02-03 04:05', 0.0001, -0.0001, 0, 0.0001, 'a,b\"c', 'say \"hi\", then\n''bye''\r', "
       "0x00ff0000, 0x0000ff, 'tab\there, comma, \"quote\"\nand a line', 0x0a0d2c22)");
    // Leading blanks would be lost if a form trimmed its fields.
    ok("insert " + table + " values (5, 1, 1, 1, 1, 1, 1, '2001-02-03', '2001-02-03', 1, 1, 1, 1, "
       "'  lead', '  lead and', 0x01, 0x01, '  blanks  ', 0x01)");
    ok("insert " + table + " values (6, 1, 1, 1, 1, 1, 1, '2001-02-03', '2001-02-03', 1, 1, 1, 1, "
       "'', '', 0x01, 0x01, '', 0x01)");
}

// The keys of a's rows that b has not with every column (and every
// character and binary column's length) the same.
std::string unmatched(const std::string& a, const std::string& b) {
    // Builds one join condition that holds when two rows agree in everything; the left join then
    // leaves b.k NULL for a row of a without such a partner. An empty result means that a has no
    // row that b lacks.
    std::string on = "a.k = b.k";
    for (const char* c : kColumns) {
        std::string x = std::string("a.") + c, y = std::string("b.") + c;
        // NULL = NULL is not true in SQL, so two NULLs need the second half of the condition to
        // count as the same.
        on += " and (" + x + " = " + y + " or (" + x + " is null and " + y + " is null))";
        // Equality can pass over trailing blanks, so the lengths are compared as well. The first
        // letter picks c, v, bi, vb and t, and also ti, where the length check changes nothing; b
        // is left out by name, and im is added after the loop.
        if (std::strchr("cvbt", c[0]) && std::string(c) != "b")
            on += " and (datalength(" + x + ") = datalength(" + y + ") or " + x + " is null)";
    }
    on += " and (datalength(a.im) = datalength(b.im) or a.im is null)";
    return sql("select a.k from " + a + " a left join " + b + " b on " + on +
               " where b.k is null order by a.k").rows();
}

// Unloads one table in each form, loads the file into a new table of the same definition with the
// same options, and compares the two tables on the server, so a fault in either direction shows.
TEST_F(KcopyE2E, EveryTypeRoundTripsThroughTextCsvAndBinary) {
    fillAllTypes("src");
    struct Form {
        const char* name;
        std::vector<std::string> options;
    } forms[] = {
        // Delimited text cannot hold its terminators: control characters
        // that the values lack.
        {"text", {"-t", "\\x1f", "-r", "\\x1e"}},
        {"csv", {"-f", "csv"}},
        {"binary", {"-f", "binary"}},
    };
    for (const Form& form : forms) {
        std::string file = path(std::string("all.") + form.name), copy = std::string("dst_") + form.name;
        std::vector<std::string> out = {"unload", "src", file, "-q"};
        out.insert(out.end(), form.options.begin(), form.options.end());
        ProgramRun u = kcopy(out);
        ASSERT_EQ(u.status, 0) << form.name << ": " << u.err;
        drop(copy);
        ok("create table " + copy + " " + kAllTypes);
        std::vector<std::string> in = {"load", copy, file, "-q"};
        in.insert(in.end(), form.options.begin(), form.options.end());
        ProgramRun l = kcopy(in);
        ASSERT_EQ(l.status, 0) << form.name << ": " << l.err;
        EXPECT_EQ(countOf(copy), 6) << form.name;
        // The comparison runs both ways, since one call finds just the rows of its first table
        // that have no match in the second.
        EXPECT_EQ(unmatched("src", copy), "") << form.name;
        EXPECT_EQ(unmatched(copy, "src"), "") << form.name;
    }
    // An empty string is one blank on the server, and stays one.
    EXPECT_EQ(sql("select datalength(v), datalength(c) from dst_csv where k = 6").rows(), "1|6");
}

TEST_F(KcopyE2E, TheBinaryFormLoadsIntoOtherTypesThroughTextAndRefusesADamagedFile) {
    drop("bt");
    ok("create table bt (k int, f float null, d datetime null, m money null)");
    ok("insert bt values (1, 0.1, '2001-02-03 04:05:06.007', -12.5)");
    ok("insert bt values (2, null, null, null)");
    ASSERT_EQ(kcopy({"unload", "bt", path("bt.bin"), "-f", "binary", "-q"}).status, 0);
    drop("bt2");
    ok("create table bt2 (k varchar(12), f varchar(30) null, d varchar(30) null, m numeric(10,2) null)");
    // No column of bt2 but the key has its counterpart's name changed, yet all four have other
    // types, so the values have to be converted: the int 1 becomes the text 1, and the money -12.5
    // a numeric with two decimals, -12.50.
    ProgramRun l = kcopy({"load", "bt2", path("bt.bin"), "-f", "binary", "-q"});
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(sql("select k, f, d, m from bt2 order by k").rows(),
              "1|0.1|2001-02-03 04:05:06.007|-12.50;2|NULL|NULL|NULL");
    // A file cut inside its last row, or with another row count at its
    // end, fails the load after the rows before; a file of another form is
    // refused at once.
    std::string whole = slurp(path("bt.bin"));
    // The file ends with a one-byte end mark and an 8-byte row count. Taking off 9 bytes removes
    // both and leaves the two rows whole; taking off 12 cuts 3 bytes into row 2. The replaced
    // count is 7 with its low byte first, and its length is given explicitly because a zero byte
    // would otherwise end the string.
    struct Damage {
        const char* name;
        std::string bytes;
        const char* says;
        int64_t loaded;
    } damages[] = {
        {"cut in a row", whole.substr(0, whole.size() - 12), "the binary file is cut short in row 2", 1},
        {"no end mark", whole.substr(0, whole.size() - 9), "the binary file ends without its end mark", 2},
        {"a wrong count", whole.substr(0, whole.size() - 8) + std::string("\x07\0\0\0\0\0\0\0", 8),
         "the binary file says it holds 7 rows, but holds 2", 2},
        {"not the form", "1\t2\n", "the file is not of kcopy's binary form", 0},
    };
    for (const Damage& d : damages) {
        // Emptied before each load, so that the count afterwards is what this damaged file brought
        // in.
        ok("delete bt2");
        spit(path("bad.bin"), d.bytes);
        ProgramRun r = kcopy({"load", "bt2", path("bad.bin"), "-f", "binary", "-q"});
        EXPECT_EQ(r.status, 2) << d.name;
        EXPECT_NE(r.err.find(d.says), std::string::npos) << d.name << ": " << r.err;
        EXPECT_EQ(countOf("bt2"), d.loaded) << d.name;
    }
}

TEST_F(KcopyE2E, AVarcharLosesItsTrailingBlanksToBulkCopy) {
    // The bulk row format drops a varchar's trailing blanks (an INSERT
    // keeps them): kcopy cannot carry them, and says so in its guide.
    drop("tb");
    ok("create table tb (k int, v varchar(10) null)");
    drop("tb2");
    ok("create table tb2 (k int, v varchar(10) null)");
    ok("insert tb values (1, 'ab  ')");
    ASSERT_EQ(kcopy({"unload", "tb", path("tb.csv"), "-f", "csv", "-q"}).status, 0);
    // The two blanks are still in the file, so the unload kept them, and the length of 2 after the
    // load shows that they are lost on the way in.
    EXPECT_EQ(slurp(path("tb.csv")), "1,ab  \n");
    ASSERT_EQ(kcopy({"load", "tb2", path("tb.csv"), "-f", "csv", "-q"}).status, 0);
    EXPECT_EQ(sql("select datalength(v) from tb2").rows(), "2");
}

TEST_F(KcopyE2E, MalformedInputGoesToTheErrorFileWithLineAndReason) {
    struct Case {
        const char* name;
        std::string file;
        std::string errors;
        int status;
        const char* loaded;  // the keys in the table afterwards
    } cases[] = {
        {"good rows", "1,a,\n2,b,2001-01-01\n", "", 0, "1;2"},
        {"too few fields", "1,a\n2,b,\n", "# line 1: 2 fields where 3 are expected\n1,a\n", 1, "2"},
        {"too many fields", "1,a,,x\n", "# line 1: 4 fields where 3 are expected\n1,a,,x\n", 1, ""},
        {"a quote inside", "1,a\"b,\n2,b,\n", "# line 1: a quote inside a field that is not quoted\n1,a\"b,\n", 1, "2"},
        {"text after a quote", "1,\"a\"b,\n", "# line 1: text after the closing quote of a field\n1,\"a\"b,\n", 1, ""},
        {"a quote never closed", "1,a,\n2,\"b,\n3,c,\n", "# line 2: a quoted field is not closed\n2,\"b,\n3,c,\n\n", 1, "1"},
        {"not a number", "x,a,\n", "# line 1: column k: \"x\" is not an int\nx,a,\n", 1, ""},
        {"out of range", "99999999999,a,\n", "# line 1: column k: \"99999999999\" is out of the range of int\n99999999999,a,\n", 1, ""},
        {"too long", "1,abcdef,\n", "# line 1: a value of 6 bytes is longer than the column v (5)\n1,abcdef,\n", 1, ""},
        {"NULL where none is allowed", "1,,\n", "# line 1: the column v allows no NULL\n1,,\n", 1, ""},
        {"not a date", "1,a,2001-13-01\n", "# line 1: column d: \"2001-13-01\" is not a datetime\n1,a,2001-13-01\n", 1, ""},
        {"a line inside quotes counts", "1,\"a\nb\",\n2,b,x\n", "# line 3: column d: \"x\" is not a datetime\n2,b,x\n", 1, "1"},
    };
    drop("mf");
    ok("create table mf (k int, v varchar(5), d datetime null)");
    for (const Case& c : cases) {
        ok("delete mf");
        spit(path("mf.csv"), c.file);
        // All the cases use the same error file, so the exact comparison below also shows that a
        // run does not add to what the run before left.
        ProgramRun r = kcopy({"load", "mf", path("mf.csv"), "-f", "csv", "-e", path("mf.err"), "-q"});
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_EQ(slurp(path("mf.err")), c.errors) << c.name;
        EXPECT_EQ(sql("select k from mf order by k").rows(), c.loaded) << c.name;
    }
    // Without an error file the rejected lines are told on stderr.
    spit(path("mf.csv"), "1,abcdef,\n");
    ProgramRun r = kcopy({"load", "mf", path("mf.csv"), "-f", "csv", "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line 1: a value of 6 bytes is longer than the column v (5)"), std::string::npos) << r.err;
}

TEST_F(KcopyE2E, TheErrorLimitStopsTheLoadAndSaysWhere) {
    drop("el");
    ok("create table el (k int)");
    spit(path("el.txt"), "1\nx2\n3\nx4\n5\nx6\n7\n");
    ProgramRun r = kcopy({"load", "el", path("el.txt"), "-m", "1", "-e", path("el.err")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("stopped: more than 1 rows were rejected; rows after line 4 were not read. "
                         "2 rows in 1 committed batches are in the table (up to line 3)"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 rows copied, 2 rejected, 1 batch"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(path("el.err")), "# line 2: column k: \"x2\" is not an int\nx2\n"
                                     "# line 4: column k: \"x4\" is not an int\nx4\n");
    EXPECT_EQ(sql("select k from el order by k").rows(), "1;3");
    // -m 0 stops at the first; a larger limit loads every good row.
    ok("delete el");
    EXPECT_EQ(kcopy({"load", "el", path("el.txt"), "-m", "0", "-q"}).status, 2);
    EXPECT_EQ(sql("select k from el order by k").rows(), "1");
    ok("delete el");
    // The file has three bad lines, which is not more than 3, so it is read to its end and the
    // status is 1 instead of 2.
    EXPECT_EQ(kcopy({"load", "el", path("el.txt"), "-m", "3", "-q"}).status, 1);
    EXPECT_EQ(sql("select k from el order by k").rows(), "1;3;5;7");
}

TEST_F(KcopyE2E, RowsTheServerRefusesAreFoundByHalvingTheBatch) {
    drop("hv");
    ok("create table hv (k int, v varchar(10) null)");
    ok("create unique index hvk on hv (k)");
    ok("insert hv values (100000, 'old')");
    std::string file;
    for (int k = 1; k <= 2500; ++k) {
        // Lines 10, 1500 and 2499 repeat keys, 2500 the one already there.
        int key = k == 10 ? 3 : k == 1500 ? 1000 : k == 2499 ? 2400 : k == 2500 ? 100000 : k;
        file += std::to_string(key) + "\tv" + std::to_string(k) + "\n";
    }
    spit(path("hv.txt"), file);
    ProgramRun r = kcopy({"load", "hv", path("hv.txt"), "-b", "1000", "-e", path("hv.err")});
    EXPECT_EQ(r.status, 1) << r.err;
    std::string errors = slurp(path("hv.err"));
    // The line breaks around the two records make them match as whole lines, so 3 cannot be found
    // inside a longer key.
    for (const char* want : {"# line 10: server message 2601: ", "\n3\tv10\n", "# line 1500: server message 2601",
                             "\n1000\tv1500\n", "# line 2499: ", "# line 2500: "})
        EXPECT_NE(errors.find(want), std::string::npos) << want << " in " << errors;
    // Each entry has one # and the data has none, so four of them mean that no good row was
    // rejected along with its neighbours.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '#'), 4) << errors;
    // 2500 lines less 4 rejected, plus the row that was there before.
    EXPECT_EQ(countOf("hv"), 2497);
    // The first of each repeated key is the one kept.
    EXPECT_EQ(sql("select v from hv where k in (3, 1000, 2400, 100000) order by k").rows(),
              "v3;v1000;v2400;old");
    EXPECT_NE(r.err.find("2496 rows copied, 4 rejected"), std::string::npos) << r.err;
}

TEST_F(KcopyE2E, HeaderColumnsRowsAndNullTextShapeTheFile) {
    drop("sh");
    ok("create table sh (id int identity, a int null, b varchar(10) null, c varchar(10) default 'dflt')");
    spit(path("sh.txt"), "b|a\nNULL|1\nx|2\ny|3\nz|4\n");
    // The file's fields come in the order b, a, the reverse of the table's. The header does not
    // count as a row, so -F 2 and -L 3 take x|2 and y|3; id and c are not in the file and get the
    // identity values 1 and 2 and the default.
    ProgramRun r = kcopy({"load", "sh", path("sh.txt"), "--header", "-t", "|", "-c", "b,a", "-n", "NULL",
                          "-F", "2", "-L", "3", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sql("select id, a, b, c from sh order by a").rows(), "1|2|x|dflt;2|3|y|dflt");
    // The file name - stands for standard output, which the run returns in out.
    ProgramRun u = kcopy({"unload", "sh", "-", "--header", "-f", "csv", "-n", "NULL", "-q"});
    ASSERT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(u.out, "id,a,b,c\n1,2,x,dflt\n2,3,y,dflt\n");
    // The second column is NULL in every row, so the output shows the text given with -n; \\N in
    // C++ is the two characters \N.
    ProgramRun q = kcopy({"unload", "--query", "select a, null from sh order by a", "-", "-n", "\\N", "-q"});
    ASSERT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "2\t\\N\n3\t\\N\n");
    // The identity column's values come from the file with -E.
    drop("sh2");
    ok("create table sh2 (id int identity, a int null)");
    spit(path("sh2.txt"), "50\t1\n60\t2\n");
    ASSERT_EQ(kcopy({"load", "sh2", path("sh2.txt"), "-E", "-q"}).status, 0);
    EXPECT_EQ(sql("select id, a from sh2 order by a").rows(), "50|1;60|2");
    // Without -E the file's identity values are read and left out.
    ok("delete sh2");
    ASSERT_EQ(kcopy({"load", "sh2", path("sh2.txt"), "-q"}).status, 0);
    // Just the absence of 50 and 60 is checked, so the test does not depend on which numbers the
    // server gives instead.
    EXPECT_EQ(sql("select count(*) from sh2 where id in (50, 60)").rows(), "0");
    // What cannot work is refused before a row is read.
    struct Refusal {
        // The first two depend on matchFields: nosuch matches no column, while A matches the
        // column a without regard to case after a has taken it, and the message repeats the name
        // as it was typed.
        std::vector<std::string> args;
        const char* says;
    } refusals[] = {
        {{"load", "sh", path("sh.txt"), "-c", "a,nosuch"}, "the table has no column nosuch"},
        {{"load", "sh", path("sh.txt"), "-c", "a,A"}, "the column A is named twice in --columns"},
        {{"load", "nosuchtable", path("sh.txt")}, "cannot copy into nosuchtable"},
        {{"load", "sh", path("nosuchfile")}, "cannot open"},
        {{"unload", "nosuchtable", path("x")}, "cannot copy out of nosuchtable"},
        {{"unload", "--query", "select * from nosuchtable", path("x")}, "the query failed"},
        {{"load", "sh", path("sh.txt"), "-C", "nosuchset"}, "cannot convert between the character sets nosuchset"},
    };
    for (const Refusal& f : refusals) {
        ProgramRun x = kcopy(f.args);
        EXPECT_EQ(x.status, 2) << f.says;
        EXPECT_NE(x.err.find(f.says), std::string::npos) << x.err;
    }
}

TEST_F(KcopyE2E, TheFilesCharacterSetIsConvertedToTheConnections) {
    drop("cs");
    ok("create table cs (k int, v varchar(10) null)");
    spit(path("cs.txt"), "1\tcaf\xe9\n");  // cp1252
    ASSERT_EQ(kcopy({"load", "cs", path("cs.txt"), "-C", "cp1252", "-q"}).status, 0);
    // caf is 3 bytes and the last letter 2, so 5 shows that the single byte of the file was
    // converted.
    EXPECT_EQ(sql("select datalength(v) from cs").rows(), "5");  // é is two bytes of UTF-8
    ProgramRun u = kcopy({"unload", "cs", "-", "-C", "cp1252", "-q"});
    ASSERT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(u.out, "1\tcaf\xe9\n");
    // A character the file's set cannot hold fails the unload, naming the row.
    ok("insert cs values (2, '\xce\xa9')");  // Ω in UTF-8
    // Ordering by k makes the row with the Ω the second one, as the message has to say.
    ProgramRun bad = kcopy({"unload", "--query", "select k, v from cs order by k", path("cs.out"), "-C", "cp1252", "-q"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("row 2, column v: a character has no place in the character set cp1252"),
              std::string::npos) << bad.err;
    // And on load: an iso_1 connection cannot hold Ω either.
    spit(path("cs2.txt"), "3\t\xce\xa9\n");
    ProgramRun l = kcopy({"load", "cs", path("cs2.txt"), "-J", "iso_1", "-q", "-e", path("cs2.err")});
    // On a load the character costs one row and gives status 1, while on the unload above it fails
    // the whole run with 2. The error file holds the record in the bytes of the input, not
    // converted.
    EXPECT_EQ(l.status, 1) << l.err;
    EXPECT_EQ(slurp(path("cs2.err")), "# line 1: a character of the column v has no place in the character set iso_1\n3\t\xce\xa9\n");
}

TEST_F(KcopyE2E, AnInterruptedLoadCommitsTheBatchInHandAndSaysHowManyRowsAreIn) {
    drop("ir");
    ok("create table ir (k int)");
    Background b;
    // 2500 rows at 1000 a batch make two full batches and leave 500 rows in hand. The pipe stays
    // open, so kcopy cannot take the pause for the end of its input.
    b.start({"load", "ir", "-", "-b", "1000"});
    std::string rows;
    for (int k = 1; k <= 2500; ++k)
        rows += std::to_string(k) + "\n";
    b.write(rows);
    // Waiting for 2000 rows makes sure that the signal comes after both full batches are in the
    // table.
    ASSERT_TRUE(waitForRows("ir", 2000));
    kill(b.pid, SIGINT);
    // The load stops reading at the next row it looks for.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    b.write("2501\n");
    EXPECT_EQ(b.finish(), 2);
    std::string err = slurp(b.errFile);
    int64_t in = countOf("ir");
    // Whether row 2501 is still taken depends on timing, so the count may be 2500 or 2501.
    EXPECT_GE(in, 2500);
    EXPECT_NE(err.find("interrupted: rows after line " + std::to_string(in) + " were not read. " +
                       std::to_string(in) + " rows in"), std::string::npos) << err;
    // Line numbers and keys are the same in this input, so the reported line, the reported count,
    // the table's count and its largest key must all be one number; a gap or a lost row would make
    // them differ.
    EXPECT_EQ(sql("select max(k) from ir").rows(), std::to_string(in));
}

TEST_F(KcopyE2E, AServerThatGoesAwayLeavesTheCommittedBatchesAndSaysWhich) {
    // A server of its own, on its own data: the fixture's stays up.
    std::string sqlIni = slurp(testPlace().base + "/ini/sql.ini");
    KestriondProcess own;
    ASSERT_TRUE(own.start(path("owndata")));
    {
        // A connection of its own, since g_admin stays with the fixture's server.
        Client c(VC_VERSION_112);
        ASSERT_TRUE(c.connect("sa", kAdminPassword));
        ASSERT_TRUE(c.run("create table gone (k int)").errors().empty());
        Background b;
        b.start({"load", "gone", "-", "-b", "1000"});
        std::string rows;
        for (int k = 1; k <= 5000; ++k)
            rows += std::to_string(k) + "\n";
        b.write(rows);
        bool some = false;
        // At most 600 rounds with 20 ms between, about 12 seconds of sleep.
        for (int k = 0; k < 600 && !some; ++k) {
            some = c.run("select count(*) from gone").rows() >= "3000";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(some);
        own.kill();
        // If all 5000 rows are in by now, kcopy is waiting for input; this row leaves it something
        // to send, so it has to notice that the server has gone.
        b.write("5001\n");
        EXPECT_EQ(b.finish(), 2);
        std::string err = slurp(b.errFile);
        size_t at = err.find(" rows in ");
        ASSERT_NE(at, std::string::npos) << err;
        // The count stands between the last "kcopy: " before " rows in " and that text; 7 is the
        // length of the prefix.
        size_t start = err.rfind("kcopy: ", at) + 7;
        int64_t reported = std::stoll(err.substr(start, at - start));
        // Started again on the same data directory, so the count below is of the rows that
        // outlived the kill.
        ASSERT_TRUE(own.start(path("owndata")));
        Client again(VC_VERSION_112);
        ASSERT_TRUE(again.connect("sa", kAdminPassword));
        int64_t in = std::stoll(again.run("select count(*) from gone").rows());
        // Killed while a batch was on its way, or while its end was awaited
        // (when the server may have committed it before going).
        if (err.find("failed and is not in the table") != std::string::npos)
            EXPECT_EQ(in, reported) << err;
        else if (err.find("it may be in the table or not") != std::string::npos)
            EXPECT_TRUE(in == reported || in == reported + 1000) << in << "\n" << err;
        else
            ADD_FAILURE() << err;
    }
    own.terminate();
    spit(testPlace().base + "/ini/sql.ini", sqlIni);
}

// kcopy with its stderr on a terminal of the test's own: what it drew there.
std::string onTerminal(std::vector<std::string> args) {
    args.insert(args.begin(), KCOPY_PROGRAM);
    args.push_back("-S");
    args.push_back("KESTRION");
    auto env = kcopyEnvironment();
    std::vector<std::string> envText;
    for (const auto& [k, v] : env)
        envText.push_back(k + "=" + v);
    int terminal = -1;
    // The child gets the new terminal as its standard input, output and error, and the parent
    // reads what is drawn from the other side. The result therefore holds stdout as well as
    // stderr.
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(KCOPY_PROGRAM, argv.data(), envp.data());
        _exit(127);
    }
    std::string seen;
    char buffer[4096];
    // Reads until the program has gone and waits for it after that; waiting first could hang,
    // since a program that fills the terminal's buffer blocks until somebody reads.
    for (;;) {
        ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO once the program has gone
        seen.append(buffer, size_t(n));
    }
    close(terminal);
    waitpid(pid, nullptr, 0);
    return seen;
}

TEST_F(KcopyE2E, OnATerminalAProgressLineShowsRowsRatePercentAndTimeLeft) {
    drop("pg");
    ok("create table pg (k int, v varchar(20) null)");
    std::string rows;
    // 400000 rows at 50000 a batch give the 8 batches that the summary names.
    for (int k = 0; k < 400000; ++k)
        rows += std::to_string(k) + "\tsome text " + std::to_string(k) + "\n";
    spit(path("pg.txt"), rows);
    std::string seen = onTerminal({"load", "pg", path("pg.txt"), "-b", "50000"});
    // Redrawn in place, then cleared before the summary.
    EXPECT_NE(seen.find(" rows/s, "), std::string::npos) << seen;
    EXPECT_NE(seen.find("%, "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" left"), std::string::npos) << seen;
    // The carriage return goes to the start of the line and ESC [K erases to its end, so nothing
    // of the progress line is left behind the summary.
    EXPECT_NE(seen.find("\r\033[K400000 rows copied, 0 rejected, 8 batches, "), std::string::npos) << seen;
    EXPECT_EQ(countOf("pg"), 400000);
    // -q draws nothing at all.
    ok("delete pg");
    EXPECT_EQ(onTerminal({"load", "pg", path("pg.txt"), "-q"}), "");
    // Shows that the empty screen comes from a load that did its work, not from one that failed to
    // start.
    EXPECT_EQ(countOf("pg"), 400000);
}

TEST_F(KcopyE2E, ThePasswordComesFromTheEnvironmentOrAFileNeverUnasked) {
    drop("pw");
    ok("create table pw (k int)");
    spit(path("pw.txt"), "1\n");
    // The file ends with a line break, as a text editor leaves it, and the logon must work in
    // spite of it.
    spit(path("pw.secret"), std::string(kAdminPassword) + "\n");
    auto env = kcopyEnvironment();
    // With the variable gone the file is the one source of the password in the first run.
    env.erase("KCOPY_PASSWORD");
    ProgramRun f = runProgram(KCOPY_PROGRAM, {"load", "pw", path("pw.txt"), "-S", "KESTRION", "-q",
                                              "--password-file", path("pw.secret")}, env);
    EXPECT_EQ(f.status, 0) << f.err;
    // The wrong password stays in env for the last run as well, which can succeed only if the file
    // is preferred to it.
    env["KCOPY_PASSWORD"] = "wrong";
    ProgramRun w = runProgram(KCOPY_PROGRAM, {"load", "pw", path("pw.txt"), "-S", "KESTRION", "-q"}, env);
    EXPECT_EQ(w.status, 2);
    EXPECT_NE(w.err.find("cannot log on to KESTRION"), std::string::npos) << w.err;
    // Still the one row of the first run: the failed logon added nothing.
    EXPECT_EQ(countOf("pw"), 1);
    // The file named on the command line comes before the environment.
    ProgramRun both = runProgram(KCOPY_PROGRAM, {"load", "pw", path("pw.txt"), "-S", "KESTRION", "-q",
                                                 "--password-file", path("pw.secret")}, env);
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(countOf("pw"), 2);
}

} // namespace
