// The driver's dialogs with the scripted dialog backend of the test process:
// SQLDriverConnect's prompting through the logon dialog, and ConfigDSN's
// setup pages. The driver is loaded with dlopen, so the backend installed
// here is the one its dialogs reach.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "driver/tests/loadeddriver.h"
#include "driver/tests/odbcdiag.h"
#include "driver/tests/odbcplace.h"
#include "platform/win/scripteddialogs.h"
#include "server/tests/serverfixture.h"

using namespace kes::odbctest;
using vrnplat::ScopedDialogBackend;
using vrnplat::ScriptedDialogs;

namespace {

// These numbers must agree with the driver's logon dialog, since the script finds a field by its
// number and nothing else. The setup tests write theirs out; 300 there is again the server name.
enum Control { SERVER = 300, USER = 301, PASSWORD = 302, DATABASE = 304 };

// Any non-null window: it only says that prompting is allowed.
SQLHWND const kWindow = reinterpret_cast<SQLHWND>(1);

// The server and the loaded driver are shared by the tests of a suite, while the handles and the
// user's data source file are made anew for each test. SetupPages inherits the suite functions, so
// its suite starts a server and loads the driver again.
class LogonDialog : public ::testing::Test {
  protected:
    static kes::test::KestriondProcess* server;
    static LoadedDriver driver;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    std::string out;

