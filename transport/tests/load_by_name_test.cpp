// Both drivers loaded by their Windows-style names through the platform
// layer, as the client library and netping load them, then used for one
// exchange through the functions found by name.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

#include "platform/win/module.h"
#include "transport/ipd.h"
#include "transport/tests/ipdtestutil.h"

using namespace ipdtest;

namespace {

TEST(LoadByName, DriversLoadByTheirNamesAndWork) {
    // The base directory is the build tree, whose lib/ holds the drivers.
    const char* build = std::getenv("KES_BUILD_DIR");
    // ASSERT, with no fallback to the current directory, because setenv and std::string below need
    // a real pointer.
    ASSERT_NE(build, nullptr);
    setenv("VARNEL", build, 1);
    // Sets VARNEL_PIPEDIR, so the pipe row below listens in this program's own folder.
    testPipeFolder();

    struct {
        // One row has capitals and an extension, the other neither; both forms must lead to
        // lib/lib<driverName>.so.
        const char* loadName;
        const char* driverName;
        const char* listenAddress;
    } drivers[] = {{"NPSOCK32.DLL", "npsock32", "127.0.0.1 0"},
                   {"nppipe32", "nppipe32", "\\pipe\\kes\\byname"}};
    for (const auto& row : drivers) {
        vrnplat::Module* module = vrnplat::loadModule(row.loadName);
        ASSERT_NE(module, nullptr) << row.loadName << ": " << vrnplat::lastModuleErrorText();
        const std::string expected = std::string(build) + "/lib/lib" + row.driverName + ".so";
        // rfind from position 0 tests for a prefix, so the path may go on after ".so".
        EXPECT_EQ(vrnplat::modulePath(module).rfind(expected, 0), 0u)
            << row.loadName << " came from " << vrnplat::modulePath(module);

        // Filled through findFunction and not by loadDriver(), since the platform layer's lookup
        // is what is tested. The members not set here, such as init and exit, stay null and must
        // not be called.
        IpdDriver d;
        d.initsize = reinterpret_cast<IpdInitSizeFn>(vrnplat::findFunction(module, "ipd_initsize"));
        d.listen = reinterpret_cast<IpdListenFn>(vrnplat::findFunction(module, "ipd_listen"));
        d.connect = reinterpret_cast<IpdConnectFn>(vrnplat::findFunction(module, "ipd_connect"));
        d.accept = reinterpret_cast<IpdAcceptFn>(vrnplat::findFunction(module, "ipd_accept"));
        d.read = reinterpret_cast<IpdReadFn>(vrnplat::findFunction(module, "ipd_read"));
        d.write = reinterpret_cast<IpdWriteFn>(vrnplat::findFunction(module, "ipd_write"));
        d.close = reinterpret_cast<IpdCloseFn>(vrnplat::findFunction(module, "ipd_close"));
        d.property = reinterpret_cast<IpdPropertyFn>(vrnplat::findFunction(module, "ipd_property"));
        auto info = reinterpret_cast<IpdDllInfoFn>(vrnplat::findFunction(module, "__varnel_DLL_info"));
        ASSERT_TRUE(d.initsize && d.listen && d.connect && d.accept && d.read && d.write &&
                    d.close && d.property && info);
        // The text has to begin with the driver's name and a semicolon; what follows is not
        // checked here.
        EXPECT_EQ(std::string(info()).rfind(std::string(row.driverName) + ";", 0), 0u);
        // An old-style driver's function is not there.
        EXPECT_EQ(vrnplat::findFunction(module, "ipd_err_string"), nullptr);
        // The sizes must be known before the endpoints below are made, because Endpoint sizes its
        // record from endpointSize.
        ASSERT_EQ(d.initsize(&d.globalSize, &d.endpointSize), 0);

        Endpoint listener(d), server(d), client(d);
        IpdError error{};
        ASSERT_EQ(d.listen(nullptr, listener.get(), row.listenAddress, &error), 0) << error.osCode;
        std::string address = row.listenAddress;
        if (std::string(row.driverName) == "npsock32") {
            sockaddr_in bound{};
            socklen_t length = sizeof bound;
            ASSERT_EQ(getsockname(descriptorOf(d, listener), reinterpret_cast<sockaddr*>(&bound),
                                  &length),
                      0);
            address = "127.0.0.1," + std::to_string(ntohs(bound.sin_port));
        }
        ASSERT_EQ(d.connect(nullptr, client.get(), address.c_str(), &error), 0) << error.osCode;
        ASSERT_EQ(d.accept(nullptr, listener.get(), server.get(), &error), 0);
        ASSERT_EQ(d.write(nullptr, client.get(), "byname", 6, 0, &error), 6);
        char buffer[8] = {};
        EXPECT_EQ(readFully(d, server, buffer, 6), 6);
        EXPECT_STREQ(buffer, "byname");
        for (Endpoint* e : {&client, &server, &listener})
            EXPECT_EQ(d.close(nullptr, e->get(), nullptr, &error), 0);
        // Unloading comes after the closes, because the pointers in `d` lead into the library. The
        // endpoints still in scope just free their own memory.
        vrnplat::unloadModule(module);
    }

    // A driver that is not installed reports the system's error number.
    EXPECT_EQ(vrnplat::loadModule("NPNONE32.DLL"), nullptr);
    // ENOENT says that the file was not found, as opposed to a library that was found but could
    // not be loaded.
    EXPECT_EQ(vrnplat::lastModuleErrorNumber(), ENOENT);
}

} // namespace
