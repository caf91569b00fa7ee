// Character sets at the session boundary: the server keeps UTF-8 and each
// client reads and writes in the set it declared at login.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/tests/serverfixture.h"

namespace kes::test {
namespace {

// Tests conversion between the server's UTF-8 storage and the set each client declares. One server
// and one table, words, serve the whole suite; each test opens its own connections, usually
// writing through one and reading through another, and compares raw bytes. Rows stay in the table
// between tests, so each test keeps to its own keys: 1 to 3, 10 and 11, 20 and 21, 30, 40 and 41.
// A new test needs unused keys, or its reads would return extra rows.
const std::string kGrusseUtf8 = "Gr\xC3\xBC\xC3\x9F" "e";  // Grüße
// The literal is split before e because a hex escape takes in each hex digit that follows: \xDFe
// would be a single escape too large for a char.
const std::string kGrusseLatin1 = "Gr\xFC\xDF" "e";
const std::string kNihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 日本語

class Charsets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new KestriondProcess;
    ASSERT_TRUE(server_->start(testPlace().data));
    std::unique_ptr<Client> admin = connectAs("utf8");
    ASSERT_TRUE(admin);
    Reply r = admin->run(
        "create table words (k int, v varchar(20) null, c char(5) null, b varbinary(10) null) "
        "create procedure putword @k int, @v varchar(20) as insert words (k, v) values (@k, @v)");
    ASSERT_EQ(r.errors(), std::vector<int32_t>{});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // The set must be given before connect, since the login declares it. A refused login gives null,
  // so callers assert the pointer before using it.
  static std::unique_ptr<Client> connectAs(const std::string& charset) {
    auto c = std::make_unique<Client>();
    c->setCharset(charset);
    if (!c->connect("sa", kAdminPassword)) return nullptr;
    return c;
  }

  // The value of column v for key k, read by a client of the given set.
  static std::string wordOf(Client& c, int k) {
    return c.run("select v from words where k = " + std::to_string(k)).rows();
  }

