// bulkcp32 over the real client library, against a small server program on
// vserver that describes tables the way the server's "insert bulk" and
// catalog answer: blk_init gets through the description and opens the bulk
// stream; blk_done CS_BLK_CANCEL abandons it. Rows that reach a real server
// are tested against kestriond (server/tests/kestriond_bulk_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bulk/bulkcp.h"
#include "platform/client/clientlibrary.h"
#include "platform/client/supportlibrary.h"
#include "platform/server/serverlibrary.h"

namespace {

const char* const user = "bulkuser";
const char* const password = "bulk-pass-1";
// Filled once by the BulkServer constructor before the server listens; lookup hands out a copy at
// each login.
ServerLoginVerifier verifier;

// Guards batches, which onLanguage appends to while a test may be reading or clearing it.
std::mutex batchesLock;
std::vector<std::string> batches;

int32_t lookup(void*, const char* name, ServerLoginVerifier* out)
{
    if (std::strcmp(name, user) != 0)
        return SRV_FAIL;
    *out = verifier;
    return SRV_SUCCEED;
}

// Sets the format of one result column. The zeroed struct and the copy of at most size - 1
// characters leave the name terminated, which SRV_NULLTERM relies on.
void describe(ServerThread* t, int item, const char* name, int type, int maxLength)
{
    ClientDataFormat f{};
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.nameLength = SRV_NULLTERM;
    f.datatype = type;
    f.maxLength = maxLength;
    srv_descfmt(t, SRV_SET, SRV_ROWDATA, item, &f);
}

// The table t: id int at 1 (default 7), name varchar(10) null as variable 1.
struct TableColumn {
    // A positive offset is the position of a fixed column in the row, a negative one the number of
    // a variable column, so -1 is the first. dflt is 1 when the column has a default.
    const char* name;
    int32_t type, length, status, offset, dflt;
};
const TableColumn tableColumns[] = {{"id", 56, 4, 0, 1, 1}, {"name", 39, 10, 8, -1, 0}};

// Answers "insert bulk" with two result sets: one row for each column of the table, then one row
// holding the defaults. Both formats must agree with what the client expects at the given level.
void sendDescription(ServerThread* t, int32_t level)
{
    // The types the server's description uses: smallint and tinyint
    // columns that the library reads as 4-byte integers.
    struct Item { const char* name; int type, length; } items[] = {
        {"minlen", VC_SMALLINT_TYPE, 2}, {"maxlen", VC_SMALLINT_TYPE, 2}, {"colcnt", VC_SMALLINT_TYPE, 2},
        {"name", VC_CHAR_TYPE, 30},      {"colid", VC_TINYINT_TYPE, 1},   {"type", VC_TINYINT_TYPE, 1},
        {"length", VC_INT_TYPE, 4},      {"status", VC_TINYINT_TYPE, 1},  {"offset", VC_SMALLINT_TYPE, 2},
        {"dflt", VC_TINYINT_TYPE, 1},    {"prec", VC_TINYINT_TYPE, 1},    {"scale", VC_TINYINT_TYPE, 1}};
    // Level 7364 adds prec and scale, the last two items; below it the loops stop at ten and leave
    // them undescribed and unbound.
    int count = level >= 7364 ? 12 : 10;
    for (int i = 0; i < count; ++i)
        describe(t, i + 1, items[i].name, items[i].type, items[i].length);
    // These three belong to the table rather than to a column, so they keep their values and are
    // repeated in both rows.
    int16_t minlen = 5, maxlen = 100, colcnt = 2, offset = 0;
    uint8_t colid = 0, type = 0, status = 0, dflt = 0, zero = 0;
    int32_t length = 0, nameLength = 0;
    char name[30];
    void* vars[12] = {&minlen, &maxlen, &colcnt, name, &colid, &type, &length, &status, &offset, &dflt, &zero, &zero};
    // The binds hold addresses, so the row loop only has to change the variables before each
    // srv_xferdata. The name, item 3 counted from zero, varies in length and so also gets a length
    // variable.
    for (int i = 0; i < count; ++i)
        srv_bind(t, SRV_SET, SRV_ROWDATA, i + 1, nullptr, vars[i], i == 3 ? &nameLength : nullptr, nullptr);
    uint8_t id = 0;
    for (const TableColumn& c : tableColumns) {
        nameLength = static_cast<int32_t>(std::strlen(c.name));
        // The name is copied without a terminator; nameLength alone tells where it ends, so what
        // an earlier row left behind it does no harm.
        std::memcpy(name, c.name, static_cast<size_t>(nameLength));
        colid = ++id;
        type = static_cast<uint8_t>(c.type);
        length = c.length;
        status = static_cast<uint8_t>(c.status);
        offset = static_cast<int16_t>(c.offset);
        dflt = static_cast<uint8_t>(c.dflt);
        srv_xferdata(t, SRV_SEND, SRV_ROWDATA);
    }
    // SRV_DONE_MORE tells the client that another result set follows; without it the defaults
    // would not be read as part of this answer.
    srv_senddone(t, SRV_DONE_MORE | SRV_DONE_COUNT, 0, 2);
    // The defaults: one column per column that has one, in its own type.
    int32_t seven = 7;
    // Column 1 is described anew for the second result set. Only id has a default, so this row has
    // a single column with the value 7.
    describe(t, 1, "id", VC_INT_TYPE, 4);
    srv_bind(t, SRV_SET, SRV_ROWDATA, 1, nullptr, &seven, nullptr, nullptr);
    srv_xferdata(t, SRV_SEND, SRV_ROWDATA);
    srv_senddone(t, SRV_DONE_COUNT, 0, 1);
}

// Answers the catalog query with three result sets: the number of columns, the row's minlen and
// maxlen, and one row for each column. The first two end with SRV_DONE_MORE and the last without
// it, which closes the answer.
void sendCatalog(ServerThread* t)
{
    int16_t count = 2, minlen = 5, maxlen = 100;
    describe(t, 1, "", VC_SMALLINT_TYPE, 2);
    srv_bind(t, SRV_SET, SRV_ROWDATA, 1, nullptr, &count, nullptr, nullptr);
    srv_xferdata(t, SRV_SEND, SRV_ROWDATA);
    srv_senddone(t, SRV_DONE_MORE | SRV_DONE_COUNT, 0, 1);
    describe(t, 1, "minlen", VC_SMALLINT_TYPE, 2);
    describe(t, 2, "maxlen", VC_SMALLINT_TYPE, 2);
    srv_bind(t, SRV_SET, SRV_ROWDATA, 1, nullptr, &minlen, nullptr, nullptr);
    srv_bind(t, SRV_SET, SRV_ROWDATA, 2, nullptr, &maxlen, nullptr, nullptr);
    srv_xferdata(t, SRV_SEND, SRV_ROWDATA);
    srv_senddone(t, SRV_DONE_MORE | SRV_DONE_COUNT, 0, 1);
    const char* names[] = {"name", "length", "offset", "colid", "type", "status", "cdefault"};
    int types[] = {VC_CHAR_TYPE, VC_INT_TYPE, VC_SMALLINT_TYPE, VC_TINYINT_TYPE, VC_TINYINT_TYPE,
                   VC_TINYINT_TYPE, VC_INT_TYPE};
    int lengths[] = {30, 4, 2, 1, 1, 1, 4};
    for (int i = 0; i < 7; ++i)
        describe(t, i + 1, names[i], types[i], lengths[i]);
    char name[30];
    int32_t nameLength = 0, length = 0, cdefault = 0;
    int16_t offset = 0;
    uint8_t colid = 0, type = 0, status = 0;
    void* vars[7] = {name, &length, &offset, &colid, &type, &status, &cdefault};
    // As in sendDescription, the variables are bound once and refilled for each row; here the name
    // is the first item.
    for (int i = 0; i < 7; ++i)
        srv_bind(t, SRV_SET, SRV_ROWDATA, i + 1, nullptr, vars[i], i == 0 ? &nameLength : nullptr, nullptr);
    uint8_t id = 0;
    for (const TableColumn& c : tableColumns) {
        nameLength = static_cast<int32_t>(std::strlen(c.name));
        std::memcpy(name, c.name, static_cast<size_t>(nameLength));
        length = c.length;
        offset = static_cast<int16_t>(c.offset);
        colid = ++id;
        type = static_cast<uint8_t>(c.type);
        status = static_cast<uint8_t>(c.status);
        // No column reports a default here, although id has one in sendDescription, so the client
        // has no default values to ask for and the catalog test sees just two batches.
        cdefault = 0;
        srv_xferdata(t, SRV_SEND, SRV_ROWDATA);
    }
    srv_senddone(t, SRV_DONE_COUNT, 0, 2);
}

// Records each batch, then picks the answer by the start of its text and by the level and bulk
// setting of the session's login.
int32_t onLanguage(ServerThread* t)
{
    const char* text;
    int32_t length;
    srv_language_text(t, &text, &length);
    // The text comes with a length, so it is copied by length and not as a terminated string.
    std::string batch(text, static_cast<size_t>(length));
    {
        std::lock_guard<std::mutex> hold(batchesLock);
        batches.push_back(batch);
    }
    int32_t level = 0, bulk = 0;
    srv_thread_props(t, SRV_GET, SRV_T_FULL_LEVEL, &level, 4, nullptr);
    srv_thread_props(t, SRV_GET, SRV_T_BULK_LOGIN, &bulk, 4, nullptr);
    // The bulk property must be 1 as well; from an ordinary login the same text ends in the syntax
    // error below.
    if (batch.rfind("insert bulk t", 0) == 0 && bulk == 1) {
        // From 7363 on, the description travels in the reply. An older client has read the catalog
        // already and gets a bare done.
        if (level >= 7363)
            sendDescription(t, level);
        else
            srv_senddone(t, 0, 0, 0);
    } else if (batch.rfind("select count(c.id) from ..syscolumns", 0) == 0) {
        sendCatalog(t);
    } else {
        srv_sendmsg(t, 102, 1, 15, 1, "", "Incorrect syntax.", SRV_NULLTERM);
        srv_senddone(t, SRV_DONE_ERROR, 0, 0);
    }
    // A refused batch also returns success: the client learns of the error from the message and
    // SRV_DONE_ERROR, not from this value.
    return SRV_SUCCEED;
}

// Owns the running server and a temporary base directory with the message file and the two
// configuration files that the client needs to find it.
struct BulkServer {
    ServerInstance* server = nullptr;
    std::string base;
    int32_t port = 0;

