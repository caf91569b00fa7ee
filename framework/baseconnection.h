// The connection handle's members and operations that the call protocol and
// the diagnostics need: its lists, thread mode and locks, and what a
// diagnostic reports about it (data source and DBMS names).
#ifndef KES_FRAMEWORK_BASECONNECTION_H
#define KES_FRAMEWORK_BASECONNECTION_H

#include "framework/basehandle.h"
#include "support/nxlist.h"
#include "support/nxstring.h"

class BaseEnv;
class BaseStatement;
class BaseDescriptor;

class VRN_EXPORT BaseConnection : public NxNode {
  public:
    enum : uint32_t { APPLICATION_USES_THREADS = 0x100 }; // connectionFlags

    BaseEnv* env;
    BaseErrorList errorList;
    NxList statements;  // not owned: each statement unlinks itself
    NxList descriptors; // explicitly allocated descriptors, likewise
    int32_t threadMode = THREAD_SAFE;
    NxCriticalSection connectionLock;
    uint32_t workArounds = 0;
    uint32_t connectionFlags = APPLICATION_USES_THREADS;
    // Cursor capability words by SQL_ATTR_CURSOR_TYPE value (forward-only,
    // keyset-driven, dynamic, static); filled at connect time.
    uint32_t cursorCapabilities[4] = {};
    NxString dataSourceName; // empty: "default" in diagnostics
    NxString dbmsName;       // what the server reported at connect; empty before

    // Links itself into the environment's list.
    explicit BaseConnection(BaseEnv* env);
    ~BaseConnection() override;

    // Server hook: the server driver's text `number` (empty when missing).
    virtual int getDriverResourceStr(uint32_t number, char (&buffer)[BASE_MESSAGE_BUFFER]) = 0;
    // A hook for drivers; the framework's succeeds.
    virtual NxStatus initialize();

    NxStatus standardEntrance(BaseCall& call, uint16_t functionId);
    SQLRETURN standardExit(BaseCall& call, SQLRETURN rc);

    // Enters the lock the thread mode asks for, recording it in the call.
    void takeModeLocks(BaseCall& call);

    // The ThreadCapability keyword: "ThreadSafe", "ThreadPerConnection" or
    // "ThreadPerDriver" in any case; another value changes nothing and
    // answers NX_ERROR without a record (the caller reports it).
    NxStatus setThreadCapability(const char* value, uint32_t length);

    // ApplicationUsingThreads=0 switches all locking off for the process:
    // the support library's static locks, and the mode lock that `call`
    // holds (left, then switched off).
    void switchOffLocking(BaseCall& call);

    // The capability word for a cursor type; 0 for an unknown type.
    uint32_t cursorCapabilityWord(SQLULEN cursorType) const;

    void appendStatement(BaseStatement* statement);
    void delStatement(BaseStatement* statement);
    void appendDescriptor(BaseDescriptor* descriptor);
    void delDescriptor(BaseDescriptor* descriptor);

  private:
    NxCriticalSection childGuard_; // the two child lists; never switched off
};

#endif
