// The framework's defaults of the server hooks of a statement. The
// framework talks to no server: the hooks that would send something answer
// HYC00 ("Optional feature not implemented"), the ones that only release or
// report server state succeed with nothing to do.
#include "framework/basestatement.h"

namespace {

NxStatus notImplemented() {
    addOdbcError(102);
    return NX_ERROR;
}

} // namespace

NxStatus BaseStatement::prepareCompile(BaseSqlString*) {
    return notImplemented();
}
NxStatus BaseStatement::executePreparedStmt() {
    return notImplemented();
}
NxStatus BaseStatement::doDescrParam(uint16_t, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*) {
    return notImplemented();
}
NxStatus BaseStatement::moreResults(uint16_t* noMore) {
    *noMore = 1;
    return NX_OK;
}
NxStatus BaseStatement::getServerRowCount(SQLLEN* rows) {
    *rows = -1;
    return NX_OK;
}
NxStatus BaseStatement::bindParam(uint16_t, const void*, SQLLEN, ParamBindChunkType) {
    return notImplemented();
}
NxStatus BaseStatement::earlyBindParam(uint16_t) {
    return NX_OK;
}
NxStatus BaseStatement::unbindParams(uint16_t) {
    return NX_OK;
}
NxStatus BaseStatement::unbindFlds() {
    return NX_OK;
}
NxStatus BaseStatement::setToPreparedState() {
    return NX_OK;
}
NxStatus BaseStatement::setToAllocatedState(uint16_t) {
    return NX_OK;
}
NxStatus BaseStatement::cancelAsyncOp() {
    return notImplemented();
}
void BaseStatement::cancelServerOp() {}
uint32_t BaseStatement::determineParamArray() {
    return 0;
}
NxStatus BaseStatement::getNumRows(SQLULEN*) {
    return notImplemented();
}
NxStatus BaseStatement::deleteRow(SQLULEN) {
    return notImplemented();
}
NxStatus BaseStatement::insertRow(SQLULEN) {
    return notImplemented();
}
NxStatus BaseStatement::updateRow(SQLULEN) {
    return notImplemented();
}
NxStatus BaseStatement::fetchRow(uint16_t* noData) {
    *noData = 1;
    return NX_OK;
}
NxStatus BaseStatement::columnValue(uint16_t, const void**, int64_t*, uint16_t*) {
    return notImplemented();
}
