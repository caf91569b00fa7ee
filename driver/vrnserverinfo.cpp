// Commands the connection sends for itself: language commands whose
// results are discarded, queries whose text columns it reads
// (sp_server_info, the current database, sp_databases), the isolation
// level, and the version texts of server and client library.
#include <cstring>
#include <functional>

#include "driver/vrnconnection.h"
#include "driver/vrnmessages.h"
#include "framework/connectdiag.h"
#include "framework/currentlist.h"

namespace {

// Client messages that a completed discard leaves behind harmlessly.
constexpr int32_t kNoResultsPending = 181, kResultsPending = 163;
// The buffer of one text column (a value and its NUL).
constexpr uint32_t kValueMax = 256;

// Receives one row: the text of each column read and its length.
using RowReader = std::function<NxStatus(const char* const* values, const int32_t* lengths)>;

} // namespace

// Reads the current command to its end and throws the results away. Returns whether the number of
// messages on the current list changed meanwhile. lastResultsCode must hold the code of the
// command's last ct_results, as runCommand sees to.
bool VrnConnection::conTrashResults(ClientCommand* command) {
    uint32_t before = baseCurrentRecordCount();
    // Nothing sent yet, read to the end or cancelled: no results wait, and ct_results is not
    // called.
    if (lastResultsCode == 0 || lastResultsCode == VC_END_RESULTS || lastResultsCode == VC_CANCELLED)
        return false;
    int32_t type = 0;
    int32_t rc;
    while ((rc = ct_results(command, &type)) == VC_SUCCEED) {
        // These results carry data that must be fetched or cancelled before the command can go on.
        // Nothing here is wanted, so the cancel takes the whole command and not just this result.
        switch (type) {
        case VC_ROW_RESULT:
        case VC_CURSOR_RESULT:
        case VC_PARAM_RESULT:
        case VC_STATUS_RESULT:
        case VC_COMPUTE_RESULT:
            ct_cancel(nullptr, command, VC_CANCEL_ALL);
            break;
        default:
            break;
        }
    }
    // Stored so that a second call after a complete discard returns at once.
    lastResultsCode = rc;
    // Taken off the list because runCommand treats an error left there as its own failure.
    if (rc == VC_FAIL) {
        removeError(kNoResultsPending);
        removeError(kResultsPending);
    }
    // Results must not be pending when the command is dropped, so whatever did not end normally is
    // cancelled.
    if (rc != VC_END_RESULTS)
        ct_cancel(nullptr, command, VC_CANCEL_ALL);
    return baseCurrentRecordCount() != before;
}

// A null link means the connection's main one; without that either, it fails and adds no message
// itself. Success also needs a current list free of errors, so an error already there before the
// call makes it fail too.
NxStatus VrnConnection::runCommand(const char* text, uint32_t length, ClientConnection* link) {
    if (!link)
        link = serverLink;
    ClientCommand* command = nullptr;
    if (!link || ct_cmd_alloc(link, &command) != VC_SUCCEED)
        return NX_ERROR;
    // A failure is noted and not returned here, because the command must still be dropped below.
    bool failed = ct_command(command, VC_LANG_CMD, text, static_cast<int32_t>(length), VC_UNUSED) != VC_SUCCEED ||
                  ct_send(command) != VC_SUCCEED;
    if (!failed) {
        int32_t type = 0;
        // conTrashResults looks at this code first, so it must be stored before that call. Only
        // the first result is tested for VC_CMD_FAIL; a later failure shows through the messages
        // it leaves on the list.
        lastResultsCode = ct_results(command, &type);
        failed = lastResultsCode == VC_FAIL || (lastResultsCode == VC_SUCCEED && type == VC_CMD_FAIL);
        conTrashResults(command);
    }
    ct_cmd_drop(command);
    return failed || baseCurrentListHasError() ? NX_ERROR : NX_OK;
}

