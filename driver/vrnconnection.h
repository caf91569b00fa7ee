// VrnConnection: the server driver's connection. It owns the client-library
// context and connection of one ODBC connection, reads the driver's own
// connection keywords, logs on (with packet-size negotiation), prepares the
// session, learns the server's properties through sp_server_info and turns
// the client library's messages into diagnostics.
//
// Its pieces: vrnconnection.cpp (options and the framework's hooks),
// vrnkeywords.cpp (the keyword table and connectInit), vrnlogon.cpp
// (context, logon, log-off), vrnserverinfo.cpp (sp_server_info, commands),
// vrnmessages.cpp (the three message callbacks), vrninfo.cpp (driver
// information).
#ifndef KES_DRIVER_VRNCONNECTION_H
#define KES_DRIVER_VRNCONNECTION_H

#include "framework/baseconnection.h"
#include "platform/client/clientlibrary.h"
#include "platform/client/supportlibrary.h"
#include "support/nxarray.h"
#include "support/nxdictionary.h"

class VRN_EXPORT VrnConnection : public BaseConnection {
  public:
    // The keyword table: ids of the setup dialog and getConnectionValue.
    enum KeywordId : uint16_t {
        KW_SERVER_NAME = 300,
        KW_LOGON_ID = 301,
        KW_DATABASE = 304,
        KW_SERVERS = 305,
        KW_DATABASES = 306,
        KW_APPLICATION_NAME = 307,
        KW_ARRAY_SIZE = 308,
        KW_CHARSET = 309,
        KW_WORKSTATION_ID = 310,
        KW_INTERFACES_FILE = 311,
        KW_LANGUAGE = 312,
        KW_PASSWORD_ENCRYPTION = 314,
        KW_OPTIMIZE_PREPARE = 315,
        KW_SELECT_METHOD = 316,
        KW_PACKET_SIZE = 317,
        KW_CURSOR_CACHE_SIZE = 321,
        KW_APPLICATION_USING_THREADS = 322,
        KW_INITIALIZATION_STRING = 323,
        KW_ENABLE_QUOTED_IDENTIFIERS = 324,
        KW_DIRECTORY_SERVICE_PROVIDER = 326,
        KW_SECURITY_SERVICE_PROVIDER = 327,
        KW_DESCRIPTION = 402
    };

    ClientContext* context = nullptr;       // owned; null when not logged on
    ClientConnection* serverLink = nullptr; // owned
    ClientLocale* locale = nullptr;         // owned
    NxString debugFileName;
    NxDictionary serverInfo; // sp_server_info: name -> value, both NxString, owned
    SQLUINTEGER isolationWhenManual = SQL_TXN_READ_COMMITTED;
    NxString applicationName, charset, workstationId, interfacesFile, language, serverName,
        initializationString, directoryServiceProvider, securityServiceProvider;
    uint16_t arraySize = 50;
    bool passwordEncryption = false;
    uint16_t optimizePrepare = 1;
    uint16_t cursorCacheSize = 4;
    uint16_t selectMethod = 0;
    int16_t packetSizeUnits = 0; // the PacketSize keyword
    uint16_t apiCheck = 1;
    int32_t loginTimeOutKeyword = 0; // seconds; 0 when the keyword was not given
    uint16_t enableQuotedIdentifiers = 0;
    int32_t lastResultsCode = 1;
    uint32_t serverVersion = 0; // 4.9.2 -> 492, 11.0.2 -> 1102
    uint32_t clientVersion = 0;
    bool gateway = false;

    explicit VrnConnection(BaseEnv* env);
    ~VrnConnection() override;

