// kquery: a small interactive client on our client library. Batches are
// ended by a line "go"; results print as aligned tables, messages with
// their numbers.
//
//   kquery [-S server] [-U user] [-A addressfile] [-i file] [-e]
//
// The password comes from the setting KQUERY_PASSWORD, else a prompt on the
// terminal without echo. The server name is looked up in the address file
// (the base directory's ini/sql.ini unless -A names another).
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/client/clientlibrary.h"
#include "platform/client/supportlibrary.h"
#include "server/common/ttyprompt.h"

namespace {

// Reads SQL text line by line, sends it in batches through the client library and prints the
// answers. main logs on, collects lines until "go" and hands them to runBatch, which walks through
// the results of the command and gives each result set to printTable. Messages take another path:
// the library calls the two callbacks while it works. A lost connection ends the reading and makes
// the exit status 1, as does a failure to start, log on or open the input; wrong arguments give 2.
int32_t onServerMessage(ClientContext*, ClientConnection*, ServerMessage* m) {
  // Database changes are reported by the prompt, not as messages.
  if (m->number == 5701) return VC_SUCCEED;
  // The text is copied by its length, so it needs no terminating zero.
  std::string text(m->text, static_cast<size_t>(m->textLength));
  if (m->severity == 0 && m->number == 0) {
    std::printf("%s\n", text.c_str());
  } else {
    std::printf("Msg %d, Level %d, State %d, Server %.*s, Line %d\n%s\n", m->number, m->severity,
                m->state, m->serverLength, m->server, m->line, text.c_str());
  }
  return VC_SUCCEED;
}

// These go to stderr, apart from results and server messages on stdout. The library packs severity
// and number into one value, which the macros take apart.
int32_t onClientMessage(ClientContext*, ClientConnection*, ClientMessage* m) {
  std::fprintf(stderr, "kquery: client message %d (severity %d): %.*s\n",
               VC_MESSAGE_NUMBER(m->number), VC_MESSAGE_SEVERITY(m->number), m->textLength,
               m->text);
  return VC_SUCCEED;
}

std::string promptPassword() {
  bool ok = false;
  return kes::promptWithoutEcho("Password: ", ok);
}

// A result set, printed as an aligned table once read.
void printTable(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& rows) {
  // Every column is at least one wide: its rule is one dash even when it has
  // no name and no rows.
  std::vector<size_t> width(names.size());
  for (size_t c = 0; c < names.size(); ++c) width[c] = std::max<size_t>(names[c].size(), 1);
  // A row must not have more cells than there are names, or width is indexed past its end;
  // runBatch builds both with n entries.
  for (const auto& r : rows)
    for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (size_t c = 0; c < cells.size(); ++c) {
      if (c) out += " ";
      out += cells[c];
      // The last cell gets no padding, which avoids trailing blanks. In a column of width 4, "ab"
      // is followed by two blanks of padding and then the separator.
      if (c + 1 < cells.size()) out.append(width[c] - cells[c].size(), ' ');
    }
    std::printf("%s\n", out.c_str());
  };
  line(names);
  std::vector<std::string> rule;
  for (size_t w : width) rule.push_back(std::string(w, '-'));
  line(rule);
  for (const auto& r : rows) line(r);
}

// The high half of each byte comes first, so the byte 0xa5 becomes "a5"; with no bytes the result
// is just "0x".
std::string hex(const uint8_t* p, int32_t n) {
  static const char* d = "0123456789abcdef";
  std::string s = "0x";
  for (int32_t k = 0; k < n; ++k) {
    s += d[p[k] >> 4];
    s += d[p[k] & 15];
  }
  return s;
}