namespace {

// Sends `text` and hands each row of its row results to `reader`: the
// text of `columns` columns from `firstColumn` on. Other results are
// skipped.
NxStatus readRows(ClientConnection* link, const char* text, int32_t firstColumn, int32_t columns,
                  const RowReader& reader) {
    ClientCommand* command = nullptr;
    if (ct_cmd_alloc(link, &command) != VC_SUCCEED)
        return NX_ERROR;
    NxStatus status = NX_OK;
    if (ct_command(command, VC_LANG_CMD, text, VC_NULLTERM, VC_UNUSED) != VC_SUCCEED ||
        ct_send(command) != VC_SUCCEED)
        status = NX_ERROR;
    int32_t type = 0;
    // Starts as a failure so that a command that could not be sent goes through the cancel below
    // before it is dropped.
    int32_t rc = VC_FAIL;
    // Room for four columns, so `columns` must not be more than 4.
    char values[4][kValueMax];
    int32_t lengths[4] = {};
    const char* pointers[4] = {values[0], values[1], values[2], values[3]};
    // status is tested first: after an error no further result is asked for, and rc keeps a value
    // that leads to the cancel.
    while (status == NX_OK && (rc = ct_results(command, &type)) == VC_SUCCEED) {
        if (type == VC_CMD_FAIL) {
            status = NX_ERROR;
            continue;
        }
        if (type != VC_ROW_RESULT) {
            // Only the current result is cancelled, so the row results after it are still reached.
            // The other types that come here have no rows to discard.
            if (type == VC_STATUS_RESULT || type == VC_PARAM_RESULT || type == VC_COMPUTE_RESULT ||
                type == VC_CURSOR_RESULT)
                ct_cancel(nullptr, command, VC_CANCEL_CURRENT);
            continue;
        }
        // Bindings hold for one result, so they are made anew for each row result. Asking for
        // character data lets numbers arrive as text too.
        for (int32_t c = 0; c < columns && status == NX_OK; ++c) {
            ClientDataFormat format{};
            format.datatype = VC_CHAR_TYPE;
            format.format = VC_FMT_NULLTERM;
            format.maxLength = kValueMax;
            format.count = 1;
            if (ct_bind(command, firstColumn + c, &format, values[c], &lengths[c], nullptr) != VC_SUCCEED)
                status = NX_ERROR;
        }
        int32_t rows = 0;
        int32_t fetched = VC_END_DATA;
        // A row with a cut value (VC_ROW_FAIL) still goes to the reader, with the part that
        // fitted.
        while (status == NX_OK &&
               ((fetched = ct_fetch(command, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows)) == VC_SUCCEED ||
                fetched == VC_ROW_FAIL)) {
            for (int32_t c = 0; c < columns; ++c) {
                // MIXED reported as 6 bytes becomes 5, so readers can compare and copy by the
                // length of the bare text.
                if (lengths[c] > 0 && values[c][lengths[c] - 1] == 0)
                    --lengths[c]; // the NUL was counted
                // A length that cannot lie within the 256 bytes is not used; the NUL in the buffer
                // tells where the text ends.
                if (lengths[c] < 0 || lengths[c] >= static_cast<int32_t>(kValueMax))
                    lengths[c] = static_cast<int32_t>(std::strlen(values[c]));
            }
            // The next fetch overwrites these buffers, so the reader must copy what it keeps. An
            // error from it ends the reading.
            status = reader(pointers, lengths);
        }
        if (status == NX_OK && fetched == VC_FAIL)
            status = NX_ERROR;
    }
    if (rc != VC_END_RESULTS)
        ct_cancel(nullptr, command, VC_CANCEL_ALL);
    ct_cmd_drop(command);
    return status;
}

} // namespace

// Takes the first column. Where a query gives several rows, each one initializes *out again and
// the last stays; where it gives none, *out is left as it was and the call can still succeed.
NxStatus VrnConnection::readOneValue(const char* query, NxString* out) {
    if (!serverLink) {
        addOdbcError(connectdiag::S08003);
        return NX_ERROR;
    }
    NxStatus status = readRows(serverLink, query, 1, 1, [&](const char* const* v, const int32_t* n) {
        return out->initialize(v[0], static_cast<uint32_t>(n[0]));
    });
    // Server messages land on the list without changing what readRows returns, so both are
    // checked.
    return status == NX_OK && !baseCurrentListHasError() ? NX_OK : NX_ERROR;
}

NxStatus VrnConnection::readDatabaseName() {
    return readOneValue("select DB_NAME ()", &databaseName);
}

