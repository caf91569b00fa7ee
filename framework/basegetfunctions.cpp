// SQLGetFunctions: which ODBC functions the driver implements, asked of the
// connection's isFunctionSupported hook for each function id.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "framework/baseconnection.h"

namespace {

// The ids of the ODBC 3.0 functions.
constexpr uint16_t kOdbcFunctions[] = {
    SQL_API_SQLALLOCCONNECT,      SQL_API_SQLALLOCENV,        SQL_API_SQLALLOCSTMT,
    SQL_API_SQLBINDCOL,           SQL_API_SQLCANCEL,          SQL_API_SQLCOLATTRIBUTE,
    SQL_API_SQLCONNECT,           SQL_API_SQLDESCRIBECOL,     SQL_API_SQLDISCONNECT,
    SQL_API_SQLERROR,             SQL_API_SQLEXECDIRECT,      SQL_API_SQLEXECUTE,
    SQL_API_SQLFETCH,             SQL_API_SQLFREECONNECT,     SQL_API_SQLFREEENV,
    SQL_API_SQLFREESTMT,          SQL_API_SQLGETCURSORNAME,   SQL_API_SQLNUMRESULTCOLS,
    SQL_API_SQLPREPARE,           SQL_API_SQLROWCOUNT,        SQL_API_SQLSETCURSORNAME,
    SQL_API_SQLSETPARAM,          SQL_API_SQLTRANSACT,        SQL_API_SQLBULKOPERATIONS,
    SQL_API_SQLCOLUMNS,           SQL_API_SQLDRIVERCONNECT,   SQL_API_SQLGETCONNECTOPTION,
    SQL_API_SQLGETDATA,           SQL_API_SQLGETFUNCTIONS,    SQL_API_SQLGETINFO,
    SQL_API_SQLGETSTMTOPTION,     SQL_API_SQLGETTYPEINFO,     SQL_API_SQLPARAMDATA,
    SQL_API_SQLPUTDATA,           SQL_API_SQLSETCONNECTOPTION, SQL_API_SQLSETSTMTOPTION,
    SQL_API_SQLSPECIALCOLUMNS,    SQL_API_SQLSTATISTICS,      SQL_API_SQLTABLES,
    SQL_API_SQLBROWSECONNECT,     SQL_API_SQLCOLUMNPRIVILEGES, SQL_API_SQLDATASOURCES,
    SQL_API_SQLDESCRIBEPARAM,     SQL_API_SQLEXTENDEDFETCH,   SQL_API_SQLFOREIGNKEYS,
    SQL_API_SQLMORERESULTS,       SQL_API_SQLNATIVESQL,       SQL_API_SQLNUMPARAMS,
    SQL_API_SQLPARAMOPTIONS,      SQL_API_SQLPRIMARYKEYS,     SQL_API_SQLPROCEDURECOLUMNS,
    SQL_API_SQLPROCEDURES,        SQL_API_SQLSETPOS,          SQL_API_SQLSETSCROLLOPTIONS,
    SQL_API_SQLTABLEPRIVILEGES,   SQL_API_SQLDRIVERS,         SQL_API_SQLBINDPARAMETER,
    SQL_API_SQLALLOCHANDLE,       SQL_API_SQLBINDPARAM,       SQL_API_SQLCLOSECURSOR,
    SQL_API_SQLCOPYDESC,          SQL_API_SQLENDTRAN,         SQL_API_SQLFREEHANDLE,
    SQL_API_SQLGETCONNECTATTR,    SQL_API_SQLGETDESCFIELD,    SQL_API_SQLGETDESCREC,
    SQL_API_SQLGETDIAGFIELD,      SQL_API_SQLGETDIAGREC,      SQL_API_SQLGETENVATTR,
    SQL_API_SQLGETSTMTATTR,       SQL_API_SQLSETCONNECTATTR,  SQL_API_SQLSETDESCFIELD,
    SQL_API_SQLSETDESCREC,        SQL_API_SQLSETENVATTR,      SQL_API_SQLSETSTMTATTR,
    SQL_API_SQLFETCHSCROLL};

// Ids the bitmap of SQL_API_ODBC3_ALL_FUNCTIONS covers.
constexpr uint16_t kBitmapIds = SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16;

} // namespace

