/*
 * Builds row images column by column with BlkRowBuilder, compares them byte for byte with
 * hand-worked rows, and reads them back with BlkRowReader. A row goes through begin, then place
 * for its columns, then finish, which closes the offset tables and returns the image length or -1.
 * The builder writes a two-byte length prefix ahead of the image, while the reader is handed the
 * image alone, so the tests open it at buffer + 2. The reader must be given the same minlen and
 * byte order as the builder. The last test covers the separate text headers.
 */
#include "bulk/rowimage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace bulk {
namespace {

using Bytes = std::vector<uint8_t>;

// Ties a builder to its own full-size buffer; calling begin again starts a new row in the same
// bytes, which several tests do.
struct Row {
    uint8_t buffer[blkRowBufferSize];
    BlkRowBuilder builder{buffer, sizeof buffer};

    // builder.size() counts the two prefix bytes, so an image of 11 bytes ends at buffer + 13.
    Bytes image() const { return Bytes(buffer + 2, buffer + builder.size()); }
    // Reads the prefix low byte first, so it fits only rows finished without the big-endian flag.
    int32_t prefix() const { return buffer[0] | buffer[1] << 8; }
};

// The offset counts from the start of the image, where byte 0 is taken by the variable column
// count. For a bit column, status carries the bit number within the byte instead of flags.
BlkColumnLayout fixedColumn(uint8_t type, int16_t offset, int32_t length, uint8_t status = 0)
{
    return BlkColumnLayout{type, status, offset, length};
}

// A negative offset marks a variable column: number 3 is stored as -3, and its real position is
// known only once the columns before it are placed.
BlkColumnLayout variableColumn(uint8_t type, int number, int32_t length, uint8_t status = blkStatusNullable)
{
    return BlkColumnLayout{type, status, static_cast<int16_t>(-number), length};
}

TEST(RowImage, FixedColumnsPadAndSetBits)
{
    // (id int at 1, code char(5) at 5, flag bit at 10 with bit number 3), minlen 11.
    Row row;
    ASSERT_TRUE(row.builder.begin(11, 0));
    int32_t id = 0x01020304;
    EXPECT_EQ(row.builder.place(fixedColumn(blkInt, 1, 4), &id, 4), BlkPlaceResult::placed);
    EXPECT_EQ(row.builder.place(fixedColumn(blkChar, 5, 5), "ab", 2), BlkPlaceResult::placed);
    uint8_t one = 1;
    EXPECT_EQ(row.builder.place(fixedColumn(blkBit, 10, 1, 3), &one, 1), BlkPlaceResult::placed);
    // finish returns the image length without the prefix; 100 is the longest row allowed, not a
    // length to pad to.
    ASSERT_EQ(row.builder.finish(100), 11);
    EXPECT_EQ(row.prefix(), 11);
    // Byte 0 is zero because there are no variable columns, the int is stored low byte first, "ab"
    // is blank-padded to five, and bit number 3 gives 1 << 3 = 0x08.
    Bytes expected = {0, 4, 3, 2, 1, 'a', 'b', ' ', ' ', ' ', 0x08};
    EXPECT_EQ(row.image(), expected);

    BlkRowReader reader;
    ASSERT_TRUE(reader.open(row.buffer + 2, 11, 11));
    EXPECT_EQ(reader.variablesPresent(), 0);
    EXPECT_TRUE(reader.bit(10, 3));
    EXPECT_FALSE(reader.bit(10, 2));
    EXPECT_EQ(std::memcmp(reader.fixed(5, 5), "ab   ", 5), 0);
    // 8 + 5 = 13 passes the 11 fixed bytes, so the reader answers with a null pointer instead of
    // an address.
    EXPECT_EQ(reader.fixed(8, 5), nullptr) << "beyond the fixed part";

    // A zero bit clears; a binary pads with zero bytes.
    ASSERT_TRUE(row.builder.begin(11, 0));
    uint8_t zero = 0;
    row.builder.place(fixedColumn(blkBit, 10, 1, 3), &zero, 1);
    // The int is not placed this time, so its zeros in the expected image show that begin cleared
    // the previous row's bytes.
    row.builder.place(fixedColumn(blkBinary, 5, 5), "\xff", 1);
    ASSERT_EQ(row.builder.finish(100), 11);
    EXPECT_EQ(row.image(), (Bytes{0, 0, 0, 0, 0, 0xff, 0, 0, 0, 0, 0}));
}

TEST(RowImage, VariableValuesTrimAndFillTheTables)
{
    // minlen 3 (byte 0 and a smallint at 1); varchar(10) as variable 1,
    // varbinary(4) as 2 left without data, varchar(10) as 3.
    Row row;
    ASSERT_TRUE(row.builder.begin(3, 3));
    int16_t small = 7;
    row.builder.place(fixedColumn(blkSmallInt, 1, 2), &small, 2);
    EXPECT_EQ(row.builder.place(variableColumn(blkVarChar, 1, 10), "ab   ", 5), BlkPlaceResult::placed);
    EXPECT_EQ(row.builder.place(variableColumn(blkVarBinary, 2, 4), nullptr, 0), BlkPlaceResult::placed);
    // An all-blank value keeps one blank, since trimming it to length 0 would make it look like
    // column 2, which has no data.
    EXPECT_EQ(row.builder.place(variableColumn(blkVarChar, 3, 10), "   ", 3), BlkPlaceResult::placed);
    int32_t length = row.builder.finish(200);
    // 3 fixed + 2 length + "ab" + " " + sentinel + 4 offsets.
    ASSERT_EQ(length, 3 + 2 + 3 + 1 + 4);
    // Data starts at 3 + 2 = 5. The 4 is n + 1 for three columns, and the offsets follow in
    // reverse: end 8, then 7, 7 and 5. Columns 2 and 3 share offset 7, which is how an empty
    // column shows.
    Bytes expected = {3, 7, 0, 13, 0, 'a', 'b', ' ', 4, /*end*/ 8, /*3*/ 7, /*2*/ 7, /*1*/ 5};
    EXPECT_EQ(row.image(), expected);
    EXPECT_EQ(row.builder.variableOffset(3), 7);

    BlkRowReader reader;
    ASSERT_TRUE(reader.open(row.buffer + 2, length, 3));
    const uint8_t* data;
    int32_t n;
    reader.variable(1, &data, &n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), n), "ab");
    reader.variable(2, &data, &n);
    EXPECT_EQ(n, 0);
    reader.variable(3, &data, &n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), n), " ");
    // Asking for a column past the stored count is allowed and gives length 0, as for trailing
    // columns the row left out.
    reader.variable(4, &data, &n);
    EXPECT_EQ(n, 0);

    // Only the highest column with data counts; none leaves L = minlen.
    ASSERT_TRUE(row.builder.begin(3, 3));
    row.builder.place(variableColumn(blkVarChar, 1, 10), "x", 1);
    // Columns 2 and 3 take no table entries: one data byte, the n + 1 byte and two offsets follow
    // the length field.
    ASSERT_EQ(row.builder.finish(200), 3 + 2 + 1 + 1 + 2);
    EXPECT_EQ(row.image()[0], 1);
    ASSERT_TRUE(row.builder.begin(3, 3));
    // Without variable data the row has neither a length field nor offset tables, just the fixed
    // part.
    ASSERT_EQ(row.builder.finish(200), 3);
    EXPECT_EQ(row.image(), (Bytes{0, 0, 0}));
}

