// BaseStmtOptions: the statement attributes that live outside the
// descriptors. Every statement has one; its connection holds one more as the
// defaults that each new statement copies. getOption and setOption are the
// plain fetch and store; the checks, ceilings and downgrades are the
// statement's (BaseStatement::getStmtOption / setStmtOption).
//
// Every integer attribute is kept at the width ODBC gives it on 64 bits
// (SQLULEN, or a pointer), so a value read back is the value stored.
#ifndef KES_FRAMEWORK_BASESTMTOPTIONS_H
#define KES_FRAMEWORK_BASESTMTOPTIONS_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "platform/vrnexport.h"

class BaseStatement;

class VRN_EXPORT BaseStmtOptions {
  public:
    // optionFlags bits.
    enum : uint32_t { AsyncEnable = 0x1, NoScan = 0x2, RetrieveData = 0x4, MetadataId = 0x10 };

    SQLLEN maxLength = 0;
    SQLULEN queryTimeout = 0;
    SQLULEN maxRows = 0;
    SQLULEN cursorType = SQL_CURSOR_FORWARD_ONLY;
    SQLULEN concurrency = SQL_CONCUR_READ_ONLY;
    // The concurrency that an execution lowered to read-only; 0 when none.
    // A reset of the statement puts it back.
    SQLULEN savedConcurrency = 0;
    SQLLEN rowsetSize = 1; // SQL_ROWSET_SIZE, for SQLExtendedFetch
    SQLULEN keysetSize = 0; // set only by SQLSetScrollOptions
    SQLULEN useBookmarks = SQL_UB_OFF;
    SQLPOINTER fetchBookmarkPtr = nullptr; // the application's; not owned
    // SQL_BIND_TYPE set on a connection (ODBC 2's SQLSetConnectOption): a
    // statement keeps it in its ARD, which takes this value when created.
    SQLULEN rowBindType = SQL_BIND_BY_COLUMN;
    uint32_t optionFlags = RetrieveData;

    bool isOn(uint32_t flag) const { return optionFlags & flag; }

    // True for the attributes these fields hold (the four flag attributes
    // included).
    static bool holds(SQLINTEGER attribute);

    // The stored value; 1 or 0 for a flag attribute. Attributes held in the
    // statement's descriptor headers are read there when `statement` is
    // given. Anything else answers 0.
    SQLULEN getOption(const BaseStatement* statement, SQLINTEGER attribute) const;
    // Stores without checks. A flag is set exactly when the value is 1.
    // Attributes held in descriptor headers go to `statement`'s descriptors
    // (without one only SQL_BIND_TYPE is kept, for new statements);
    // SQL_ATTR_KEYSET_SIZE, SQL_ATTR_SIMULATE_CURSOR and the implementation
    // descriptors store nothing.
    void setOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength,
                   BaseStatement* statement);
};

#endif