// Fills serverInfo anew with two runs of the same procedure: one under a mixed-case name, just to
// see whether it is found, and one for the values. Needs an open serverLink.
NxStatus VrnConnection::readServerInfo() {
    // The old strings are freed before the table is reset, as it holds the only pointers to them.
    // A failure further on leaves the table empty or partly filled.
    serverInfo.deleteKeyAndData();
    serverInfo.reset();
    if (serverInfo.initialize(70) != NX_OK)
        return NX_ERROR;
    // Whether the server finds procedures whatever their case.
    bool mixedCaseFound;
    {
        BaseErrorList quiet(this);
        // On a case-sensitive server the probe is expected to fail. Its messages go to a list of
        // their own, so they neither reach the application nor spoil the check at the end.
        NxErrorKeeper::setErrorList(&quiet);
        // The rows themselves are ignored. Warnings alone still count as found, errors do not.
        mixedCaseFound = readRows(serverLink, "exec Sp_SeRvEr_InFo", 2, 2,
                                  [](const char* const*, const int32_t*) { return NX_OK; }) == NX_OK &&
                         quiet.getErrorsMix() != MIX_ERRORS && quiet.getErrorsMix() != MIX_ERRORS_AND_WARNINGS;
        // Must come before the block ends, because `quiet` is destroyed there and would otherwise
        // still be the current list.
        NxErrorKeeper::giveUpErrorList();
    }
    // Column 2 is the attribute's name and column 3 its value; they arrive as v[0] and v[1].
    NxStatus status = readRows(serverLink, "exec sp_server_info", 2, 2,
                               [&](const char* const* v, const int32_t* n) -> NxStatus {
                                   auto* key = new NxString;
                                   auto* data = new NxString;
                                   const char* value = v[1];
                                   uint32_t valueLength = static_cast<uint32_t>(n[1]);
                                   // The server's MIXED is not taken over when the probe failed:
                                   // the entry is stored as SENSITIVE. The lengths are compared
                                   // before memcmp, so it does not look past a shorter value.
                                   if (!mixedCaseFound && n[0] == 15 &&
                                       std::memcmp(v[0], "IDENTIFIER_CASE", 15) == 0 && valueLength == 5 &&
                                       std::memcmp(value, "MIXED", 5) == 0) {
                                       value = "SENSITIVE";
                                       valueLength = 9;
                                   }
                                   // Once addAssoc succeeds the table owns both strings, and
                                   // deleteKeyAndData frees them later. Before that they belong to
                                   // this function, which deletes both on failure.
                                   if (!key || !data || key->initialize(v[0], static_cast<uint32_t>(n[0])) != NX_OK ||
                                       data->initialize(value, valueLength) != NX_OK ||
                                       serverInfo.addAssoc(key, data) != NX_OK) {
                                       delete key;
                                       delete data;
                                       return NX_ERROR;
                                   }
                                   return NX_OK;
                               });
    return status == NX_OK && !baseCurrentListHasError() ? NX_OK : NX_ERROR;
}

// Tries `name`, then `otherName`, which may be null. *value points into serverInfo: the caller
// must not delete it, and it is good only until readServerInfo runs again. When neither is found,
// *value is untouched and the error mentions the first name.
NxStatus VrnConnection::lookupServerInfo(const char* name, const char* otherName, const NxString** value) {
    for (const char* n : {name, otherName}) {
        if (!n)
            continue;
        NxSubString key(n);
        if (auto* found = static_cast<const NxString*>(serverInfo.getPtrForKey(&key))) {
            *value = found;
            return NX_OK;
        }
    }
    addNativeResourceError(SQLSTATE_HY000, VRN_M_SERVER_INFO_MISSING) << name;
    return NX_ERROR;
}

// Builds text such as {one,two}. Without any database it is {}; after a failure *out may hold an
// unfinished list.
NxStatus VrnConnection::listDatabases(NxString* out) {
    if (out->initialize("{") != NX_OK)
        return NX_ERROR;
    bool first = true;
    NxStatus status = readRows(serverLink, "exec sp_databases", 1, 1, [&](const char* const* v, const int32_t* n) {
        // The comma goes in front of a name, for it is not known beforehand which row is the last.
        if (!first && out->concat(',') != NX_OK)
            return NX_ERROR;
        first = false;
        return out->concat(v[0], static_cast<uint32_t>(n[0]));
    });
    if (status != NX_OK || out->concat('}') != NX_OK)
        return NX_ERROR;
    return NX_OK;
}

// Below 1000, which is how vrnParseVersion writes 10.0, nothing is sent and the call succeeds.
NxStatus VrnConnection::setIsolationLevel(SQLUINTEGER isolation) {
    if (serverVersion < 1000 || !serverLink)
        return NX_OK;
    // The text ends in two blanks, and the second is the place for the level's digit.
    char command[] = "set transaction isolation level  ";
    // The array has 34 bytes with its NUL, so n is 32, the index of the last blank. After the
    // digit is stored n is 33, the length to send.
    size_t n = sizeof command - 2;
    switch (isolation) {
    case SQL_TXN_READ_UNCOMMITTED:
        command[n++] = '0';
        break;
    case SQL_TXN_READ_COMMITTED:
        command[n++] = '1';
        break;
    case SQL_TXN_SERIALIZABLE:
        command[n++] = '3';
        break;
    default:
        break;
    }
    return runCommand(command, static_cast<uint32_t>(n));
}

