// The login exchange: the right password proves itself, a wrong one does
// not, the proof is bound to the exchange, and the verifier holds no
// password.
#include <gtest/gtest.h>

#include "platform/protocol/authentication.h"

using namespace kesproto;

namespace {

// Plays both sides of one login. The client derives its proof and the server answer it expects
// from the password, salt, iterations and message; checkProof then judges the proof against the
// verifier and fills in the server's answer. The result is the server's verdict, while
// serverProved needs that verdict and a matching answer. When clientProof refuses, serverProved is
// left untouched.
bool runExchange(const LoginVerifier& v, std::string_view password, std::string_view message,
                 bool* serverProved) {
    uint8_t proof[kKeySize], expected[kKeySize], server[kKeySize];
    if (!clientProof(password, v.salt, v.iterations, message, proof, expected)) return false;
    bool ok = checkProof(v, message,
                         std::string_view(reinterpret_cast<char*>(proof), kKeySize), server);
    *serverProved = ok && sameBytes(server, expected, kKeySize);
    return ok;
}

} // namespace

TEST(Authentication, RightPasswordOnlyAndBoundToTheExchange) {
    LoginVerifier v;
    ASSERT_TRUE(makeVerifier("s3cret", "0123456789abcdef", 1000, v));
    const std::string message = authMessage("sa", std::string(32, 'c'), std::string(32, 's'), v.salt);
    bool proved = false;
    EXPECT_TRUE(runExchange(v, "s3cret", message, &proved));
    EXPECT_TRUE(proved);
    EXPECT_FALSE(runExchange(v, "s3creT", message, &proved));
    EXPECT_FALSE(runExchange(v, "", message, &proved));

    // A proof made for one exchange fails in another (a replay).
    uint8_t proof[kKeySize], expected[kKeySize], server[kKeySize];
    ASSERT_TRUE(clientProof("s3cret", v.salt, v.iterations, message, proof, expected));
    // Only the second nonce differs, so the proof made above, right for message, has to fail here.
    const std::string other = authMessage("sa", std::string(32, 'c'), std::string(32, 't'), v.salt);
    EXPECT_FALSE(checkProof(v, other, std::string_view(reinterpret_cast<char*>(proof), kKeySize),
                            server));
    EXPECT_FALSE(checkProof(v, message, "short", server));
}

TEST(Authentication, VerifierDependsOnSaltAndRefusesBadIterations) {
    LoginVerifier a, b;
    ASSERT_TRUE(makeVerifier("pw", "saltsalt", 1000, a));
    ASSERT_TRUE(makeVerifier("pw", "saltsalT", 1000, b));
    EXPECT_FALSE(sameBytes(a.storedKey, b.storedKey, kKeySize));
    // Too few iterations are refused when the verifier is made, and too many on the client's side
    // below.
    EXPECT_FALSE(makeVerifier("pw", "saltsalt", 10, a));
    uint8_t p[kKeySize], e[kKeySize];
    EXPECT_FALSE(clientProof("pw", "saltsalt", 2000000000u, "m", p, e));
    // Both buffers start as zeros, so a randomBytes that answered true without writing would leave
    // them equal and fail the last check.
    uint8_t r1[16] = {}, r2[16] = {};
    ASSERT_TRUE(randomBytes(r1, 16));
    ASSERT_TRUE(randomBytes(r2, 16));
    EXPECT_FALSE(sameBytes(r1, r2, 16));
}