// Runs one batch and prints what it answers; false when the server could
// not be reached or the connection failed on the way (what arrived before
// is printed).
bool runBatch(ClientConnection* con, const std::string& text) {
  ClientCommand* cmd = nullptr;
  if (ct_cmd_alloc(con, &cmd) != VC_SUCCEED) return false;
  bool ok = ct_command(cmd, VC_LANG_CMD, text.data(), static_cast<int32_t>(text.size()), VC_UNUSED) == VC_SUCCEED &&
            ct_send(cmd) == VC_SUCCEED;
  // When the command could not be sent, the loop below is not entered and rc keeps this harmless
  // value.
  int32_t type = 0, rc = VC_END_RESULTS;
  // One batch can answer with several results, so this goes on until ct_results has no more or a
  // fetch has cleared ok.
  while (ok && (rc = ct_results(cmd, &type)) == VC_SUCCEED) {
    if (type == VC_ROW_RESULT) {
      int32_t n = 0;
      ct_res_info(cmd, VC_NUM_ITEMS, &n, sizeof n, nullptr);
      // These vectors get their full size before binding, because ct_bind is given addresses
      // inside them that the fetches write through; resizing one during the fetch loop would leave
      // those addresses dangling.
      std::vector<std::string> names(static_cast<size_t>(n));
      std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(n));
      std::vector<int32_t> lengths(static_cast<size_t>(n));
      std::vector<int16_t> indicators(static_cast<size_t>(n));
      std::vector<bool> binary(static_cast<size_t>(n));
      for (int32_t k = 0; k < n; ++k) {
        ClientDataFormat f;
        std::memset(&f, 0, sizeof f);
        ct_describe(cmd, k + 1, &f);
        // A negative length would turn into a huge size_t, hence the lower bound of zero.
        names[size_t(k)].assign(f.name, static_cast<size_t>(std::max(0, f.nameLength)));
        binary[size_t(k)] = f.datatype == VC_BINARY_TYPE || f.datatype == VC_VARBINARY_TYPE ||
                            f.datatype == VC_IMAGE_TYPE;
        ClientDataFormat b;
        std::memset(&b, 0, sizeof b);
        // Binary columns are fetched as raw bytes and written in hex here; for the others the
        // library is asked to convert to characters.
        b.datatype = binary[size_t(k)] ? VC_BINARY_TYPE : VC_CHAR_TYPE;
        b.maxLength = 8192;
        b.count = 1;
        buffers[size_t(k)].resize(8192);
        ct_bind(cmd, k + 1, &b, buffers[size_t(k)].data(), &lengths[size_t(k)], &indicators[size_t(k)]);
      }
      std::vector<std::vector<std::string>> rows;
      int32_t got = 0;
      int32_t f;
      // A row that fails does not end the result set: it is added like the others and fetching
      // goes on. Another return code ends the loop, and VC_FAIL among them counts as a lost
      // connection.
      while ((f = ct_fetch(cmd, VC_UNUSED, VC_UNUSED, VC_UNUSED, &got)) == VC_SUCCEED || f == VC_ROW_FAIL) {
        std::vector<std::string> row;
        for (int32_t k = 0; k < n; ++k) {
          const std::vector<uint8_t>& buf = buffers[size_t(k)];
          // An indicator of -1 marks a null, whose buffer and length are then not looked at. The
          // other values are copied out because the next fetch reuses the buffers.
          if (indicators[size_t(k)] == -1) row.push_back("NULL");
          else if (binary[size_t(k)]) row.push_back(hex(buf.data(), lengths[size_t(k)]));
          else row.emplace_back(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(lengths[size_t(k)]));
        }
        rows.push_back(std::move(row));
      }
      printTable(names, rows);
      std::printf("(%zu row%s)\n\n", rows.size(), rows.size() == 1 ? "" : "s");
      // The rows that did arrive are already printed; clearing ok now also stops the outer loop.
      if (f == VC_FAIL) ok = false;
    } else if (type == VC_CMD_SUCCEED || type == VC_CMD_DONE) {
      // Starting at -1 means that a count the library does not supply prints nothing.
      int32_t count = -1;
      ct_res_info(cmd, VC_ROW_COUNT, &count, sizeof count, nullptr);
      if (type == VC_CMD_SUCCEED && count >= 0)
        std::printf("(%d row%s affected)\n", count, count == 1 ? "" : "s");
    }
  }
  // Only VC_FAIL counts as a lost connection. A result type without a branch above leaves ok
  // alone, so a statement the server rejects need not end the input.
  if (ok && rc == VC_FAIL) ok = false;
  std::fflush(stdout);
  ct_cmd_drop(cmd);
  return ok;
}

} // namespace

