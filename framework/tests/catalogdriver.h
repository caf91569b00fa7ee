// The framework's test driver with a catalog server: a connection that
// answers the naming items of SQLGetInfo the catalog functions read, and a
// statement whose server result is a script of canned rows.
#ifndef KES_FRAMEWORK_TESTS_CATALOGDRIVER_H
#define KES_FRAMEWORK_TESTS_CATALOGDRIVER_H

#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/basecataloginfo.h"
#include "framework/baseconvert.h"
#include "framework/baseinfo.h"
#include "framework/tests/stmtdriver.h"

namespace testdriver {

class CatalogConnection : public StmtConnection {
  public:
    uint32_t identifierCase = SQL_IC_MIXED;
    uint32_t quotedCase = SQL_IC_SENSITIVE;
    std::string quote = "\"";
    std::string escape = "\\";
    uint32_t maxCatalog = 128, maxSchema = 128, maxTable = 128, maxColumn = 128, maxProcedure = 128;
    uint32_t nullCollation = SQL_NC_LOW;

    explicit CatalogConnection(BaseEnv* env) : StmtConnection(env) {}
    NxStatus getAskedForInfo(uint16_t item, BaseInfoValue& value) override {
        switch (item) {
        case SQL_IDENTIFIER_CASE:
            value.setNumber(INFO_USHORT, identifierCase);
            return NX_OK;
        case SQL_QUOTED_IDENTIFIER_CASE:
            value.setNumber(INFO_USHORT, quotedCase);
            return NX_OK;
        case SQL_IDENTIFIER_QUOTE_CHAR:
            return value.setText(quote.c_str());
        case SQL_SEARCH_PATTERN_ESCAPE:
            return value.setText(escape.c_str());
        case SQL_MAX_CATALOG_NAME_LEN:
            value.setNumber(INFO_USHORT, maxCatalog);
            return NX_OK;
        case SQL_MAX_SCHEMA_NAME_LEN:
            value.setNumber(INFO_USHORT, maxSchema);
            return NX_OK;
        case SQL_MAX_TABLE_NAME_LEN:
            value.setNumber(INFO_USHORT, maxTable);
            return NX_OK;
        case SQL_MAX_COLUMN_NAME_LEN:
            value.setNumber(INFO_USHORT, maxColumn);
            return NX_OK;
        case SQL_MAX_PROCEDURE_NAME_LEN:
            value.setNumber(INFO_USHORT, maxProcedure);
            return NX_OK;
        case SQL_NULL_COLLATION:
            value.setNumber(INFO_USHORT, nullCollation);
            return NX_OK;
        default:
            return StmtConnection::getAskedForInfo(item, value);
        }
    }
};

// One value of a canned server row: text, a number or NULL.
using CannedValue = std::variant<std::monostate, std::string, int32_t>;
using CannedRow = std::vector<CannedValue>;

class CatalogStatement : public StmtStatement {
  public:
    std::deque<CannedRow> serverRows; // what the server's result holds
    int fetchPolls = 0;               // fetches that stay pending once each

    explicit CatalogStatement(BaseConnection* connection) : StmtStatement(connection) {}

    NxStatus fetchRow(uint16_t* noData) override {
        if (fetchPolls > 0 && !(stmtFlags & AsyncPending)) {
            --fetchPolls;
            stmtFlags |= AsyncPending;
            return NX_OK;
        }
        stmtFlags &= ~AsyncPending;
        *noData = serverRows.empty() ? 1 : 0;
        if (!serverRows.empty()) {
            current_ = serverRows.front();
            serverRows.pop_front();
        }
        return NX_OK;
    }
    NxStatus columnValue(uint16_t column, const void** data, int64_t* length, uint16_t* sourceType) override {
        const CannedValue none;
        const CannedValue& v = column >= 1 && column <= current_.size() ? current_[column - 1] : none;
        if (const auto* text = std::get_if<std::string>(&v)) {
            *data = text->data();
            *length = static_cast<int64_t>(text->size());
            *sourceType = IT_CHAR;
        } else if (const auto* number = std::get_if<int32_t>(&v)) {
            *data = number;
            *length = 4;
            *sourceType = IT_SLONG;
        } else {
            *data = nullptr;
            *length = -1;
            *sourceType = IT_CHAR;
        }
        return NX_OK;
    }

  private:
    CannedRow current_;
};

class CatalogFixture {
  public:
    explicit CatalogFixture(bool odbc2 = false) {
        registerTexts();
        env = BaseEnv::create(ODBC_DRIVER_SERVER);
        if (odbc2)
            env->flags |= BaseEnv::ODBC2;
        connection = new CatalogConnection(env);
        statement = new CatalogStatement(connection);
        statement->initialize();
    }
    ~CatalogFixture() {
        delete statement;
        delete connection;
        delete env;
    }
    CatalogFixture(const CatalogFixture&) = delete;
    CatalogFixture& operator=(const CatalogFixture&) = delete;

    std::string state(int n = 1) const {
        NxError* r = statement->errorList.getErrorAtPos(n);
        return r ? baseSqlStateOf(*r) : "";
    }
    std::string text(int n = 1) const {
        NxError* r = statement->errorList.getErrorAtPos(n);
        return r ? r->getErrorText() : "";
    }

    BaseEnv* env;
    CatalogConnection* connection;
    CatalogStatement* statement;
};

} // namespace testdriver

#endif
