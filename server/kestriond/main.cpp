// kestriond: the stand-in Kestrion server (docs/server.md, section 1).
//
//   kestriond init   --data DIR [--admin NAME] [--password-file FILE]
//   kestriond serve  --data DIR [--address ADDR] [--log FILE]
//   kestriond login add      --data DIR NAME [--password-file FILE]
//   kestriond login password --data DIR NAME [--password-file FILE]
//   kestriond login grant    --data DIR NAME DB
//   kestriond login list     --data DIR
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "server/common/passwordfile.h"
#include "server/common/ttyprompt.h"
#include "server/engine/kesengine.h"
#include "server/kestriond/kesserver.h"

namespace {

// Runs one of three subcommands against a data directory: init creates it, login opens the engine
// on it to list or change logins, and serve runs a KesServer until a stop signal arrives. main
// gathers the command line into one Args, picks the handler by the first word and returns its
// result as the exit status: 0 for success, 1 for a failed operation, 2 for wrong usage. The
// handlers check their own arguments and print the engine's error text on stderr.
struct Args {
  std::vector<std::string> words;  // positional
  std::map<std::string, std::string> options;
};

// An option takes the next argument whatever it looks like, so "--data --log" stores "--log" under
// "data". Words and options may be mixed in any order, names are not checked against a list, and a
// repeated option keeps its last value.
bool parseArgs(int argc, char** argv, int from, Args& a) {
  for (int k = from; k < argc; ++k) {
    std::string w = argv[k];
    if (w.rfind("--", 0) == 0) {
      if (k + 1 >= argc) {
        std::fprintf(stderr, "kestriond: %s needs a value\n", w.c_str());
        return false;
      }
      a.options[w.substr(2)] = argv[++k];
    } else {
      a.words.push_back(w);
    }
  }
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: kestriond init --data DIR [--admin NAME] [--password-file FILE]\n"
               "       kestriond serve --data DIR [--address npsock32,127.0.0.1,PORT | "
               "nppipe32,PATH] [--log FILE]\n"
               "       kestriond login add|password --data DIR NAME [--password-file FILE]\n"
               "       kestriond login grant --data DIR NAME DATABASE\n"
               "       kestriond login list --data DIR\n"
               "The password comes from --password-file, else the setting KESTRIOND_PASSWORD,\n"
               "else a prompt on the terminal.\n");
  return 2;
}

// The password from a file, the setting, or the terminal (asked twice when new).
bool readPassword(const Args& a, bool confirm, std::string& out) {
  // The first source present decides: a named file that cannot be read is an error and does not
  // fall through to the setting or the prompt.
  auto f = a.options.find("password-file");
  if (f != a.options.end()) {
    if (!kes::readPasswordFile(f->second, out)) {
      std::fprintf(stderr, "kestriond: cannot read a password from %s\n", f->second.c_str());
      return false;
    }
  } else if (const char* e = std::getenv("KESTRIOND_PASSWORD")) {
    // A setting that is present but empty still counts as the source, so it ends at the empty
    // check below and not at the prompt.
    out = e;
  } else {
    bool ok = false;
    out = kes::promptWithoutEcho("Password: ", ok);
    if (!ok) {
      std::fprintf(stderr, "kestriond: no password: give --password-file, set KESTRIOND_PASSWORD "
                           "or run on a terminal\n");
      return false;
    }
    if (confirm) {
      std::string again = kes::promptWithoutEcho("Password again: ", ok);
      if (!ok || again != out) {
        std::fprintf(stderr, "kestriond: the passwords differ\n");
        return false;
      }
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "kestriond: the password is empty\n");
    return false;
  }
  return true;
}

// An empty result stands for a missing --data as well as an empty one; the callers answer both
// with the usage text.
std::string dataDir(const Args& a) {
  auto d = a.options.find("data");
  return d == a.options.end() ? std::string() : d->second;
}

