#include "server/engine/kespassword.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>

namespace kes {

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;

std::string toHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h += kDigits[c >> 4];
    h += kDigits[c & 15];
  }
  return h;
}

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

std::string derive(std::string_view password, std::string_view salt, int iterations) {
  std::string key(kKeyBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(kKeyBytes), reinterpret_cast<unsigned char*>(key.data())) != 1)
    return {};
  return key;
}

} // namespace

std::string hashPassword(std::string_view password, int iterations) {
  std::string salt(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(kSaltBytes)) != 1)
    return {};
  std::string key = derive(password, salt, iterations);
  if (key.empty()) return {};
  return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + toHex(salt) + "$" + toHex(key);
}

bool parsePasswordHash(std::string_view stored, KesPasswordHash& out) {
  constexpr std::string_view kPrefix = "pbkdf2-sha256$";
  if (stored.substr(0, kPrefix.size()) != kPrefix) return false;
  stored.remove_prefix(kPrefix.size());
  size_t a = stored.find('$');
  if (a == std::string_view::npos) return false;
  size_t b = stored.find('$', a + 1);
  if (b == std::string_view::npos) return false;
  int it = 0;
  auto r = std::from_chars(stored.data(), stored.data() + a, it);
  if (r.ec != std::errc() || it < 1) return false;
  out.iterations = it;
  return fromHex(stored.substr(a + 1, b - a - 1), out.salt) &&
         fromHex(stored.substr(b + 1), out.key) && out.key.size() == kKeyBytes;
}

bool checkPassword(std::string_view password, std::string_view stored) {
  KesPasswordHash h;
  if (!parsePasswordHash(stored, h)) return false;
  std::string key = derive(password, h.salt, h.iterations);
  return key.size() == h.key.size() && CRYPTO_memcmp(key.data(), h.key.data(), key.size()) == 0;
}

} // namespace kes
