/*
 * Takes one line with getline and strips trailing carriage returns, so "pw\r\n" gives "pw";
 * trailing spaces stay.
 */
#include "server/common/passwordfile.h"

#include <fstream>

namespace kes {

bool readPasswordFile(const std::string& path, std::string& out) {
  std::ifstream in(path);
  if (!in || !std::getline(in, out)) return false;
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  return true;
}

}  // namespace kes
