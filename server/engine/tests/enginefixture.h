// A data directory in a temporary folder with an engine and a session on
// it, and a sink that records what a batch sends, for table-driven tests.
#ifndef KES_SERVER_ENGINE_TESTS_ENGINEFIXTURE_H
#define KES_SERVER_ENGINE_TESTS_ENGINEFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/engine/kesengine.h"

namespace kes::test {

struct Recorded {
  std::vector<std::vector<KesColumnFormat>> formats;
  std::vector<std::vector<std::vector<KesValue>>> rows;  // per result set
  std::vector<KesMessage> messages;
  std::vector<KesDone> dones;
  std::vector<std::string> databaseChanges;
  // The order of what arrived: "rows", "done", "status N", "params @a=1|@b=x".
  std::vector<std::string> events;
  std::vector<int32_t> statuses;

  // "1|a;2|b": the rows of result set k, values as text.
  std::string rowsText(size_t k = 0) const;
  // Numbers of the messages with severity > 0.
  std::vector<int32_t> errors() const;
  // Every number, in order.
  std::vector<int32_t> numbers() const;
};

class Recorder : public KesResultSink {
 public:
  Recorded r;
  void rowFormat(const std::vector<KesColumnFormat>& c) override;
  void row(const std::vector<KesValue>& v) override;
  void done(const KesDone& d) override {
    r.dones.push_back(d);
    r.events.push_back(d.failed ? "failed" : "done");
  }
  void returnStatus(int32_t status) override {
    r.statuses.push_back(status);
    r.events.push_back("status " + std::to_string(status));
  }
  void parameters(const std::vector<KesColumnFormat>& c, const std::vector<KesValue>& v) override;
  void message(const KesMessage& m) override { r.messages.push_back(m); }
  void databaseChanged(const std::string& from, const std::string& to) override {
    r.databaseChanges.push_back(from + ">" + to);
  }
};

std::string valueText(const KesValue& v);

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Recorded run(const std::string& batch, KesSession* session = nullptr);
  // The rows of the first result set of batch, as rowsText gives them.
  std::string rows(const std::string& batch);
  // The first error number of batch (0 when none).
  int32_t error(const std::string& batch);
  std::unique_ptr<KesSession> newSession(const std::string& login = "sa");

  std::string dir_;
  std::unique_ptr<KesEngine> engine_;
  std::unique_ptr<KesSession> session_;
};

} // namespace kes::test

#endif
