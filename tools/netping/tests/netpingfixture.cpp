/*
 * Builds a throwaway netping installation for a test and provides loopback ports that accept or
 * refuse connections. SetUp creates the base directory and points the environment at it, the
 * install functions and writeFile fill it, and TearDown deletes it. Shipped locale files come from
 * the directory in KES_SOURCE_DIR and drivers from the one in KES_BUILD_DIR, so both variables
 * matter when the tests are started by hand.
 */
#include "tools/netping/tests/netpingfixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tools/common/tests/runprogram.h"

namespace fs = std::filesystem;

namespace {

fs::path sourceDir() {
    const char* dir = std::getenv("KES_SOURCE_DIR");
    // Without the variable the tests have to be started from the top of the source tree.
    return dir != nullptr ? fs::path(dir) : fs::path(".");
}

} // namespace

void NetpingFixture::SetUp() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/netping-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    env_ = cleanEnvironment();
    env_["VARNEL"] = base_.string();
    env_["LANG"] = "en_US.UTF-8";
    env_["VARNEL_USER_SETTINGS"] = (base_ / "user-settings.ini").string();
    env_["VARNEL_MACHINE_SETTINGS"] = (base_ / "machine-settings.ini").string();
    // Has to name the same variables as the assignments above. One left out here would reach
    // programs started with env_ but not code tested inside this process.
    for (const char* name : {"VARNEL", "LANG", "VARNEL_USER_SETTINGS", "VARNEL_MACHINE_SETTINGS"})
        setenv(name, env_[name].c_str(), 1);
    // LC_ALL takes precedence over LANG, so a value inherited from the developer's shell would
    // change the locale under test.
    unsetenv("LC_ALL");
}

// The environment variables keep pointing at the deleted directory until the next SetUp replaces
// them.
void NetpingFixture::TearDown() { fs::remove_all(base_); }

std::string NetpingFixture::path(const std::string& relative) const {
    return (base_ / relative).string();
}

void NetpingFixture::writeFile(const std::string& relative, const std::string& content) {
    fs::path file = base_ / relative;
    fs::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the content is written
    // out before the code under test opens the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

void NetpingFixture::removeFile(const std::string& relative) { fs::remove(base_ / relative); }

void NetpingFixture::installShippedLocales() {
    fs::path shipped = sourceDir() / "transport" / "locales";
    fs::create_directories(base_ / "locales");
    fs::copy_file(shipped / "locales.dat", base_ / "locales" / "locales.dat",
                  fs::copy_options::overwrite_existing);
    // As installed: the ASCII texts serve iso_1 and the utf8 of UTF-8 locales.
    for (const char* set : {"iso_1", "utf8"}) {
        fs::create_directories(base_ / "locales" / "us_english" / set);
        for (const char* loc : {"npsock32.loc", "nppipe32.loc"})
            fs::copy_file(shipped / loc, base_ / "locales" / "us_english" / set / loc,
                          fs::copy_options::overwrite_existing);
    }
}

void NetpingFixture::installDrivers() {
    // As in an installation, the drivers lie in the base directory's lib/.
    const char* build = std::getenv("KES_BUILD_DIR");
    // The assertion leaves this function only; installStandardFiles still goes on to write
    // vnet.cfg.
    ASSERT_NE(build, nullptr);
    fs::create_directories(base_ / "lib");
    for (const char* driver : {"libnpsock32.so", "libnppipe32.so", "libnpoldiface.so",
                               "libnpnoexit.so", "libnpclosefail.so"}) {
        fs::path built = fs::path(build) / "lib" / driver;
        // A driver that was not built is skipped without a failure, so a test that needs npsock32
        // asks socketDriverBuilt first.
        if (fs::exists(built))
            fs::copy_file(built, base_ / "lib" / driver, fs::copy_options::overwrite_existing);
    }
}

void NetpingFixture::installStandardFiles() {
    installShippedLocales();
    installDrivers();
    // npmissing is listed here but not copied by installDrivers, which gives tests a driver that
    // is configured yet has no library.
    writeFile("ini/vnet.cfg", "[DRIVERS]\n"
                              "npsock32 = TCP/IP sockets\n"
                              "nppipe32 = Local pipes\n"
                              "npmissing = A driver that was never installed\n"
                              "npoldiface = Older interface\n"
                              "npnoexit = Incomplete driver\n"
                              "npclosefail = Driver whose close fails\n");
}

LoopbackListener::LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroing leaves the port at 0, which makes bind take a free port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The chain stops at the first failing call. getsockname comes last because it overwrites the
    // address with the port that bind has picked.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // ADD_FAILURE is used because the ASSERT macros return a value-less statement that a
        // constructor cannot contain. The port stays 0.
        ADD_FAILURE() << "cannot listen on loopback";
        return;
    }
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    if (fd_ >= 0)
        ::close(fd_);
}

int closedLoopbackPort() {
    // Bound but never listening: connections to it are refused.
    static int fd = [] {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return s;
    }();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool socketDriverBuilt() {
    const char* build = std::getenv("KES_BUILD_DIR");
    // Looks at the same path that installDrivers copies from. The two must stay in step.
    return build != nullptr && fs::exists(fs::path(build) / "lib" / "libnpsock32.so");
}
