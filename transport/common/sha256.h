// SHA-256, for turning a pipe name into a fixed-length socket file name.
#ifndef KES_TRANSPORT_COMMON_SHA256_H
#define KES_TRANSPORT_COMMON_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace ipd {

std::array<uint8_t, 32> sha256(const void* data, size_t length);

} // namespace ipd

#endif
