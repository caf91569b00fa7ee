// Password hashes: PBKDF2 with HMAC-SHA-256 and a random salt, stored as
// "pbkdf2-sha256$ITERATIONS$SALTHEX$KEYHEX". No password is kept otherwise.
#ifndef KES_SERVER_ENGINE_KESPASSWORD_H
#define KES_SERVER_ENGINE_KESPASSWORD_H

#include <string>
#include <string_view>

namespace kes {

constexpr int kPasswordIterations = 100000;

// A new salted hash of password; empty when the random source fails.
std::string hashPassword(std::string_view password, int iterations = kPasswordIterations);

// True when password matches the stored hash (compared in constant time).
bool checkPassword(std::string_view password, std::string_view stored);

// The parts of a stored hash, for a challenge-response exchange.
struct KesPasswordHash {
  int iterations = 0;
  std::string salt;  // bytes
  std::string key;   // bytes
};
bool parsePasswordHash(std::string_view stored, KesPasswordHash& out);

} // namespace kes

#endif