    // ---- hooks of the framework ----
    NxStatus allocStatement(BaseStatement** out) override;
    NxStatus getDllName(NxString& name) override;
    NxStatus connectInit(NxValueParser* parser) override;
    NxStatus connectLogon() override;
    NxStatus setToAllocatedState() override;
    NxStatus connectLogonDialogStart(SQLHWND window, SQLUSMALLINT completion,
                                     NxValueParser* parser) override;
    int getDriverResourceStr(uint32_t number, char (&buffer)[BASE_MESSAGE_BUFFER]) override;
    NxStatus getConnectOption(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                              SQLINTEGER* stringLength) override;
    NxStatus setConnectOption(SQLINTEGER attribute, SQLPOINTER value,
                              SQLINTEGER stringLength) override;
    NxStatus modifyBrowse(const char* shortName, NxString* out) override;
    NxStatus processBrowse(NxValueParser* parser) override;
    bool isLinkDead() override;
    bool isSameServer(NxValueParser* parser) override;
    // The server forms of ODBC escapes (driver/vrnnativeescape.h).
    NxStatus expandNativeEscape(NxReplaceString* text, uint32_t valueLength, EscapeType kind,
                                EscapeFunctionType function) override;

    // ---- server operations ----
    // Sends "use" with the name bracket-quoted; a name that is not a valid
    // identifier is refused before anything is sent.
    // On `link`, else on the connection's own link.
    NxStatus useDatabase(const char* name, uint32_t length, ClientConnection* link = nullptr);
    // Sends one language command (on `link`, else on the connection's own
    // link) and discards its results.
    NxStatus runCommand(const char* text, uint32_t length, ClientConnection* link = nullptr);
    // Discards a command's pending results; true when new diagnostics
    // appeared meanwhile.
    bool conTrashResults(ClientCommand* command);
    NxStatus setIsolationLevel(SQLUINTEGER isolation);
    // sp_server_info's value of `name` (else of `otherName`); error 1212
    // when neither is known.
    NxStatus lookupServerInfo(const char* name, const char* otherName, const NxString** value);
    // The support library's queued messages as diagnostics.
    void addContextError();
    // Deletes the first record of the current list with that native code.
    static void removeError(int32_t nativeError);

    // ---- spare server connections (vrnspare.cpp) ----
    // Under SelectMethod 1 with autocommit on, a statement that must run
    // while another statement's results are unread borrows a link of its
    // own: logged on like the main link, kept here while no statement
    // uses it, closed at disconnect.
    NxArrayPVoid spareLinks; // idle ClientConnection*, owned
    // A spare link from the pool (else a new one), in the main link's
    // current database.
    NxStatus takeSpareLink(ClientConnection** out);
    NxStatus followMainDatabase(ClientConnection* link);
    void giveBackSpareLink(ClientConnection* link);
    // Logs a link off (unless it is dead) and drops it with its commands.
    void closeLink(ClientConnection* link);
    // At disconnect: the statements' borrowed links and the idle ones.
    void dropSpareLinks();
    bool isLinkDead(ClientConnection* link);

    // ---- driver information (vrninfo.cpp) ----
    NxStatus getAskedForInfo(uint16_t item, BaseInfoValue& value) override;
    // Every ODBC function but SQLDescribeParam.
    NxStatus isFunctionSupported(uint16_t functionId, bool& supported) override;
    // Runs `query` and gives the first column of its last row as text.
    NxStatus readOneValue(const char* query, NxString* out);
    // sp_server_info's value of `name` (else `otherName`) as an answer.
    NxStatus serverInfoNumber(const char* name, const char* otherName, BaseInfoValType kind,
                              BaseInfoValue& value);
    NxStatus serverInfoText(const char* name, const char* otherName, BaseInfoValue& value);

  private:
    NxStatus setupContext();
    NxStatus logonToServer();
    NxStatus readServerInfo();
    NxStatus readDatabaseName();
    void dropLink();
    void tearDownContext();
    void forgetKeywordValues();
    NxStatus writeBackPacketSize(int32_t units);
    // "{a,b}": the databases sp_databases lists.
    NxStatus listDatabases(NxString* out);
    // Sends the commands of the InitializationString, cut at each ';'.
    NxStatus runInitializationString(ClientConnection* link);
    // A setup command whose diagnostics are dropped.
    void runQuietly(const char* text, ClientConnection* link);
    // The logon properties of a new link of the context, and the session's
    // setup commands once it is logged on: the same for the main link and
    // for every spare one.
    NxStatus configureLink(ClientConnection* link, int32_t packetBytes);
    NxStatus prepareSession(ClientConnection* link);
};

#endif
