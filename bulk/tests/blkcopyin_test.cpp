// Copy-in over the client that plays a server: what the library asks to
// learn the table, and the rows, texts and batch ends it sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bulk/blkclient.h"
#include "bulk/bulkcp.h"
#include "bulk/rowimage.h"
#include "bulk/tests/fakeclient.h"

using namespace faketest;

namespace {

// t: id int at 1, code char(5) at 5, flag bit at 10 (bit 3), name
// varchar(10) null as variable 1, note text null as variable 2.
Table testTable()
{
    Table t;
    t.name = "t";
    // Byte 0 is the row's count byte, id takes 1 to 4, code 5 to 9 and flag 10, which makes a
    // fixed part of 11 bytes.
    t.minlen = 11;
    t.maxlen = 1962;
    t.columns = {Column{"id", 56, 4, 0, 1},      Column{"code", 47, 5, 0, 5},
                 Column{"flag", 50, 1, 3, 10},   Column{"name", 39, 10, 8, -1},
                 Column{"note", 35, 16, 8, -2}};
    return t;
}

ClientDataFormat formatOf(int32_t datatype, int32_t maxLength, int32_t count = 0)
{
    // Fields not set here stay zero. A count of 0 binds a single value, so one blk_rowxfer sends
    // one row.
    ClientDataFormat f{};
    f.datatype = datatype;
    f.maxLength = maxLength;
    f.count = count;
    return f;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

struct CopyIn : ::testing::Test {
    BlkDesc* desc = nullptr;

    void SetUp() override
    {
        // The fake server is shared by all tests, so its table, level and logs are reset before
        // each one. A test that wants another table or level changes it after this and before
        // init.
        resetServer();
        server().table = testTable();
        server().clientHandler = recordMessage;
        ASSERT_EQ(blkAllocWith(server().client(), server().connection(), BLK_VERSION_112, &desc), 1);
    }
    void TearDown() override
    {
        // The result is not checked, because many tests have already ended their transfer. The
        // cancel comes first so that blk_drop finds no transfer still open.
        blk_done(desc, CS_BLK_CANCEL, nullptr);
        EXPECT_EQ(blk_drop(desc), 1);
    }
    void init(const char* table = "t")
    {
        // A failed blk_init prints the last message received, which tells more than the return
        // code.
        ASSERT_EQ(blk_init(desc, BLK_IN, table, VC_NULLTERM), 1) << (reported.empty() ? "" : reported.back().text);
    }
    // Gives the last message as origin and number, such as "1/4", or "none" when nothing was
    // reported. It does not clear the list, so an older message can still be seen here.
    std::string lastError()
    {
        return reported.empty() ? "none"
                                : std::to_string(reported.back().origin) + "/" + std::to_string(reported.back().number);
    }
};

// The bound variables of one row of the test table.
struct RowVars {
    int32_t id = 0, idLen = 4;
    char code[8] = {};
    int32_t codeLen = 0;
    uint8_t flag = 0;
    int32_t flagLen = 1;
    char name[16] = {};
    int32_t nameLen = 0;

    // The library reads these variables at each blk_rowxfer, so a test binds once and then changes
    // the members between rows. The object must therefore live until the last row is sent. The
    // note column stays unbound here.
    void bind(BlkDesc* desc)
    {
        ClientDataFormat f = formatOf(VC_INT_TYPE, 4);
        ASSERT_EQ(blk_bind(desc, 1, &f, &id, &idLen, nullptr), 1);
        f = formatOf(VC_CHAR_TYPE, 5);
        ASSERT_EQ(blk_bind(desc, 2, &f, code, &codeLen, nullptr), 1);
        f = formatOf(VC_BIT_TYPE, 1);
        ASSERT_EQ(blk_bind(desc, 3, &f, &flag, &flagLen, nullptr), 1);
        f = formatOf(VC_CHAR_TYPE, 10);
        ASSERT_EQ(blk_bind(desc, 4, &f, name, &nameLen, nullptr), 1);
    }
    // Copies no terminating zero, because the lengths tell where a value ends; an empty string
    // gives length 0, which is a null. idLen and flagLen are left alone, so a test that sets one
    // to 0 has to restore it. The strings must fit the 8 and 16 byte arrays.
    void set(int32_t i, const char* c, uint8_t b, const char* n)
    {
        id = i;
        codeLen = static_cast<int32_t>(std::strlen(c));
        std::memcpy(code, c, static_cast<size_t>(codeLen));
        flag = b;
        nameLen = static_cast<int32_t>(std::strlen(n));
        std::memcpy(name, n, static_cast<size_t>(nameLen));
    }
};

TEST_F(CopyIn, OlderLevelsReadTheCatalogInOrderThenInsertBulk)
{
    // At this level the library has to query the catalog itself. The three selects go out as one
    // batch, so languages holds two entries: that batch and the insert.
    server().level = 7362;
    server().table.name = "t1";
    server().table.minlen = 5;
    server().table.columns = {Column{"id", 56, 4, 0, 1}, Column{"name", 39, 10, 8, -1},
                              Column{"note", 35, 16, 8, -2}};
    init("t1");
    ASSERT_EQ(server().languages.size(), 2u);
    EXPECT_EQ(server().languages[0],
              "select count(c.id) from ..syscolumns c where c.id = object_id (\"t1\")\n"
              "select i.minlen, i.maxlen from ..sysindexes i where i.id = object_id('t1') and i.indid < 2\n"
              "select c.name, c.length, c.offset, c.colid, c.type, c.status, c.cdefault from "
              "..syscolumns c where c.id = object_id (\"t1\")");
    EXPECT_EQ(server().languages[1], "insert bulk t1");
    EXPECT_EQ(server().log.back(), "bulk 192") << "then the bulk stream opens";

    ClientDataFormat described{};
    ASSERT_EQ(blk_describe(desc, 2, &described), 1);
    EXPECT_STREQ(described.name, "name");
    EXPECT_EQ(described.datatype, VC_CHAR_TYPE);
    EXPECT_EQ(described.maxLength, 10);
    EXPECT_EQ(described.status & VC_STATUS_NULLABLE, VC_STATUS_NULLABLE);
    // The table has just three columns here, so number 4 is out of range.
    EXPECT_EQ(blk_describe(desc, 4, &described), 0);
    EXPECT_EQ(lastError(), "1/4");
}

TEST_F(CopyIn, OlderLevelsFetchDefaultsInOneBatch)
{
    server().level = 7360;
    // Two columns of different types get defaults, to show that both are fetched in one batch and
    // that each is converted to a type fitting its column.
    server().table.columns[0].defaultId = 17;
    server().table.columns[0].defaultValue = int32Bytes(99);
    server().table.columns[3].defaultId = 18;
    server().table.columns[3].defaultValue = Bytes{'d', 'f'};
    init("sales..t");
    ASSERT_EQ(server().languages.size(), 3u);
    EXPECT_EQ(server().languages[0].substr(0, 45), "select count(c.id) from sales..syscolumns c w");
    EXPECT_EQ(server().languages[1],
              "select x = convert(int, (getdefault('sales',17))) "
              "select x = convert(varchar(255), (getdefault('sales',18)))");
    EXPECT_EQ(server().languages[2], "insert bulk sales..t");
    char value[16];
    int32_t length = 0;
    ASSERT_EQ(blk_default(desc, 4, value, sizeof value, &length), 1);
    EXPECT_EQ(std::string(value, 2), "df");
    // A column without a default is not an error: the call succeeds and says so through the
    // length.
    ASSERT_EQ(blk_default(desc, 2, value, sizeof value, &length), 1);
    EXPECT_EQ(length, BLK_NO_DEFAULT);
    // The default "df" has two bytes and the buffer is given as one, so the call is refused rather
    // than cutting the value.
    EXPECT_EQ(blk_default(desc, 4, value, 1, &length), 0);
    EXPECT_EQ(lastError(), "1/7");
}

TEST_F(CopyIn, OlderLevelsAskTheDatabaseNameWhenTheTableHasNone)
{
    server().level = 7362;
    server().table.columns[0].defaultId = 5;
    server().table.columns[0].defaultValue = int32Bytes(1);
    // The plain name "t" gives no database for getdefault, so a query for the current one comes
    // between the catalog batch and the defaults. With the final insert that makes four batches.
    init();
    ASSERT_EQ(server().languages.size(), 4u);
    EXPECT_EQ(server().languages[1], "select db_name()");
    EXPECT_EQ(server().languages[2], "select x = convert(int, (getdefault('testdb',5)))");
}

TEST_F(CopyIn, ValuesArePlacedAsTheColumnsWant)
{
    init();
    // At the fake server's default level no catalog query is sent; the description comes with the
    // insert itself.
    EXPECT_EQ(server().languages, std::vector<std::string>{"insert bulk t"});
    RowVars v;
    v.bind(desc);
    v.set(7, "ab", 1, "ab   ");
    ASSERT_EQ(blk_rowxfer(desc), 1);
    v.set(8, "abcde", 0, "   ");
    ASSERT_EQ(blk_rowxfer(desc), 1);
    int32_t rows = -1;
    ASSERT_EQ(blk_done(desc, CS_BLK_ALL, &rows), 1);
    EXPECT_EQ(rows, 2);
    ASSERT_EQ(server().rows.size(), 2u);
    const DecodedRow& first = server().rows[0];
    EXPECT_EQ(first.values.at(1), int32Bytes(7));
    EXPECT_EQ(text(first.values.at(2)), "ab   ") << "char pads with blanks";
    // The flag column has offset 10 and bit position 3, so a set flag gives 1 << 3 = 0x08 in that
    // byte. The image is indexed from the row's byte 0, without the length prefix.
    EXPECT_EQ(first.image[10], 0x08) << "status bits 3: bit 3 of the byte";
    EXPECT_EQ(text(first.values.at(4)), "ab") << "varchar loses trailing blanks";
    EXPECT_EQ(first.values.count(5), 0u) << "no text bound: null";
    const DecodedRow& second = server().rows[1];
    // An empty value would mean null, so one blank is kept to tell the two apart.
    EXPECT_EQ(text(second.values.at(4)), " ") << "only blanks keep one";
    EXPECT_EQ(second.values.at(3), Bytes{0});
}

TEST_F(CopyIn, NullsTakeTheDefaultOrAreRefused)
{
    init();
    RowVars v;
    v.bind(desc);
    v.set(1, "x", 0, "n");
    // A length of 0 marks the value as null whatever id holds. The column has no nullable status
    // and no default, so the row is refused on the client's side.
    v.idLen = 0; // null in a column without nulls or default
    EXPECT_EQ(blk_rowxfer(desc), 0);
    ASSERT_EQ(lastError(), "2/24");
    EXPECT_NE(reported.back().text.find("column 1 of row 1"), std::string::npos) << reported.back().text;
    // The table changes below, and the library learns of that only through a new blk_init, so the
    // current transfer is ended first.
    blk_done(desc, CS_BLK_CANCEL, nullptr);

    // With a default the default is sent.
    server().table.columns[0].defaultId = 1;
    server().table.columns[0].defaultValue = int32Bytes(42);
    init();
    v.bind(desc);
    v.idLen = 0;
    ASSERT_EQ(blk_rowxfer(desc), 1);
    v.idLen = 4;
    v.id = 5;
    ASSERT_EQ(blk_rowxfer(desc), 1);
    ASSERT_EQ(blk_done(desc, CS_BLK_ALL, nullptr), 1);
    ASSERT_EQ(server().rows.size(), 2u);
    // id still held 1 when its length was 0, so 42 shows that the default was sent and not the
    // variable.
    EXPECT_EQ(server().rows[0].values.at(1), int32Bytes(42));
    EXPECT_EQ(server().rows[1].values.at(1), int32Bytes(5));
}

TEST_F(CopyIn, ARowCrossingOffset256GetsOneAdjustEntry)
{
    server().table.minlen = 3;
    server().table.columns = {Column{"a", 52, 2, 0, 1}, Column{"b", 39, 255, 8, -1},
                              Column{"c", 39, 255, 8, -2}};
    init();
    int16_t a = 1;
    int32_t aLen = 2, bLen = 251, cLen = 3;
    // The length is chosen to hit the limit exactly: values start at minlen + 2 = 5, and 5 + 251 =
    // 256. One byte less would start c at 255 and need no adjust entry.
    std::string b(251, 'b'), c = "ccc";
    ClientDataFormat f = formatOf(VC_SMALLINT_TYPE, 2);
    ASSERT_EQ(blk_bind(desc, 1, &f, &a, &aLen, nullptr), 1);
    f = formatOf(VC_CHAR_TYPE, 255);
    ASSERT_EQ(blk_bind(desc, 2, &f, b.data(), &bLen, nullptr), 1);
    ASSERT_EQ(blk_bind(desc, 3, &f, c.data(), &cLen, nullptr), 1);
    ASSERT_EQ(blk_rowxfer(desc), 1);
    ASSERT_EQ(blk_done(desc, CS_BLK_ALL, nullptr), 1);
    ASSERT_EQ(server().rows.size(), 1u);
    const Bytes& image = server().rows[0].image;
    // Values from 5: b ends at 256, where c starts; then n + 1, one adjust
    // entry and the offsets.
    size_t end = 5 + 251 + 3;
    ASSERT_EQ(image.size(), end + 1 + 1 + 3);
    // Two variable columns are present, so the byte after the values is 2 + 1 = 3.
    EXPECT_EQ(image[end], 3);
    EXPECT_EQ(image[end + 1], 2) << "the crossing happened at variable column 2";
    EXPECT_EQ(text(server().rows[0].values.at(3)), "ccc");
}

TEST_F(CopyIn, UnboundTextComesInPieces)
{
    init();
    RowVars v;
    v.bind(desc);
    v.set(1, "a", 1, "n");
    ClientDataFormat f = formatOf(VC_TEXT_TYPE, 0);
    int32_t noteLen = 150;
    // A null buffer with a length of 150 announces text that will follow by blk_textxfer. The
    // length is the total for the row, not the size of one piece.
    ASSERT_EQ(blk_bind(desc, 5, &f, nullptr, &noteLen, nullptr), 1);
    ASSERT_EQ(blk_rowxfer(desc), BLK_HAS_TEXT);
    std::string piece1(100, 'x'), piece2(50, 'y');
    int32_t out = 0;
    EXPECT_EQ(blk_rowxfer(desc), 0) << "not before the text is sent";
    EXPECT_EQ(lastError(), "1/1");
    // 100 of the 150 bytes leave 50 to come, so the answer is 1. The next piece completes the
    // total and gives BLK_END_DATA, after which even ten more bytes are refused.
    EXPECT_EQ(blk_textxfer(desc, piece1.data(), 100, &out), 1);
    EXPECT_EQ(out, 100);
    EXPECT_EQ(blk_textxfer(desc, piece2.data(), 50, &out), BLK_END_DATA);
    EXPECT_EQ(blk_textxfer(desc, piece2.data(), 10, &out), 0);
    EXPECT_EQ(lastError(), "1/7");

    // Too long a piece is refused too, and a null text needs none.
    v.set(2, "b", 0, "m");
    ASSERT_EQ(blk_rowxfer(desc), BLK_HAS_TEXT);
    std::string big(151, 'z');
    EXPECT_EQ(blk_textxfer(desc, big.data(), 151, &out), 0);
    EXPECT_EQ(lastError(), "1/7");
    // The refused piece used up nothing: the row still waits for its full 150 bytes and accepts
    // them now.
    EXPECT_EQ(blk_textxfer(desc, big.data(), 150, &out), BLK_END_DATA);
    // The bound length is read again for each row, so setting it to 0 makes this row's text null
    // without another bind, and blk_rowxfer answers 1 instead of BLK_HAS_TEXT.
    noteLen = 0;
    v.set(3, "c", 0, "k");
    ASSERT_EQ(blk_rowxfer(desc), 1);

    int32_t rows = -1;
    ASSERT_EQ(blk_done(desc, CS_BLK_ALL, &rows), 1);
    EXPECT_EQ(rows, 3);
    ASSERT_EQ(server().rows.size(), 3u);
    EXPECT_EQ(text(server().rows[0].texts.at(5)), piece1 + piece2);
    EXPECT_EQ(server().rows[0].values.at(5), Bytes(16, 0)) << "the placeholder";
    EXPECT_EQ(text(server().rows[1].texts.at(5)), std::string(150, 'z'));
    EXPECT_EQ(server().rows[2].texts.count(5), 0u);
}

TEST_F(CopyIn, BoundTextGoesWithItsRow)
{
    init();
    RowVars v;
    v.bind(desc);
    v.set(1, "a", 1, "n");
    std::string note = "a bound note";
    int32_t noteLen = static_cast<int32_t>(note.size());
    ClientDataFormat f = formatOf(VC_TEXT_TYPE, 100);
    ASSERT_EQ(blk_bind(desc, 5, &f, note.data(), &noteLen, nullptr), 1);
    // With a buffer bound, the library sends the text itself, so the answer is 1 and no
    // blk_textxfer call is needed.
    ASSERT_EQ(blk_rowxfer(desc), 1);
    ASSERT_EQ(blk_done(desc, CS_BLK_ALL, nullptr), 1);
    ASSERT_EQ(server().rows.size(), 1u);
    EXPECT_EQ(text(server().rows[0].texts.at(5)), note);
}

TEST_F(CopyIn, ArraysSendTenRowsAtOnceAndCountsMustAgree)
{
    init();
    int32_t ids[10], idLens[10];
    char names[100];
    int32_t nameLens[10];
    for (int i = 0; i < 10; ++i) {
        ids[i] = 100 + i;
        idLens[i] = 4;
        // Elements follow each other by their actual lengths, not by the bound maximum of 10. Row
        // i therefore takes its name from names[i], which the checks on column 4 confirm.
        names[i] = static_cast<char>('a' + i); // packed: one byte each
        nameLens[i] = 1;
    }
    char code[5] = {'c', 'c', 'c', 'c', 'c'};
    int32_t codeLens[10];
    uint8_t flags[10] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
    int32_t flagLens[10];
    for (int i = 0; i < 10; ++i) {
        codeLens[i] = 0; // null code: refused below unless it has a default
        flagLens[i] = 1;
    }
    // The first blk_init has already read the old description, so the transfer is cancelled and
    // opened again after these changes. The offset -3 makes code the third variable column.
    server().table.columns[1].status = 8; // code allows nulls for this test
    server().table.columns[1].offset = -3;
    blk_done(desc, CS_BLK_CANCEL, nullptr);
    init();
    ClientDataFormat f = formatOf(VC_INT_TYPE, 4, 10);
    ASSERT_EQ(blk_bind(desc, 1, &f, ids, idLens, nullptr), 1);
    f = formatOf(VC_CHAR_TYPE, 5, 5);
    // Column 1 was bound with a count of 10, and all columns of a transfer must agree, so a count
    // of 5 is refused.
    EXPECT_EQ(blk_bind(desc, 2, &f, code, codeLens, nullptr), 0);
    EXPECT_EQ(lastError(), "1/12");
    f = formatOf(VC_CHAR_TYPE, 5, 10);
    ASSERT_EQ(blk_bind(desc, 2, &f, code, codeLens, nullptr), 1);
    f = formatOf(VC_BIT_TYPE, 1, 10);
    ASSERT_EQ(blk_bind(desc, 3, &f, flags, flagLens, nullptr), 1);
    f = formatOf(VC_CHAR_TYPE, 10, 10);
    ASSERT_EQ(blk_bind(desc, 4, &f, names, nameLens, nullptr), 1);
    ASSERT_EQ(blk_rowxfer(desc), 1);
    EXPECT_EQ(server().stream.empty(), false);
    // Each call sends all ten elements. A second call starts again at the first element, so rows
    // 10 to 19 repeat rows 0 to 9 and the total is 20.
    ASSERT_EQ(blk_rowxfer(desc), 1) << "the arrays were rewound";
    int32_t rows = -1;
    ASSERT_EQ(blk_done(desc, CS_BLK_ALL, &rows), 1);
    EXPECT_EQ(rows, 20);
    ASSERT_EQ(server().rows.size(), 20u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(server().rows[i].values.at(1), int32Bytes(100 + i));
        EXPECT_EQ(text(server().rows[i].values.at(4)), std::string(1, static_cast<char>('a' + i)));
        EXPECT_EQ(server().rows[i].values.at(3), Bytes{flags[i]});
        EXPECT_EQ(server().rows[10 + i].values.at(1), int32Bytes(100 + i));
    }

    // A text column left for blk_textxfer cannot go with arrays.
    blk_done(desc, CS_BLK_CANCEL, nullptr);
    init();
    // The null buffer asks for text in pieces, which needs a stop after each row, while an array
    // transfer sends ten rows in one call.
    f = formatOf(VC_TEXT_TYPE, 0, 10);
    int32_t noteLens[10] = {};
    EXPECT_EQ(blk_bind(desc, 5, &f, nullptr, noteLens, nullptr), 0);
    EXPECT_EQ(lastError(), "1/11");
}

TEST_F(CopyIn, BatchesReturnTheirCountAndGoOn)
{
    init();
    RowVars v;
    v.bind(desc);
    for (int i = 0; i < 3; ++i) {
        v.set(i, "a", 0, "n");
        ASSERT_EQ(blk_rowxfer(desc), 1);
    }
    int32_t rows = -1;
    ASSERT_EQ(blk_done(desc, CS_BLK_BATCH, &rows), 1);
    EXPECT_EQ(rows, 3);
    // Ending a batch opens the next one at once. The table is already known, so the server is told
    // not to describe it again, and the bindings stay in force.
    EXPECT_EQ(server().languages.back(), "insert bulk t with nodescribe");
    v.set(9, "b", 1, "m");
    ASSERT_EQ(blk_rowxfer(desc), 1) << "no new blk_init";
    ASSERT_EQ(blk_done(desc, CS_BLK_BATCH, &rows), 1);
    EXPECT_EQ(rows, 1);
    // No row was sent since the last batch, so the final count is 0, and batchCounts gets a third
    // entry for it.
    ASSERT_EQ(blk_done(desc, CS_BLK_ALL, &rows), 1);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(server().batchCounts, (std::vector<int32_t>{3, 1, 0}));
    EXPECT_EQ(server().log.back(), "cmd_drop");
    // An empty batch sends an empty piece before it ends.
    int zeroPieces = 0;
    for (const std::string& line : server().log)
        zeroPieces += line == "send_data 0";
    // Just the last of the three batches was empty; the other two had rows to send.
    EXPECT_EQ(zeroPieces, 1);
}

TEST_F(CopyIn, ARefusedBatchFailsAndTheTransferGoesOn)
{
    init();
    RowVars v;
    v.bind(desc);
    v.set(1, "a", 0, "n");
    ASSERT_EQ(blk_rowxfer(desc), 1);
    // The refusal holds for one batch: it is not reset in this test, yet the later blk_done
    // succeeds.
    server().refuseBatch = true;
    int32_t rows = -1;
    EXPECT_EQ(blk_done(desc, CS_BLK_BATCH, &rows), 0);
    EXPECT_EQ(rows, 0);
    ASSERT_EQ(blk_rowxfer(desc), 1) << "back in the initialized state";
    ASSERT_EQ(blk_done(desc, CS_BLK_ALL, &rows), 1);
    // The row of the refused batch is gone. Only the row sent after it is counted and stored.
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(server().rows.size(), 1u);
}

TEST_F(CopyIn, CancelBeforeAnyRowSendsAnEmptyPieceThenCancels)
{
    init();
    ASSERT_EQ(blk_done(desc, CS_BLK_CANCEL, nullptr), 1);
    // Asserted rather than expected, because the indices n - 3 to n - 1 would wrap round on a
    // shorter log.
    ASSERT_GE(server().log.size(), 3u);
    size_t n = server().log.size();
    EXPECT_EQ(server().log[n - 3], "send_data 0");
    EXPECT_EQ(server().log[n - 2], "cancel 6001");
    EXPECT_EQ(server().log[n - 1], "cmd_drop");
    EXPECT_TRUE(server().rows.empty());
}

TEST_F(CopyIn, ConvertedValuesAndTheirFailures)
{
    init();
    RowVars v;
    v.bind(desc);
    char idText[16];
    int32_t idLen = 0;
    ClientDataFormat f = formatOf(VC_CHAR_TYPE, 16);
    // Replaces the int binding that bind made for column 1, so v.id is no longer used and the text
    // is converted to the column's int for each row.
    ASSERT_EQ(blk_bind(desc, 1, &f, idText, &idLen, nullptr), 1);
    v.set(0, "a", 0, "n");
    // The leading blank is accepted and the row gets 42. The two failures below differ: "4x" is
    // not a number, while 99999999999 is one but exceeds the largest int, 2147483647.
    std::memcpy(idText, " 42", 3);
    idLen = 3;
    ASSERT_EQ(blk_rowxfer(desc), 1);
    std::memcpy(idText, "4x", 2);
    idLen = 2;
    EXPECT_EQ(blk_rowxfer(desc), 0);
    EXPECT_EQ(lastError(), "2/26");
    std::memcpy(idText, "99999999999", 11);
    idLen = 11;
    EXPECT_EQ(blk_rowxfer(desc), 0);
    EXPECT_EQ(lastError(), "2/25");
    // Failed conversions leave the transfer usable. The two bad rows were never sent, so one row
    // arrives.
    ASSERT_EQ(blk_done(desc, CS_BLK_ALL, nullptr), 1);
    ASSERT_EQ(server().rows.size(), 1u);
    EXPECT_EQ(server().rows[0].values.at(1), int32Bytes(42));

    // A pair without a conversion is refused at bind time.
    init();
    f = formatOf(VC_DATETIME_TYPE, 8);
    char when[8] = {};
    EXPECT_EQ(blk_bind(desc, 1, &f, when, &idLen, nullptr), 0);
    EXPECT_EQ(lastError(), "1/10");
}

TEST_F(CopyIn, BindArgumentChecks)
{
    init();
    int32_t v = 0, n = 4;
    ClientDataFormat f = formatOf(VC_INT_TYPE, 4);
    // Each case has one thing wrong: a column below or above the five of the table, no format, a
    // negative count, an unknown datatype, or no buffer for a column that is not text.
    struct Case { int32_t column; ClientDataFormat format; bool withFormat; void* buffer; const char* error; } cases[] = {
        {0, f, true, &v, "1/4"},
        {6, f, true, &v, "1/4"},
        {1, f, false, &v, "1/6"},
        {1, formatOf(VC_INT_TYPE, 4, -1), true, &v, "1/5"},
        {1, formatOf(24, 4), true, &v, "1/5"},
        {1, f, true, nullptr, "1/6"},
    };
    for (Case& c : cases) {
        // Without this, a message left by the previous case could satisfy the check when the
        // current call reports nothing.
        reported.clear();
        EXPECT_EQ(blk_bind(desc, c.column, c.withFormat ? &c.format : nullptr, c.buffer, &n, nullptr), 0) << c.error;
        EXPECT_EQ(lastError(), c.error);
    }
    ClientDataFormat numeric = formatOf(VC_NUMERIC_TYPE, 35);
    numeric.precision = 0;
    EXPECT_EQ(blk_bind(desc, 1, &numeric, &v, &n, nullptr), 0);
    EXPECT_EQ(lastError(), "1/5");
    // Now the precision is valid, so the scale is what gets refused: 6 digits after the point
    // cannot fit in 5 digits altogether.
    numeric.precision = 5;
    numeric.scale = 6;
    EXPECT_EQ(blk_bind(desc, 1, &numeric, &v, &n, nullptr), 0);
    EXPECT_EQ(lastError(), "1/8");
    // Clearing every binding.
    ASSERT_EQ(blk_bind(desc, 1, &f, &v, &n, nullptr), 1);
    // VC_UNUSED in place of a column number drops all bindings, and then the null format and
    // buffer are allowed.
    EXPECT_EQ(blk_bind(desc, VC_UNUSED, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(CopyIn, IdentityValuesAssignedOrExplicit)
{
    server().table.columns[0].status = 0x80; // id is the identity column
    init();
    RowVars v;
    v.bind(desc);
    v.set(5, "a", 0, "n");
    EXPECT_EQ(blk_rowxfer(desc), 0) << "a bound identity column needs explicit values";
    // Clearing is needed because the earlier bind included id. The columns are then bound again
    // without it; name and note may stay unbound because they allow nulls.
    ASSERT_EQ(blk_bind(desc, VC_UNUSED, nullptr, nullptr, nullptr, nullptr), 1);
    ClientDataFormat f = formatOf(VC_CHAR_TYPE, 5);
    ASSERT_EQ(blk_bind(desc, 2, &f, v.code, &v.codeLen, nullptr), 1);
    f = formatOf(VC_BIT_TYPE, 1);
    ASSERT_EQ(blk_bind(desc, 3, &f, &v.flag, &v.flagLen, nullptr), 1);
    ASSERT_EQ(blk_rowxfer(desc), 1);
    ASSERT_EQ(blk_done(desc, CS_BLK_ALL, nullptr), 1);
    ASSERT_EQ(server().rows.size(), 1u);
    EXPECT_EQ(server().rows[0].values.at(1), int32Bytes(0)) << "a zero placeholder";

    int32_t one = 1;
    // Set before blk_init opens the next transfer. The same id binding that was refused above is
    // now accepted, and the value 5 arrives.
    ASSERT_EQ(blk_props(desc, VC_SET, BLK_IDENTITY, &one, VC_UNUSED, nullptr), 1);
    init();
    v.bind(desc);
    ASSERT_EQ(blk_rowxfer(desc), 1);
    ASSERT_EQ(blk_done(desc, CS_BLK_ALL, nullptr), 1);
    EXPECT_EQ(server().rows.back().values.at(1), int32Bytes(5));
    // The whole log is searched, as the two option requests are sent at different times. Both must
    // name the table t, so the option is not left on after the transfer.
    bool set = false, cleared = false;
    for (const std::string& line : server().log) {
        set |= line == "options 34 5029 t";
        cleared |= line == "options 35 5032 t";
    }
    EXPECT_TRUE(set);
    EXPECT_TRUE(cleared);
}

TEST_F(CopyIn, DescribedDefaultsAtLevel7364)
{
    server().table.columns[3].defaultId = 1;
    server().table.columns[3].defaultValue = Bytes{'z', 'z'};
    init();
    char value[8];
    int32_t length = 0;
    ASSERT_EQ(blk_default(desc, 4, value, sizeof value, &length), 1);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(std::string(value, 2), "zz");
    RowVars v;
    v.bind(desc);
    // The empty name has length 0 and counts as null. The column allows nulls, yet its default is
    // sent in place of the null.
    v.set(1, "a", 0, "");
    ASSERT_EQ(blk_rowxfer(desc), 1);
    ASSERT_EQ(blk_done(desc, CS_BLK_ALL, nullptr), 1);
    EXPECT_EQ(text(server().rows[0].values.at(4)), "zz") << "a null takes the default";
}

TEST_F(CopyIn, DescriptionErrors)
{
    // A table that does not exist: the server fails "insert bulk".
    EXPECT_EQ(blk_init(desc, BLK_IN, "nosuch", VC_NULLTERM), 0);
    EXPECT_EQ(lastError(), "3/14");
    EXPECT_NE(reported.back().text.find("CS_CMD_FAIL"), std::string::npos);
    // A failed blk_init must give back the command it allocated. The descriptor itself stays
    // usable, as the calls below show.
    EXPECT_EQ(server().commandsAllocated, 0);
    // A server type without a client datatype.
    server().table.columns[0].type = 200;
    EXPECT_EQ(blk_init(desc, BLK_IN, "t", VC_NULLTERM), 0);
    EXPECT_EQ(lastError(), "3/13");
    // A description of the wrong width for the level.
    server().table.columns[0].type = 56;
    server().describeAs = 7363;
    EXPECT_EQ(blk_init(desc, BLK_IN, "t", VC_NULLTERM), 0);
    EXPECT_EQ(lastError(), "7/21");
    EXPECT_EQ(server().log.back(), "cmd_drop") << "the pending results were cancelled first";
    // The level now agrees with the form in which the server describes the table, so the same
    // descriptor opens normally.
    server().level = 7363;
    init();
}

} // namespace

namespace {

// A labelled table: the label column, the server's "information", then a.
Table labelledTable()
{
    Table t;
    t.name = "secret";
    // Byte 0, information in 1 to 4 and a in 5 to 8 make 9. The label is variable column 1 and
    // takes no space in the fixed part.
    t.minlen = 9;
    t.columns = {Column{"label", 103, 30, 0, -1}, Column{"information", 56, 4, 0, 1},
                 Column{"a", 56, 4, 0, 5}};
    return t;
}

TEST_F(CopyIn, LabelledTablesHideTheirColumnsByTheLabelsProperty)
{
    server().table = labelledTable();
    // Without labels the application sees only a, and the label is the server's.
    init("secret");
    EXPECT_EQ(server().languages.back(), "insert bulk secret");
    int32_t a = 3, aLen = 4;
    ClientDataFormat f = formatOf(VC_INT_TYPE, 4);
    ClientDataFormat described{};
    // The application's numbers skip the hidden columns, so a is column 1 here. The decoded rows
    // are keyed by the position in the table, where a is 3.
    ASSERT_EQ(blk_describe(desc, 1, &described), 1);
    EXPECT_STREQ(described.name, "a");
    EXPECT_EQ(blk_describe(desc, 2, &described), 0);
    ASSERT_EQ(blk_bind(desc, 1, &f, &a, &aLen, nullptr), 1);
    ASSERT_EQ(blk_rowxfer(desc), 1);
    ASSERT_EQ(blk_done(desc, CS_BLK_ALL, nullptr), 1);
    ASSERT_EQ(server().rows.size(), 1u);
    EXPECT_EQ(server().rows[0].values.at(3), int32Bytes(3));
    EXPECT_EQ(server().rows[0].values.at(2), int32Bytes(0)) << "information is never sent";
    EXPECT_EQ(server().rows[0].values.count(1), 0u);

    // With labels column 1 is the label, column 2 is a.
    int32_t one = 1;
    // The property changes the numbering for the next blk_init: the label becomes visible as
    // column 1 and a moves to 2, while information stays hidden.
    ASSERT_EQ(blk_props(desc, VC_SET, BLK_SENSITIVITY_LABELS, &one, VC_UNUSED, nullptr), 1);
    init("secret");
    EXPECT_EQ(server().languages.back(), "insert bulk secret with labels");
    ASSERT_EQ(blk_describe(desc, 1, &described), 1);
    EXPECT_STREQ(described.name, "label");
    // The table gives the label a length of 30, but that is not what the description reports.
    EXPECT_EQ(described.maxLength, 255) << "a label column takes 255 bytes";
    ASSERT_EQ(blk_bind(desc, 2, &f, &a, &aLen, nullptr), 1);
    // Only a is bound at this point. With the property on, a missing label is an error instead of
    // being left to the server.
    EXPECT_EQ(blk_rowxfer(desc), 0) << "the rows must carry the label";
    char label[] = "top";
    int32_t labelLen = 3;
    ClientDataFormat lf = formatOf(VC_CHAR_TYPE, 255);
    ASSERT_EQ(blk_bind(desc, 1, &lf, label, &labelLen, nullptr), 1);
    ASSERT_EQ(blk_rowxfer(desc), 1);
    int32_t rows = -1;
    ASSERT_EQ(blk_done(desc, CS_BLK_BATCH, &rows), 1);
    EXPECT_EQ(rows, 1);
    // The statement that opens the next batch has to repeat the label option beside nodescribe.
    EXPECT_EQ(server().languages.back(), "insert bulk secret with nodescribe, with labels");
    // The fake server keeps rows across transfers, so the labelled row comes second, after the one
    // sent without labels.
    ASSERT_EQ(server().rows.size(), 2u);
    // The label travels twice: as a variable value inside the row, and again behind the row with
    // its own header, as text does.
    EXPECT_EQ(text(server().rows[1].texts.at(1)), "top");
    EXPECT_EQ(text(server().rows[1].values.at(1)), "top");
}

} // namespace
