/*
 * Turns a password into a client key and a server key, and uses them to prove each side of a login
 * to the other. The client signs the shared message with the hash of its client key and sends the
 * client key XORed with that signature. The server, which holds only the hash and the server key,
 * undoes the XOR, hashes the result and compares. It then answers with its own signature under the
 * server key. Both sides must build the message from the same four parts in the same order.
 */
#include "platform/protocol/authentication.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "platform/protocol/wireformat.h"

namespace kesproto {

namespace {

bool hmac(const uint8_t* key, size_t keyLength, const void* data, size_t size,
          uint8_t out[kKeySize]) {
    unsigned int length = 0;
    return HMAC(EVP_sha256(), key, int(keyLength), static_cast<const unsigned char*>(data), size,
                out, &length) != nullptr &&
           length == kKeySize;
}

bool saltedKeys(std::string_view password, std::string_view salt, uint32_t iterations,
                uint8_t clientKey[kKeySize], uint8_t serverKey[kKeySize]) {
    // The cost of the derivation grows with the count, so the range is checked before any work; a
    // count outside it leaves both outputs untouched.
    if (iterations < kIterationsMin || iterations > kIterationsMax) return false;
    uint8_t salted[kKeySize];
    bool ok = PKCS5_PBKDF2_HMAC(password.data(), int(password.size()),
                                reinterpret_cast<const unsigned char*>(salt.data()),
                                int(salt.size()), int(iterations), EVP_sha256(), kKeySize,
                                salted) == 1 &&
              hmac(salted, kKeySize, "Client Key", 10, clientKey) &&
              hmac(salted, kKeySize, "Server Key", 10, serverKey);
    // Both keys follow from this value, so it is wiped whether or not the derivation succeeded.
    wipe(salted, sizeof salted);
    return ok;
}

} // namespace

bool randomBytes(uint8_t* buffer, size_t size) { return RAND_bytes(buffer, int(size)) == 1; }

void wipe(void* data, size_t size) { OPENSSL_cleanse(data, size); }

bool sameBytes(const uint8_t* a, const uint8_t* b, size_t size) {
    return CRYPTO_memcmp(a, b, size) == 0;
}

bool makeVerifier(std::string_view password, std::string_view salt, uint32_t iterations,
                  LoginVerifier& out) {
    uint8_t clientKey[kKeySize];
    if (!saltedKeys(password, salt, iterations, clientKey, out.serverKey)) return false;
    // Only the hash is stored, because the client key itself would be enough to form a valid
    // proof.
    SHA256(clientKey, kKeySize, out.storedKey);
    wipe(clientKey, sizeof clientKey);
    out.salt.assign(salt);
    out.iterations = iterations;
    return true;
}

std::string authMessage(std::string_view user, std::string_view clientNonce,
                        std::string_view serverNonce, std::string_view salt) {
    std::string m;
    m.reserve(user.size() + clientNonce.size() + serverNonce.size() + salt.size() + 4);
    // Each part is preceded by its length so that no two different
    // exchanges give the same message.
    for (std::string_view part : {user, clientNonce, serverNonce, salt}) {
        // The length takes one byte, so parts must not exceed 255 bytes. With it "ab", "c" gives 2
        // a b 1 c, while "a", "bc" gives 1 a 2 b c.
        m.push_back(char(part.size()));
        m.append(part);
    }
    return m;
}

bool clientProof(std::string_view password, std::string_view salt, uint32_t iterations,
                 std::string_view message, uint8_t proof[kKeySize],
                 uint8_t expectedServerProof[kKeySize]) {
    uint8_t clientKey[kKeySize], serverKey[kKeySize], storedKey[kKeySize], signature[kKeySize];
    bool ok = saltedKeys(password, salt, iterations, clientKey, serverKey);
    if (ok) {
        SHA256(clientKey, kKeySize, storedKey);
        ok = hmac(storedKey, kKeySize, message.data(), message.size(), signature) &&
             hmac(serverKey, kKeySize, message.data(), message.size(), expectedServerProof);
        // The XOR hides the client key from anyone who cannot compute the signature, which takes
        // the stored key.
        for (size_t i = 0; i < kKeySize; ++i) proof[i] = clientKey[i] ^ signature[i];
    }
    wipe(clientKey, sizeof clientKey);
    wipe(serverKey, sizeof serverKey);
    wipe(storedKey, sizeof storedKey);
    return ok;
}

bool checkProof(const LoginVerifier& verifier, std::string_view message, std::string_view proof,
                uint8_t serverProof[kKeySize]) {
    // The loop below reads kKeySize bytes of the proof, so any other length is refused first.
    if (proof.size() != kKeySize) return false;
    uint8_t signature[kKeySize], clientKey[kKeySize], stored[kKeySize];
    if (!hmac(verifier.storedKey, kKeySize, message.data(), message.size(), signature))
        return false;
    // XOR with the same signature restores the client key: 0x5a ^ 0x0f is 0x55, and 0x55 ^ 0x0f is
    // 0x5a again.
    for (size_t i = 0; i < kKeySize; ++i)
        clientKey[i] = uint8_t(proof[i]) ^ signature[i];
    SHA256(clientKey, kKeySize, stored);
    // The server proof is computed only after the client's matched, so a wrong password gets no
    // signature back.
    bool ok = sameBytes(stored, verifier.storedKey, kKeySize) &&
              hmac(verifier.serverKey, kKeySize, message.data(), message.size(), serverProof);
    wipe(clientKey, sizeof clientKey);
    return ok;
}

} // namespace kesproto