// Moves the messages of the client library's context to the current error list. They are kept
// apart from those of a connection, so they must be fetched with cs_diag.
void VrnConnection::addContextError() {
    if (!context)
        return;
    int32_t count = 0;
    if (cs_diag(context, VC_MSG_COUNT, VC_UNUSED, VC_UNUSED, &count) == VC_SUCCEED) {
        // cs_diag numbers its messages from 1. One that cannot be read is passed over and does not
        // stop the rest.
        for (int32_t i = 1; i <= count; ++i) {
            ClientMessage message{};
            if (cs_diag(context, VC_GET, VC_UNUSED, i, &message) != VC_SUCCEED)
                continue;
            int32_t number = VC_MESSAGE_NUMBER(message.number);
            bool severe = VC_MESSAGE_SEVERITY(message.number) != 0;
            // The general state for the severity; two message numbers get a more exact one below.
            uint16_t state = severe ? uint16_t{SQLSTATE_HY000} : uint16_t{connectdiag::S01000};
            if (number == 20)
                state = 34; // 22003
            else if (number == 36)
                state = connectdiag::S01004;
            // Makes sure that the text ends within its array before it is used as a C string.
            message.text[sizeof message.text - 1] = 0;
            // Number 36 stays a warning whatever its severity, as its state 01004 (data truncated)
            // is of the warning class.
            if (severe && number != 36)
                addNativeError(state, number, message.text);
            else
                addNativeWarning(state, number, message.text);
        }
    }
    // Without this the next call would report the same messages again.
    cs_diag(context, VC_CLEAR, VC_UNUSED, VC_UNUSED, nullptr);
}

// Removes the first record with this number and stops, so a second one with the same number stays.
// Without a current list it does nothing.
void VrnConnection::removeError(int32_t nativeError) {
    NxErrorList* list = NxErrorKeeper::currentList();
    for (uint32_t i = 0; list && i < list->count; ++i) {
        NxError* record = list->at(i);
        if (record->nativeError == nativeError) {
            list->removeAtIndex(i);
            // The record is off the list by now, so nothing there still points to it. Static
            // records are not from the heap and must not be deleted.
            if (!record->isStatic())
                delete record;
            return;
        }
    }
}

// Turns a version text into a number that can be compared, such as 1000 for 10.0. A null text or
// one without a version gives a warning and a default.
uint32_t vrnParseVersion(const char* text, bool server) {
    // Upper-cased copy; the number follows the first '/' after the name.
    char upper[1024];
    size_t n = 0;
    // Stops at 1023 characters to leave room for the NUL. Anything later in the text is not
    // searched.
    for (; text && text[n] && n + 1 < sizeof upper; ++n) {
        char c = text[n];
        upper[n] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    upper[n] = 0;
    // The second client name is tried only when the first is not found. Both must be in upper
    // case, like the copy they are searched in.
    const char* names[] = {server ? "KESTRION" : "VCLIENT", server ? nullptr : "KESTRION CLIENT LIBRARY"};
    const char* at = nullptr;
    for (const char* name : names)
        if (name && !at)
            at = std::strstr(upper, name);
    const char* slash = at ? std::strchr(at, '/') : nullptr;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The digit must follow the slash directly. The server's default of 490 is below the 1000 that
    // setIsolationLevel asks for.
    if (!slash || !digit(slash[1])) {
        addNativeResourceWarning(connectdiag::S01000, server ? VRN_M_SERVER_VERSION : VRN_M_CLIENT_VERSION);
        return server ? 490 : 1000;
    }
    const char* p = slash + 1;
    // a.b.c -> abc; ab.c.d -> abcd; one digit at each position.
    if (digit(p[1])) {
        // 12.5.3 gives 1200 + 50 + 3 = 1253. One digit is read at each later position, so 12.10.1
        // gives 1210: the 0 stands where the second point should be, and the last part counts as
        // 0.
        uint32_t major = static_cast<uint32_t>((p[0] - '0') * 10 + (p[1] - '0'));
        uint32_t b = p[2] == '.' && digit(p[3]) ? static_cast<uint32_t>(p[3] - '0') : 0;
        uint32_t c = p[2] == '.' && p[4] == '.' && digit(p[5]) ? static_cast<uint32_t>(p[5] - '0') : 0;
        return major * 100 + b * 10 + c;
    }
    // With a single digit in front the scale is the same: 4.9.2 gives 400 + 90 + 2 = 492, which
    // sorts below 1000 for 10.0.
    uint32_t a = static_cast<uint32_t>(p[0] - '0');
    uint32_t b = p[1] == '.' && digit(p[2]) ? static_cast<uint32_t>(p[2] - '0') : 0;
    uint32_t c = p[1] == '.' && p[3] == '.' && digit(p[4]) ? static_cast<uint32_t>(p[4] - '0') : 0;
    return a * 100 + b * 10 + c;
}