int init(const Args& a) {
  std::string dir = dataDir(a);
  if (dir.empty()) return usage();
  std::string admin = a.options.count("admin") ? a.options.at("admin") : "sa";
  std::string password, error;
  // The password is settled before the directory is touched, so a mistyped confirmation leaves
  // nothing behind.
  if (!readPassword(a, true, password)) return 1;
  if (!kes::KesEngine::initDataDirectory(dir, admin, password, error)) {
    std::fprintf(stderr, "kestriond: %s\n", error.c_str());
    return 1;
  }
  std::printf("initialised %s with the login %s\n", dir.c_str(), admin.c_str());
  return 0;
}

int serve(const Args& a) {
  std::string dir = dataDir(a);
  if (dir.empty()) return usage();
  std::string address =
      a.options.count("address") ? a.options.at("address") : "npsock32,127.0.0.1,0";
  std::string logPath = a.options.count("log") ? a.options.at("log") : "";
  // SIGTERM and SIGINT are taken by this thread alone, so every session
  // thread runs undisturbed until the clean stop.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // This must come before start: a thread inherits the mask of the thread that creates it, and a
  // signal arriving early stays pending until sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection whose peer has gone then fails with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  kes::KesServer server;
  std::string error;
  if (!server.start(dir, address, logPath, error)) {
    std::fprintf(stderr, "kestriond: %s\n", error.c_str());
    return 1;
  }
  // The address comes from the server because port 0 becomes a real port only in start. The flush
  // lets a program reading a pipe see the line at once.
  std::printf("listening on %s\n", server.address().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stopSignals, &sig);
  server.log().write(std::string("stopping on ") + (sig == SIGTERM ? "SIGTERM" : "SIGINT"));
  // sigwait leaves both signals blocked, so a second one does not cut the stop short.
  server.stop();
  return 0;
}

// "login grant --data d bob sales" gives the words login, grant, bob, sales, so the action is
// words[1], the login words[2] and the database words[3]. Each length check precedes the first use
// of its index.
int login(const Args& a) {
  if (a.words.size() < 2) return usage();
  const std::string& what = a.words[1];
  std::string dir = dataDir(a);
  if (dir.empty()) return usage();
  kes::KesEngine engine;
  std::string error;
  if (!engine.open(dir, error)) {
    std::fprintf(stderr, "kestriond: %s\n", error.c_str());
    return 1;
  }
  if (what == "list") {
    for (const kes::KesLoginInfo& l : engine.logins()) {
      std::string dbs;
      for (const std::string& d : l.databases) dbs += (dbs.empty() ? "" : ",") + d;
      std::printf("%s\tdefault %s\tdatabases %s\n", l.name.c_str(), l.defaultDatabase.c_str(),
                  dbs.empty() ? "-" : dbs.c_str());
    }
    return 0;
  }
  if (a.words.size() < 3) return usage();
  const std::string& name = a.words[2];
  bool ok = false;
  if (what == "add" || what == "password") {
    std::string password;
    if (!readPassword(a, true, password)) return 1;
    ok = what == "add" ? engine.addLogin(name, password, error)
                       : engine.setPassword(name, password, error);
    // With --database, add also grants that database, and ok then carries the outcome of the
    // grant.
    if (ok && what == "add" && a.options.count("database"))
      ok = engine.grant(name, a.options.at("database"), error);
  } else if (what == "grant") {
    if (a.words.size() < 4) return usage();
    ok = engine.grant(name, a.words[3], error);
  } else {
    return usage();
  }
  if (!ok) {
    std::fprintf(stderr, "kestriond: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  Args a;
  // Parsing starts after the program name, so words[0] is the command; the empty check guards that
  // access.
  if (!parseArgs(argc, argv, 1, a) || a.words.empty()) return usage();
  const std::string& command = a.words[0];
  if (command == "init") return init(a);
  if (command == "serve") return serve(a);
  if (command == "login") return login(a);
  return usage();
}
