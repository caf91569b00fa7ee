// The server's own log: one line per event, with the time, appended to a
// file. Never given a password.
#ifndef KES_SERVER_KESTRIOND_KESLOG_H
#define KES_SERVER_KESTRIOND_KESLOG_H

#include <cstdio>
#include <mutex>
#include <string>

namespace kes {

class KesLog {
 public:
  KesLog() = default;
  ~KesLog();
  bool open(const std::string& path, std::string& error);
  // Writes line with the time; its control characters become '?'.
  void write(const std::string& line);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

} // namespace kes

#endif