  // Static because gtest builds a new fixture object for each test while the server outlives them
  // all.
  static KestriondProcess* server_;
};

KestriondProcess* Charsets::server_ = nullptr;

TEST_F(Charsets, TextWrittenInOneSetReadsRightInAnother) {
  auto utf8 = connectAs("utf8");
  auto latin1 = connectAs("iso_1");
  auto cp1252 = connectAs("cp1252");
  ASSERT_TRUE(utf8 && latin1 && cp1252);
  ASSERT_EQ(utf8->run("insert words (k, v) values (1, '" + kGrusseUtf8 + "')").errors(), std::vector<int32_t>{});
  ASSERT_EQ(latin1->run("insert words (k, v) values (2, '" + kGrusseLatin1 + "')").errors(),
            std::vector<int32_t>{});
  // The space ends the hex escape; without it \x805 would be read as one.
  ASSERT_EQ(cp1252->run("insert words (k, v) values (3, '\x80 5')").errors(), std::vector<int32_t>{});

  EXPECT_EQ(wordOf(*utf8, 1), kGrusseUtf8);
  EXPECT_EQ(wordOf(*utf8, 2), kGrusseUtf8);  // stored as UTF-8, whoever wrote it
  EXPECT_EQ(wordOf(*latin1, 1), kGrusseLatin1);
  EXPECT_EQ(wordOf(*utf8, 3), "\xE2\x82\xAC 5");  // the euro sign
  EXPECT_EQ(wordOf(*cp1252, 3), "\x80 5");
  // The stored length is UTF-8's.
  EXPECT_EQ(utf8->run("select datalength(v) from words where k = 2").rows(), "7");
}

TEST_F(Charsets, ParametersConvertAndBinaryStaysBytes) {
  auto latin1 = connectAs("iso_1");
  auto utf8 = connectAs("utf8");
  ASSERT_TRUE(latin1 && utf8);
  // Here the value travels as a call parameter, not inside the batch text as in the other tests.
  Reply r = latin1->call("putword", {CallParam::integer("@k", 10), CallParam::text("@v", kGrusseLatin1)});
  ASSERT_EQ(r.errors(), std::vector<int32_t>{});
  EXPECT_EQ(wordOf(*utf8, 10), kGrusseUtf8);
  // Bytes of a binary column are never characters of any set.
  ASSERT_EQ(latin1->run("insert words (k, b) values (11, 0xFC00E4)").errors(), std::vector<int32_t>{});
  EXPECT_EQ(utf8->run("select b from words where k = 11").rows(),
            latin1->run("select b from words where k = 11").rows());
}

TEST_F(Charsets, WhatTheClientsSetCannotHoldIsAQuestionMarkWithOneWarning) {
  auto utf8 = connectAs("utf8");
  auto latin1 = connectAs("iso_1");
  ASSERT_TRUE(utf8 && latin1);
  ASSERT_EQ(utf8->run("insert words (k, v) values (20, '" + kNihongo + "') "
                      "insert words (k, v) values (21, 'a" + kNihongo + "')")
                .errors(),
            std::vector<int32_t>{});
  Reply r = latin1->run("select v from words where k in (20, 21) order by k");
  // One mark stands for each character, not each byte: the nine stored bytes are three characters.
  // The a, which Latin-1 has, is kept.
  EXPECT_EQ(r.rows(), "???;a???");
  int warnings = 0;
  for (const ServerMessage& m : r.messages)
    if (m.number == 2403) ++warnings;
  // Six characters in two rows are replaced, yet the whole reply carries a single 2403.
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(r.errors(), std::vector<int32_t>{});
  // The stored text is unharmed.
  EXPECT_EQ(wordOf(*utf8, 20), kNihongo);
}

TEST_F(Charsets, BytesThatAreNoCharacterAreRefusedAndNothingRuns) {
  // C3 opens a two-byte character but ( cannot continue it; C0 AF spells / in two bytes where one
  // is required; ED A0 80 would be U+D800.
  struct Case {
    const char* charset;
    std::string text;
  } cases[] = {
      {"utf8", "\xC3("},        // a cut sequence
      {"utf8", "\xC0\xAF"},     // an overlong form
      {"utf8", "\xED\xA0\x80"}, // a surrogate
      {"cp1252", "\x81"},       // undefined in that set
  };
  auto utf8 = connectAs("utf8");
  ASSERT_TRUE(utf8);
  for (const Case& c : cases) {
    auto client = connectAs(c.charset);
    ASSERT_TRUE(client) << c.charset;
    Reply r = client->run("insert words (k, v) values (30, 'x" + c.text + "')");
    EXPECT_EQ(r.errors(), std::vector<int32_t>{2404}) << c.charset;
  }
  // A zero count shows that no row was stored with the bad bytes dropped or replaced.
  EXPECT_EQ(utf8->run("select count(*) from words where k = 30").rows(), "0");
}

TEST_F(Charsets, LengthsCountTheStoredBytes) {
  auto latin1 = connectAs("iso_1");
  auto utf8 = connectAs("utf8");
  ASSERT_TRUE(latin1 && utf8);
  // Three Latin-1 bytes are six in UTF-8: past char(5), never cut.
  EXPECT_EQ(latin1->run("insert words (k, c) values (40, '\xE4\xF6\xFC')").errors(),
            std::vector<int32_t>{8152});
  ASSERT_EQ(utf8->run("insert words (k, c) values (41, '\xC3\xA4')").errors(), std::vector<int32_t>{});
  // char(5) reads as five characters in a single-byte set.
  EXPECT_EQ(latin1->run("select c from words where k = 41").rows(), "\xE4    ");
  EXPECT_EQ(utf8->run("select c from words where k = 41").rows(), "\xC3\xA4   ");
  // A silent cut (convert) never splits a character.
  EXPECT_EQ(utf8->run("select convert(varchar(2), '" + kGrusseUtf8.substr(2) + "')").rows(), "\xC3\xBC");
  // The text is ü, ß, e. Three bytes would end inside ß, so the cut falls back to the two bytes of
  // ü.
  EXPECT_EQ(utf8->run("select convert(varchar(3), '" + kGrusseUtf8.substr(2) + "')").rows(), "\xC3\xBC");
}

TEST_F(Charsets, NamesAndMessagesAreInTheClientsSet) {
  auto latin1 = connectAs("iso_1");
  ASSERT_TRUE(latin1);
  Reply r = latin1->run("select 1 as [Gr\xF6\xDF" "e]");
  ASSERT_EQ(r.results.size() > 0, true);
  ASSERT_EQ(r.results[0].formats.size(), 1u);
  EXPECT_EQ(std::string(r.results[0].formats[0].name, size_t(r.results[0].formats[0].nameLength)),
            "Gr\xF6\xDF" "e");
  r = latin1->run("select * from caf\xE9");
  ASSERT_EQ(r.errors(), std::vector<int32_t>{208});
  std::string text(r.messages[0].text, size_t(r.messages[0].textLength));
  // The quote right after E9 proves the one-byte form; the UTF-8 bytes C3 A9 would not match.
  EXPECT_NE(text.find("caf\xE9'"), std::string::npos) << text;
}

TEST_F(Charsets, ASetTheServerCannotConvertRefusesTheLogin) {
  for (const char* name : {"no-such-set", "sjis"}) {
    Client c;
    c.setCharset(name);
    EXPECT_FALSE(c.connect("sa", kAdminPassword)) << name;
  }
}

}  // namespace
}  // namespace kes::test
