// Two sessions and one write lock: a transaction waits for another's lock
// up to lock_timeout_ms whatever its first statement is, and gets 1205
// only once the wait is over.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "server/engine/tests/enginefixture.h"

namespace kes::test {
namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<KesEngine> engineWithLockTimeout(const std::string& dir, const char* ms) {
  setenv("KESTRIOND_LOCK_TIMEOUT_MS", ms, 1);
  auto engine = std::make_unique<KesEngine>();
  std::string err;
  bool ok = engine->open(dir, err);
  unsetenv("KESTRIOND_LOCK_TIMEOUT_MS");
  EXPECT_TRUE(ok) << err;
  return engine;
}

std::unique_ptr<KesSession> started(KesEngine& engine) {
  auto s = engine.openSession("sa");
  std::string err;
  EXPECT_TRUE(s->start(err)) << err;
  return s;
}

TEST_F(EngineTest, ATransactionWaitsForAnothersWriteLock) {
  session_.reset();
  engine_.reset();
  auto engine = engineWithLockTimeout(dir_, "5000");
  auto a = started(*engine);
  auto b = started(*engine);
  Recorder setup;
  a->executeBatch("create table lk (k int) create table other (k int) insert other values (1)", setup);
  ASSERT_EQ(setup.r.errors(), (std::vector<int32_t>{}));
  // B's transaction begins with each kind of statement while A holds the
  // lock for 400 ms.
  const char* firsts[] = {
      "insert lk values (2)",
      "update lk set k = k",
      "delete lk where k = -1",
      "select count(*) from other insert lk values (3)",
      "create table made_in_wait (k int)",
  };
  for (const char* first : firsts) {
    Recorder ra;
    a->executeBatch("begin tran insert lk values (1)", ra);
    ASSERT_EQ(ra.r.errors(), (std::vector<int32_t>{}));
    std::thread holder([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      Recorder rc;
      a->executeBatch("commit tran", rc);
    });
    Recorder rb;
    auto start = Clock::now();
    b->executeBatch(std::string("begin tran ") + first + " commit tran", rb);
    auto waited = Clock::now() - start;
    holder.join();
    EXPECT_EQ(rb.r.errors(), (std::vector<int32_t>{})) << first;
    EXPECT_GE(waited, std::chrono::milliseconds(300)) << first;
    EXPECT_LT(waited, std::chrono::milliseconds(4500)) << first;
    EXPECT_EQ(b->tranCount(), 0) << first;
  }
  Recorder check;
  b->executeBatch("select count(*) from lk where k = 1", check);
  EXPECT_EQ(check.r.rowsText(), "5");
}

TEST_F(EngineTest, A1205ComesOnlyAfterTheWholeWait) {
  session_.reset();
  engine_.reset();
  auto engine = engineWithLockTimeout(dir_, "600");
  auto a = started(*engine);
  auto b = started(*engine);
  Recorder ra;
  a->executeBatch("create table lk (k int) begin tran insert lk values (1)", ra);
  ASSERT_EQ(ra.r.errors(), (std::vector<int32_t>{}));
  Recorder rb;
  auto start = Clock::now();
  b->executeBatch("begin tran insert lk values (2) select 'not reached'", rb);
  auto waited = Clock::now() - start;
  EXPECT_EQ(rb.r.errors(), (std::vector<int32_t>{1205}));
  EXPECT_TRUE(rb.r.rows.empty());
  EXPECT_GE(waited, std::chrono::milliseconds(550));
  EXPECT_EQ(b->tranCount(), 0);
  // A transaction that has written (here to a temporary table) cannot give
  // its work up to wait: the lock it meets is 1205 at once.
  Recorder rt;
  b->executeBatch("begin tran create table #mine (k int) insert #mine values (1) insert lk values (3)", rt);
  EXPECT_EQ(rt.r.errors(), (std::vector<int32_t>{1205}));
  Recorder rc, rd;
  a->executeBatch("commit tran", rc);
  b->executeBatch("select count(*) from lk", rd);
  EXPECT_EQ(rd.r.rowsText(), "1");
}

} // namespace
} // namespace kes::test
