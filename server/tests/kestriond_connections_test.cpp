// Connections that have not logged in, on a real kestriond: a login must
// end within the login time-out however slowly its bytes come, and the
// connections still logging in are bounded (the next is closed and logged).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "server/tests/serverfixture.h"

namespace kes::test {
namespace {

using Clock = std::chrono::steady_clock;

class Connections : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new KestriondProcess;
    ASSERT_TRUE(server_->start(testPlace().data, {{"KESTRIOND_LOGIN_TIMEOUT_S", "2"},
                                                  {"KESTRIOND_MAX_PENDING_LOGINS", "3"}}));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static int connectRaw() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server_->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // True when the server has closed fd (a read gives end of file or an error).
  static bool closedByServer(int fd, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return false;
    char b;
    return recv(fd, &b, 1, MSG_DONTWAIT) <= 0;
  }
  static std::string log() {
    std::ifstream in(testPlace().data + "/kestriond.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static KestriondProcess* server_;
};

KestriondProcess* Connections::server_ = nullptr;

// A peer that sends a byte every 100 ms, or an empty packet of an unended
// login every 300 ms, is closed once the 2 s of the whole login are up.
TEST_F(Connections, TheWholeLoginEndsWithinTheTimeOut) {
  const std::vector<std::string> senders = {
      std::string(1, '\x01'),                 // a byte at a time of a login packet
      std::string("\x01\x00\x04\x00", 4),      // empty login packets, none the last
  };
  for (size_t k = 0; k < senders.size(); ++k) {
    int fd = connectRaw();
    ASSERT_GE(fd, 0);
    auto start = Clock::now();
    bool closed = false;
    while (!closed && Clock::now() - start < std::chrono::seconds(8)) {
      send(fd, senders[k].data(), senders[k].size(), MSG_NOSIGNAL);
      closed = closedByServer(fd, k == 0 ? 100 : 300);
    }
    auto took = Clock::now() - start;
    close(fd);
    EXPECT_TRUE(closed) << "sender " << k;
    EXPECT_GE(took, std::chrono::milliseconds(1500)) << "sender " << k;
    EXPECT_LT(took, std::chrono::seconds(5)) << "sender " << k;
  }
  Client c;
  ASSERT_TRUE(c.connect("sa", kAdminPassword));
  EXPECT_EQ(c.run("select 1").rows(), "1");
}

TEST_F(Connections, ConnectionsWaitingToLogInAreBounded) {
  std::vector<int> idle;
  for (int k = 0; k < 3; ++k) {
    int fd = connectRaw();
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // The server takes them in turn: give it the moment to count them.
  usleep(300 * 1000);
  int extra = connectRaw();
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(closedByServer(extra, 1000));
  close(extra);
  EXPECT_NE(log().find("too many connections waiting to log in"), std::string::npos) << log();
  // Once the idle ones are gone (their time-out), logins are taken again.
  for (int fd : idle) EXPECT_TRUE(closedByServer(fd, 4000));
  for (int fd : idle) close(fd);
  // A whole login (its key derivation included) must fit the test's short
  // time-out, which a loaded machine can stretch: a few tries, each a new
  // connection that the bound must let in.
  bool in = false;
  for (int attempt = 0; attempt < 5 && !in; ++attempt) {
    Client c;
    in = c.connect("sa", kAdminPassword) && c.run("select 1").rows() == "1";
    if (!in) usleep(200 * 1000);
  }
  EXPECT_TRUE(in);
}

} // namespace
} // namespace kes::test
