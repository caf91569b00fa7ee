// The pipe driver: name rules, case-blind names, the pipe folder's and
// socket files' ownership, stale and live socket files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <atomic>
#include <thread>
#include <unistd.h>

#include "transport/common/sha256.h"
#include "transport/pipe/pipename.h"
#include "transport/tests/ipdtestutil.h"

using namespace ipdtest;

namespace {

std::string hostName() {
    char host[256] = {};
    // The zeroed buffer and the size of one less keep the name terminated even if the system cuts
    // it short.
    gethostname(host, sizeof host - 1);
    return host;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// The socket file a local pipe path maps to in the test folder.
std::string socketFileOf(const std::string& pipePath) {
    // The result matches the driver's own file as long as VARNEL_PIPEDIR names the test folder.
    sockaddr_un address;
    EXPECT_TRUE(ipd::pipeSocketAddress(pipePath, testPipeFolder(), address));
    return address.sun_path;
}

// Binds a plain local socket at `file` and closes it, as a server that died
// leaves its socket file behind.
void leaveStaleSocketFile(const std::string& file) {
    // Closing a bound local socket does not remove its file. What stays behind is a socket file
    // with nobody listening, which is how a dead server's looks.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `file` must fit sun_path; the callers pass what socketFileOf() took from such an address.
    std::strcpy(address.sun_path, file.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

TEST(PipeNames, AddressesBecomePipeNames) {
    // An empty address means the default pipe on this machine, a path starting with "\pipe" gets
    // this machine's prefix, a full name stays as it is, and a bare word is a host whose default
    // pipe is meant.
    const std::string table[][2] = {
        {"", "\\\\.\\pipe\\sql\\query"},
        {"\\pipe\\kes\\one", "\\\\.\\pipe\\kes\\one"},
        {"\\\\box\\pipe\\x", "\\\\box\\pipe\\x"},
        {"box", "\\\\box\\pipe\\sql\\query"},
    };
    for (const auto& row : table) {
        std::string name;
        ASSERT_TRUE(ipd::buildPipeName(row[0].c_str(), name));
        EXPECT_EQ(name, row[1]);
    }
    std::string name;
    EXPECT_TRUE(ipd::buildPipeName(nullptr, name));
    EXPECT_EQ(name, "\\\\.\\pipe\\sql\\query");
    // The prefix has 9 characters, so 251 more make 260, the longest name taken; 261 is refused.
    EXPECT_TRUE(ipd::buildPipeName(("\\\\.\\pipe\\" + std::string(251, 'n')).c_str(), name));
    EXPECT_FALSE(ipd::buildPipeName(("\\\\.\\pipe\\" + std::string(252, 'n')).c_str(), name));

    std::string path;
    // For a pipe of this machine the host part is cut off, so the several ways to write the host
    // end in one path.
    EXPECT_EQ(ipd::locatePipe("\\\\.\\pipe\\a", path), ipd::PipeLocation::Local);
    EXPECT_EQ(path, "\\pipe\\a");
    // This machine's own name counts as local, with neither the host nor the word "pipe" being
    // sensitive to case.
    EXPECT_EQ(ipd::locatePipe("\\\\" + upper(hostName()) + "\\PIPE\\a", path),
              ipd::PipeLocation::Local);
    EXPECT_EQ(ipd::locatePipe("\\\\elsewhere-host\\pipe\\a", path), ipd::PipeLocation::Remote);
    // In turn: nothing after the host, an empty path, an empty host, no pipe name, and a path that
    // does not start with "pipe".
    for (const char* malformed : {"\\\\.", "\\\\.\\", "\\\\\\pipe\\a", "\\\\.\\pipe\\", "\\\\.\\tmp\\a"})
        EXPECT_EQ(ipd::locatePipe(malformed, path), ipd::PipeLocation::Malformed) << malformed;
}

TEST(PipeNames, DigestIsSha256) {
    // "abc" is the standard's own example; the first two bytes and the last are compared.
    const auto digest = ipd::sha256("abc", 3);
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[1], 0x78);
    EXPECT_EQ(digest[31], 0xad);
    // Two blocks of padding (56..63 bytes of tail) and whole blocks.
    const std::string longer(119, 'a');
    // The padding is one marker byte and an 8-byte length. With a 56-byte tail that makes 65
    // bytes, one more than a block, so a second block is needed; 64 bytes fill a block and leave
    // the next one to padding alone.
    EXPECT_EQ(ipd::sha256(longer.data(), 56)[0], 0xb3);
    EXPECT_EQ(ipd::sha256(longer.data(), 64)[0], 0xff);
    // Same folded name, same file; socket file names have a fixed length.
    EXPECT_EQ(socketFileOf("\\pipe\\Sql\\Query"), socketFileOf("\\PIPE\\sql\\query"));
    EXPECT_NE(socketFileOf("\\pipe\\a"), socketFileOf("\\pipe\\b"));
    // The file name's length must not grow with the pipe's name, because sun_path is a small fixed
    // array.
    EXPECT_EQ(socketFileOf("\\pipe\\a").size(), socketFileOf("\\pipe\\" + std::string(250, 'z')).size());
}

class PipeDriverTest : public ::testing::Test {
  protected:
    const IpdDriver& d = driver("nppipe32");
    // Sets VARNEL_PIPEDIR before a test listens, including the tests that do not call
    // testPipeFolder() themselves.
    void SetUp() override { testPipeFolder(); }

    // Connects `address` to `listener`, and checks a byte gets through.
    void expectReaches(Endpoint& listener, const char* address) {
        // Both endpoints are made and closed in here, so the same listener can be tried with one
        // address after another.
        Endpoint client(d), server(d);
        IpdError error{};
        ASSERT_EQ(d.connect(nullptr, client.get(), address, &error), 0)
            << (address ? address : "null") << ": " << error.driverCode << "/" << error.osCode;
        ASSERT_EQ(d.accept(nullptr, listener.get(), server.get(), &error), 0);
        // The urgent flag means nothing on a pipe: the byte comes in band.
        ASSERT_EQ(d.write(nullptr, client.get(), "u", 1, 1, &error), 1);
        char c = 0;
        // Starts at -1 so that the 0 expected below must come from the driver.
        int32_t urgent = -1;
        EXPECT_EQ(d.read(nullptr, server.get(), &c, 1, nullptr, &urgent, &error), 1);
        EXPECT_EQ(c, 'u');
        EXPECT_EQ(urgent, 0);
        d.close(nullptr, client.get(), nullptr, &error);
        d.close(nullptr, server.get(), nullptr, &error);
    }
    void closeEndpoint(Endpoint& e) {
        IpdError error{};
        EXPECT_EQ(d.close(nullptr, e.get(), nullptr, &error), 0);
    }
};

TEST_F(PipeDriverTest, DefaultPipeAndNamesOfThisMachine) {
    Endpoint listener(d);
    IpdError error{};
    // The empty address listens on the default pipe, which the names below reach in different
    // spellings.
    ASSERT_EQ(d.listen(nullptr, listener.get(), "", &error), 0) << error.osCode;
    const std::string host = hostName();
    const std::string names[] = {"",
                                 "\\\\.\\pipe\\sql\\query",
                                 "\\PIPE\\SQL\\QUERY",
                                 host,
                                 upper(host),
                                 "\\\\" + host + "\\Pipe\\Sql\\Query"};
    for (const auto& name : names)
        expectReaches(listener, name.c_str());
    // A null address must be taken as the empty one is.
    expectReaches(listener, nullptr);
    closeEndpoint(listener);
}

TEST_F(PipeDriverTest, NamesDifferingInCaseReachTheSameListener) {
    Endpoint listener(d);
    IpdError error{};
    ASSERT_EQ(d.listen(nullptr, listener.get(), "\\pipe\\Kes\\MixedCase", &error), 0);
    expectReaches(listener, "\\pipe\\kes\\mixedcase");
    expectReaches(listener, "\\\\.\\PIPE\\KES\\MIXEDCASE");
    // A different name is a different pipe, with nobody listening.
    Endpoint client(d);
    EXPECT_EQ(d.connect(nullptr, client.get(), "\\pipe\\kes\\other", &error), -1);
    EXPECT_EQ(error.driverCode, IPD_ERR_CONNECT);
    // Nobody has listened under this name, so there is no socket file to connect to.
    EXPECT_EQ(error.osCode, ENOENT);
    closeEndpoint(listener);
}

TEST_F(PipeDriverTest, BadNamesAndOtherMachines) {
    // A row holds what connecting must report and the code for listening; the osCode of a failed
    // listen is not compared.
    struct {
        std::string address;
        int connectCode;
        int connectOs;
        int listenCode;
    } table[] = {
        {"\\pipe\\" + std::string(300, 'x'), IPD_ERR_ADDRESS, ENAMETOOLONG, IPD_ERR_ADDRESS},
        {"elsewhere-host", IPD_ERR_CONNECT, EHOSTUNREACH, IPD_ERR_CREATE_PIPE},
        {"\\\\elsewhere-host\\pipe\\sql\\query", IPD_ERR_CONNECT, EHOSTUNREACH, IPD_ERR_CREATE_PIPE},
        {"\\notapipe\\x", IPD_ERR_CONNECT, ENOENT, IPD_ERR_CREATE_PIPE},
    };
    for (const auto& row : table) {
        // One record serves both calls: neither is expected to succeed, so there is nothing to
        // close in between or afterwards.
        Endpoint e(d);
        IpdError error{};
        EXPECT_EQ(d.connect(nullptr, e.get(), row.address.c_str(), &error), -1) << row.address;
        EXPECT_EQ(error.driverCode, row.connectCode) << row.address;
        EXPECT_EQ(error.osCode, row.connectOs) << row.address;
        error = {};
        EXPECT_EQ(d.listen(nullptr, e.get(), row.address.c_str(), &error), -1) << row.address;
        EXPECT_EQ(error.driverCode, row.listenCode) << row.address;
    }
}

TEST_F(PipeDriverTest, StaleSocketFileIsReplacedAndLiveOneRefused) {
    const std::string file = socketFileOf("\\pipe\\kes\\stale");
    // The listener must recognise that nobody is behind this file and take the name over, or a
    // crashed server could not be started again.
    leaveStaleSocketFile(file);
    Endpoint listener(d), second(d);
    IpdError error{};
    ASSERT_EQ(d.listen(nullptr, listener.get(), "\\pipe\\kes\\stale", &error), 0)
        << error.driverCode << "/" << error.osCode;
    // The capitals fold to the same file, so this asks for a name that is in use.
    EXPECT_EQ(d.listen(nullptr, second.get(), "\\PIPE\\KES\\STALE", &error), -1);
    EXPECT_EQ(error.driverCode, IPD_ERR_BIND);
    EXPECT_EQ(error.osCode, EADDRINUSE);
    // The refused listener disturbed nothing.
    expectReaches(listener, "\\pipe\\kes\\stale");
    closeEndpoint(listener);
    // access returns 0 for a file that exists, so a result other than 0 means it is gone.
    EXPECT_NE(access(file.c_str(), F_OK), 0) << "closing the listener removes its socket file";
    EXPECT_NE(access((file + ".lock").c_str(), F_OK), 0) << "and the lock that claimed the name";

    // A live socket of a program that takes no claim is left alone too.
    const std::string other = socketFileOf("\\pipe\\kes\\foreign");
    // This socket is made without the driver, so it has no .lock file beside it: the refusal has
    // to come from the live socket itself.
    const int foreign = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, other.c_str());
    ASSERT_EQ(bind(foreign, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(foreign, 4), 0);
    EXPECT_EQ(d.listen(nullptr, second.get(), "\\pipe\\kes\\foreign", &error), -1);
    EXPECT_EQ(error.driverCode, IPD_ERR_BIND);
    EXPECT_EQ(error.osCode, EADDRINUSE);
    // The refused listen must have left the other program's file in place.
    EXPECT_EQ(access(other.c_str(), F_OK), 0);
    close(foreign);
    // Removed by hand, as closing a plain local socket leaves its file behind.
    unlink(other.c_str());

    // A file that is no socket is never removed.
    const std::string plain = socketFileOf("\\pipe\\kes\\plain");
    // An ordinary file at the pipe's own path, where the driver would have to put its socket.
    FILE* f = fopen(plain.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(d.listen(nullptr, second.get(), "\\pipe\\kes\\plain", &error), -1);
    EXPECT_EQ(error.driverCode, IPD_ERR_BIND);
    EXPECT_EQ(access(plain.c_str(), F_OK), 0);
    unlink(plain.c_str());
}

TEST_F(PipeDriverTest, ClosingRemovesOnlyTheListenersOwnFile) {
    Endpoint first(d), second(d);
    IpdError error{};
    ASSERT_EQ(d.listen(nullptr, first.get(), "\\pipe\\kes\\owner", &error), 0);
    const std::string file = socketFileOf("\\pipe\\kes\\owner");
    // Someone replaced the file; the name still belongs to the live listener.
    ASSERT_EQ(unlink(file.c_str()), 0);
    // The path now holds another file than the one `first` bound, while the socket of `first` is
    // still open.
    leaveStaleSocketFile(file);
    // The file alone looks stale and could be replaced. The refusal shows that the claim on the
    // name counts too, not just the state of the file.
    EXPECT_EQ(d.listen(nullptr, second.get(), "\\pipe\\kes\\owner", &error), -1);
    EXPECT_EQ(error.driverCode, IPD_ERR_BIND);
    // Closing has to check that the file at the path is still the listener's own; removing it by
    // path alone would delete the newcomer's.
    closeEndpoint(first);
    EXPECT_EQ(access(file.c_str(), F_OK), 0) << "a file the listener did not make was removed";
    // Now the name is free and the leftover file is replaced.
    ASSERT_EQ(d.listen(nullptr, second.get(), "\\pipe\\kes\\owner", &error), 0);
    expectReaches(second, "\\pipe\\kes\\owner");
    closeEndpoint(second);
}

TEST_F(PipeDriverTest, FolderBelongsToTheListenerAndAnyoneMayConnect) {
    // A copy of the path, since the variable is about to point at another folder. The folder
    // itself is removed first so that the driver has to create it.
    const std::string saved = testPipeFolder();
    const std::string folder = saved + "/made";
    std::filesystem::remove_all(folder);
    setenv("VARNEL_PIPEDIR", folder.c_str(), 1);
    // Whatever happens below, the other tests get the test folder back.
    struct Restore {
        // Refers to `saved`, which is declared earlier and so destroyed later; the path is still
        // there when the destructor runs.
        const std::string& folder;
        ~Restore() { setenv("VARNEL_PIPEDIR", folder.c_str(), 1); }
    } restore{saved};
    // This mask takes all rights from group and others. A folder asked for with 0755 would come
    // out as 0700, so the modes checked below show that the driver does not leave them to the
    // mask.
    const mode_t oldMask = umask(077);
    Endpoint listener(d);
    IpdError error{};
    const int rc = d.listen(nullptr, listener.get(), "\\pipe\\kes\\modes", &error);
    // Put back before the ASSERT, which may leave the test; the mask holds for the whole process.
    umask(oldMask);
    ASSERT_EQ(rc, 0) << error.driverCode << "/" << error.osCode;
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // Masking with 07777 also rules out a set-id or sticky bit on the folder.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, geteuid());
    sockaddr_un address;
    ASSERT_TRUE(ipd::pipeSocketAddress("\\pipe\\kes\\modes", folder, address));
    ASSERT_EQ(stat(address.sun_path, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Connecting to a local socket needs the right to write to its file on Linux, so 0666 is what
    // lets other users in.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    closeEndpoint(listener);

    // A folder others may write into, or of another user, is refused.
    ASSERT_EQ(chmod(folder.c_str(), 0775), 0);
    // 0775 differs from the accepted 0755 by the group's write bit, and that alone is enough for a
    // refusal.
    EXPECT_EQ(d.listen(nullptr, listener.get(), "\\pipe\\kes\\modes", &error), -1);
    EXPECT_EQ(error.driverCode, IPD_ERR_CREATE_PIPE);
    EXPECT_EQ(error.osCode, EPERM);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    // Giving a folder away takes root, so this part is skipped for other users. The mode is back
    // at 0755 by now, which leaves the owner as the reason for the refusal.
    if (geteuid() == 0 && chown(folder.c_str(), 65534, 65534) == 0) {
        error = {};
        EXPECT_EQ(d.listen(nullptr, listener.get(), "\\pipe\\kes\\modes", &error), -1);
        EXPECT_EQ(error.driverCode, IPD_ERR_CREATE_PIPE);
        EXPECT_EQ(error.osCode, EPERM);
    }
    // A folder that is a file cannot hold pipes.
    const std::string file = saved + "/plainfile";
    fclose(fopen(file.c_str(), "w"));
    setenv("VARNEL_PIPEDIR", file.c_str(), 1);
    error = {};
    EXPECT_EQ(d.listen(nullptr, listener.get(), "\\pipe\\kes\\modes", &error), -1);
    EXPECT_EQ(error.driverCode, IPD_ERR_CREATE_PIPE);
    // The reason is passed on as ENOTDIR, apart from the EPERM of a folder with the wrong mode or
    // owner.
    EXPECT_EQ(error.osCode, ENOTDIR);
    unlink(file.c_str());
    std::filesystem::remove_all(folder);
}

TEST_F(PipeDriverTest, ConnectWaitsWhileTheListenerIsBusy) {
    // A listener of our own with the smallest backlog, at the pipe's file:
    // once one client waits in it, the next connect must wait too.
    const std::string file = socketFileOf("\\pipe\\kes\\busy");
    // Made without the driver so that the test sets the backlog and decides when a client is
    // accepted.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, file.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 0), 0);
    Endpoint first(d), second(d);
    IpdError error{};
    // Returns although nobody has accepted yet: the connection waits in the queue and fills it.
    ASSERT_EQ(d.connect(nullptr, first.get(), "\\pipe\\kes\\busy", &error), 0);
    // 99 is neither success nor failure, so it shows that the connect has not returned.
    std::atomic<int> secondResult{99};
    std::thread waiter([&] {
        IpdError e{};
        secondResult = d.connect(nullptr, second.get(), "\\pipe\\kes\\busy", &e);
    });
    // Time for the thread to reach the full queue; a driver that gave up at once would have stored
    // its result by then.
    usleep(200 * 1000);
    // Still waiting: the backlog is full (a 0 backlog holds one client).
    EXPECT_EQ(secondResult.load(), 99);
    // Taking the first client out makes room for the second. This must come before the join, which
    // would otherwise wait for a connect that cannot finish.
    const int a = accept(fd, nullptr, nullptr);
    waiter.join();
    EXPECT_EQ(secondResult.load(), 0);
    close(a);
    // The second client must now be in the queue, which shows that its connect reached this
    // listener and did not merely report success.
    const int b = accept(fd, nullptr, nullptr);
    EXPECT_GE(b, 0);
    close(b);
    close(fd);
    unlink(file.c_str());
    closeEndpoint(first);
    closeEndpoint(second);
}

} // namespace