TEST(RowImage, CrossingOffset256AddsOneAdjustEntry)
{
    // minlen 4; variable 1 of 250 bytes starts at 6 and ends at 256, so
    // variable 2 is where the offsets reach 256.
    Row row;
    ASSERT_TRUE(row.builder.begin(4, 3));
    std::string first(250, 'a'), second = "bbbb", third = "cc";
    row.builder.place(variableColumn(blkVarChar, 1, 255), first.data(), 250);
    row.builder.place(variableColumn(blkVarChar, 2, 255), second.data(), 4);
    row.builder.place(variableColumn(blkVarChar, 3, 255), third.data(), 2);
    int32_t length = row.builder.finish(1000);
    int32_t end = 6 + 250 + 4 + 2;
    // One byte for n + 1, one adjust entry and four offsets: 262 + 6 = 268.
    ASSERT_EQ(length, end + 1 + 1 + 4);
    Bytes image = row.image();
    EXPECT_EQ(image[end], 4) << "n + 1 before the adjust entries";
    EXPECT_EQ(image[end + 1], 2) << "the crossing happened at variable column 2";
    EXPECT_EQ(image[end + 2], end & 0xFF);
    // Offsets are stored as their low byte, so 260 becomes 4 and 256 becomes 0; the adjust entry
    // tells the reader to add 256 from column 2 on.
    EXPECT_EQ(image[end + 3], (256 + 4) & 0xFF);
    EXPECT_EQ(image[end + 4], 256 & 0xFF);
    EXPECT_EQ(image[end + 5], 6);

    BlkRowReader reader;
    ASSERT_TRUE(reader.open(image.data(), length, 4));
    EXPECT_EQ(reader.variableOffset(2), 256);
    EXPECT_EQ(reader.variableOffset(3), 260);
    const uint8_t* data;
    int32_t n;
    reader.variable(2, &data, &n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), n), "bbbb");
    reader.variable(1, &data, &n);
    EXPECT_EQ(n, 250);
}