    BulkServer()
    {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/kes-bulk-test-XXXXXX";
        base = mkdtemp(pattern);
        mkdir((base + "/ini").c_str(), 0755);
        std::string locales = base + "/locales/us_english/iso_1";
        EXPECT_EQ(std::system(("mkdir -p " + locales).c_str()), 0);
        // The build tree keeps the messages where a base directory does.
        const char* build = std::getenv("KES_BUILD_DIR");
        std::string buildDir = build != nullptr ? build : "";
        if (buildDir.empty()) {
            // With KES_BUILD_DIR unset, the build directory is taken from the program's own path:
            // /b/bin/test gives /b. readlink adds no terminator, hence the length n, and a failed
            // call gives an empty path.
            char exe[4096] = {};
            ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
            std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
            buildDir = path.substr(0, path.rfind("/bin/"));
        }
        std::ifstream loc(buildDir + "/locales/us_english/iso_1/bulkcp.loc");
        EXPECT_TRUE(loc.good()) << "bulkcp.loc in the build tree";
        std::ofstream(locales + "/bulkcp.loc") << loc.rdbuf();
        // Set before the server and any client context are allocated, so that both start with this
        // base directory in the environment.
        setenv("VARNEL", base.c_str(), 1);
        srv_make_verifier(password, SRV_NULLTERM, 1000, &verifier);
        EXPECT_EQ(srv_server_alloc(&server), SRV_SUCCEED);
        srv_login_lookup(server, lookup, nullptr);
        srv_handle(server, SRV_EV_LANGUAGE, onLanguage);
        // Port 0 lets the system choose a free port. It can be read back only after srv_listen,
        // and sql.ini is written after that because it must name the real port.
        EXPECT_EQ(srv_listen(server, "npsock32", "127.0.0.1 0"), SRV_SUCCEED);
        srv_server_props(server, SRV_GET, SRV_S_PORT, &port, 4, nullptr);
        std::ofstream(base + "/ini/vnet.cfg") << "[DRIVERS]\nnpsock32=TCP/IP\n";
        std::ofstream(base + "/ini/sql.ini") << "[KES_BULK]\nquery=npsock32,127.0.0.1," << port << "\n";
    }
    ~BulkServer()
    {
        // The server goes first, so that it is no longer running when its base directory is
        // removed.
        srv_server_drop(server);
        int ignored = std::system(("rm -rf '" + base + "'").c_str());
        (void)ignored;
    }
};

BulkServer& bulkServer()
{
    // Built by the first Connection, shared by the later ones and destroyed when the program
    // exits.
    static BulkServer instance;
    return instance;
}

struct Message {
    int origin, number;
    std::string text;
};
// Holds the messages of the current Connection, whose constructor empties it.
std::vector<Message> messages;

int32_t onClientMessage(ClientContext*, ClientConnection*, ClientMessage* m)
{
    // The origin sits in bits 16 to 23 of the number and the message's own number in the low 8
    // bits: 0x00030016 becomes origin 3, number 22.
    messages.push_back({(m->number >> 16) & 0xFF, m->number & 0xFF, m->text});
    return VC_SUCCEED;
}

// A logged-in client session with a bulk descriptor, at a chosen level and with bulk login on or
// off. Each test makes its own, and the destructor releases everything in the reverse order.
struct Connection {
    ClientContext* context = nullptr;
    ClientConnection* connection = nullptr;
    BlkDesc* desc = nullptr;

