/*
 * Appends time-stamped lines to a file, holding a mutex so that threads sharing one log do not mix
 * their lines. Until open has succeeded, lines are dropped silently.
 */
#include "server/kestriond/keslog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace kes {

KesLog::~KesLog() {
  if (file_) std::fclose(file_);
}

bool KesLog::open(const std::string& path, std::string& error) {
  // O_APPEND keeps the lines of earlier runs. The mode 0600 counts only when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot open the log " + path + ": " + std::strerror(errno);
    return false;
  }
  file_ = ::fdopen(fd, "a");
  return file_ != nullptr;
}

void KesLog::write(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (!file_) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  // One event, one line: control characters (a newline in a user's
  // message or login name) are shown as '?'.
  std::string text = line;
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  std::string out = std::string(stamp) + " " + text + "\n";
  std::fwrite(out.data(), 1, out.size(), file_);
  // Flushed after each line, so lines already written are not lost in the buffer if the process
  // dies.
  std::fflush(file_);
}

} // namespace kes
