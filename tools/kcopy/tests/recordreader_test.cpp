// Records and fields of delimited text and CSV, from files of the test's
// own, read in one piece and across the reader's buffer boundary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "tools/kcopy/recordreader.h"
#include "tools/kcopy/recordwriter.h"

namespace kcopy {
namespace {

// The file's records as "line:field|field" or "line:!reason".
std::vector<std::string> readAll(const std::string& text, TextForm form) {
    FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    // The reader gets the bare descriptor and knows nothing of the stream's buffer: the text must
    // be flushed to the file and the offset set back to 0 before it reads.
    std::fflush(f);
    std::rewind(f);
    RecordReader reader(fileno(f), form);
    std::vector<std::string> out;
    Record r;
    for (;;) {
        RecordReader::Got got = reader.next(r);
        if (got == RecordReader::Got::end)
            break;
        if (got == RecordReader::Got::failed) {
            out.push_back("failed: " + reader.error());
            break;
        }
        // The line is the one the record starts on, not the one it ends on.
        std::string s = std::to_string(r.line) + ":";
        // A malformed record does not end the loop; the cases below expect the record after it to
        // be read normally.
        if (got == RecordReader::Got::malformed) {
            s += "!" + r.reason + " [" + std::string(r.raw) + "]";
        } else {
            // The "q" mark keeps a quoted empty field apart from an unquoted one: the record ,""
            // comes out as "1:|q".
            for (size_t k = 0; k < r.fields.size(); ++k)
                s += (k ? "|" : "") + std::string(r.quoted[k] ? "q" : "") + std::string(r.fields[k]);
        }
        out.push_back(s);
    }
    std::fclose(f);
    return out;
}

TextForm csv() { return TextForm{true, ",", "\n"}; }

TEST(RecordReader, CsvQuotingLineBreaksAndMalformedRecords) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        {"a,b\nc,d\n", {"1:a|b", "2:c|d"}},
        {"a,b\r\nc,d", {"1:a|b", "2:c|d"}},
        {"\"x,y\",\"he said \"\"hi\"\"\"\n", {"1:qx,y|qhe said \"hi\""}},
        {"\"two\nlines\",z\nnext,1\n", {"1:qtwo\nlines|z", "3:next|1"}},
        {",\"\"\n", {"1:|q"}},
        {"\n", {"1:"}},
        {" lead , trail \n", {"1: lead | trail "}},
        {"ab\"c,d\nok,1\n", {"1:!a quote inside a field that is not quoted [ab\"c,d]", "2:ok|1"}},
        {"\"ab\"c,d\nok,1\n", {"1:!text after the closing quote of a field [\"ab\"c,d]", "2:ok|1"}},
        {"ok,1\n\"never closed,2\n", {"1:ok|1", "2:!a quoted field is not closed [\"never closed,2\n]"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readAll(c.text, csv()), c.expected) << c.text;
}

TEST(RecordReader, DelimitedTextWithTerminatorsOfSeveralBytes) {
    EXPECT_EQ(readAll("a\tb\nc\t\"d\n", TextForm{false, "\t", "\n"}),
              (std::vector<std::string>{"1:a|b", "2:c|\"d"}));
    EXPECT_EQ(readAll("a||b<EOR>c||d<EOR>", TextForm{false, "||", "<EOR>"}),
              (std::vector<std::string>{"1:a|b", "1:c|d"}));
}

TEST(RecordReader, RecordsAcrossTheBufferBoundary) {
    // Quoted fields with doubled quotes and line breaks, 3 MiB in all: the
    // reader's 1 MiB pieces end inside fields, quotes and terminators.
    std::string text;
    std::vector<std::string> expected;
    int64_t line = 1;
    for (int k = 0; text.size() < (3u << 20); ++k) {
        std::string value = std::string(size_t(k % 97), 'v') + "\"\n" + std::to_string(k);
        text += std::to_string(k) + ",\"" + std::string(size_t(k % 97), 'v') + "\"\"\n" +
                std::to_string(k) + "\"\r\n";
        expected.push_back(std::to_string(line) + ":" + std::to_string(k) + "|q" + value);
        // One line break is inside the quoted value and the other ends the record.
        line += 2;
    }
    EXPECT_EQ(readAll(text, csv()), expected);
}

// The null text is empty here, so a null is written as nothing and an empty string as "". Without
// those quotes the two would read back alike. Blanks at the ends do not call for quotes.
TEST(RecordWriter, CsvQuotesOnlyWhatNeedsIt) {
    FILE* f = std::tmpfile();
    RecordWriter w(fileno(f), csv(), "");
    for (const char* v : {"plain", "with,comma", "say \"hi\"", "two\nlines", "", " blank "})
        ASSERT_TRUE(w.field(v));
    w.nullField();
    w.endRecord();
    ASSERT_TRUE(w.flush());
    std::rewind(f);
    char buffer[256] = {};
    size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buffer, n), "plain,\"with,comma\",\"say \"\"hi\"\"\",\"two\nlines\",\"\", blank ,\n");
}

// Delimited text has no quoting, so a value that holds a terminator or equals the null text would
// read back as something else, and the writer refuses it.
TEST(RecordWriter, DelimitedTextRefusesAValueItCannotTellApart) {
    FILE* f = std::tmpfile();
    RecordWriter w(fileno(f), TextForm{false, "\t", "\n"}, "NULL");
    EXPECT_TRUE(w.field("fine"));
    EXPECT_FALSE(w.field("a\tb"));
    EXPECT_FALSE(w.field("NULL"));
    std::fclose(f);
}

} // namespace
} // namespace kcopy
