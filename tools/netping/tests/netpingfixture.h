// An installation of netping's files in a temporary base directory: ini/
// with vnet.cfg and sql.ini, locales/ with the shipped locale map and
// localisation files, and the settings roots beside them; plus loopback
// listeners to ping.
#ifndef KES_TOOLS_NETPING_TESTS_NETPINGFIXTURE_H
#define KES_TOOLS_NETPING_TESTS_NETPINGFIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

class NetpingFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A file below the base directory, its folders made as needed.
    void writeFile(const std::string& relative, const std::string& content);
    void removeFile(const std::string& relative);
    std::string path(const std::string& relative) const;
    // The shipped locales.dat and .loc files, copied into locales/.
    void installShippedLocales();
    // The built drivers, copied into lib/.
    void installDrivers();
    // The drivers, vnet.cfg listing npsock32 and the test drivers, and the shipped locales.
    void installStandardFiles();

    // The process environment the program runs with (VARNEL, LANG and the
    // settings roots set), also applied to this process for in-process tests.
    std::map<std::string, std::string> env_;
    std::filesystem::path base_;
};

// A TCP listener on 127.0.0.1 whose connections complete in its backlog.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback port that nothing listens on.
int closedLoopbackPort();

bool socketDriverBuilt();

#endif
