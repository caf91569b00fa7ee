// The connection handle: what the call protocol and the diagnostics need
// (lists, thread mode, locks, the names a diagnostic shows), and everything
// about one ODBC connection that does not depend on the server: the connect
// functions, the framework's connection keywords, the connection attributes
// with the list of attributes buffered for the next logon, the translation
// library and the work done after every logon.
//
// A server driver derives from it and supplies the hooks that talk to the
// server (connectInit, connectLogon, setToAllocatedState,
// connectLogonDialogStart, processBrowse, modifyBrowse). The pieces live in
// files of their own: baseconnectkeys.cpp (keywords and the data source),
// baseconnect.cpp (connect and disconnect), basebrowse.cpp (browsing),
// baseconnectattr.cpp (attributes), basetranslation.cpp (the library).
#ifndef KES_FRAMEWORK_BASECONNECTION_H
#define KES_FRAMEWORK_BASECONNECTION_H

#include "framework/baseescape.h"
#include "framework/basehandle.h"
#include "framework/baseinfo.h"
#include "framework/basestmtoptions.h"
#include "framework/basetranslation.h"
#include "support/nxlist.h"
#include "support/nxstring.h"
#include "support/nxwidetext.h"

class BaseEnv;
class BaseInString;
class BaseStatement;
class BaseDescriptor;
class NxValueParser;
struct TypeInfoStruct;

// One connection keyword of a server driver's table.
struct BaseKeyword {
    enum Kind : uint8_t { TEXT = 0, CHECK_BOX = 2, LIST = 4 };
    const char* longName;
    uint16_t id;              // how the setup dialog and getConnectionValue name it
    uint8_t kind;             // Kind
    const char* choices;      // a LIST's comma-separated choices, else null
    const char* dialogDefault;
    uint16_t maxLength;
    const char* shortName;    // null when it has none
    uint16_t browseLevel;     // 0: SQLBrowseConnect never asks for it
    bool optional;
};

// Where getConnectionValue found a value.
enum BaseValueSource : int32_t {
    VALUE_FROM_STRING = 0,
    VALUE_FROM_PROFILE = 1,
    VALUE_FROM_DEFAULT = 2,
    VALUE_NOWHERE = 3
};

// An attribute set by the application, applied again after every logon.
class BaseBufferedAttr : public NxNode {
  public:
    SQLINTEGER attribute = 0;
    SQLPOINTER value = nullptr; // the application's value, or `copy`'s text
    SQLINTEGER length = 0;
    NxString copy;              // the owned copy of a string value
    bool ownsCopy = false;
};

class VRN_EXPORT BaseConnection : public NxNode {
  public:
    // connectionFlags
    enum : uint32_t {
        CONNECTED = 0x1,
        TRANSACTION_OPEN = 0x2,
        MODIFY_SQL = 0x4,
        USER_FROM_PROFILE = 0x8,
        PASSWORD_FROM_PROFILE = 0x10,
        QUIET_MODE_NULL = 0x20,
        NO_BROWSE = 0x40,
        USE_LONG_QUALIFIERS = 0x80,
        APPLICATION_USES_THREADS = 0x100,
        CANCEL_WITHOUT_MODE_LOCKS = 0x200,
        NATIVE_PARAMETERS = 0x400,
        DEFAULT_PARAMETERS = 0x800,
        OUTPUT_PARAMETERS = 0x1000,
        DIRECT_LONG_PIECES = 0x2000,
        SELECT_FOR_UPDATE = 0x4000,
        SIMULATE_CURSOR_A = 0x8000,
        SIMULATE_CURSOR_B = 0x10000,
        NO_FOR_UPDATE_IN_AUTOCOMMIT = 0x20000,
        NEGATIVE_SCALES = 0x40000,
        SERVER_RETURN_VALUE_CALLS = 0x100000,
        RETURN_VALUE_PARAMETER = 0x200000,
        FULL_OUTER_JOIN = 0x1000000,
        SUPPORTS_LOGIN_TIMEOUT = 0x2000000,
        SUPPORTS_ASYNC = 0x4000000,
        SUPPORTS_QUERY_TIMEOUT = 0x8000000,
        STATIC_TO_KEYSET = 0x40000000,
        MULTI_TABLE_UPDATABLE = 0x80000000
    };
    // workArounds bits the connection itself reads.
    enum : uint32_t {
        WA_SHARE_CONNECTION = 0x4,
        WA_DATABASE_KEYWORD = 0x800,
        WA_EMPTY_QUALIFIER = 0x800000,
        WA_SHARE_COUNT_MASK = 0xF000,
        WA_SHARE_COUNT_ONE = 0x1000
    };
    static constexpr uint32_t LOGIN_TIMEOUT_DEFAULT = 15;