// The group ids SQL_API_ALL_FUNCTIONS and SQL_API_ODBC3_ALL_FUNCTIONS are not in the list and
// yield false, like any other unlisted number.
bool baseIsOdbcFunction(uint16_t functionId) {
    return std::find(std::begin(kOdbcFunctions), std::end(kOdbcFunctions), functionId) !=
           std::end(kOdbcFunctions);
}

// The default answer: what the list holds counts as supported. This version cannot fail, but
// callers test the status because the hook is able to report an error.
NxStatus BaseConnection::isFunctionSupported(uint16_t functionId, bool& supported) {
    supported = baseIsOdbcFunction(functionId);
    return NX_OK;
}

// The hook's answer, with SQLExtendedFetch hidden when WorkArounds asks.
static NxStatus supportedFunction(BaseConnection& c, uint16_t functionId, bool& supported) {
    // The three forms of SQLGetFunctions ask through this helper, so they agree about an id. The
    // hook runs first and its failure is passed on; workArounds bit 0x400 can then turn a yes into
    // a no, not the reverse.
    if (c.isFunctionSupported(functionId, supported) != NX_OK)
        return NX_ERROR;
    if (functionId == SQL_API_SQLEXTENDEDFETCH && (c.workArounds & 0x400))
        supported = false;
    return NX_OK;
}

// No buffer length is passed, so the caller must provide room for the form asked: 100 values for
// SQL_API_ALL_FUNCTIONS, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE values for the bitmap, one for a single
// id.
SQLRETURN BaseConnection::SQLGetFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported) {
    BaseCall call;
    // standardExit is called even when the entrance fails. A return inside the lambda below leaves
    // just the lambda, so its code passes through standardExit too.
    if (standardEntrance(call, SQL_API_SQLGETFUNCTIONS) != NX_OK)
        return standardExit(call, SQL_ERROR);
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        if (!supported) {
            addOdbcError(SQLSTATE_HY009);
            return SQL_ERROR;
        }
        bool yes = false;
        if (functionId == SQL_API_ALL_FUNCTIONS) {
            // The ODBC 2 form: one flag for each id below 100.
            SQLUSMALLINT flags[100];
            // flags has no initial values, so the loop asks for id 0 and for unassigned ids as
            // well.
            for (uint16_t id = 0; id < 100; ++id) {
                if (supportedFunction(*this, id, yes) != NX_OK)
                    return SQL_ERROR;
                flags[id] = yes ? SQL_TRUE : SQL_FALSE;
            }
            // Copied after the loop, so a hook that fails on some id leaves the caller's array
            // untouched.
            std::memcpy(supported, flags, sizeof flags);
        } else if (functionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
            SQLUSMALLINT words[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
            for (uint16_t id = 0; id < kBitmapIds; ++id) {
                if (supportedFunction(*this, id, yes) != NX_OK)
                    return SQL_ERROR;
                // The upper bits of the id choose the word and the low four the bit:
                // SQLFetchScroll, id 1021, is bit 13 of word 63. This is the layout the
                // SQL_FUNC_EXISTS macro reads.
                if (yes)
                    words[id >> 4] |= static_cast<SQLUSMALLINT>(1u << (id & 0xF));
            }
            std::memcpy(supported, words, sizeof words);
        } else if (functionId >= kBitmapIds) {
            // Ids from 4000 up lie outside the bitmap and are an error; a lower id that names no
            // function gets SQL_FALSE from the default hook. Both group ids lie below that limit,
            // so they have to be tested before the single-id branch.
            addOdbcError(SQLSTATE_HY095);
            return SQL_ERROR;
        } else {
            if (supportedFunction(*this, functionId, yes) != NX_OK)
                return SQL_ERROR;
            *supported = yes ? SQL_TRUE : SQL_FALSE;
        }
        return SQL_SUCCESS;
    });
    return standardExit(call, rc);
}
