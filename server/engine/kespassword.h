// Password verifiers: what the server keeps of a password, never the
// password itself. PBKDF2 with HMAC-SHA-256 over a random salt gives the
// salted password, from which the login exchange's keys are derived:
//   ClientKey = HMAC(salted, "Client Key"), StoredKey = SHA-256(ClientKey),
//   ServerKey = HMAC(salted, "Server Key").
// Stored as "scram-sha256$ITERATIONS$SALTHEX$STOREDKEYHEX$SERVERKEYHEX":
// enough to check a login proof, not enough to log in.
#ifndef KES_SERVER_ENGINE_KESPASSWORD_H
#define KES_SERVER_ENGINE_KESPASSWORD_H

#include <string>
#include <string_view>

namespace kes {

constexpr int kPasswordIterations = 100000;

// A new verifier of password; empty when the random source fails.
std::string hashPassword(std::string_view password, int iterations = kPasswordIterations);

// True when password matches the stored verifier (compared in constant time).
bool checkPassword(std::string_view password, std::string_view stored);

struct KesPasswordHash {
  int iterations = 0;
  std::string salt;       // bytes
  std::string storedKey;  // 32 bytes
  std::string serverKey;  // 32 bytes
};
bool parsePasswordHash(std::string_view stored, KesPasswordHash& out);

} // namespace kes

#endif
