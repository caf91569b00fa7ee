// kestriond's command line: init, the login subcommands, and what the data
// directory and the log keep (never a password).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/tests/serverfixture.h"

namespace kes::test {
namespace {

std::string exe() { return std::string(std::getenv("KES_BUILD_DIR")) + "/bin/kestriond"; }

// Runs a shell command line; returns its exit status and its output.
int shell(const std::string& cmd, std::string* out = nullptr) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) text += buf;
  int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(KestriondCli, InitLoginsAndTheirSecrets) {
  std::string dir = testPlace().root + "/cli";
  std::string pwFile = testPlace().root + "/cli-pw";
  std::ofstream(pwFile) << "first-secret\n";
  ASSERT_EQ(shell("env -u KESTRIOND_PASSWORD " + exe() + " init --data " + dir + " --password-file " + pwFile), 0);
  // A data directory is never initialised twice.
  EXPECT_NE(shell("KESTRIOND_PASSWORD=x " + exe() + " init --data " + dir), 0);
  EXPECT_EQ(shell("KESTRIOND_PASSWORD=joe-secret " + exe() + " login add --data " + dir + " joe"), 0);
  EXPECT_NE(shell("KESTRIOND_PASSWORD=again " + exe() + " login add --data " + dir + " joe"), 0);
  EXPECT_EQ(shell("KESTRIOND_PASSWORD=joe-new " + exe() + " login password --data " + dir + " joe"), 0);
  EXPECT_EQ(shell(exe() + " login grant --data " + dir + " joe tempdb"), 0);
  EXPECT_NE(shell(exe() + " login grant --data " + dir + " joe nodb"), 0);
  std::string list;
  EXPECT_EQ(shell(exe() + " login list --data " + dir, &list), 0);
  EXPECT_NE(list.find("joe"), std::string::npos);
  EXPECT_NE(list.find("tempdb"), std::string::npos);
  EXPECT_EQ(list.find("scram"), std::string::npos);
  // No password is stored or logged in the clear.
  {
    KestriondProcess p;
    ASSERT_TRUE(p.start(dir));
    Client good, bad, unknown, forged;
    EXPECT_TRUE(good.connect("joe", "joe-new"));
    EXPECT_FALSE(bad.connect("joe", "joe-secret"));
    EXPECT_FALSE(unknown.connect("nobody", "joe-new"));
    // A user name that would forge a line of the log stays on its own line.
    EXPECT_FALSE(forged.connect("eve\nlogin accepted: 'sa'", "x"));
    EXPECT_EQ(good.run("create table secret_probe (a int)").errors(), (std::vector<int32_t>{}));
    p.terminate();
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string text = fileText(entry.path());
    for (const char* secret : {"first-secret", "joe-secret", "joe-new"})
      EXPECT_EQ(text.find(secret), std::string::npos) << entry.path() << " holds " << secret;
  }
  std::string log = fileText(dir + "/kestriond.log");
  EXPECT_NE(log.find("login accepted: 'joe' from 127.0.0.1:"), std::string::npos);
  // Refusals are logged by the server with who, from where and why.
  auto refusal = [&](const std::string& user, const std::string& reason) {
    size_t at = log.find("login refused: '" + user + "' from 127.0.0.1:");
    if (at == std::string::npos) return false;
    size_t end = log.find('\n', at);
    return log.substr(at, end - at).ends_with(": " + reason);
  };
  EXPECT_TRUE(refusal("joe", "wrong password")) << log;
  EXPECT_TRUE(refusal("nobody", "unknown login")) << log;
  EXPECT_TRUE(refusal("eve?login accepted: 'sa'", "unknown login")) << log;
  EXPECT_EQ(log.find("\nlogin accepted: 'sa'"), std::string::npos) << log;
  EXPECT_NE(log.find("kestriond stopped"), std::string::npos);
}

} // namespace
} // namespace kes::test
