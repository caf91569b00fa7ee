// The connection handle's members and operations that the call protocol and
// the diagnostics need: its lists, thread mode and locks, and what a
// diagnostic reports about it (data source and DBMS names).
#ifndef KES_FRAMEWORK_BASECONNECTION_H
#define KES_FRAMEWORK_BASECONNECTION_H

#include "framework/basehandle.h"
#include "framework/baseinfo.h"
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

    // --- Driver information (framework/baseinfo.h) ---
    enum : uint32_t {                 // connectionFlags
        USE_LONG_QUALIFIERS = 0x80,   // the UseLongQualifiers keyword
        ALL_INFO_ASKED = 0x800000     // every item goes to getAskedForInfo
    };
    // The server driver's table, searched before the framework's default
    // table; set by the driver's constructor (null: the default table only).
    const BaseInfoTable* infoTable = nullptr;
    uint32_t workArounds2 = 0; // the WorkArounds2 keyword
    NxString userId;           // the logon's user id; SQL_USER_NAME when no table answers
    NxString databaseName;     // the current database (SQL_CURRENT_QUALIFIER)

    // The answer to information item `item`: the computed items, then the
    // tables, then getAskedForInfo for items the tables leave to the driver.
    // An item nobody knows records HYC00 and fails.
    NxStatus getInfo(uint16_t item, BaseInfoValue& value);
    // Server hook for INFO_ASKED items; the framework's leaves the value
    // INFO_MISSING.
    virtual NxStatus getAskedForInfo(uint16_t item, BaseInfoValue& value);
    // Server hook: whether the driver implements function `functionId`
    // (SQL_API_*); the framework's answers yes for every id.
    virtual NxStatus isFunctionSupported(uint16_t functionId, bool& supported);
    // Server hook: the file name (no directory) of the server driver library,
    // the answer to SQL_DRIVER_NAME; the framework's answers the empty text.
    virtual NxStatus getDllName(NxString& name);

    virtual SQLRETURN SQLGetInfo(SQLUSMALLINT infoType, SQLPOINTER infoValue,
                                 SQLSMALLINT bufferLength, SQLSMALLINT* stringLength);
    // Not exported by the server driver: the Driver Manager answers from the
    // exports; the framework's answer follows isFunctionSupported.
    virtual SQLRETURN SQLGetFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported);
    // --- end of driver information ---

  private:
    NxCriticalSection childGuard_; // the two child lists; never switched off
};

#endif
