// The driver library loaded with dlopen into a test program, with the
// functions its tests call without a Driver Manager: what only the driver's
// own entry points show, and dialog tests, whose dialog backend installed
// in the test's process is then the one the driver's dialogs reach.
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
    SQLRETURN (*setConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN (*getConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
    SQLRETURN (*error)(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*);
    GetDiagRecFunction getDiagRec;
    SQLRETURN (*getDiagField)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT,
                              SQLSMALLINT*);
    SQLRETURN (*endTran)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT);
    SQLRETURN (*freeStmt)(SQLHSTMT, SQLUSMALLINT);
    SQLRETURN (*getInfo)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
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
        bind(setConnectAttr, "SQLSetConnectAttr");
        bind(getConnectAttr, "SQLGetConnectAttr");
        bind(error, "SQLError");
        bind(getDiagRec, "SQLGetDiagRec");
        bind(getDiagField, "SQLGetDiagField");
        bind(endTran, "SQLEndTran");
        bind(freeStmt, "SQLFreeStmt");
        bind(getInfo, "SQLGetInfo");
        bind(configDsn, "ConfigDSN");
    }
};

} // namespace kes::odbctest

#endif
