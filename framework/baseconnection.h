// The connection handle's members and operations that the call protocol and
// the diagnostics need: its lists, thread mode and locks, and what a
// diagnostic reports about it (data source and DBMS names).
#ifndef KES_FRAMEWORK_BASECONNECTION_H
#define KES_FRAMEWORK_BASECONNECTION_H

#include "framework/baseescape.h"
#include "framework/basehandle.h"
#include "support/nxlist.h"
#include "support/nxstring.h"

class BaseEnv;
class BaseInString;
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

    // --- Statement-text members the escape translation reads ---
    enum : uint32_t {                        // connectionFlags
        SERVER_RETURN_VALUE_CALLS = 0x100000, // the server runs "? = CALL" itself
        FULL_OUTER_JOIN = 0x1000000           // the server has FULL OUTER JOIN
    };
    char literalQuotes[3] = {'\'', 0, 0}; // a zero ends the set
    // Extra clause keywords ending a WHERE clause: zero-terminated words
    // closed by an empty word; not owned.
    const char* clauseKeywords = "\0";

    // --- Escape clauses (framework/baseescape.h) ---
    enum : uint32_t { WA_OUTERMOST_JOIN_ONLY = 0x40000 }; // workArounds
    // The longest text a translation may grow to (the server's largest
    // request text); a longer result is refused, not sent.
    uint32_t maxExpandedLength = 64u << 20;

    // Rewrites every escape clause of the text in place. markerCount (may be
    // null) is increased by the parameter markers met; returnValueParam is
    // set to 1 when a "? = CALL" clause lost its marker (keepReturnMarker 0
    // and the server does not run such calls itself); procedureCall is 0 or
    // 1 for a CALL clause. `reserved` is unused.
    virtual NxStatus expandEscapes(BaseInString* text, unsigned keepReturnMarker,
                                   uint16_t* markerCount, unsigned* returnValueParam,
                                   long reserved, unsigned* procedureCall);
    // Server hook: writes the server's form of a clause whose value
    // (valueLength bytes) heads the unread input; what it leaves unread of
    // the value is skipped. The framework's refuses every clause (42000).
    virtual NxStatus expandNativeEscape(NxReplaceString* text, uint32_t valueLength,
                                        EscapeType kind, EscapeFunctionType function);
    // Writes argument `argumentNumber` (from 1) of the argument list that
    // heads the unread input, with the punctuation `flags` ask for.
    NxStatus copyEscapeArgument(NxReplaceString* text, uint32_t* valueLength,
                                uint16_t argumentNumber, uint16_t flags);
    // Rewrites the outer join that heads the unread input into a table list
    // and a condition placed in the statement's WHERE clause.
    NxStatus processOuterJoinEscape(NxReplaceString* text, uint32_t valueLength,
                                    BaseOuterJoinTypes notation);
    // From `position` of rest: with kind EscapeFormNone, the next opener
    // outside quotes (kind and position say which and where; markers before
    // it are counted when markerCount is given); with a form, the closer of
    // that escape, nested escapes skipped. kind EscapeFormNone on return:
    // not found. Fails only when memory for deep nesting runs out.
    NxStatus findEscape(const char* rest, uint32_t length, uint16_t* markerCount,
                        uint32_t& position, EscapeForm& kind) const;
    virtual SQLRETURN SQLNativeSql(SQLCHAR* inText, SQLINTEGER inLength, SQLCHAR* outText,
                                   SQLINTEGER bufferLength, SQLINTEGER* outLength);
    // --- end of escape clauses ---

  private:
    NxCriticalSection childGuard_; // the two child lists; never switched off
};

#endif
