// kestriond's network side: the engine's sessions served through the
// server library (srv_*) on a transport driver, one thread per session.
#ifndef KES_SERVER_KESTRIOND_KESSERVER_H
#define KES_SERVER_KESTRIOND_KESSERVER_H

#include <mutex>
#include <set>
#include <string>

#include "server/engine/kesengine.h"
#include "server/kestriond/keslog.h"

struct ServerInstance;

namespace kes {

class KesServer {
 public:
  KesServer();
  ~KesServer();

  // Opens the data directory and listens on address ("npsock32,HOST,PORT",
  // port 0 choosing a free one, or "nppipe32,PATH"). Only one per process.
  bool start(const std::string& dataDir, const std::string& address, const std::string& logPath,
             std::string& error);
  // The address listened on, with the real port.
  const std::string& address() const { return address_; }
  // Cancels what runs, ends every session (rolling back open transactions)
  // and closes the databases.
  void stop();

  KesEngine& engine() { return engine_; }
  KesLog& log() { return log_; }
  void addSession(KesSession* s);
  void removeSession(KesSession* s);

 private:
  KesEngine engine_;
  KesLog log_;
  ServerInstance* server_ = nullptr;
  std::string address_;
  std::mutex mutex_;
  std::set<KesSession*> sessions_;
};

} // namespace kes

#endif