    Connection(int32_t level, int32_t bulk)
    {
        // Must come first: it sets the environment and writes the configuration that the calls
        // below depend on.
        bulkServer();
        messages.clear();
        std::lock_guard<std::mutex> hold(batchesLock);
        batches.clear();
        EXPECT_EQ(cs_ctx_alloc(VC_VERSION_112, &context), VC_SUCCEED);
        EXPECT_EQ(ct_init(context, VC_VERSION_112), VC_SUCCEED);
        ct_callback(context, nullptr, VC_SET, VC_CLIENTMSG_CB, reinterpret_cast<void*>(&onClientMessage));
        EXPECT_EQ(ct_con_alloc(context, &connection), VC_SUCCEED);
        // The name, password, level and bulk setting are part of the login, so they have to be set
        // before ct_connect.
        ct_con_props(connection, VC_SET, VC_PROP_USER, const_cast<char*>(user), VC_NULLTERM, nullptr);
        ct_con_props(connection, VC_SET, VC_PROP_PASSWORD, const_cast<char*>(password), VC_NULLTERM, nullptr);
        EXPECT_EQ(ct_con_props(connection, VC_SET, VC_PROP_LEVEL, &level, 4, nullptr), VC_SUCCEED);
        EXPECT_EQ(ct_con_props(connection, VC_SET, VC_PROP_BULK_LOGIN, &bulk, 4, nullptr), VC_SUCCEED);
        EXPECT_EQ(ct_connect(connection, "KES_BULK", VC_NULLTERM), VC_SUCCEED);
        EXPECT_EQ(blk_alloc(connection, BLK_VERSION_112, &desc), BLK_SUCCEED);
    }
    ~Connection()
    {
        // The descriptor was allocated on the connection, so it is dropped while the connection
        // still exists.
        EXPECT_EQ(blk_drop(desc), BLK_SUCCEED);
        ct_close(connection, VC_FORCE_CLOSE);
        ct_exit(context, VC_FORCE_EXIT);
        cs_ctx_drop(context);
    }
    // The word is searched for anywhere in the text, so a test need not repeat the whole message.
    bool reported(int origin, int number, const char* word) const
    {
        for (const Message& m : messages)
            if (m.origin == origin && m.number == number && m.text.find(word) != std::string::npos)
                return true;
        return false;
    }
    // True if a message of one of the listed kinds arrived; the tests use it beside the result of
    // blk_init to show that the description was read without complaint.
    bool descriptionError() const
    {
        for (const Message& m : messages)
            if ((m.origin == 7) || (m.origin == 3 && (m.number == 13 || m.number == 18 || m.number == 20)) ||
                (m.origin == 2 && m.number == 19))
                return true;
        return false;
    }
};

// Returns a copy, so the caller can look at it without holding the lock.
std::vector<std::string> sent()
{
    std::lock_guard<std::mutex> hold(batchesLock);
    return batches;
}

TEST(BulkOverTheClientLibrary, TheServerDescribesTheTableAt7364)
{
    Connection c(7364, 1);
    EXPECT_EQ(blk_init(c.desc, BLK_IN, "t", VC_NULLTERM), BLK_SUCCEED)
        << (messages.empty() ? "" : messages.back().text);
    // One batch is enough at this level, because the description comes back as the reply to
    // "insert bulk" itself.
    EXPECT_EQ(sent(), std::vector<std::string>{"insert bulk t"});
    EXPECT_FALSE(c.descriptionError()) << (messages.empty() ? "" : messages.back().text);
    ClientDataFormat f{};
    ASSERT_EQ(blk_describe(c.desc, 2, &f), BLK_SUCCEED);
    EXPECT_EQ(std::string(f.name, static_cast<size_t>(f.nameLength)), "name");
    EXPECT_EQ(f.maxLength, 10);
    int32_t seven = 0, length = 0;
    ASSERT_EQ(blk_default(c.desc, 1, &seven, 4, &length), BLK_SUCCEED);
    EXPECT_EQ(seven, 7);
    // A column without a default is not a failure: the call succeeds and says so through the
    // length.
    ASSERT_EQ(blk_default(c.desc, 2, &seven, 4, &length), BLK_SUCCEED);
    EXPECT_EQ(length, BLK_NO_DEFAULT);
    EXPECT_EQ(blk_done(c.desc, CS_BLK_CANCEL, nullptr), BLK_SUCCEED);
}

TEST(BulkOverTheClientLibrary, At7363TheDescriptionHasTenColumns)
{
    // One level below 7364, so sendDescription leaves out prec and scale and the client must
    // accept ten columns.
    Connection c(7363, 1);
    EXPECT_EQ(blk_init(c.desc, BLK_IN, "t", VC_NULLTERM), BLK_SUCCEED);
    EXPECT_FALSE(c.descriptionError()) << (messages.empty() ? "" : messages.back().text);
    EXPECT_EQ(blk_done(c.desc, CS_BLK_CANCEL, nullptr), BLK_SUCCEED);
}

TEST(BulkOverTheClientLibrary, OlderLevelsReadTheCatalog)
{
    // 7362 is the highest level below the 7363 at which onLanguage starts to send a description.
    Connection c(7362, 1);
    EXPECT_EQ(blk_init(c.desc, BLK_IN, "t", VC_NULLTERM), BLK_SUCCEED)
        << (messages.empty() ? "" : messages.back().text);
    std::vector<std::string> texts = sent();
    ASSERT_EQ(texts.size(), 2u);
    // 68 characters are the first line of the query with its newline; the rest of the batch is not
    // compared.
    EXPECT_EQ(texts[0].substr(0, 68), "select count(c.id) from ..syscolumns c where c.id = object_id (\"t\")\n");
    EXPECT_EQ(texts[1], "insert bulk t");
    EXPECT_FALSE(c.descriptionError()) << (messages.empty() ? "" : messages.back().text);
    EXPECT_EQ(blk_done(c.desc, CS_BLK_CANCEL, nullptr), BLK_SUCCEED);
}

TEST(BulkOverTheClientLibrary, RefusalsBeforeAnythingIsSent)
{
    {
        // The inner block ends this session before the next one starts, whose constructor clears
        // the messages and batches.
        Connection c(7364, 0);
        EXPECT_EQ(blk_init(c.desc, BLK_IN, "t", VC_NULLTERM), BLK_FAIL);
        EXPECT_TRUE(c.reported(3, 22, "bulk copy"));
    }
    Connection c(7364, 1);
    // The name is refused on the client, so the empty list below shows that no part of it reached
    // the server.
    EXPECT_EQ(blk_init(c.desc, BLK_IN, "t;drop table t", VC_NULLTERM), BLK_FAIL);
    EXPECT_TRUE(c.reported(1, 4, "tblname"));
    EXPECT_TRUE(sent().empty());
    BlkDesc* other = nullptr;
    // An unknown version must fail and leave the pointer null, so there is nothing to drop.
    EXPECT_EQ(blk_alloc(c.connection, 111, &other), BLK_FAIL);
    EXPECT_EQ(other, nullptr);
}

} // namespace
