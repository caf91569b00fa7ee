// A kestriond started for a test program: a data directory in a temporary
// folder, the server on loopback port 0, a base directory whose address
// file names it, and a small client on our client library.
#ifndef KES_SERVER_TESTS_SERVERFIXTURE_H
#define KES_SERVER_TESTS_SERVERFIXTURE_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "platform/client/clientlibrary.h"
#include "platform/client/supportlibrary.h"

namespace kes::test {

class KestriondProcess {
 public:
  // Initialises dir (when absent) with the administrator password and starts
  // the server with extra environment settings.
  // The address is a socket on loopback with a free port unless given.
  bool start(const std::string& dir, const std::map<std::string, std::string>& env = {},
             const std::string& address = "npsock32,127.0.0.1,0");
  void terminate();  // SIGTERM, and wait
  void kill();       // SIGKILL, and wait
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // A figure of /proc/PID/status in KiB: "VmRSS" (resident now) or "VmHWM"
  // (the peak); -1 when it cannot be read.
  int64_t memoryKiB(const char* field) const;
  ~KestriondProcess() { terminate(); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

struct Result {
  int32_t type = 0;  // VC_ROW_RESULT, VC_CMD_SUCCEED, VC_CMD_FAIL, VC_CMD_DONE
  int32_t count = -1;
  std::vector<ClientDataFormat> formats;
  std::vector<std::vector<std::string>> rows;  // values as the client converts them to text; "NULL"
};

struct Reply {
  std::vector<Result> results;
  std::vector<ServerMessage> messages;
  int32_t end = 0;  // what ended ct_results: VC_END_RESULTS, VC_CANCELLED, VC_FAIL
  std::vector<int32_t> numbers() const;
  std::vector<int32_t> errors() const;  // numbers of severity > 0
  // "a|b;c|d": the rows of the k-th result of that type (row results, or
  // the output parameters or return status of a procedure call).
  std::string rows(size_t k = 0, int32_t type = VC_ROW_RESULT) const;
  std::vector<int32_t> types() const;  // each result's type, in order
};

// A parameter of a procedure call as a caller of ct_param gives it.
struct CallParam {
  enum class Null { No, Indicator, NoData };  // indicator -1, or no data with length -99999
  std::string name;  // "@x", or empty for a positional one
  int32_t datatype = VC_INT_TYPE;
  std::string value;  // the value's bytes (an int's four)
  bool output = false;
  Null null = Null::No;
  static CallParam integer(std::string name, int32_t v, bool output = false);
  static CallParam text(std::string name, std::string v);
  static CallParam nullOf(std::string name, int32_t datatype, Null how, bool output = false);
};

class Client {
 public:
  // version: the context's client-library version (bulk copy wants VC_VERSION_112).
  explicit Client(int32_t version = VC_VERSION_1100);
  ~Client();
  bool connect(const std::string& user, const std::string& password);
  // The character set the next connect declares at login ("utf8", the
  // default of this fixture, "iso_1", ...).
  void setCharset(const std::string& charset);
  Reply run(const std::string& batch);
  // A procedure call (ct_command 149) with its parameters.
  Reply call(const std::string& procedure, const std::vector<CallParam>& params);
  // Sends a batch without reading its reply (for cancel tests).
  bool send(const std::string& batch);
  Reply read();
  bool cancelAttention();
  // A command of the caller's own (it drops it) that has sent query and
  // stands at its first result, a row result; null when any of that fails.
  ClientCommand* openRows(const std::string& query);
  // The client library's query time-out: when it passes, the library sends
  // an attention itself.
  void setQueryTimeout(int32_t seconds);
  std::vector<ServerMessage> loginMessages;

  ClientConnection* connection() { return con_; }

 private:
  ClientContext* ctx_ = nullptr;
  ClientConnection* con_ = nullptr;
  ClientCommand* cmd_ = nullptr;
  ClientLocale* locale_ = nullptr;
};

// Server messages that arrive outside Client::run (on commands of a test's
// own) go to into while it is set (nullptr: dropped).
void collectMessages(std::vector<ServerMessage>* into);

// The folder of the running test's base directory and data directory.
struct TestPlace {
  std::string root, base, data;
};
TestPlace& testPlace();

constexpr const char* kAdminPassword = "e2e-admin-pw";

} // namespace kes::test

#endif