    BaseEnv* env;
    BaseErrorList errorList;
    NxList statements;  // not owned: each statement unlinks itself
    NxList descriptors; // explicitly allocated descriptors, likewise
    int32_t threadMode = THREAD_SAFE;
    NxCriticalSection connectionLock;
    uint32_t workArounds = 0;  // bits 12-15: the share count of a cached connection
    uint32_t workArounds2 = 0;
    // The fixed type table SQLGetTypeInfo answers from instead of asking
    // the server (a server driver's static table; not owned), and its
    // entry count.
    const TypeInfoStruct* typeTable = nullptr;
    uint16_t typeTableCount = 0;
    uint32_t catalogOptions = 0;
    uint32_t connectionFlags = APPLICATION_USES_THREADS | NO_BROWSE;
    // Cursor capability words by SQL_ATTR_CURSOR_TYPE value (forward-only,
    // keyset-driven, dynamic, static); filled at connect time.
    uint32_t cursorCapabilities[4] = {};
    NxString dataSourceName; // empty: "default" in diagnostics
    NxString dbmsName;       // what the server reported at connect; empty before
    NxString userId;         // text null: not given
    NxString password;       // likewise; never shown in a diagnostic
    NxString databaseName;   // SQL_CURRENT_QUALIFIER; text null: none known

    // The server driver's keywords, set by its constructor; not owned.
    const BaseKeyword* keywordTable = nullptr;
    uint16_t keywordCount = 0;

    // Password prompting of SQLBrowseConnect.
    bool browsePasswordEnabled = false;
    bool browsePasswordRequired = false;
    uint16_t browsePasswordLevel = 0;
    // The browse in progress: its level and the attributes gathered so far.
    uint16_t browseLevel = 0;
    NxString browseAttributes;

    // Connection attributes.
    SQLUINTEGER accessMode = SQL_MODE_READ_WRITE;
    SQLUINTEGER autocommit = SQL_AUTOCOMMIT_ON;
    SQLUINTEGER loginTimeout = LOGIN_TIMEOUT_DEFAULT;
    SQLUINTEGER txnIsolation = 0;
    SQLPOINTER quietMode = nullptr;
    SQLUINTEGER packetSize = 0;
    SQLUINTEGER translateOption = 0;

