// BaseConnection::SQLNativeSql: the text the driver would send for a
// statement, with its escape clauses expanded and nothing run.
#include "framework/baseconnection.h"
#include "framework/basestring.h"

SQLRETURN BaseConnection::SQLNativeSql(SQLCHAR* inText, SQLINTEGER inLength, SQLCHAR* outText,
                                       SQLINTEGER bufferLength, SQLINTEGER* outLength) {
    BaseCall call;
    if (standardEntrance(call, SQL_API_SQLNATIVESQL) != NX_OK)
        return standardExit(call, SQL_ERROR);
    // The returns inside the lambda leave only the lambda, so its result still passes through
    // standardExit below, as a failed entrance does.
    SQLRETURN rc = baseProtected([&]() -> SQLRETURN {
        if (!inText) {
            addOdbcError(SQLSTATE_HY009);
            return SQL_ERROR;
        }
        // Both lengths are checked before the text objects are built from them.
        if (!BaseInString::isValidLength(inLength) || bufferLength < 0) {
            addOdbcError(SQLSTATE_HY090);
            return SQL_ERROR;
        }
        BaseInString text(inText, inLength);
        unsigned procedureCall = 0;
        // The expansion replaces the contents of text, which is then copied out. procedureCall is
        // only there to receive a result; it is not read.
        if (expandEscapes(&text, 1, nullptr, nullptr, 0, &procedureCall) != NX_OK)
            return SQL_ERROR;
        BaseOutString out(outText, bufferLength, outLength);
        return out.setValue(text.text, text.length, 1) == NX_OK ? SQL_SUCCESS : SQL_ERROR;
    });
    return standardExit(call, rc);
}