TEST(RowImage, ManyCrossingsRoundTrip)
{
    // Seven variable columns of 200 bytes cross 256, 512, ... several times.
    Row row;
    ASSERT_TRUE(row.builder.begin(2, 7));
    std::vector<std::string> values;
    for (int i = 0; i < 7; ++i)
        values.push_back(std::string(200, static_cast<char>('a' + i)));
    for (int i = 0; i < 7; ++i)
        row.builder.place(variableColumn(blkVarChar, i + 1, 255), values[i].data(), 200);
    int32_t length = row.builder.finish(blkRowBufferSize);
    // The data runs from 4 to 1404 and passes five multiples of 256. Columns 5 and 6 start at 804
    // and 1004, both in the same 256-byte page, so not every column brings a crossing.
    ASSERT_GT(length, 1400);
    BlkRowReader reader;
    ASSERT_TRUE(reader.open(row.buffer + 2, length, 2));
    for (int i = 0; i < 7; ++i) {
        const uint8_t* data;
        int32_t n;
        reader.variable(i + 1, &data, &n);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), n), values[i]) << i;
    }
}

TEST(RowImage, TypedPlacementRules)
{
    Row row;
    ASSERT_TRUE(row.builder.begin(2, 4));
    // A nullable int must be 0 or 4 bytes.
    int32_t v = 5;
    // A refused value leaves the row usable: the same column is placed correctly right after.
    EXPECT_EQ(row.builder.place(variableColumn(blkIntN, 1, 4), &v, 2), BlkPlaceResult::wrongLength);
    EXPECT_EQ(row.builder.place(variableColumn(blkIntN, 1, 4), &v, 4), BlkPlaceResult::placed);
    // A numeric loses its precision and scale and keeps the column's length.
    uint8_t number[] = {10, 2, 0, 0, 0, 0, 0x30, 0x39};
    EXPECT_EQ(row.builder.place(variableColumn(blkNumeric, 2, 6), number, sizeof number),
              BlkPlaceResult::placed);
    // The refusal must not disturb the numeric already placed, which is read back below.
    EXPECT_EQ(row.builder.place(variableColumn(blkNumeric, 2, 6), number, 5), BlkPlaceResult::wrongLength);
    // Text stands as a 16-byte zero placeholder.
    EXPECT_EQ(row.builder.place(variableColumn(blkText, 3, 16), "ignored", 7), BlkPlaceResult::placed);
    EXPECT_EQ(row.builder.place(variableColumn(blkVarChar, 4, 3), "abcd", 4), BlkPlaceResult::tooLong);
    int32_t length = row.builder.finish(500);
    ASSERT_GT(length, 0);
    BlkRowReader reader;
    ASSERT_TRUE(reader.open(row.buffer + 2, length, 2));
    const uint8_t* data;
    int32_t n;
    reader.variable(2, &data, &n);
    EXPECT_EQ(Bytes(data, data + n), (Bytes{0, 0, 0, 0, 0x30, 0x39}));
    reader.variable(3, &data, &n);
    EXPECT_EQ(Bytes(data, data + n), Bytes(16, 0));
    // 2 fixed + 2 length + 4 for the int + 6 for the numeric puts the placeholder at 14, and both
    // sides must agree on it.
    EXPECT_EQ(row.builder.variableOffset(3), reader.variableOffset(3));
    // A fixed numeric goes at its offset.
    ASSERT_TRUE(row.builder.begin(8, 0));
    EXPECT_EQ(row.builder.place(fixedColumn(blkDecimal, 2, 6), number, sizeof number), BlkPlaceResult::placed);
    // A row exactly as long as the limit is accepted.
    ASSERT_EQ(row.builder.finish(8), 8);
    EXPECT_EQ(row.image(), (Bytes{0, 0, 0, 0, 0, 0, 0x30, 0x39}));
    // Bytes 6 to 9 would run past the fixed part of 8.
    EXPECT_EQ(row.builder.place(fixedColumn(blkInt, 6, 4), &v, 4), BlkPlaceResult::badLayout);
}

TEST(RowImage, RowsLongerThanMaxlenOrTheBufferAreRefused)
{
    Row row;
    ASSERT_TRUE(row.builder.begin(2, 1));
    std::string value(100, 'x');
    row.builder.place(variableColumn(blkVarChar, 1, 255), value.data(), 100);
    EXPECT_EQ(row.builder.finish(100), -1);
    // The row takes 2 + 2 + 100 + 1 + 2 = 107 bytes. A refused finish can be repeated with a
    // higher limit without placing the columns again.
    EXPECT_GT(row.builder.finish(200), 100);

    uint8_t small[64];
    BlkRowBuilder tight(small, sizeof small);
    ASSERT_TRUE(tight.begin(2, 1));
    tight.place(variableColumn(blkVarChar, 1, 255), value.data(), 100);
    // Here the limit of 1000 would allow the row, but 64 bytes of buffer cannot hold it.
    EXPECT_EQ(tight.finish(1000), -1);
    EXPECT_FALSE(tight.begin(63, 0)) << "minlen and the prefix do not fit";
}

