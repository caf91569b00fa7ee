// The steps every catalog function's internal method shares; private to
// the framework's catalog files.
#ifndef KES_FRAMEWORK_BASECATALOGRUN_H
#define KES_FRAMEWORK_BASECATALOGRUN_H

#include <sql.h>

#include <cstdint>
#include <functional>

#include "support/nxstatus.h"

class BaseStatement;
class BaseCatalogInfo;

// Continuation codes: where a catalog function resumes after a hook left
// the server's work running.
constexpr uintptr_t BASE_RESUME_HOOK = 1;
constexpr uintptr_t BASE_RESUME_ROW_LOOP = 2;

// Pushes `info` (owned from here) over the statement's catalog result and
// describes its columns (qualifierIndex as describeCatalogColumns takes it).
NxStatus baseInstallCatalogResult(BaseStatement* s, BaseCatalogInfo* info, int qualifierIndex);
// Runs `hook` (unless resuming the row loop), then reads the server's rows
// into the current result; the statement ends with a result.
NxStatus baseRunCatalogQuery(BaseStatement* s, const std::function<NxStatus()>& hook);
// An ODBC catalog function: the call protocol, the catalog entry step, the
// internal method; a failure resets the statement.
SQLRETURN baseCatalogCall(BaseStatement* s, uint16_t functionId, const std::function<NxStatus()>& internal);

#endif