int main(int argc, char** argv) {
  std::string server, user = "sa", addressFile, inputFile;
  bool echo = false;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    // k is captured by reference, so taking the value also moves the loop past it.
    auto value = [&]() -> std::string {
      if (k + 1 >= argc) {
        std::fprintf(stderr, "kquery: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++k];
    };
    if (a == "-S") server = value();
    else if (a == "-U") user = value();
    else if (a == "-A") addressFile = value();
    else if (a == "-i") inputFile = value();
    else if (a == "-e") echo = true;
    else {
      std::fprintf(stderr, "usage: kquery [-S server] [-U user] [-A addressfile] [-i file] [-e]\n");
      return 2;
    }
  }
  std::string password;
  // A setting that is present but empty is used as it is, without a prompt.
  if (const char* p = std::getenv("KQUERY_PASSWORD")) password = p;
  else password = promptPassword();

  ClientContext* ctx = nullptr;
  if (cs_ctx_alloc(VC_VERSION_1100, &ctx) != VC_SUCCEED || ct_init(ctx, VC_VERSION_1100) != VC_SUCCEED) {
    std::fprintf(stderr, "kquery: cannot start the client library\n");
    return 1;
  }
  // Both callbacks are set before ct_connect, so messages raised during the logon are printed too.
  ct_callback(ctx, nullptr, VC_SET, VC_SERVERMSG_CB, reinterpret_cast<void*>(&onServerMessage));
  ct_callback(ctx, nullptr, VC_SET, VC_CLIENTMSG_CB, reinterpret_cast<void*>(&onClientMessage));
  if (!addressFile.empty())
    ct_config(ctx, VC_SET, VC_PROP_ADDRESS_FILE, addressFile.data(), static_cast<int32_t>(addressFile.size()), nullptr);
  ClientConnection* con = nullptr;
  ct_con_alloc(ctx, &con);
  ct_con_props(con, VC_SET, VC_PROP_USER, user.data(), static_cast<int32_t>(user.size()), nullptr);
  ct_con_props(con, VC_SET, VC_PROP_PASSWORD, password.data(), static_cast<int32_t>(password.size()), nullptr);
  // The string is overwritten once the property is set, so the plain text does not stay in it for
  // the whole session.
  std::fill(password.begin(), password.end(), '\0');
  const char* appName = "kquery";
  ct_con_props(con, VC_SET, VC_PROP_APPLICATION, const_cast<char*>(appName), VC_NULLTERM, nullptr);
  if (ct_connect(con, server.empty() ? nullptr : server.c_str(), server.empty() ? 0 : VC_NULLTERM) != VC_SUCCEED) {
    std::fprintf(stderr, "kquery: cannot log on to %s\n", server.empty() ? "the default server" : server.c_str());
    ct_con_drop(con);
    ct_exit(ctx, VC_FORCE_EXIT);
    cs_ctx_drop(ctx);
    return 1;
  }
  FILE* in = stdin;
  if (!inputFile.empty() && !(in = std::fopen(inputFile.c_str(), "r"))) {
    std::fprintf(stderr, "kquery: cannot read %s\n", inputFile.c_str());
    return 1;
  }
  // The test is on the input in use, so a file given with -i or a pipe gets no prompts.
  bool interactive = isatty(fileno(in));
  bool lost = false;  // the connection failed: the rest of the input is not run
  std::string batch;
  int lineNo = 1;
  char buf[65536];
  for (;;) {
    if (interactive) {
      std::printf("%d> ", lineNo);
      std::fflush(stdout);
    }
    if (!std::fgets(buf, sizeof buf, in)) break;
    std::string line(buf);
    // The trimmed copy serves only to recognise commands, so "  go \r\n" counts as go. The batch
    // receives the line unchanged, which keeps its line breaks and so the line numbers in server
    // messages.
    std::string t = line;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ' || t.back() == '\t')) t.pop_back();
    size_t s = t.find_first_not_of(" \t");
    t = s == std::string::npos ? "" : t.substr(s);
    // Leaving the loop here does not discard lines already collected; they are run below as at the
    // end of input.
    if (t == "quit" || t == "exit") break;
    if (t == "go" || t == "GO" || t == "Go") {
      if (echo) std::printf("%sgo\n", batch.c_str());
      if (!runBatch(con, batch)) {
        lost = true;
        break;
      }
      batch.clear();
      lineNo = 1;
      continue;
    }
    batch += line;
    ++lineNo;
  }
  // Text not followed by a final "go" still runs, unless it is only blanks. After a lost
  // connection nothing more is sent.
  if (!lost && batch.find_first_not_of(" \t\r\n") != std::string::npos && !runBatch(con, batch))
    lost = true;
  if (in != stdin) std::fclose(in);
  // The order matters: the connection is closed and dropped before the context it was allocated
  // from.
  ct_close(con, VC_FORCE_CLOSE);
  ct_con_drop(con);
  ct_exit(ctx, VC_FORCE_EXIT);
  cs_ctx_drop(ctx);
  // The exit status reflects the connection alone; SQL errors reported as messages leave it at 0.
  if (lost) {
    std::fprintf(stderr, "kquery: the connection to the server failed; the rest of the input was not run\n");
    return 1;
  }
  return 0;
}
