// A library that allocates and frees through the sanitizer's allocator when
// sanitized, so loading it into a foreign program proves the runtime is there.
#include <cstring>
#include <string>

extern "C" __attribute__((visibility("default"))) int kesHostProbeLength(const char* text) {
    std::string copy(text);
    copy += "!";
    return static_cast<int>(copy.size());
}
