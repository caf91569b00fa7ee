/*
 * Runs a kestriond child process for a test and talks to it through the client library. start
 * creates the data directory if needed, launches the server, reads the address it prints and
 * writes that address to sql.ini under the KESTRION entry, which Client::connect then looks up by
 * name. A Client sends a batch or procedure call, and read gathers the results into a Reply, while
 * the message callback adds server messages through thread-local pointers. So start must succeed
 * before connect, and connect before run, call or openRows.
 */
#include "server/tests/serverfixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/prctl.h>

namespace kes::test {

namespace {

// These pointers tell the message callback where to store what arrives. They are per thread, so a
// message is kept only if the callback runs on the thread that set them.
thread_local Reply* g_reply = nullptr;
thread_local std::vector<ServerMessage>* g_messages = nullptr;

// A reply being read takes precedence over the collectMessages list; with neither set, the message
// is dropped. The message is copied into the vector.
int32_t onServerMessage(ClientContext*, ClientConnection*, ServerMessage* m) {
  if (g_reply) g_reply->messages.push_back(*m);
  else if (g_messages) g_messages->push_back(*m);
  return VC_SUCCEED;
}

int32_t onClientMessage(ClientContext*, ClientConnection*, ClientMessage* m) {
  if (std::getenv("KES_TEST_VERBOSE"))
    std::fprintf(stderr, "client message %d: %.*s\n", m->number, m->textLength, m->text);
  return VC_SUCCEED;
}

std::string binDir() {
  const char* b = std::getenv("KES_BUILD_DIR");
  return std::string(b ? b : ".") + "/bin";
}

} // namespace

void collectMessages(std::vector<ServerMessage>* into) { g_messages = into; }

TestPlace& testPlace() {
  // The initialiser runs once per process, on the first call, so later callers share one folder
  // and the same VARNEL setting. A server started before that first call does not inherit VARNEL.
  static TestPlace p = [] {
    TestPlace t;
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kese2e-XXXXXX";
    t.root = mkdtemp(tmpl);
    t.base = t.root + "/base";
    t.data = t.root + "/data";
    std::filesystem::create_directories(t.base + "/ini");
    std::ofstream(t.base + "/ini/vnet.cfg") << "[DRIVERS]\nnpsock32=TCP/IP\nnppipe32=pipes\n";
    setenv("VARNEL", t.base.c_str(), 1);
    return t;
  }();
  return p;
}

bool KestriondProcess::start(const std::string& dir, const std::map<std::string, std::string>& env,
                             const std::string& address) {
  std::string exe = binDir() + "/kestriond";
  // master.db marks an initialised directory, so starting again on the same dir skips init and
  // keeps its data.
  if (!std::filesystem::exists(dir + "/master.db")) {
    std::string cmd = "KESTRIOND_PASSWORD=" + std::string(kAdminPassword) + " " + exe +
                      " init --data " + dir + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) return false;
  }
  int out[2];
  if (pipe(out) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
      // The server goes with the test, even one that crashes.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The child's standard output becomes the pipe, which carries the server's address line back
    // to the parent.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    execl(exe.c_str(), exe.c_str(), "serve", "--data", dir.c_str(), "--address", address.c_str(),
          static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stdio buffers that the
    // child copied from the test process.
    _exit(127);
  }
  // With the parent's write end closed, fgets sees end of file if the child exits without
  // printing, instead of waiting forever. A failed fork also ends here: nobody holds the write
  // end, so start returns false.
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[256] = {0};
  bool ok = f && std::fgets(line, sizeof line, f) != nullptr;
  if (f) std::fclose(f);
  if (!ok) return false;
  std::string listening(line);
  if (listening.rfind("listening on ", 0) != 0) return false;
  listening = listening.substr(13);
  while (!listening.empty() && (listening.back() == '\n' || listening.back() == '\r')) listening.pop_back();
  // The file is rewritten on each start, so with several servers KESTRION names the one started
  // last.
  std::ofstream(testPlace().base + "/ini/sql.ini") << "[KESTRION]\nQUERY=" << listening << "\n";
  // The port is the number after the last comma; atoi stops at the line end. An address without a
  // comma gives 0, which the return below accepts unless npsock32 was requested.
  const char* comma = std::strrchr(line, ',');
  port_ = comma ? std::atoi(comma + 1) : 0;
  return address.rfind("npsock32", 0) != 0 || port_ > 0;
}

// The colon is part of the search text, so a field matches only by its full name. A line "VmRSS:
// 5120 kB" gives 5120, as atoll skips the blanks and stops at the unit.
int64_t KestriondProcess::memoryKiB(const char* field) const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line, want = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(want, 0) == 0) return std::atoll(line.c_str() + want.size());
  return -1;
}

