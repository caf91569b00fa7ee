// The login exchange's cryptography (docs/protocol.md section 5): a salted
// challenge and response, so that the password never crosses the wire and
// the server keeps only a verifier from which it cannot be recovered.
#ifndef KES_PLATFORM_PROTOCOL_AUTHENTICATION_H
#define KES_PLATFORM_PROTOCOL_AUTHENTICATION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kesproto {

constexpr size_t kKeySize = 32;

struct LoginVerifier {
    std::string salt;
    uint32_t iterations = 0;
    uint8_t storedKey[kKeySize] = {};
    uint8_t serverKey[kKeySize] = {};
};

// Fills buffer with bytes from the system's random source.
bool randomBytes(uint8_t* buffer, size_t size);

// The verifier of a password for a salt and iteration count.
bool makeVerifier(std::string_view password, std::string_view salt, uint32_t iterations,
                  LoginVerifier& out);

std::string authMessage(std::string_view user, std::string_view clientNonce,
                        std::string_view serverNonce, std::string_view salt);

// Client side: the proof to send and the server proof to expect.
bool clientProof(std::string_view password, std::string_view salt, uint32_t iterations,
                 std::string_view authMessage, uint8_t proof[kKeySize],
                 uint8_t expectedServerProof[kKeySize]);

// Server side: checks a client proof against the verifier; on success gives
// the server proof to send back.
bool checkProof(const LoginVerifier& verifier, std::string_view authMessage,
                std::string_view proof, uint8_t serverProof[kKeySize]);

// Equal in time that does not depend on where the bytes differ.
bool sameBytes(const uint8_t* a, const uint8_t* b, size_t size);

// Wipes secrets from memory in a way the compiler keeps.
void wipe(void* data, size_t size);

} // namespace kesproto

#endif
