// The environment handle. The Driver Manager shares one driver environment
// among all the connections of an application and calls it from any thread,
// so the environment's calls and the changes to its connection list run
// under the environment's guard. The first environment of the process
// creates the driver lock table (per-task slot 10) and the last destroys it.
#ifndef KES_FRAMEWORK_BASEENV_H
#define KES_FRAMEWORK_BASEENV_H

#include "framework/basehandle.h"
#include "support/nxlist.h"

class BaseConnection;

class VRN_EXPORT BaseEnv : public NxObject {
  public:
    enum : uint32_t { ODBC2 = 1 }; // flags: the application asked for ODBC 2 behaviour

    BaseErrorList errorList; // no owning connection
    uint16_t connectionCount = 0;
    int32_t driverNumber; // OdbcDriverNumber, from the server driver
    NxList connections;   // not owned: each connection unlinks itself
    uint32_t flags = 0;
    NxCriticalSection guard; // never switched off

    // Use create(): a constructed environment without a lock table is not
    // usable (isRegistered() is false).
    explicit BaseEnv(int32_t driverNumber);
    ~BaseEnv() override;

    // A new environment, or null (the reason recorded in the current list)
    // when the driver lock table cannot be created. Owned by the caller.
    static BaseEnv* create(int32_t driverNumber);

    bool isRegistered() const { return registered_; }
    bool isOdbc2() const { return flags & ODBC2; }

    virtual SQLRETURN SQLGetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                    SQLINTEGER* stringLength);
    virtual SQLRETURN SQLSetEnvAttr(SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER stringLength);
    // Ends the open transaction of every connection (completion 0
    // commits); their diagnostics go to the environment's list.
    virtual SQLRETURN SQLTransact(SQLUSMALLINT completion);
    // A hook for drivers; the framework's succeeds.
    virtual NxStatus initialize();

    NxStatus standardEntrance(BaseCall& call, uint16_t functionId);
    SQLRETURN standardExit(BaseCall& call, SQLRETURN rc);

    // Used by the connection's constructor and destructor.
    void appendConnection(BaseConnection* connection);
    void delConnection(BaseConnection* connection);

  private:
    bool registered_ = false;
};

#endif
