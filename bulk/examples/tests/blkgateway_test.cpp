// The gateway program between a bulkcp32 client and kestriond: rows and
// their text and image values arrive intact; and bulkcp32 without
// libvserver.so beside it answers every server-side call with 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <sys/prctl.h>

#include "bulk/examples/tests/gatewayfixture.h"

namespace kes::test {
namespace {

std::string buildDir()
{
    // Without KES_BUILD_DIR the paths to the gateway, the probe and the libraries are relative to
    // the current directory.
    const char* b = std::getenv("KES_BUILD_DIR");
    return b != nullptr ? b : ".";
}

// Runs a command and answers its first line of output.
std::string firstLine(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        // At most 511 characters are kept. A command that cannot be started or prints nothing
        // leaves the result empty, which fails the caller's comparison.
        char line[512];
        if (std::fgets(line, sizeof line, p) != nullptr)
            out = line;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// One server and one gateway process serve the whole suite through the static members. Each test
// creates a table of its own name, so the tests do not depend on each other's rows.
class GatewayProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        place = new GatewayPlace;
        ASSERT_TRUE(place->startServer());
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        gateway = fork();
        if (gateway == 0) {
            // The server goes with the test, even one that crashes.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The gateway's standard output becomes the pipe, through which the parent learns the
            // address.
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            // Set in the child only, so the test's own environment stays as it was. The gateway
            // reads it because no password file is given.
            setenv("KES_GATEWAY_PASSWORD", kAdminPassword, 1);
            std::string exe = buildDir() + "/bin/blkgateway";
            execl(exe.c_str(), exe.c_str(), "--server", "KESREAL", "--user", "sa",
                  static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process; the parent then sees the pipe end without a line.
            _exit(127);
        }
        // The parent must give up its write end, or fgets below would wait forever if the gateway
        // died before printing.
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        char line[256] = {};
        // This also waits for readiness: the gateway prints the line only after srv_listen has
        // succeeded.
        ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
        std::fclose(f);
        std::string listening(line);
        ASSERT_EQ(listening.rfind("listening on ", 0), 0u) << listening;
        // The prefix "listening on " has 13 characters, so what stays is "npsock32,HOST,PORT", the
        // form BulkLogin is given.
        listening = listening.substr(13);
        while (!listening.empty() && listening.back() == '\n')
            listening.pop_back();
        address = listening;
    }
    static void TearDownTestSuite()
    {
        // The pid is -1 before the fork and after a failed one, and kill with -1 would signal
        // every process the user may signal.
        if (gateway > 0) {
            // The gateway waits for SIGTERM in sigwait and then drops its server. waitpid makes
            // sure it has ended before place is deleted.
            kill(gateway, SIGTERM);
            int status = 0;
            waitpid(gateway, &status, 0);
        }
        delete place;
    }
    static Reply admin(const std::string& batch)
    {
        // A fresh login for each batch, made to the server itself: the gateway would refuse these
        // statements with 16401.
        Client c;
        EXPECT_TRUE(c.connect("sa", kAdminPassword));
        return c.run(batch);
    }
    static GatewayPlace* place;
    static pid_t gateway;
    static std::string address;
};
GatewayPlace* GatewayProgram::place = nullptr;
pid_t GatewayProgram::gateway = -1;
std::string GatewayProgram::address;

// Row i's values; an empty optional is NULL.
struct Values {
    bool nameNull, noteNull, picNull;
    std::string name, note, pic;
};
// Everything follows from the row number, so the sending and the checking loop compute the same
// values independently. Row 35 has a null name and a null pic (35 is divisible by 7 and 5) and a
// note of 1 + 1295 % 400 = 96 letters starting with "j". Row 385 is the first with all three null.
// Notes have 1 to 400 bytes and pics 1 to 6, which the test's buffers must hold.
Values valuesOf(int32_t i)
{
    Values v;
    v.nameNull = i % 7 == 0;
    v.name = "name-" + std::to_string(i);
    v.noteNull = i % 11 == 0;
    size_t n = static_cast<size_t>(1 + (i * 37) % 400);
    v.note.reserve(n);
    for (size_t k = 0; k < n; ++k)
        v.note += static_cast<char>('a' + (i + k) % 26);
    v.picNull = i % 5 == 0;
    // Zero bytes occur on purpose of the formula: row 1 gives the two bytes 01 00, so a pic cut at
    // a zero byte would be noticed.
    for (int k = 0; k < 1 + i % 6; ++k)
        v.pic += static_cast<char>((i >> (k % 4)) & 0xFF);
    return v;
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps bytes from 0x80 up from becoming negative indexes into digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST_F(GatewayProgram, HundredThousandRowsWithTextArriveIntact)
{
    ASSERT_TRUE(admin("create table gw (id int, name varchar(40) null, note text null, pic image null)")
                    .errors().empty());
    BulkLogin front(7364, address);
    ASSERT_TRUE(front.connected);
    BlkDesc* d = nullptr;
    ASSERT_EQ(blk_alloc(front.client.connection(), BLK_VERSION_112, &d), BLK_SUCCEED);
    ASSERT_EQ(blk_init(d, BLK_IN, "gw", VC_NULLTERM), BLK_SUCCEED);
    // blk_bind is given the addresses of these variables once, and every blk_rowxfer reads them
    // again, so they must stay in place until blk_done.
    int32_t id = 0, idLength = 4, nameLength = 0, noteLength = 0, picLength = 0;
    int16_t nameIndicator = 0, noteIndicator = 0, picIndicator = 0;
    char name[64], note[512], pic[16];
    auto bind = [d](int32_t column, int32_t type, void* buffer, int32_t size, int32_t* length,
                    int16_t* indicator) {
        ClientDataFormat f{};
        f.datatype = type;
        f.maxLength = size;
        f.count = 1;
        return blk_bind(d, column, &f, buffer, length, indicator);
    };
    ASSERT_EQ(bind(1, VC_INT_TYPE, &id, 4, &idLength, nullptr), BLK_SUCCEED);
    ASSERT_EQ(bind(2, VC_CHAR_TYPE, name, sizeof name, &nameLength, &nameIndicator), BLK_SUCCEED);
    // Text and image are bound with buffers here, so blk_rowxfer sends them with the row and
    // answers BLK_SUCCEED, not BLK_HAS_TEXT.
    ASSERT_EQ(bind(3, VC_TEXT_TYPE, note, sizeof note, &noteLength, &noteIndicator), BLK_SUCCEED);
    ASSERT_EQ(bind(4, VC_IMAGE_TYPE, pic, sizeof pic, &picLength, &picIndicator), BLK_SUCCEED);
    constexpr int32_t kRows = 100000;
    // The loop counter is itself the variable bound to column 1, so counting up also sets the next
    // row's id.
    for (id = 1; id <= kRows; ++id) {
        Values v = valuesOf(id);
        // A null is marked by indicator -1 and length 0. The bytes are copied even then, so a null
        // that was not honoured would show up as a value.
        auto set = [](bool isNull, const std::string& s, char* buffer, int32_t* length, int16_t* indicator) {
            *indicator = isNull ? -1 : 0;
            *length = isNull ? 0 : static_cast<int32_t>(s.size());
            std::memcpy(buffer, s.data(), s.size());
        };
        set(v.nameNull, v.name, name, &nameLength, &nameIndicator);
        set(v.noteNull, v.note, note, &noteLength, &noteIndicator);
        set(v.picNull, v.pic, pic, &picLength, &picIndicator);
        ASSERT_EQ(blk_rowxfer(d), BLK_SUCCEED) << id;
    }
    int32_t rows = -1;
    ASSERT_EQ(blk_done(d, CS_BLK_ALL, &rows), BLK_SUCCEED);
    EXPECT_EQ(rows, kRows);
    EXPECT_EQ(blk_drop(d), BLK_SUCCEED);

    // Every value, compared in slices so that no reply gets too large.
    Client reader;
    ASSERT_TRUE(reader.connect("sa", kAdminPassword));
    int32_t compared = 0;
    // Ten slices, 1 to 10000 up to 90001 to 100000. The order by makes index k of a slice the row
    // from + k.
    for (int32_t from = 1; from <= kRows; from += 10000) {
        Reply r = reader.run("select id, name, note, pic from gw where id between " +
                             std::to_string(from) + " and " + std::to_string(from + 9999) + " order by id");
        ASSERT_TRUE(r.errors().empty());
        ASSERT_EQ(r.results.size(), 2u);
        const auto& got = r.results[0].rows;
        ASSERT_EQ(got.size(), 10000u);
        for (int32_t k = 0; k < 10000; ++k) {
            Values v = valuesOf(from + k);
            // The reader gives every value as text: a null as NULL, an image as lower-case hex
            // digits.
            std::vector<std::string> want = {std::to_string(from + k), v.nameNull ? "NULL" : v.name,
                                             v.noteNull ? "NULL" : v.note, v.picNull ? "NULL" : hex(v.pic)};
            ASSERT_EQ(got[static_cast<size_t>(k)], want) << "row " << from + k;
            ++compared;
        }
    }
    EXPECT_EQ(compared, kRows);
}

// A bulkcp32 client of the gateway that binds every column as character.
struct FrontTransfer {
    // desc stays null when the login or blk_alloc fails, so tests check it before they use the
    // object.
    explicit FrontTransfer(const std::string& address) : login(7364, address)
    {
        if (login.connected)
            blk_alloc(login.client.connection(), BLK_VERSION_112, &desc);
    }
    // The body runs before the members are destroyed, so the descriptor is dropped while login
    // still holds its connection.
    ~FrontTransfer()
    {
        // A transfer still open (its connection gone) is abandoned first.
        if (desc != nullptr && blk_drop(desc) != BLK_SUCCEED) {
            blk_done(desc, CS_BLK_CANCEL, nullptr);
            blk_drop(desc);
        }
    }
    // Binds columns first to first + columns - 1; bind(2, 2) covers columns 2 and 3. The bound
    // addresses lie inside values and lengths, so neither may be resized during a transfer, and a
    // further call replaces the buffers.
    bool bind(size_t columns, int32_t first = 1)
    {
        values.assign(columns, std::string(64, '\0'));
        lengths.assign(columns, 0);
        for (size_t k = 0; k < columns; ++k) {
            ClientDataFormat f{};
            f.datatype = VC_CHAR_TYPE;
            f.maxLength = 64;
            f.count = 1;
            if (blk_bind(desc, static_cast<int32_t>(k) + first, &f, values[k].data(), &lengths[k],
                         nullptr) != BLK_SUCCEED)
                return false;
        }
        return true;
    }
    // Takes no more cells than were bound, each of at most 64 bytes. Copying into the existing
    // strings keeps the bound addresses valid, and an empty cell has length 0, which goes as a
    // null.
    int32_t row(const std::vector<std::string>& cells)
    {
        for (size_t k = 0; k < cells.size(); ++k) {
            std::memcpy(values[k].data(), cells[k].data(), cells[k].size());
            lengths[k] = static_cast<int32_t>(cells[k].size());
        }
        return blk_rowxfer(desc);
    }
    BulkLogin login;
    BlkDesc* desc = nullptr;
    std::vector<std::string> values;
    std::vector<int32_t> lengths;
};

// Explicit identities travel with the option; a batch the server refuses
// reaches the client with the server's message and keeps none of its rows;
// the session goes on with the next transfer.
TEST_F(GatewayProgram, IdentitiesRefusedBatchesAndTheNextTransfer)
{
    ASSERT_TRUE(admin("create table gi (id int identity, k int, v varchar(20) null)").errors().empty());
    ASSERT_TRUE(admin("create unique index gik on gi (k)").errors().empty());
    FrontTransfer f(address);
    ASSERT_NE(f.desc, nullptr);
    int32_t on = 1, count = -1;
    // Properties are accepted only before blk_init, so this has to come first.
    ASSERT_EQ(blk_props(f.desc, VC_SET, BLK_IDENTITY, &on, VC_UNUSED, nullptr), BLK_SUCCEED);
    ASSERT_EQ(blk_init(f.desc, BLK_IN, "gi", VC_NULLTERM), BLK_SUCCEED);
    ASSERT_TRUE(f.bind(3));
    ASSERT_EQ(f.row({"50", "1", "a"}), BLK_SUCCEED);
    ASSERT_EQ(f.row({"60", "2", "b"}), BLK_SUCCEED);
    ASSERT_EQ(blk_done(f.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
    EXPECT_EQ(count, 2);

    // The same descriptor starts again after CS_BLK_ALL, and the identity property set above still
    // holds, hence three bound columns.
    ASSERT_EQ(blk_init(f.desc, BLK_IN, "gi", VC_NULLTERM), BLK_SUCCEED);
    ASSERT_TRUE(f.bind(3));
    ASSERT_EQ(f.row({"70", "3", "c"}), BLK_SUCCEED);
    // k is 1 again, which the unique index already holds. The row itself is accepted; the refusal
    // comes with blk_done.
    ASSERT_EQ(f.row({"80", "1", "dup"}), BLK_SUCCEED);
    std::vector<ServerMessage> messages;
    // Collecting starts just before blk_done so that messages[0] belongs to the refused batch, and
    // stops before the vector goes out of scope.
    collectMessages(&messages);
    EXPECT_EQ(blk_done(f.desc, CS_BLK_ALL, &count), BLK_FAIL);
    collectMessages(nullptr);
    ASSERT_FALSE(messages.empty());
    // The server's own number arrives, not 16400, under which the gateway reports its library's
    // messages.
    EXPECT_EQ(messages[0].number, 2601);

    on = 0;
    ASSERT_EQ(blk_props(f.desc, VC_SET, BLK_IDENTITY, &on, VC_UNUSED, nullptr), BLK_SUCCEED);
    ASSERT_EQ(blk_init(f.desc, BLK_IN, "gi", VC_NULLTERM), BLK_SUCCEED);
    // Column 1 is left unbound, so the server assigns the identity.
    ASSERT_TRUE(f.bind(2, 2));
    ASSERT_EQ(f.row({"9", "z"}), BLK_SUCCEED);
    ASSERT_EQ(blk_done(f.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
    EXPECT_EQ(count, 1);
    // The new row gets 61, one above the highest kept value, 60; the refused 70 and 80 left no
    // trace.
    EXPECT_EQ(admin("select id, k, v from gi order by id").rows(), "50|1|a;60|2|b;61|9|z");
}

// A client that abandons its transfer half-way, or goes, leaves the
// whole batch out.
TEST_F(GatewayProgram, AnAbandonedTransferKeepsNoRows)
{
    ASSERT_TRUE(admin("create table gc (k int, v varchar(20) null)").errors().empty());
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "gone");
        auto f = std::make_unique<FrontTransfer>(address);
        ASSERT_NE(f->desc, nullptr);
        ASSERT_EQ(blk_init(f->desc, BLK_IN, "gc", VC_NULLTERM), BLK_SUCCEED);
        ASSERT_TRUE(f->bind(2));
        for (int k = 1; k <= 5000; ++k)
            ASSERT_EQ(f->row({std::to_string(k), "dropped"}), BLK_SUCCEED);
        // After a cancel the gateway's stream can end like a complete one, so onBulk asks
        // srv_check_attention before it would keep the rows.
        if (cancel)
            blk_done(f->desc, CS_BLK_CANCEL, nullptr);
        else
            ct_close(f->login.client.connection(), VC_FORCE_CLOSE);
        f.reset();
        // The gateway has ended its transfer once a new login gets through
        // it and a transfer of its own completes.
        FrontTransfer next(address);
        ASSERT_NE(next.desc, nullptr);
        int32_t count = -1;
        ASSERT_EQ(blk_init(next.desc, BLK_IN, "gc", VC_NULLTERM), BLK_SUCCEED);
        // An empty transfer adds nothing, so the count below can only show rows left by the
        // abandoned one.
        ASSERT_EQ(blk_done(next.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
        EXPECT_EQ(admin("select count(*) from gc").rows(), "0");
    }
}

TEST_F(GatewayProgram, LabelledTablesAndWhatIsNotBulkCopy)
{
    ASSERT_TRUE(admin("create table gl (lbl sensitivity, information int null, v varchar(10) null)")
                    .errors().empty());
    FrontTransfer f(address);
    ASSERT_NE(f.desc, nullptr);
    int32_t on = 1, count = -1;
    ASSERT_EQ(blk_props(f.desc, VC_SET, BLK_SENSITIVITY_LABELS, &on, VC_UNUSED, nullptr), BLK_SUCCEED);
    ASSERT_EQ(blk_init(f.desc, BLK_IN, "gl", VC_NULLTERM), BLK_SUCCEED);
    ClientDataFormat label{};
    label.datatype = VC_BINARY_TYPE;
    label.maxLength = 16;
    label.count = 1;
    char labelValue[3] = {1, 2, 3};
    int32_t labelLength = 3;
    // Bound by hand because FrontTransfer::bind describes every column as character data.
    ASSERT_EQ(blk_bind(f.desc, 1, &label, labelValue, &labelLength, nullptr), BLK_SUCCEED);
    ASSERT_TRUE(f.bind(1, 2));
    ASSERT_EQ(f.row({"one"}), BLK_SUCCEED);
    ASSERT_EQ(blk_done(f.desc, CS_BLK_ALL, &count), BLK_SUCCEED);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(admin("select lbl, information, v from gl").rows(), "010203|NULL|one");

    // The session has just copied a row, yet a statement that is not an insert bulk is still
    // refused.
    EXPECT_EQ(f.login.client.run("select 1").errors(), std::vector<int32_t>({16401}));
}

// bulkcp32 and its libraries in a folder without libvserver.so: the
// server-side calls answer 0 and report nothing; beside it, the library is
// loaded at blk_alloc.
TEST_F(GatewayProgram, WithoutVserverEveryServerSideCallAnswersZero)
{
    admin("create table gs (a int)");
    namespace fs = std::filesystem;
    fs::path root = fs::path(testPlace().root) / "novserver";
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib");
    // rfind with position 0 matches only at the start of the name, so names with a version suffix
    // after libvserver are left out too.
    for (const auto& entry : fs::directory_iterator(fs::path(buildDir()) / "lib"))
        if (entry.path().filename().string().rfind("libvserver", 0) != 0)
            fs::copy(entry.path(), root / "lib" / entry.path().filename(),
                     fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks);
    fs::copy(fs::path(buildDir()) / "bin" / "blksrv_probe", root / "bin" / "blksrv_probe",
             fs::copy_options::overwrite_existing);
    // LD_LIBRARY_PATH is removed so that the loader cannot find the left-out library through it.
    std::string env = "env -u LD_LIBRARY_PATH KES_PROBE_PASSWORD=" + std::string(kAdminPassword) + " ";
    EXPECT_EQ(firstLine(env + (root / "bin" / "blksrv_probe").string() + " gs"),
              "vserver=0 srvinit=0 getrow=0 colval=0 gettext=0 rowalloc=0 rowdrop=0 messages=0");
    // The counter-check: the same probe beside the full set of libraries does find vserver. Only
    // the first 9 characters, "vserver=1", are compared.
    EXPECT_EQ(firstLine(env + buildDir() + "/bin/blksrv_probe gs").substr(0, 9), "vserver=1");
}

} // namespace
} // namespace kes::test
