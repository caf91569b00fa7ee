/*
 * Checks the exact console text built from client, server and program messages, and that the
 * numbered texts exist. The functions return strings and print nothing, so whole results are
 * compared. Within a test one message object is altered step by step, so later checks depend on
 * fields left by earlier ones.
 */
#include "tools/cpinstall/messagelines.h"

#include <gtest/gtest.h>

#include "tools/cpinstall/cpinstalltexts.h"

namespace {

using namespace cpinstall;

TEST(CpinstallTexts, EveryNumberHasItsText) {
    for (uint32_t n = kFirstText; n <= kLastText; ++n) {
        if (n == 39)
            continue; // unused
        EXPECT_FALSE(text(static_cast<Text>(n)).empty()) << n;
    }
}

TEST(MessageLines, ClientMessageSplitsTheNumber) {
    // Each byte is one part, highest first: 04 is the layer, 03 the origin, 02 the severity and 01
    // the number.
    ClientMessage message{0x04030201, "connection refused", std::nullopt};
    EXPECT_EQ(clientMessageLines(message),
              "\nOrvane Message:\nMessage number: LAYER = (4) ORIGIN = (3) SEVERITY = (2) "
              "NUMBER = (1)\nMessage String: connection refused\n");
    // The top bit makes the number negative, yet the layer must print as 255 and not as -1.
    message.number = static_cast<int32_t>(0xff000005);
    message.osText = "Connection refused";
    EXPECT_EQ(clientMessageLines(message),
              "\nOrvane Message:\nMessage number: LAYER = (255) ORIGIN = (0) SEVERITY = (0) "
              "NUMBER = (5)\nMessage String: connection refused\nOperating System Error: "
              "Connection refused\n");
}

TEST(MessageLines, ServerMessages) {
    ServerMessage message{208, 16, 1, 3, "KESTREL", "sp_tables", "Invalid object name 'x'."};
    EXPECT_EQ(serverMessageLines(message),
              "Server message:\nMessage number: 208, Severity 16, State 1, Line 3\n"
              "Server 'KESTREL'\n Procedure 'sp_tables'\nMessage String: Invalid object name 'x'.\n");
    // An empty server or procedure name drops its whole line and leaves no empty quotes.
    message.server.clear();
    message.procedure.clear();
    EXPECT_EQ(serverMessageLines(message),
              "Server message:\nMessage number: 208, Severity 16, State 1, Line 3\n"
              "Message String: Invalid object name 'x'.\n");
    // Number 0 gives the text alone without the header, and the %s must come through untouched.
    message.number = 0;
    message.text = "printed %s text";
    EXPECT_EQ(serverMessageLines(message), "Server Message: printed %s text\n");
    // These numbers produce no output at all, even though the message still has a text.
    for (int32_t quiet : {2409, 2411, 5701}) {
        message.number = quiet;
        EXPECT_EQ(serverMessageLines(message), "") << quiet;
    }
}

TEST(MessageLines, ProgramErrors) {
    EXPECT_EQ(programErrorLines("ct_init() failed"), "\nCPINSTALL Error: ct_init() failed\n");
}

} // namespace