TEST(RowImage, ReaderRefusesMalformedRowsWithoutReadingPastThem)
{
    Row row;
    ASSERT_TRUE(row.builder.begin(4, 3));
    std::string first(250, 'a');
    row.builder.place(variableColumn(blkVarChar, 1, 255), first.data(), 250);
    row.builder.place(variableColumn(blkVarChar, 3, 255), "zz", 2);
    // Column 2 is empty and the offsets cross 256 there, so the changed bytes below can also hit
    // an adjust entry.
    int32_t length = row.builder.finish(1000);
    Bytes good = row.image();
    BlkRowReader reader;
    ASSERT_TRUE(reader.open(good.data(), length, 4));

    Bytes shorter(good.begin(), good.end() - 1);
    // The row's own length field still says 264, one more than the length given.
    EXPECT_FALSE(reader.open(shorter.data(), length - 1, 4));
    EXPECT_FALSE(reader.open(good.data(), length, 3)) << "the length field is not at minlen";

    // Every single-byte change either opens to values inside the row or is
    // refused; the sanitizer build catches any read outside it.
    std::mt19937 random(13);
    // The fixed seed makes a failing trial repeatable.
    for (int trial = 0; trial < 20000; ++trial) {
        // Starting from the good row each time keeps it to one changed byte per trial.
        Bytes bad = good;
        size_t at = random() % bad.size();
        bad[at] = static_cast<uint8_t>(random());
        if (!reader.open(bad.data(), static_cast<int32_t>(bad.size()), 4))
            continue;
        for (int i = 1; i <= reader.variablesPresent(); ++i) {
            const uint8_t* data;
            int32_t n;
            reader.variable(i, &data, &n);
            // The pointer is checked only when there is data for it to point to.
            if (n > 0) {
                ASSERT_GE(data, bad.data());
                ASSERT_LE(data + n, bad.data() + bad.size());
            }
        }
    }
}

TEST(RowImage, BigEndianLengths)
{
    Row row;
    ASSERT_TRUE(row.builder.begin(2, 1));
    row.builder.place(variableColumn(blkVarChar, 1, 255), "abc", 3);
    int32_t length = row.builder.finish(100, true);
    EXPECT_EQ(row.buffer[0], 0);
    EXPECT_EQ(row.buffer[1], length);
    BlkRowReader reader;
    EXPECT_TRUE(reader.open(row.buffer + 2, length, 2, true));
    // The length 10 is stored as 0, 10; read low byte first it would be 2560, which does not match
    // the row.
    EXPECT_FALSE(reader.open(row.buffer + 2, length, 2, false));
}

TEST(RowImage, TextHeadersRoundTripAndRefuseOtherBytes)
{
    uint8_t out[blkTextHeaderSize];
    BlkTextHeader text{blkText, 0xFE, 300, 150};
    ASSERT_EQ(blkPutTextHeader(text, out), 10);
    // Two zeros, the type, offsetLow, then 300 as 0x2C 0x01 and the total in four bytes.
    EXPECT_EQ(Bytes(out, out + 10), (Bytes{0, 0, 35, 0xFE, 0x2C, 0x01, 150, 0, 0, 0}));
    BlkTextHeader read;
    // 0 means wait for more bytes, while -1 below means these bytes can never be a header.
    EXPECT_EQ(blkReadTextHeader(out, 9, read), 0) << "not all there yet";
    ASSERT_EQ(blkReadTextHeader(out, 10, read), 10);
    EXPECT_EQ(read.serverType, blkText);
    EXPECT_EQ(read.offsetLow, 0xFE);
    EXPECT_EQ(read.placeholderOffset, 300);
    EXPECT_EQ(read.total, 150);

    BlkTextHeader label{blkSensitivity, 0, 7, 3};
    // For this type the placeholder offset and the total take one byte each, so the header shrinks
    // from 10 bytes to 6.
    ASSERT_EQ(blkPutTextHeader(label, out, true), 6);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{0, 0, 103, 0, 7, 3}));
    ASSERT_EQ(blkReadTextHeader(out, 6, read, true), 6);
    EXPECT_EQ(read.placeholderOffset, 7);
    EXPECT_EQ(read.total, 3);

    const uint8_t notHeader[] = {0, 1, 35, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(blkReadTextHeader(notHeader, sizeof notHeader, read), -1);
    // The leading zeros are right here, so the type byte alone causes the refusal.
    const uint8_t wrongType[] = {0, 0, 56, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(blkReadTextHeader(wrongType, sizeof wrongType, read), -1);
}

} // namespace
} // namespace bulk