    static void SetUpTestSuite() {
        odbcPlace().writeDriver(0);
        odbcPlace().writeSystemIni("");
        // A server that does not start ends this function at the assertion, before the driver is
        // loaded.
        server = new kes::test::KestriondProcess;
        ASSERT_TRUE(server->start(kes::test::testPlace().data));
        driver.load();
    }
    static void TearDownTestSuite() {
        delete server;
        // There may be no library to close, because load() is not reached when the server fails to
        // start.
        if (driver.library)
            dlclose(driver.library);
    }
    void SetUp() override {
        // The section lacks a server, a user and a password, so a test has to supply them by
        // script or connection string. The blank and the tab in the two lists are there to be
        // trimmed, and WorkArounds is a key the dialog must leave alone.
        odbcPlace().writeUserIni("[prompted]\nDriver=Kestrion\nServers=KESTRION, other\nDatabases=master,\ttempdb\n"
                                 "WorkArounds=0\n");
        ASSERT_EQ(driver.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        // The version is an integer passed in the pointer argument itself. ODBC wants it set
        // before a connection handle is allocated from the environment.
        driver.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(intptr_t{SQL_OV_ODBC3}), 0);
        ASSERT_EQ(driver.allocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    void TearDown() override {
        // A connected handle cannot be freed, so the disconnect comes first. Its result is ignored
        // because some tests end without a connection.
        driver.disconnect(dbc);
        driver.freeHandle(SQL_HANDLE_DBC, dbc);
        driver.freeHandle(SQL_HANDLE_ENV, env);
    }
    // Returns the driver's code unjudged, so that a test can expect a failure. The completed
    // connection string goes to out, replacing that of an earlier call; the zeroed buffer makes
    // out empty if the driver writes nothing.
    SQLRETURN connect(const std::string& in, SQLUSMALLINT completion, SQLHWND window = kWindow) {
        SQLCHAR buffer[1024] = {};
        SQLSMALLINT n = 0;
        SQLRETURN rc = driver.driverConnect(dbc, window, (SQLCHAR*)in.c_str(), SQL_NTS, buffer, sizeof buffer, &n,
                                            completion);
        out = reinterpret_cast<char*>(buffer);
        return rc;
    }
    // Reading the records does not clear them, so a check and its failure message can both call
    // this. Another ODBC call on the handle, such as the one in catalog(), may replace them, so
    // read them first.
    std::string diagText() { return texts(diagnostics(driver.getDiagRec, SQL_HANDLE_DBC, dbc)); }
    // Asks the driver rather than the connection string which database is current. The name stays
    // empty if the call fails.
    std::string catalog() {
        char name[64] = {};
        SQLINTEGER n = 0;
        driver.getConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, name, sizeof name, &n);
        return name;
    }
};

kes::test::KestriondProcess* LogonDialog::server = nullptr;
LoadedDriver LogonDialog::driver;

TEST_F(LogonDialog, PromptLogsOnWithTheValuesTypedAndSavesAllButThePassword) {
    ScriptedDialogs user;
    // The script is only queued here; it is played when connect() makes the driver open its
    // dialog.
    user.fill(SERVER, "KESTRION").fill(USER, "sa").fill(PASSWORD, kes::test::kAdminPassword)
        .fill(DATABASE, "tempdb").press(vrnplat::kDialogOk);
    // Declared after the script, so it is destroyed first and the backend is uninstalled while the
    // script still exists.
    ScopedDialogBackend scope(user);
    ASSERT_EQ(connect("DSN=prompted", SQL_DRIVER_PROMPT), SQL_SUCCESS) << diagText();
    EXPECT_EQ(catalog(), "tempdb");
    // An assertion, not an expectation, because the next line indexes the list.
    ASSERT_EQ(user.shown().size(), 1u);
    // opened holds the controls as they were before the script touched them, closed as they were
    // at the end.
    const vrnplat::DialogSnapshot& opened = user.shown()[0].opened[0];
    EXPECT_EQ(user.shown()[0].caption, "Logon to Varnel");
    // With nothing known yet the focus starts at the server. Where server and user are given, as
    // in the wrong password test, it starts at the password.
    EXPECT_EQ(opened.focus, SERVER);
    EXPECT_EQ(opened.at(SERVER).items, (std::vector<std::string>{"KESTRION", "other"}));
    EXPECT_EQ(opened.at(DATABASE).items, (std::vector<std::string>{"master", "tempdb"}));
    // The completed string uses the short keywords UID and DB, while the file below holds the same
    // values as LogonID and Database.
    EXPECT_NE(out.find("UID=sa"), std::string::npos) << out;
    EXPECT_NE(out.find("DB=tempdb"), std::string::npos) << out;
    std::string saved = odbcPlace().userIniText();
    for (const char* line : {"LogonID=sa", "ServerName=KESTRION", "Database=tempdb", "WorkArounds=0"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
    // Both the value and the key are searched for, so neither a password under another key nor an
    // empty Password entry would pass.
    EXPECT_EQ(saved.find(kes::test::kAdminPassword), std::string::npos) << saved;
    EXPECT_EQ(saved.find("Password"), std::string::npos) << saved;
}

TEST_F(LogonDialog, CompleteWithEverythingGivenDoesNotPrompt) {
    ScriptedDialogs user;
    // The script is empty, yet the backend is installed so that a dialog opened by mistake would
    // be recorded in shown().
    ScopedDialogBackend scope(user);
    std::string in = std::string("DSN=prompted;SRVR=KESTRION;UID=sa;PWD=") + kes::test::kAdminPassword;
    for (SQLUSMALLINT completion : {SQL_DRIVER_COMPLETE, SQL_DRIVER_COMPLETE_REQUIRED}) {
        ASSERT_EQ(connect(in, completion), SQL_SUCCESS) << diagText();
        // The handle carries one connection at a time, so the second round needs this disconnect.
        EXPECT_EQ(driver.disconnect(dbc), SQL_SUCCESS);
    }
    EXPECT_TRUE(user.shown().empty());
}

TEST_F(LogonDialog, AWrongPasswordKeepsTheDialogOpenWithTheErrorShown) {
    ScriptedDialogs user;
    // The first OK is refused by the server and the second succeeds. Server and user are not
    // filled again, so they must survive the refusal.
    user.fill(PASSWORD, "wrong").press(vrnplat::kDialogOk).fill(PASSWORD, kes::test::kAdminPassword)
        .press(vrnplat::kDialogOk);
    ScopedDialogBackend scope(user);
    ASSERT_EQ(connect("DSN=prompted;UID=sa;SRVR=KESTRION", SQL_DRIVER_COMPLETE), SQL_SUCCESS) << diagText();
    // Two presses of OK but one dialog: it stayed open instead of being shown afresh.
    ASSERT_EQ(user.shown().size(), 1u);
    EXPECT_EQ(user.shown()[0].opened[0].focus, PASSWORD);
    ASSERT_EQ(user.messages().size(), 1u);
    EXPECT_NE(user.messages()[0].text.find("[Kelvane][ODBC Kestrion driver]"), std::string::npos)
        << user.messages()[0].text;
    EXPECT_EQ(user.shown()[0].closed[0].at(USER).text, "sa");
    // Nothing left over proves that the second password and OK were really played.
    EXPECT_EQ(user.actionsLeft(), 0u);
    // The refused attempt is not among the connection's diagnostics.
    EXPECT_EQ(diagText().find("08001"), std::string::npos) << diagText();
}

TEST_F(LogonDialog, CancelGivesNoDataAndTheHandleIsReusable) {
    {
        // The block ends the scripted backend before the second connection, which must succeed
        // without any dialog.
        ScriptedDialogs user;
        user.fill(USER, "sa").press(vrnplat::kDialogCancel);
        ScopedDialogBackend scope(user);
        EXPECT_EQ(connect("DSN=prompted", SQL_DRIVER_PROMPT), SQL_NO_DATA);
        EXPECT_EQ(user.shown().size(), 1u);
    }
    // The user name was typed before Cancel, so finding it in the file would mean that a cancelled
    // dialog had saved.
    EXPECT_EQ(odbcPlace().userIniText().find("LogonID"), std::string::npos);
    std::string in = std::string("DSN=prompted;SRVR=KESTRION;UID=sa;PWD=") + kes::test::kAdminPassword;
    EXPECT_EQ(connect(in, SQL_DRIVER_NOPROMPT), SQL_SUCCESS) << diagText();
}

TEST_F(LogonDialog, WithoutADisplayCompleteLogsOnWhenItCanAndSaysWhatIsMissing) {
    ScriptedDialogs user;
    // Stands for a missing display: the driver asks for a dialog and is told that none can be
    // shown.
    user.refuseDialogs();
    ScopedDialogBackend scope(user);
    EXPECT_EQ(connect("DSN=prompted", SQL_DRIVER_COMPLETE), SQL_ERROR);
    EXPECT_NE(diagText().find("Insufficient information to connect to the data source."), std::string::npos)
        << diagText();
    std::string in = std::string("DSN=prompted;SRVR=KESTRION;UID=sa;PWD=") + kes::test::kAdminPassword;
    // Even SQL_DRIVER_PROMPT falls back to the values of the string when no dialog can be opened.
    EXPECT_EQ(connect(in, SQL_DRIVER_PROMPT), SQL_SUCCESS) << diagText();
    EXPECT_TRUE(user.shown().empty());
}

// A data source file that cannot be written costs the saving of the values
// typed, not the logon: the warning is shown and reaches the caller.
TEST_F(LogonDialog, AnUnwritableDataSourceFileCostsTheSavingNotTheLogon) {
    const std::string file = odbcPlace().userIni;
    const std::string before = odbcPlace().userIniText();
    // Read-only, and immutable for a superuser, whom modes do not stop.
    ::chmod(file.c_str(), 0444);
    runCommand("chattr +i '" + file + "'");
    // Tries the file itself, as chattr may be missing or without effect. Append mode leaves the
    // content untouched if the open succeeds.
    bool writable = static_cast<bool>(std::ofstream(file, std::ios::app));
    ScriptedDialogs user;
    user.fill(SERVER, "KESTRION").fill(USER, "sa").fill(PASSWORD, kes::test::kAdminPassword).press(vrnplat::kDialogOk);
    SQLRETURN rc = SQL_ERROR;
    if (!writable) {
        ScopedDialogBackend scope(user);
        rc = connect("DSN=prompted", SQL_DRIVER_PROMPT);
    }
    // Undone before any check, so a failing assertion cannot leave a locked file to later tests.
    // The immutable flag goes first, because the mode of an immutable file cannot be changed.
    runCommand("chattr -i '" + file + "'");
    ::chmod(file.c_str(), 0644);
    // The skip returns from the test, so it has to follow the restoring of the file.
    if (writable)
        GTEST_SKIP() << "this system lets the test write a read-only file";
    // The warning turns plain success into success with info. The diagnostics are read before
    // catalog() makes another call on the handle.
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << diagText();
    EXPECT_NE(diagText().find("could not be saved in the settings of data source prompted"), std::string::npos)
        << diagText();
    // No database was typed, so this is the one the logon gives by itself.
    EXPECT_EQ(catalog(), "master");
    ASSERT_EQ(user.messages().size(), 1u);
    EXPECT_NE(user.messages()[0].text.find("could not be saved"), std::string::npos) << user.messages()[0].text;
    EXPECT_EQ(odbcPlace().userIniText(), before);
}

// The headless backend (the default) without a window prompts for nothing.
TEST_F(LogonDialog, HeadlessCompleteWithSomethingMissingFailsClearly) {
    EXPECT_EQ(connect("DSN=prompted", SQL_DRIVER_COMPLETE, nullptr), SQL_ERROR);
    EXPECT_NE(diagText().find("Insufficient information"), std::string::npos) << diagText();
    // Passing a window changes nothing here: no scripted backend is installed, and the default one
    // shows no dialog.
    EXPECT_EQ(connect("DSN=prompted", SQL_DRIVER_COMPLETE_REQUIRED), SQL_ERROR);
}

// ConfigDSN with a window shows the five setup pages; what they hold when
// OK is pressed is written, beside the section's other keys.
class SetupPages : public LogonDialog {
  protected:
    // Calls ConfigDSN with attributes written as in a connection string. Request 1 adds a data
    // source and 2 configures an existing one. No value may contain a semicolon, since it would be
    // split there.
    int configure(unsigned short request, const std::string& attributes, void* window = kWindow) {
        std::string list = attributes;
        for (char& c : list)
            if (c == ';')
                c = '\0';
        // ConfigDSN takes entries ended by a null and a list ended by one more:
        // "DSN=given;SRVR=gamma" becomes DSN=given, null, SRVR=gamma, null, null. The length is
        // not passed, so these nulls are what stops the reader.
        list += std::string(2, '\0');
        return driver.configDsn(window, request, "Kestrion", list.c_str());
    }
};

// A page's number is both the argument of showPage() and its index in the sheet's opened and
// closed snapshots. A plain dialog has a single snapshot, at 0.
enum Page { GENERAL = 0, ADVANCED = 1, CONNECTION = 2, PERFORMANCE = 3, ABOUT = 4 };

TEST_F(SetupPages, TheValuesOfEveryPageAreWrittenAndOtherKeysKept) {
    odbcPlace().writeUserIni("[setup]\nDriver=Kestrion\nServerName=alpha\nWorkArounds=260\nOptimizePrepare=1\n");
    ScriptedDialogs user;
    // Values are changed on three pages and confirmed by one OK, so edits on a page no longer in
    // view must be kept.
    user.fill(300, "beta").showPage(PERFORMANCE).choose(315, "2 - Full").showPage(ADVANCED).check(324)
        .showPage(ABOUT).pressSheetOk();
    ScopedDialogBackend scope(user);
    ASSERT_EQ(configure(2, "DSN=setup"), 1);
    ASSERT_EQ(user.shown().size(), 1u);
    const vrnplat::ShownDialog& sheet = user.shown()[0];
    EXPECT_EQ(sheet.caption, "ODBC Varnel Driver Setup");
    EXPECT_EQ(sheet.opened[GENERAL].at(300).text, "alpha");
    // Control 401 is the data source name; the renaming test fills it.
    EXPECT_EQ(sheet.opened[GENERAL].focus, 401);
    EXPECT_EQ(sheet.closed[PERFORMANCE].at(315).items,
              (std::vector<std::string>{"0 - None", "1 - Partial", "2 - Full"}));
    EXPECT_EQ(sheet.closed[ABOUT].at(605).text, "libodsrv32.so");
    EXPECT_EQ(sheet.closed[ABOUT].at(606).text, "3.01.0000");
    EXPECT_FALSE(sheet.closed[ABOUT].at(608).text.empty());
    std::string saved = odbcPlace().userIniText();
    // SelectMethod was neither in the section nor touched, so untouched defaults are written too.
    // The line ends keep a value from matching a longer one: 260 would otherwise be found in 2600.
    for (const char* line : {"ServerName=beta\n", "OptimizePrepare=2\n", "EnableQuotedIdentifiers=1\n",
                             "WorkArounds=260\n", "SelectMethod=0\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
}

TEST_F(SetupPages, TheAdvancedButtonEditsTheSameValues) {
    odbcPlace().writeUserIni("[advanced]\nDriver=Kestrion\n");
    ScriptedDialogs user;
    // Button 319 opens a second dialog over the sheet. Its own OK hands the values back, and the
    // sheet's OK writes them.
    user.press(319).check(324).fill(323, "set nocount on").press(vrnplat::kDialogOk).pressSheetOk();
    ScopedDialogBackend scope(user);
    ASSERT_EQ(configure(2, "DSN=advanced"), 1);
    ASSERT_EQ(user.shown().size(), 2u);
    EXPECT_EQ(user.shown()[1].caption, "ODBC Varnel Advanced Driver Setup");
    std::string saved = odbcPlace().userIniText();
    for (const char* line : {"EnableQuotedIdentifiers=1\n", "InitializationString=set nocount on\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
}

TEST_F(SetupPages, RenamingMovesTheSectionWithItsOtherKeys) {
    odbcPlace().writeUserIni("[before]\nDriver=Kestrion\nServerName=alpha\nLoginTimeOut=7\n");
    ScriptedDialogs user;
    user.fill(401, "after").pressSheetOk();
    ScopedDialogBackend scope(user);
    ASSERT_EQ(configure(2, "DSN=before"), 1);
    std::string saved = odbcPlace().userIniText();
    // The old section must be gone, not merely copied. LoginTimeOut, which the script does not
    // touch, has to move along with the server name.
    EXPECT_EQ(saved.find("[before]"), std::string::npos) << saved;
    for (const char* line : {"[after]", "ServerName=alpha", "LoginTimeOut=7"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
}

TEST_F(SetupPages, AnEmptyNameDisablesOkAndCancelWritesNothing) {
    const std::string before = "[keep]\nDriver=Kestrion\nServerName=alpha\n";
    odbcPlace().writeUserIni(before);
    ScriptedDialogs user;
    // The emptied name disables OK, so that press is recorded as a refusal and the script goes on
    // to Cancel.
    user.fill(401, "").pressSheetOk().pressSheetCancel();
    ScopedDialogBackend scope(user);
    // Cancelling still returns 1, so the result does not tell a caller whether anything was
    // written.
    EXPECT_EQ(configure(2, "DSN=keep"), 1);
    EXPECT_FALSE(user.refusals().empty());
    EXPECT_FALSE(user.shown()[0].closed[GENERAL].sheetOkEnabled);
    EXPECT_EQ(odbcPlace().userIniText(), before);
}

TEST_F(SetupPages, AnAddedNameStaysAndWithoutADisplayTheValuesGivenAreWritten) {
    {
        ScriptedDialogs user;
        user.pressSheetOk();
        ScopedDialogBackend scope(user);
        ASSERT_EQ(configure(1, "DSN=given;SRVR=gamma"), 1);
        // When adding, the name comes from the attributes and its field is disabled, whereas
        // configuring lets it be edited.
        EXPECT_FALSE(user.shown()[0].opened[GENERAL].at(401).enabled);
    }
    EXPECT_NE(odbcPlace().userIniText().find("ServerName=gamma"), std::string::npos);
    ScriptedDialogs none;
    none.refuseDialogs();
    ScopedDialogBackend scope(none);
    // With no sheet to show, the attributes are written directly and the call still succeeds.
    ASSERT_EQ(configure(1, "DSN=nodisplay;SRVR=delta"), 1);
    EXPECT_TRUE(none.shown().empty());
    EXPECT_NE(odbcPlace().userIniText().find("ServerName=delta"), std::string::npos) << odbcPlace().userIniText();
}

// The translator chooser of the Advanced page: what it picks is written
// with the data source and loaded when it connects; <No Translator> takes
// it out again.
TEST_F(SetupPages, TheTranslatorChosenIsWrittenAndLoadedAtConnect) {
    enum { TRANSLATE = 318, LIST = 700, LIBRARY = 701, OPTION = 702 };
    // KES_BUILD_DIR has to be set in the environment, since the path of the sample translator is
    // built from it.
    const std::string sample = std::string(std::getenv("KES_BUILD_DIR")) + "/lib/libkes_sampletranslator.so";
    // The entry without a library must not be offered, so the chooser below lists just one of the
    // two.
    odbcPlace().writeDriverAndTranslators({{"Swap Case", sample}, {"Unfinished", ""}});
    odbcPlace().writeUserIni("[translate]\nDriver=Kestrion\nServerName=KESTRION\nLogonID=sa\nWorkArounds=0\n");
    {
        ScriptedDialogs user;
        // Three tries in one chooser: "three" is refused as an option, "Elsewhere" as a
        // translator, and Swap Case with 3 is accepted. Swap Case is chosen again because
        // "Elsewhere" had replaced it in the field.
        user.showPage(ADVANCED).press(TRANSLATE).choose(LIST, "Swap Case").fill(OPTION, "three")
            .press(vrnplat::kDialogOk).fill(LIST, "Elsewhere").press(vrnplat::kDialogOk).choose(LIST, "Swap Case")
            .fill(OPTION, "3").press(vrnplat::kDialogOk).pressSheetOk();
        ScopedDialogBackend scope(user);
        ASSERT_EQ(configure(2, "DSN=translate"), 1);
        ASSERT_EQ(user.shown().size(), 2u);
        const vrnplat::ShownDialog& chooser = user.shown()[1];
        EXPECT_EQ(chooser.caption, "Select Translator");
        EXPECT_EQ(chooser.opened[0].at(LIST).items, (std::vector<std::string>{"<No Translator>", "Swap Case"}));
        EXPECT_EQ(chooser.opened[0].at(LIST).text, "<No Translator>");
        // An option has no meaning without a translator, so its field is disabled while none is
        // chosen.
        EXPECT_FALSE(chooser.opened[0].at(OPTION).enabled);
        EXPECT_EQ(chooser.closed[0].at(LIBRARY).text, sample);
        EXPECT_EQ(chooser.result, vrnplat::kDialogOk);
        // A word for an option and a translator that is not installed are
        // each refused with a message, the chooser staying open.
        ASSERT_EQ(user.messages().size(), 2u);
        EXPECT_NE(user.messages()[0].text.find("must be a number"), std::string::npos) << user.messages()[0].text;
        EXPECT_NE(user.messages()[1].text.find("installed translators"), std::string::npos)
            << user.messages()[1].text;
    }
    std::string saved = odbcPlace().userIniText();
    for (const std::string& line : {std::string("TranslationName=Swap Case\n"), "TranslationDLL=" + sample + "\n",
                                    std::string("TranslationOption=3\n"), std::string("WorkArounds=0\n")})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
    // Server, user and translator come from the section just saved; the string adds only the
    // password, which is not stored.
    ASSERT_EQ(connect(std::string("DSN=translate;PWD=") + kes::test::kAdminPassword, SQL_DRIVER_NOPROMPT, nullptr),
              SQL_SUCCESS)
        << diagText();
    char library[512] = {};
    ASSERT_EQ(driver.getConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, library, sizeof library, nullptr), SQL_SUCCESS);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and allows text after the path.
    EXPECT_EQ(std::string(library).rfind(sample, 0), 0u) << library; // the file loaded, by its library name
    SQLUINTEGER option = 0;
    // The option is an integer written straight into the variable, so no buffer length is needed.
    ASSERT_EQ(driver.getConnectAttr(dbc, SQL_ATTR_TRANSLATE_OPTION, &option, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(option, 3u);
    driver.disconnect(dbc);

    ScriptedDialogs user;
    user.showPage(ADVANCED).press(TRANSLATE).choose(LIST, "<No Translator>").press(vrnplat::kDialogOk).pressSheetOk();
    ScopedDialogBackend scope(user);
    ASSERT_EQ(configure(2, "DSN=translate"), 1);
    ASSERT_EQ(user.shown().size(), 2u);
    EXPECT_EQ(user.shown()[1].opened[0].at(LIST).text, "Swap Case");
    EXPECT_EQ(user.shown()[1].opened[0].at(OPTION).text, "3");
    saved = odbcPlace().userIniText();
    // The common prefix covers the name, library and option keys in one search.
    EXPECT_EQ(saved.find("Translation"), std::string::npos) << saved;
    EXPECT_NE(saved.find("WorkArounds=0\n"), std::string::npos) << saved;
}

// A library the section names without a registration is offered as it is:
// OK keeps it, and Cancel in the chooser changes nothing either.
TEST_F(SetupPages, AnUnregisteredTranslatorIsOfferedAndKept) {
    enum { TRANSLATE = 318, LIST = 700, LIBRARY = 701, OPTION = 702 };
    odbcPlace().writeDriverAndTranslators({});
    odbcPlace().writeUserIni("[byhand]\nDriver=Kestrion\nTranslationDLL=/opt/other/libtr.so\nTranslationOption=7\n");
    ScriptedDialogs user;
    // The first chooser is confirmed unchanged. The second picks no translator but is cancelled,
    // so the sheet's OK must still write the library.
    user.showPage(ADVANCED).press(TRANSLATE).press(vrnplat::kDialogOk).press(TRANSLATE).choose(LIST, "<No Translator>")
        .press(vrnplat::kDialogCancel).pressSheetOk();
    ScopedDialogBackend scope(user);
    ASSERT_EQ(configure(2, "DSN=byhand"), 1);
    // The sheet and two choosers, in the order they were opened.
    ASSERT_EQ(user.shown().size(), 3u);
    const vrnplat::DialogSnapshot& offered = user.shown()[1].opened[0];
    // With no registered name to show, the path itself serves as the entry.
    EXPECT_EQ(offered.at(LIST).items, (std::vector<std::string>{"<No Translator>", "/opt/other/libtr.so"}));
    EXPECT_EQ(offered.at(LIST).text, "/opt/other/libtr.so");
    EXPECT_EQ(offered.at(LIBRARY).text, "/opt/other/libtr.so");
    EXPECT_EQ(offered.at(OPTION).text, "7");
    EXPECT_EQ(user.shown()[2].result, vrnplat::kDialogCancel);
    std::string saved = odbcPlace().userIniText();
    // The section had no TranslationName; confirming the chooser adds one, with the path as the
    // name.
    for (const char* line : {"TranslationName=/opt/other/libtr.so\n", "TranslationDLL=/opt/other/libtr.so\n",
                             "TranslationOption=7\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
}

} // namespace
