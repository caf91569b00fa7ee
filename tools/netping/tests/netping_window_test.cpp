// netping's window through the scripted dialog backend.
#include <gtest/gtest.h>

#include "platform/win/scripteddialogs.h"
#include "tools/netping/netpingwindow.h"
#include "tools/netping/tests/netpingfixture.h"

namespace {

class NetpingWindow : public NetpingFixture {};

// Scripts three ping attempts: a press with nothing chosen, a press with "second" chosen, and a
// double-click on the list. That is why three messages, three beeps and three wait cursors are
// expected below.
TEST_F(NetpingWindow, ListsServersPingsAndShowsTheOutcome) {
    installStandardFiles();
    // The section names become the list entries in file order. "first" is there to be listed and
    // is not chosen, so the script pings npnoexit and not npclosefail.
    writeFile("ini/sql.ini", "[first]\nQUERY=npclosefail,a\n[second]\nQUERY=npnoexit,b\n");

    // The whole script is queued before the window runs, because runNetpingWindow returns only
    // when the dialog has ended.
    vrnplat::ScriptedDialogs user;
    user.press(netping::kPingButton) // nothing chosen yet
        .choose(netping::kServerList, "second")
        .press(netping::kPingButton)
        .doubleClick(netping::kServerList)
        .press(netping::kAboutCommand)
        .press(vrnplat::kDialogOk)
        .press(netping::kExitButton);
    // Declared after the dialogs object, so it is destroyed first and the backend is not left in
    // place for a dead object.
    vrnplat::ScopedDialogBackend scope(user);
    EXPECT_EQ(netping::runNetpingWindow("Kestrion netping/11.0.2/P/test"), 0);

    // The streamed text is evaluated only when the expectation fails, and then the list has an
    // element 0.
    EXPECT_TRUE(user.refusals().empty()) << user.refusals()[0];
    EXPECT_EQ(user.actionsLeft(), 0u);
    // An assertion rather than an expectation, since the lines below index both dialogs: the main
    // window and then the About box.
    ASSERT_EQ(user.shown().size(), 2u);
    const vrnplat::ShownDialog& window = user.shown()[0];
    EXPECT_EQ(window.caption, "NETPING Utility");
    EXPECT_EQ(window.opened[0].templateNumber, netping::kNetpingTemplate);
    EXPECT_EQ(window.opened[0].at(netping::kServerList).items,
              (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(user.shown()[1].opened[0].at(netping::kVersionLabel).caption,
              "Kestrion netping/11.0.2/P/test");

    ASSERT_EQ(user.messages().size(), 3u);
    EXPECT_EQ(user.messages()[0].text, "Invalid server name selected");
    EXPECT_EQ(user.messages()[1].text, "The DLL 'npnoexit' is not a valid Netlibrary driver");
    EXPECT_EQ(user.messages()[2].text, user.messages()[1].text) << "a double-click pings too";
    for (const vrnplat::ShownMessage& message : user.messages())
        EXPECT_EQ(message.caption, "Netping");
    EXPECT_EQ(user.beeps(), 3);
    EXPECT_EQ(user.waitCursorShows(), 3);
    // Both failing outcomes must still turn the wait cursor off again.
    EXPECT_FALSE(user.waitCursorOn());
}

TEST_F(NetpingWindow, SuccessfulPingThroughTheSocketDriver) {
    if (!socketDriverBuilt())
        GTEST_SKIP() << "npsock32 is not built";
    installStandardFiles();
    // Has to outlive the ping. Nothing accepts the connection; it is enough that the kernel
    // completes it.
    LoopbackListener listener;
    std::string port = std::to_string(listener.port());
    writeFile("ini/sql.ini", "[kestrel]\nQUERY=npsock32,127.0.0.1," + port + "\n");

    vrnplat::ScriptedDialogs user;
    user.choose(netping::kServerList, "kestrel").press(netping::kPingButton).press(netping::kExitButton);
    vrnplat::ScopedDialogBackend scope(user);
    EXPECT_EQ(netping::runNetpingWindow("v"), 0);
    ASSERT_EQ(user.messages().size(), 1u);
    // rfind with position 0 tests for a prefix, which leaves the text after the last "(" open.
    // "TCP/IP sockets" is the description that installStandardFiles writes to vnet.cfg.
    EXPECT_EQ(user.messages()[0].text.rfind("Connection to server 'kestrel'(127.0.0.1," + port +
                                                ") was successful\n\nLoaded Netlibrary driver "
                                                "'TCP/IP sockets'(",
                                            0),
              0u)
        << user.messages()[0].text;
    EXPECT_EQ(user.messages()[0].icon, vrnplat::MessageIcon::Information);
}

TEST_F(NetpingWindow, StartUpFailuresCloseTheWindowAfterTheirMessage) {
    installShippedLocales();
    writeFile("ini/vnet.cfg", "[DRIVERS]\nnpsock32=TCP\n");
    writeFile("ini/sql.ini", "");

    // No actions are queued, so a window that stayed open would run out of script. This is what
    // exhausted() tells apart from one that closes itself.
    vrnplat::ScriptedDialogs user;
    vrnplat::ScopedDialogBackend scope(user);
    netping::runNetpingWindow("v");
    ASSERT_EQ(user.messages().size(), 1u);
    EXPECT_EQ(user.messages()[0].text, "Address file has no server names");
    EXPECT_FALSE(user.exhausted()) << "the window closed by itself";

    // sql.ini is still empty, yet the single new message is about vnet.cfg: that failure ends the
    // start-up before the server names are reported. Messages add up over both runs, hence index
    // 1.
    removeFile("ini/vnet.cfg");
    netping::runNetpingWindow("v");
    ASSERT_EQ(user.messages().size(), 2u);
    EXPECT_EQ(user.messages()[1].text.rfind("Cannot find config file 'vnet.cfg'.", 0), 0u);
}

TEST_F(NetpingWindow, NotShownWithoutAWindowSystem) {
    // The files are in order here, so the refused dialog is what decides the result.
    installStandardFiles();
    writeFile("ini/sql.ini", "[a]\nQUERY=npsock32,a,1\n");
    vrnplat::ScriptedDialogs user;
    user.refuseDialogs();
    vrnplat::ScopedDialogBackend scope(user);
    EXPECT_EQ(netping::runNetpingWindow("v"), vrnplat::kDialogNotShown);
}

} // namespace