void KestriondProcess::terminate() {
  // This guard matters because kill with pid -1 would signal every process the user may signal.
  // Resetting pid_ after the wait makes a second call, or the destructor after kill, do nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

void KestriondProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::vector<int32_t> Reply::numbers() const {
  std::vector<int32_t> n;
  for (const ServerMessage& m : messages) n.push_back(m.number);
  return n;
}

std::vector<int32_t> Reply::errors() const {
  std::vector<int32_t> n;
  for (const ServerMessage& m : messages)
    if (m.severity > 0) n.push_back(m.number);
  return n;
}

std::vector<int32_t> Reply::types() const {
  std::vector<int32_t> t;
  for (const Result& r : results) t.push_back(r.type);
  return t;
}

// The value holds the int's four raw bytes in host order, not digits; datatype keeps its default,
// VC_INT_TYPE.
CallParam CallParam::integer(std::string name, int32_t v, bool output) {
  CallParam p;
  p.name = std::move(name);
  p.value.assign(reinterpret_cast<const char*>(&v), sizeof v);
  p.output = output;
  return p;
}

CallParam CallParam::text(std::string name, std::string v) {
  CallParam p;
  p.name = std::move(name);
  p.datatype = VC_CHAR_TYPE;
  p.value = std::move(v);
  return p;
}

CallParam CallParam::nullOf(std::string name, int32_t datatype, Null how, bool output) {
  CallParam p;
  p.name = std::move(name);
  p.datatype = datatype;
  p.output = output;
  p.null = how;
  return p;
}

std::string Reply::rows(size_t k, int32_t type) const {
  size_t seen = 0;
  for (const Result& r : results) {
    if (r.type != type) continue;
    // k counts only results of the requested type, from 0. Rows {1, NULL} and {2, x} give
    // "1|NULL;2|x"; a matching result without rows gives an empty text, unlike the marker returned
    // when no k-th result exists.
    if (seen++ != k) continue;
    std::string out;
    for (size_t i = 0; i < r.rows.size(); ++i) {
      if (i) out += ";";
      for (size_t c = 0; c < r.rows[i].size(); ++c) out += (c ? "|" : "") + r.rows[i][c];
    }
    return out;
  }
  return "<no row result>";
}

Client::Client(int32_t version) {
  cs_ctx_alloc(version, &ctx_);
  ct_init(ctx_, version);
  ct_callback(ctx_, nullptr, VC_SET, VC_SERVERMSG_CB, reinterpret_cast<void*>(&onServerMessage));
  ct_callback(ctx_, nullptr, VC_SET, VC_CLIENTMSG_CB, reinterpret_cast<void*>(&onClientMessage));
  ct_con_alloc(ctx_, &con_);
  // Tests write their texts in UTF-8, whatever locale runs them.
  setCharset("utf8");
}

// Teardown goes from the inside out: the command before its connection, the connection before the
// context, and the context last because the locale is dropped through it.
Client::~Client() {
  if (cmd_) ct_cmd_drop(cmd_);
  ct_close(con_, VC_FORCE_CLOSE);
  ct_con_drop(con_);
  ct_exit(ctx_, VC_FORCE_EXIT);
  if (locale_) cs_loc_drop(ctx_, locale_);
  cs_ctx_drop(ctx_);
}

void Client::setCharset(const std::string& charset) {
  // The locale is allocated once and reused by later calls; the destructor drops it.
  if (!locale_) cs_loc_alloc(ctx_, &locale_);
  cs_locale(ctx_, VC_SET, locale_, VC_LC_CHARSET, const_cast<char*>(charset.c_str()), VC_NULLTERM, nullptr);
  ct_con_props(con_, VC_SET, VC_PROP_LOCALE, locale_, VC_UNUSED, nullptr);
}

bool Client::connect(const std::string& user, const std::string& password) {
  ct_con_props(con_, VC_SET, VC_PROP_USER, const_cast<char*>(user.c_str()), VC_NULLTERM, nullptr);
  ct_con_props(con_, VC_SET, VC_PROP_PASSWORD, const_cast<char*>(password.c_str()), VC_NULLTERM, nullptr);
  // Login messages are collected only during ct_connect. The pointer is cleared afterwards, so a
  // list set with collectMessages before connect has to be set again.
  g_messages = &loginMessages;
  bool ok = ct_connect(con_, "KESTRION", VC_NULLTERM) == VC_SUCCEED;
  g_messages = nullptr;
  if (ok) ct_cmd_alloc(con_, &cmd_);
  return ok;
}

bool Client::send(const std::string& batch) {
  return ct_command(cmd_, VC_LANG_CMD, batch.data(), static_cast<int32_t>(batch.size()), VC_UNUSED) ==
             VC_SUCCEED &&
         ct_send(cmd_) == VC_SUCCEED;
}

void Client::setQueryTimeout(int32_t seconds) {
  ct_config(ctx_, VC_SET, VC_PROP_QUERY_TIMEOUT, &seconds, sizeof seconds, nullptr);
}

// Uses a command separate from cmd_, so the caller can hold rows open here. Only the first result
// is examined: a batch whose first result is not a row result gives null.
ClientCommand* Client::openRows(const std::string& query) {
  ClientCommand* cmd = nullptr;
  if (ct_cmd_alloc(con_, &cmd) != VC_SUCCEED) return nullptr;
  int32_t type = 0;
  if (ct_command(cmd, VC_LANG_CMD, query.data(), static_cast<int32_t>(query.size()), VC_UNUSED) == VC_SUCCEED &&
      ct_send(cmd) == VC_SUCCEED && ct_results(cmd, &type) == VC_SUCCEED && type == VC_ROW_RESULT)
    return cmd;
  // Pending results are cancelled before the command is dropped, leaving the connection free for
  // other commands.
  ct_cancel(nullptr, cmd, VC_CANCEL_ALL);
  ct_cmd_drop(cmd);
  return nullptr;
}

bool Client::cancelAttention() { return ct_cancel(con_, nullptr, VC_CANCEL_ATTN) == VC_SUCCEED; }

// Loops until ct_results returns something other than VC_SUCCEED and keeps that code in end. While
// it runs, g_reply points at the local reply, so messages land beside the results they came with.
Reply Client::read() {
  Reply reply;
  g_reply = &reply;
  int32_t type = 0, rc;
  while ((rc = ct_results(cmd_, &type)) == VC_SUCCEED) {
    Result r;
    r.type = type;
    if (type == VC_ROW_RESULT || type == VC_PARAM_RESULT || type == VC_STATUS_RESULT) {
      int32_t n = 0;
      ct_res_info(cmd_, VC_NUM_ITEMS, &n, sizeof n, nullptr);
      // Each column gets its own buffer, length and indicator. They are sized before binding and
      // not resized afterwards, because ct_fetch writes through the bound addresses.
      std::vector<std::vector<char>> buf(static_cast<size_t>(n), std::vector<char>(8192));
      std::vector<int32_t> len(static_cast<size_t>(n));
      std::vector<int16_t> ind(static_cast<size_t>(n));
      for (int32_t k = 0; k < n; ++k) {
        ClientDataFormat f;
        std::memset(&f, 0, sizeof f);
        ct_describe(cmd_, k + 1, &f);
        r.formats.push_back(f);
        ClientDataFormat b;
        std::memset(&b, 0, sizeof b);
        b.datatype = VC_CHAR_TYPE;
        b.maxLength = 8192;
        b.count = 1;
        ct_bind(cmd_, k + 1, &b, buf[size_t(k)].data(), &len[size_t(k)], &ind[size_t(k)]);
      }
      int32_t got = 0, f;
      // VC_ROW_FAIL concerns a single row, so fetching goes on and that row is still recorded;
      // other codes end the loop.
      while ((f = ct_fetch(cmd_, VC_UNUSED, VC_UNUSED, VC_UNUSED, &got)) == VC_SUCCEED || f == VC_ROW_FAIL) {
        std::vector<std::string> row;
        // Indicator -1 means null. Otherwise the length sets the text's extent, so no terminator
        // is needed. A real value "NULL" looks the same as a null.
        for (int32_t k = 0; k < n; ++k)
          row.push_back(ind[size_t(k)] == -1 ? "NULL"
                                             : std::string(buf[size_t(k)].data(), static_cast<size_t>(len[size_t(k)])));
        r.rows.push_back(std::move(row));
      }
    } else {
      ct_res_info(cmd_, VC_ROW_COUNT, &r.count, sizeof r.count, nullptr);
    }
    reply.results.push_back(std::move(r));
  }
  reply.end = rc;
  g_reply = nullptr;
  return reply;
}

// If a step fails before the reply is read, the result is an empty Reply with end VC_FAIL, the
// same convention as run.
Reply Client::call(const std::string& procedure, const std::vector<CallParam>& params) {
  Reply failed;
  failed.end = VC_FAIL;
  if (ct_command(cmd_, VC_RPC_CMD, procedure.data(), static_cast<int32_t>(procedure.size()),
                 VC_UNUSED) != VC_SUCCEED)
    return failed;
  for (const CallParam& p : params) {
    ClientDataFormat f;
    std::memset(&f, 0, sizeof f);
    std::memcpy(f.name, p.name.data(), std::min(p.name.size(), sizeof f.name - 1));
    f.nameLength = static_cast<int32_t>(p.name.size());
    f.datatype = p.datatype;
    f.maxLength = p.datatype == VC_INT_TYPE ? 4 : 255;
    f.status = p.output ? VC_STATUS_OUTPUT : VC_STATUS_INPUTVALUE;
    std::string value = p.value;
    // The two null forms differ: NoData passes no pointer and length VC_UNUSED with indicator 0,
    // while Indicator passes a pointer and the value's size with indicator -1.
    void* data = p.null == CallParam::Null::NoData ? nullptr : value.data();
    int32_t length = p.null == CallParam::Null::NoData ? VC_UNUSED : static_cast<int32_t>(value.size());
    int16_t indicator = p.null == CallParam::Null::Indicator ? -1 : 0;
    if (ct_param(cmd_, &f, data, length, indicator) != VC_SUCCEED) return failed;
  }
  if (ct_send(cmd_) != VC_SUCCEED) return failed;
  return read();
}

Reply Client::run(const std::string& batch) {
  if (!send(batch)) {
    Reply r;
    r.end = VC_FAIL;
    return r;
  }
  return read();
}

} // namespace kes::test