    // The attributes every new statement starts with (statement attributes
    // set on the connection are stored here).
    BaseStmtOptions defaultStmtOptions;
    // A statement attribute set on the connection, after getStmtCanDo
    // allowed it with `ceiling`: a value above the ceiling is lowered to it
    // (01S02), the value kept for new statements and set on every statement
    // of the connection. Attributes held in descriptor headers reach only
    // the statements that exist.
    NxStatus setDefaultStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength,
                                  SQLULEN ceiling);

    // Ceilings of connection-level statement attributes (0: none).
    SQLULEN maxLengthCeiling = 0;
    SQLULEN maxQueryTimeoutCeiling = 0;
    SQLULEN maxRowsCeiling = 0;
    SQLULEN maxRowsetSize = 10000;

    uint64_t defaultLongDataBuffLen = 1024 * 1024; // bytes
    char literalQuotes[3] = {'\'', 0, 0};          // a zero ends the set
    // Extra clause keywords ending a WHERE clause: zero-terminated words
    // closed by an empty word; not owned.
    const char* clauseKeywords = "\0";

    BaseTranslationLibrary translation;

    // Links itself into the environment's list.
    explicit BaseConnection(BaseEnv* env);
    ~BaseConnection() override;

    // ---- ODBC methods ----
    virtual SQLRETURN SQLBrowseConnect(SQLCHAR* inString, SQLSMALLINT inLength, SQLCHAR* outString,
                                       SQLSMALLINT bufferLength, SQLSMALLINT* outLength);
    virtual SQLRETURN SQLConnect(SQLCHAR* serverName, SQLSMALLINT serverLength, SQLCHAR* userName,
                                 SQLSMALLINT userLength, SQLCHAR* authentication,
                                 SQLSMALLINT authenticationLength);
    virtual SQLRETURN SQLDriverConnect(SQLHWND window, SQLCHAR* inString, SQLSMALLINT inLength,
                                       SQLCHAR* outString, SQLSMALLINT bufferLength,
                                       SQLSMALLINT* outLength, SQLUSMALLINT completion);
    virtual SQLRETURN SQLDisconnect();
    virtual SQLRETURN SQLGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value,
                                        SQLINTEGER bufferLength, SQLINTEGER* stringLength);
    virtual SQLRETURN SQLSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value,
                                        SQLINTEGER stringLength);
    virtual SQLRETURN SQLTransact(SQLUSMALLINT completion);

    // ---- hooks the server driver supplies ----
    // A statement of this connection for the framework's own use (owned by
    // the caller), initialised.
    virtual NxStatus allocStatement(BaseStatement** out) = 0;
    // Reads the driver's own keywords (parser null: profile and defaults).
    virtual NxStatus connectInit(NxValueParser* parser) = 0;
    // Logs on with what the keywords said.
    virtual NxStatus connectLogon() = 0;
    // Logs off and forgets the keyword values.
    virtual NxStatus setToAllocatedState() = 0;
    // Prompts as `completion` asks and logs on (SQLDriverConnect); adds
    // what the output string should show to the parser.
    virtual NxStatus connectLogonDialogStart(SQLHWND window, SQLUSMALLINT completion,
                                             NxValueParser* parser) = 0;
    // The server driver's text `number` (empty when missing).
    virtual int getDriverResourceStr(uint32_t number, char (&buffer)[BASE_MESSAGE_BUFFER]) = 0;

    // ---- hooks with framework defaults ----
    virtual NxStatus startTransaction();
    virtual NxStatus endTransaction(SQLUSMALLINT completion);
    // Read and write one connection attribute after SQLGetConnectAttr's /
    // SQLSetConnectAttr's checks.
    virtual NxStatus getConnectOption(SQLINTEGER attribute, SQLPOINTER value,
                                      SQLINTEGER bufferLength, SQLINTEGER* stringLength);
    virtual NxStatus setConnectOption(SQLINTEGER attribute, SQLPOINTER value,
                                      SQLINTEGER stringLength);
    // A hook for drivers; the framework's succeeds.
    virtual NxStatus initialize();
    // What SQLBrowseConnect offers for a keyword ("{a,b}"); out left with a
    // null text offers nothing.
    virtual NxStatus modifyBrowse(const char* shortName, NxString* out);
    // Connects or switches database for the browse level just reached.
    virtual NxStatus processBrowse(NxValueParser* parser);

    // ---- framework operations ----
    // One keyword's value (an owned copy in `value`, text null when none)
    // and where it came from. Quotes and braces around a value go.
    NxStatus getConnectionValue(NxValueParser* parser, const char* shortName,
                                const char* longName, const char* defaultValue, NxString* value,
                                BaseValueSource* source);
    // The same by keyword id of the driver's table.
    NxStatus getConnectionValue(NxValueParser* parser, uint16_t keywordId,
                                const char* defaultValue, NxString* value,
                                BaseValueSource* source);
    // A keyword's value as the connection string gives it, unwrapped; text
    // null when the string does not hold it. No profile is read.
    NxStatus getStringValue(NxValueParser* parser, const char* keyword, NxString* value);
    // The keyword table entry of an id, or null.
    const BaseKeyword* findKeyword(uint16_t keywordId) const;
    // Sets dataSourceName: the given name when its section has a Driver
    // entry, else "Default".
    NxStatus chooseDataSource(const char* name, uint32_t length);
    // Reads the framework's keywords.
    NxStatus readFrameworkKeywords(NxValueParser* parser, BaseCall& call);

    // connectLogon, then doPostConnectActivity.
    NxStatus finishConnect();
    NxStatus doPostConnectActivity();
    // Back to the unconnected state. With a dead link the server work is
    // skipped.
    NxStatus resetToAllocated();

    // When autocommit is off and no transaction is open, starts one.
    NxStatus startTransactionIfNecessary();
    // Ends the open transaction (completion 0 commits), for SQLTransact.
    NxStatus endTransactionOfConnection(SQLUSMALLINT completion);
    // After a transaction ended: SQL_CB_DELETE or SQL_CB_CLOSE applied to
    // every statement that is not allocated (basetransaction.cpp).
    NxStatus applyCursorBehaviour(uint32_t behaviour);

    // Whether a statement attribute may be set on the connection, and its
    // ceiling (0: none).
    bool getStmtCanDo(SQLINTEGER attribute, SQLULEN* ceiling) const;
    // The statement whose cursor name equals `name` without regard to
    // case, or null.
    BaseStatement* findStmtByCursorName(const char* name, uint32_t length);

    // Translation through the connection's library (basetranslation.h).
    NxStatus toDriver(SQLSMALLINT sqlType, void* data, SQLINTEGER length);
    NxStatus toDataSource(SQLSMALLINT sqlType, void* data, SQLINTEGER length);
    NxStatus toDriver(SQLSMALLINT sqlType, const void* in, SQLINTEGER inLength, void* out,
                      SQLINTEGER outSize, SQLINTEGER* outLength);
    NxStatus toDataSource(SQLSMALLINT sqlType, const void* in, SQLINTEGER inLength, void* out,
                          SQLINTEGER outSize, SQLINTEGER* outLength);

    bool isConnected() const { return connectionFlags & CONNECTED; }
    bool isBrowsing() const { return !(connectionFlags & NO_BROWSE); }
    // The share count of a cached connection (bits 12-15 of workArounds).
    uint32_t shareCount() const { return (workArounds & WA_SHARE_COUNT_MASK) >> 12; }
    // Adds a share; false (nothing changed) when the count is full.
    bool addShare();
    void removeShare();

    // A link that the server driver knows to be dead: disconnect then does
    // no server work. The framework's answers false.
    virtual bool isLinkDead();
    // Whether a connection string names the server this connection is
    // logged on to (the share step); the framework's answers true.
    virtual bool isSameServer(NxValueParser* parser);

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

    // Changes the thread mode during a connect: the running connect call
    // takes the new mode's lock and leaves the old one.
    void switchThreadMode(int32_t mode);
    // The connect function running on this connection (its call record),
    // or null outside one.
    BaseCall* connectCall = nullptr;

    // The capability word for a cursor type; 0 for an unknown type.
    uint32_t cursorCapabilityWord(SQLULEN cursorType) const;

    void appendStatement(BaseStatement* statement);
    void delStatement(BaseStatement* statement);
    void appendDescriptor(BaseDescriptor* descriptor);
    void delDescriptor(BaseDescriptor* descriptor);

    // Calls visit(NxNode*) for each statement / each user descriptor under
    // the guard of the child lists (another thread may be adding one).
    // `visit` must not add or remove children.
    template <typename Visit> void forEachChild(NxList& children, Visit visit) {
        BaseCall call;
        call.takeGuard(&childGuard_);
        NxNode* node = children.first();
        for (uint32_t i = 0; node && i < children.count; ++i, node = node->next)
            visit(node);
        call.releaseGuard();
    }

    // --- Driver information (framework/baseinfo.h) ---
    enum : uint32_t {                 // connectionFlags
        ALL_INFO_ASKED = 0x800000     // every item goes to getAskedForInfo
    };
    // The server driver's table, searched before the framework's default
    // table; set by the driver's constructor (null: the default table only).
    const BaseInfoTable* infoTable = nullptr;

    // The answer to information item `item`: the computed items, then the
    // tables, then getAskedForInfo for items the tables leave to the driver.
    // An item nobody knows records HYC00 and fails.
    NxStatus getInfo(uint16_t item, BaseInfoValue& value);
    // Server hook for INFO_ASKED items; the framework's leaves the value
    // INFO_MISSING.
    virtual NxStatus getAskedForInfo(uint16_t item, BaseInfoValue& value);
    // Server hook: whether the driver implements function `functionId`
    // (SQL_API_*); the framework's answers yes for every ODBC 3.0 function.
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

    // --- wide text ---
    // The character set this connection's text is in, between the wide
    // functions and SQL_C_WCHAR values on one side and the server on the
    // other; the server driver names it when it logs on.
    NxWideText wideText;
    // --- end of wide text ---

  protected:
    // Attributes that apply at once when set while connected; the checks
    // before setConnectOption.
    NxStatus applyConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    NxStatus bufferConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
    NxStatus applyBufferedAttrs();
    void clearBufferedAttrs();
    // The buffered login time-out and packet size hold again after a
    // disconnect (they are not applied after a logon).
    void restorePreConnectAttrs();

  private:
    NxCriticalSection childGuard_; // the two child lists; never switched off
    NxList bufferedAttrs_;         // BaseBufferedAttr, owned
    // The share step of SQLConnect and SQLDriverConnect: a cached
    // connection handed out again must be asked for the same data source,
    // server and user.
    NxStatus checkSharedLogon(NxValueParser* parser, const char* dsn, uint32_t dsnLength,
                              const NxString* user);
    void reportUnusedAttributes(NxValueParser* parser);
    // SQLBrowseConnect's steps: merging the input into the gathered
    // attributes, and what the next level still asks for.
    NxStatus browseMerge(NxValueParser* input, bool* inputHasMore, bool* refused);
    NxStatus browseRequest(NxValueParser* gathered, NxString* result);
    // The browse level of a keyword name (short or long), 0 for none.
    uint16_t browseLevelOf(const NxSubString& name) const;
    NxStatus buildOutputString(NxValueParser* parser, NxString* out);
};

#endif
