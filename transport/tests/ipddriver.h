// A transport driver loaded at run time, as its callers load it, with
// helpers to hold endpoint records and error records in tests.
#ifndef KES_TRANSPORT_TESTS_IPDDRIVER_H
#define KES_TRANSPORT_TESTS_IPDDRIVER_H

#include <cstdint>
#include <string>
#include <vector>

#include "transport/ipd.h"

namespace ipdtest {

struct IpdDriver {
    void* module = nullptr;
    IpdInitSizeFn initsize = nullptr;
    IpdInitFn init = nullptr;
    IpdExitFn exit = nullptr;
    IpdConnectFn connect = nullptr;
    IpdListenFn listen = nullptr;
    IpdAcceptFn accept = nullptr;
    IpdReadFn read = nullptr;
    IpdWriteFn write = nullptr;
    IpdCloseFn close = nullptr;
    IpdPropertyFn property = nullptr;
    IpdDllInfoFn dllInfo = nullptr;
    int32_t globalSize = 0;
    int32_t endpointSize = 0;
};

// Loads the library at `path`; on failure returns false with the reason.
bool loadDriver(const std::string& path, IpdDriver& driver, std::string& why);

// The path of a built driver ("npsock32" or "nppipe32").
std::string driverPath(const std::string& name);

// A caller-owned endpoint record of the driver's size.
class Endpoint {
  public:
    explicit Endpoint(const IpdDriver& driver) : record_(size_t(driver.endpointSize) + 8, 0xA5) {}
    void* get() { return record_.data(); }

  private:
    std::vector<unsigned char> record_;
};

} // namespace ipdtest

#endif
