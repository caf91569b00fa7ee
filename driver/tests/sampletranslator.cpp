// A sample translation library for tests: it swaps upper- and lower-case
// ASCII letters on the way to the driver and back, and refuses with a
// message when the translate option is 99.
#include <sql.h>

#include <cstring>

namespace {

// Both exported entry points end here, because the swap is its own inverse: 'a' goes out as 'A'
// and comes back as 'a'. It returns 1 after converting and 0 after a refusal, which fills only the
// message and its length and leaves the output buffer and its length untouched.
int swapCase(SQLUINTEGER option, void* in, SQLINTEGER inLength, void* out, SQLINTEGER outSize,
             SQLINTEGER* outLength, SQLCHAR* message, SQLSMALLINT messageSize, SQLSMALLINT* messageLength) {
    if (option == 99) {
        const char text[] = "option 99 refused";
        SQLSMALLINT n = static_cast<SQLSMALLINT>(sizeof text - 1);
        // Keeps one byte for the terminator: the text has 17 characters, so a messageSize of 10
        // cuts it to 9 and the zero lands in message[9].
        if (n >= messageSize)
            n = static_cast<SQLSMALLINT>(messageSize - 1);
        std::memcpy(message, text, static_cast<size_t>(n));
        message[n] = 0;
        *messageLength = n;
        return 0;
    }
    // The shorter length bounds the loop, so 8 bytes into room for 5 convert 5, and 5 is the
    // length reported.
    SQLINTEGER n = inLength < outSize ? inLength : outSize;
    const auto* from = static_cast<const unsigned char*>(in);
    auto* to = static_cast<unsigned char*>(out);
    for (SQLINTEGER i = 0; i < n; ++i) {
        // Unsigned, so bytes from 0x80 up match neither range and pass unchanged.
        unsigned char c = from[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        to[i] = c;
    }
    if (outLength)
        *outLength = n;
    *messageLength = 0;
    return 1;
}

} // namespace

extern "C" {

// Default visibility and C linkage let a loader find this function by its plain name, even in a
// build that hides symbols.
__attribute__((visibility("default"))) int SQLDataSourceToDriver(SQLUINTEGER option, SQLSMALLINT, void* in,
                                                                 SQLINTEGER inLength, void* out, SQLINTEGER outSize,
                                                                 SQLINTEGER* outLength, SQLCHAR* message,
                                                                 SQLSMALLINT messageSize,
                                                                 SQLSMALLINT* messageLength) {
    return swapCase(option, in, inLength, out, outSize, outLength, message, messageSize, messageLength);
}

__attribute__((visibility("default"))) int SQLDriverToDataSource(SQLUINTEGER option, SQLSMALLINT, void* in,
                                                                 SQLINTEGER inLength, void* out, SQLINTEGER outSize,
                                                                 SQLINTEGER* outLength, SQLCHAR* message,
                                                                 SQLSMALLINT messageSize,
                                                                 SQLSMALLINT* messageLength) {
    return swapCase(option, in, inLength, out, outSize, outLength, message, messageSize, messageLength);
}

} // extern "C"
