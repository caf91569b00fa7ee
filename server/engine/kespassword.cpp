/*
 * Makes and checks password verifiers with OpenSSL's PBKDF2, HMAC and SHA-256. hashPassword draws
 * a salt, derives two keys from password and salt, and joins count, salt and keys into one text.
 * checkPassword parses such a text, repeats the derivation with the salt and count found in it,
 * and compares both keys. Since the count travels in the text, verifiers made with different
 * counts can still be checked.
 */
#include "server/engine/kespassword.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <vector>

namespace kes {

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;
constexpr std::string_view kPrefix = "scram-sha256$";

std::string toHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h += kDigits[c >> 4];
    h += kDigits[c & 15];
  }
  return h;
}

// An odd length fails, and so does a pair that is not two hex digits: for "4g" from_chars stops
// after the 4, which the test of r.ptr catches. Empty input succeeds with empty output.
bool fromHex(std::string_view hex, std::string& out) {
  if (hex.size() % 2) return false;
  out.clear();
  for (size_t k = 0; k < hex.size(); k += 2) {
    unsigned v = 0;
    auto r = std::from_chars(hex.data() + k, hex.data() + k + 2, v, 16);
    if (r.ec != std::errc() || r.ptr != hex.data() + k + 2) return false;
    out += static_cast<char>(v);
  }
  return true;
}

std::string hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

// StoredKey and ServerKey of a password.
bool deriveKeys(std::string_view password, std::string_view salt, int iterations,
                std::string& storedKey, std::string& serverKey) {
  std::string salted(kKeyBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(kKeyBytes),
                        reinterpret_cast<unsigned char*>(salted.data())) != 1)
    return false;
  // The two labels make separate keys out of the same salted password, so knowing one does not
  // give the other.
  std::string clientKey = hmac(salted, "Client Key");
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(clientKey.data()), clientKey.size(), digest);
  storedKey.assign(reinterpret_cast<char*>(digest), sizeof digest);
  serverKey = hmac(salted, "Server Key");
  // OPENSSL_cleanse is a wipe the compiler may not drop, as it may a plain memset of memory about
  // to be freed.
  OPENSSL_cleanse(salted.data(), salted.size());
  OPENSSL_cleanse(clientKey.data(), clientKey.size());
  return true;
}

} // namespace

std::string hashPassword(std::string_view password, int iterations) {
  std::string salt(kSaltBytes, '\0');
  // A failed draw gives up here; going on would use the zero-filled salt for every such password.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(kSaltBytes)) != 1)
    return {};
  std::string stored, server;
  if (!deriveKeys(password, salt, iterations, stored, server)) return {};
  return std::string(kPrefix) + std::to_string(iterations) + "$" + toHex(salt) + "$" +
         toHex(stored) + "$" + toHex(server);
}

bool parsePasswordHash(std::string_view stored, KesPasswordHash& out) {
  if (stored.substr(0, kPrefix.size()) != kPrefix) return false;
  stored.remove_prefix(kPrefix.size());
  std::vector<std::string_view> parts;
  size_t p = 0;
  // Empty parts are kept, so "1$$" gives three parts and the test for four counts every '$'.
  for (;;) {
    size_t d = stored.find('$', p);
    parts.push_back(stored.substr(p, d == std::string_view::npos ? std::string_view::npos : d - p));
    if (d == std::string_view::npos) break;
    p = d + 1;
  }
  if (parts.size() != 4) return false;
  int it = 0;
  auto r = std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), it);
  if (r.ec != std::errc() || it < 1) return false;
  out.iterations = it;
  // checkPassword compares kKeyBytes bytes of each key without looking at the sizes, so a key of
  // another length must be refused here.
  return fromHex(parts[1], out.salt) && fromHex(parts[2], out.storedKey) &&
         fromHex(parts[3], out.serverKey) && out.storedKey.size() == kKeyBytes &&
         out.serverKey.size() == kKeyBytes && !out.salt.empty();
}

bool checkPassword(std::string_view password, std::string_view stored) {
  KesPasswordHash h;
  if (!parsePasswordHash(stored, h)) return false;
  std::string storedKey, serverKey;
  if (!deriveKeys(password, h.salt, h.iterations, storedKey, serverKey)) return false;
  return CRYPTO_memcmp(storedKey.data(), h.storedKey.data(), kKeyBytes) == 0 &&
         CRYPTO_memcmp(serverKey.data(), h.serverKey.data(), kKeyBytes) == 0;
}

} // namespace kes
