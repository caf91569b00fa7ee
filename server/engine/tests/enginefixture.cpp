/*
 * Runs SQL batches on a throwaway engine and turns what comes back into text that tests can
 * compare. SetUp creates a data directory, opens the engine on it and starts a session; run passes
 * a batch to that session with a Recorder as the sink, whose callbacks fill a Recorded; rows and
 * error then reduce the Recorded to one string or one number. Batches that name no session share
 * session_ for the length of one test.
 */
#include "server/engine/tests/enginefixture.h"

#include <cstdlib>
#include <filesystem>

#include "server/engine/kesvalue.h"

namespace kes::test {

std::string valueText(const KesValue& v) {
  switch (v.kind) {
    case KesValue::Kind::Null: return "NULL";
    case KesValue::Kind::Int: return std::to_string(v.i);
    case KesValue::Kind::Float: return floatToText(v.f, false);
    case KesValue::Kind::Exact: return exactToText(v.x, v.scale);
    case KesValue::Kind::DateTime: return dateTimeToIso(v.i);
    case KesValue::Kind::Text: return v.s;
    case KesValue::Kind::Bytes: {
      static const char* hex = "0123456789ABCDEF";
      std::string s = "0x";
      // The bytes are read as unsigned char so that c >> 4 stays within 0 to 15; the byte 0x1F
      // gives "1F", and an empty value gives just "0x".
      for (unsigned char c : v.s) {
        s += hex[c >> 4];
        s += hex[c & 15];
      }
      return s;
    }
  }
  return "?";
}

std::string Recorded::rowsText(size_t k) const {
  // A missing result set gets a marker, so it can't be mistaken for a result set without rows,
  // which gives "".
  if (k >= rows.size()) return "<no result " + std::to_string(k) + ">";
  std::string out;
  for (size_t r = 0; r < rows[k].size(); ++r) {
    if (r) out += ";";
    for (size_t c = 0; c < rows[k][r].size(); ++c) {
      if (c) out += "|";
      out += valueText(rows[k][r][c]);
    }
  }
  return out;
}

std::vector<int32_t> Recorded::errors() const {
  std::vector<int32_t> e;
  for (const KesMessage& m : messages)
    if (m.severity > 0) e.push_back(m.number);
  return e;
}

std::vector<int32_t> Recorded::numbers() const {
  std::vector<int32_t> e;
  for (const KesMessage& m : messages) e.push_back(m.number);
  return e;
}

void Recorder::rowFormat(const std::vector<KesColumnFormat>& c) {
  r.events.push_back("rows");
  r.formats.push_back(c);
  // Opens a new result set; row appends to the last one, so rowFormat must come before the first
  // row.
  r.rows.emplace_back();
}

void Recorder::row(const std::vector<KesValue>& v) { r.rows.back().push_back(v); }

void Recorder::parameters(const std::vector<KesColumnFormat>& c, const std::vector<KesValue>& v) {
  std::string e = "params ";
  for (size_t k = 0; k < c.size() && k < v.size(); ++k)
    e += (k ? "|" : "") + c[k].name + "=" + valueText(v[k]);
  r.events.push_back(e);
}

void EngineTest::SetUp() {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/kesengine-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = std::string(tmpl) + "/data";
  std::string error;
  ASSERT_TRUE(KesEngine::initDataDirectory(dir_, "sa", "secret-admin", error)) << error;
  engine_ = std::make_unique<KesEngine>();
  ASSERT_TRUE(engine_->open(dir_, error)) << error;
  session_ = newSession();
}

void EngineTest::TearDown() {
  // The session goes before the engine that opened it, and both before their files are removed.
  session_.reset();
  engine_.reset();
  std::error_code ec;
  // dir_ is the "data" folder inside the temporary one, so its parent is removed; with ec a
  // failure doesn't throw.
  std::filesystem::remove_all(std::filesystem::path(dir_).parent_path(), ec);
}

std::unique_ptr<KesSession> EngineTest::newSession(const std::string& login) {
  auto s = engine_->openSession(login);
  std::string error;
  // ASSERT_TRUE can't be used here, since it returns without a value.
  EXPECT_TRUE(s->start(error)) << error;
  return s;
}

Recorded EngineTest::run(const std::string& batch, KesSession* session) {
  Recorder rec;
  (session ? session : session_.get())->executeBatch(batch, rec);
  return rec.r;
}

std::string EngineTest::rows(const std::string& batch) {
  Recorded r = run(batch);
  // An error wins over any rows that arrived before it.
  for (const KesMessage& m : r.messages)
    if (m.severity > 0) return "error " + std::to_string(m.number) + ": " + m.text;
  // Takes the last result set of the batch; with none at all the text is "<no result 0>".
  return r.rowsText(r.rows.empty() ? 0 : r.rows.size() - 1);
}

int32_t EngineTest::error(const std::string& batch) {
  std::vector<int32_t> e = run(batch).errors();
  return e.empty() ? 0 : e.front();
}

} // namespace kes::test
