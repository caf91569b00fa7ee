// The driver library loaded with dlopen into a test program, with the
// functions its dialog tests call: the dialog backend the test installs in
// its own process is then the one the driver's dialogs reach.
#ifndef KES_DRIVER_TESTS_LOADEDDRIVER_H
#define KES_DRIVER_TESTS_LOADEDDRIVER_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include "driver/tests/odbcdiag.h"
#include "driver/tests/odbcplace.h"

namespace kes::odbctest {

struct LoadedDriver {
    void* library = nullptr;
    SQLRETURN (*allocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
    SQLRETURN (*freeHandle)(SQLSMALLINT, SQLHANDLE);
    SQLRETURN (*setEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN (*driverConnect)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                               SQLUSMALLINT);
    SQLRETURN (*disconnect)(SQLHDBC);
    SQLRETURN (*getConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
    GetDiagRecFunction getDiagRec;
    int (*configDsn)(void*, unsigned short, const char*, const char*);

    template <typename F> void bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(library, name));
        ASSERT_NE(f, nullptr) << name;
    }
    void load() {
        library = dlopen(odbcPlace().driverPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        bind(allocHandle, "SQLAllocHandle");
        bind(freeHandle, "SQLFreeHandle");
        bind(setEnvAttr, "SQLSetEnvAttr");
        bind(driverConnect, "SQLDriverConnect");
        bind(disconnect, "SQLDisconnect");
        bind(getConnectAttr, "SQLGetConnectAttr");
        bind(getDiagRec, "SQLGetDiagRec");
        bind(configDsn, "ConfigDSN");
    }
};

} // namespace kes::odbctest

#endif
