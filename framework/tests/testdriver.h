// A small driver on the framework for the tests: a connection and statement
// class with the server hooks filled in, a call runner that brackets work
// with the call protocol, and the driver texts registered for the process.
#ifndef KES_FRAMEWORK_TESTS_TESTDRIVER_H
#define KES_FRAMEWORK_TESTS_TESTDRIVER_H

#include <cstring>
#include <functional>
#include <string>

#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/baseenv.h"
#include "framework/basestatement.h"

namespace testdriver {

// Copies at most size - 1 characters and ends them with a zero, so size must be at least 1.
// "Server text 3800." has 17 characters: with a size of 10, n becomes 9 and the buffer holds
// "Server te". The result is the copied length, not the full one. An unknown number gives an empty
// text and 0.
inline int driverTexts(uint32_t number, char* buffer, int size) {
    const char* text = "";
    switch (number) {
    case BASE_DRIVER_NAME_TEXT:
        text = "Kestrion";
        break;
    case 1201:
        // The %s1 is copied as it stands; putting in the argument is left to whoever asked for the
        // text.
        text = "Login failed for %s1.";
        break;
    case 3800:
        text = "Server text 3800.";
        break;
    default:
        break;
    }
    int n = static_cast<int>(std::strlen(text));
    if (n > size - 1)
        n = size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return n;
}

// Hands over the function itself, with no connection involved, so texts can be found outside a
// connection too.
inline void registerTexts() {
    baseSetDriverTextProvider(&driverTexts);
}

class TestConnection : public BaseConnection {
  public:
    explicit TestConnection(BaseEnv* env) : BaseConnection(env) {}
    // The server hooks of a driver that has no server: logging on and off
    // always works.
    NxStatus allocStatement(BaseStatement** out) override;
    NxStatus getDllName(NxString& name) override { return name.initialize("libtestdriver.so"); }
    NxStatus connectInit(NxValueParser*) override { return NX_OK; }
    NxStatus connectLogon() override { return NX_OK; }
    NxStatus setToAllocatedState() override { return NX_OK; }
    // No window is shown: the connect is finished at once, as if the dialog had been confirmed.
    NxStatus connectLogonDialogStart(SQLHWND, SQLUSMALLINT, NxValueParser*) override {
        return finishConnect();
    }
    // The reference to an array fixes the buffer's size at compile time, which is why the constant
    // can be passed on as the size.
    int getDriverResourceStr(uint32_t number, char (&buffer)[BASE_MESSAGE_BUFFER]) override {
        return driverTexts(number, buffer, BASE_MESSAGE_BUFFER);
    }
    // Lets a test run any piece of work as if it were an ODBC function. If the entrance refuses,
    // the work is not run, but the exit still is, with SQL_ERROR, so that the two stay paired.
    // Otherwise the work's result goes through the exit and comes back from there.
    SQLRETURN call(uint16_t functionId, const std::function<SQLRETURN()>& work) {
        BaseCall c;
        if (standardEntrance(c, functionId) != NX_OK)
            return standardExit(c, SQL_ERROR);
        return standardExit(c, baseProtected(work));
    }
};

class TestStatement : public BaseStatement {
  public:
    explicit TestStatement(BaseConnection* connection) : BaseStatement(connection) {}
    // Counts the runs of the hook below, so a test can see whether a cancel reached it and how
    // often.
    int cancelWorkRuns = 0;
    NxStatus cancelDataAtExec() override {
        ++cancelWorkRuns;
        return NX_OK;
    }
    // The same bracket as on the connection, but entered on the statement, with the statement's
    // own entrance and exit.
    SQLRETURN call(uint16_t functionId, const std::function<SQLRETURN()>& work) {
        BaseCall c;
        if (standardEntrance(c, functionId) != NX_OK)
            return standardExit(c, SQL_ERROR);
        return standardExit(c, baseProtected(work));
    }
};

class TestDescriptor : public BaseDescriptor {
  public:
    explicit TestDescriptor(BaseConnection* connection) : BaseDescriptor(connection) {}
    SQLRETURN call(uint16_t functionId, const std::function<SQLRETURN()>& work) {
        BaseCall c;
        if (standardEntrance(c, functionId) != NX_OK)
            return standardExit(c, SQL_ERROR);
        return standardExit(c, baseProtected(work));
    }
};

// Defined down here because new needs the complete TestStatement, which is declared after
// TestConnection.
inline NxStatus TestConnection::allocStatement(BaseStatement** out) {
    *out = new TestStatement(this);
    return *out ? NX_OK : NX_ERROR;
}

// A current error list for code under test that runs outside a call.
class ErrorScope {
  public:
    // Makes the member the current list for as long as the scope lives. Its address is handed out,
    // so the object has to stay where it was created.
    explicit ErrorScope(BaseConnection* owner = nullptr) : list(owner) {
        NxErrorKeeper::setErrorList(&list);
    }
    // Runs before the member list is destroyed, so the keeper is not left with a pointer to a dead
    // list.
    ~ErrorScope() { NxErrorKeeper::giveUpErrorList(); }
    BaseErrorList list;

    // A position without a record gives an empty text instead of failing, so a test can also check
    // that there is no further error.
    std::string state(uint32_t n) const {
        NxError* r = list.getErrorAtPos(static_cast<int32_t>(n));
        return r ? baseSqlStateOf(*r) : "";
    }
    std::string text(uint32_t n) const {
        NxError* r = list.getErrorAtPos(static_cast<int32_t>(n));
        return r ? r->getErrorText() : "";
    }
};

} // namespace testdriver

#endif
