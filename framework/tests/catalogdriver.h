// The framework's test driver with a catalog server: a connection that
// answers the naming items of SQLGetInfo the catalog functions read, and a
// statement whose server result is a script of canned rows.
#ifndef KES_FRAMEWORK_TESTS_CATALOGDRIVER_H
#define KES_FRAMEWORK_TESTS_CATALOGDRIVER_H

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/basecataloginfo.h"
#include "framework/baseconvert.h"
#include "framework/baseinfo.h"
#include "framework/tests/stmtdriver.h"

namespace testdriver {

// Each item answered here comes from a public field or a constant, so a test changes what the
// catalog functions learn about the source by assigning a field before the call. Items outside the
// switch fall through to StmtConnection.
class CatalogConnection : public StmtConnection {
  public:
    uint32_t identifierCase = SQL_IC_MIXED;
    uint32_t quotedCase = SQL_IC_SENSITIVE;
    std::string quote = "\"";
    std::string escape = "\\";
    // A limit of 0 says that the source lacks that kind of name. With maxSchema = 0, the request
    // that lists schemas is refused with HYC00 instead of running.
    uint32_t maxCatalog = 128, maxSchema = 128, maxTable = 128, maxColumn = 128, maxProcedure = 128;
    uint32_t nullCollation = SQL_NC_LOW;

    explicit CatalogConnection(BaseEnv* env) : StmtConnection(env) {}
    // The texts a type table names by number.
    int getDriverResourceStr(uint32_t number, char (&buffer)[BASE_MESSAGE_BUFFER]) override {
        // The numbers are the ones the type table of the catalog function tests uses: 20109 for
        // CREATE_PARAMS, 20116 and 20121 for local type names. Any other number gives an empty
        // text of length 0.
        const char* text = number == 20109 ? "max length" : number == 20116 ? "VARCHAR" : number == 20121 ? "INTEGER" : "";
        std::snprintf(buffer, sizeof buffer, "%s", text);
        // The length is taken from the buffer and not from the source text, so it stays right even
        // if snprintf had to cut the text.
        return static_cast<int>(std::strlen(buffer));
    }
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
        case SQL_CATALOG_NAME_SEPARATOR:
            return value.setText(".");
        case SQL_CATALOG_LOCATION:
            // With the catalog in front and "." as the separator, a full name reads
            // [cat].[dbo].[t_1], which is the form the keys of describes must have.
            value.setNumber(INFO_USHORT, SQL_CL_START);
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

// Plays the server for the catalog functions. A hook calls answer(), which copies that hook's
// canned rows into serverRows; fetchRow() moves them one at a time into current_, and
// columnValue() hands out pointers into current_. The describe path is separate:
// calcNumResultCols() looks the prepared text up in describes and fills the IRD.
class CatalogStatement : public StmtStatement {
  public:
    std::deque<CannedRow> serverRows; // what the server's result holds
    int fetchPolls = 0;               // fetches that stay pending once each

    // The rows each catalog hook's query answers ("tables", "columns",
    // "statistics", "special", ...), the hooks called in order, and the
    // columns that describing a compiled text gives (a text not listed
    // cannot be opened).
    std::map<std::string, std::deque<CannedRow>> answers;
    // A name is added once the hook stops being pending, so a call repeated for asynchronous work
    // shows up here a single time. A failing hook is recorded too.
    std::vector<std::string> hooks;
    std::map<std::string, std::vector<std::pair<std::string, SQLSMALLINT>>> describes;
    // Empty by default, which matches none of the hook names, so nothing fails unless a test asks
    // for it.
    std::string failingHook;
    // Counts down over successive calls, whichever hook makes them: with 2, the first two calls
    // stay pending and the third does the work.
    int hookPolls = 0; // a hook stays pending this many calls

    explicit CatalogStatement(BaseConnection* connection) : StmtStatement(connection) {}

    // A pending call returns NX_OK as well; AsyncPending in stmtFlags is what tells it from a
    // finished one, so callers have to look at the flag and not just at the status.
    NxStatus answer(const std::string& hook) {
        if (hookPolls > 0) {
            --hookPolls;
            stmtFlags |= AsyncPending;
            return NX_OK;
        }
        // The flag has to go before the outcome is decided, or a finished or failed hook would
        // still look pending.
        stmtFlags &= ~AsyncPending;
        hooks.push_back(hook);
        if (hook == failingHook) {
            addNativeError(SQLSTATE_42000, 2812, "Could not find stored procedure.");
            return NX_ERROR;
        }
        auto it = answers.find(hook);
        // The rows are copied, so the same hook can be answered again later in a test. A hook
        // without an entry gets an empty result, which also drops rows left over from an earlier
        // hook.
        serverRows = it == answers.end() ? std::deque<CannedRow>{} : it->second;
        return NX_OK;
    }
    NxStatus executeTables(BaseInString*) override { return answer("tables"); }
    NxStatus executeColumns() override { return answer("columns"); }
    NxStatus executeStatistics(uint16_t) override { return answer("statistics"); }
    NxStatus executePrimary() override { return answer("primary"); }
    NxStatus executeForeign() override { return answer("foreign"); }
    NxStatus executeProcedures() override { return answer("procedures"); }
    NxStatus executeProcCols() override { return answer("procedurecolumns"); }
    NxStatus executeTablePriv() override { return answer("tableprivileges"); }
    NxStatus executeColPriv() override { return answer("columnprivileges"); }
    NxStatus getTypeInfo(SQLSMALLINT) override { return answer("types"); }
    // No entry for "special" means that the server has no answer, which is different from an entry
    // with no rows: the latter sets *noResult to 0 and stands as an empty result.
    NxStatus executeSpecial(uint16_t* noResult) override {
        if (answer("special") != NX_OK)
            return NX_ERROR;
        *noResult = answers.count("special") ? 0 : 1;
        return NX_OK;
    }
    NxStatus calcNumResultCols() override {
        // The key is built from pointer and length and must match the compiled text character for
        // character. Without a prepared text the lookup counts as not found and ends in the same
        // error 208.
        auto it = preparedText ? describes.find(std::string(preparedText->text, preparedText->length)) : describes.end();
        if (it == describes.end()) {
            addNativeError(SQLSTATE_42000, 208, "Invalid object name.");
            return NX_ERROR;
        }
        // The records must exist before they are filled; irdRecord() counts from 1 while the
        // vector counts from 0.
        if (ird->setCount(static_cast<uint16_t>(it->second.size())) != NX_OK)
            return NX_ERROR;
        for (size_t i = 0; i < it->second.size(); ++i) {
            BaseIRDRecord* r = irdRecord(static_cast<uint16_t>(i + 1));
            r->setName(it->second[i].first.c_str(), it->second[i].first.size());
            r->type = it->second[i].second;
            // One size serves whatever the type is, so tests that go through describes should
            // check names, types and positions, not sizes.
            r->length = r->precision = 20;
            r->nullable = SQL_NULLABLE;
        }
        resultColumns = static_cast<uint16_t>(it->second.size());
        resultDescribed = true;
        return NX_OK;
    }

    NxStatus fetchRow(uint16_t* noData) override {
        // The flag doubles as the memory of the last call. With fetchPolls = 2, call 1 is pending,
        // call 2 finds the flag set and delivers a row, call 3 is pending again and call 4
        // delivers the next row.
        if (fetchPolls > 0 && !(stmtFlags & AsyncPending)) {
            --fetchPolls;
            stmtFlags |= AsyncPending;
            return NX_OK;
        }
        stmtFlags &= ~AsyncPending;
        *noData = serverRows.empty() ? 1 : 0;
        // At the end of the rows current_ keeps the last row; *noData = 1 is the sign that it must
        // not be read as a new one.
        if (!serverRows.empty()) {
            current_ = serverRows.front();
            serverRows.pop_front();
        }
        return NX_OK;
    }
    // The pointers handed out lead into current_ and hold until the next fetchRow() replaces it.
    // NULL is reported as a null pointer with length -1.
    NxStatus columnValue(uint16_t column, const void** data, int64_t* length, uint16_t* sourceType) override {
        const CannedValue none;
        // Columns count from 1. A column past the end of a short canned row reads as NULL, so rows
        // may leave out trailing columns. Both arms are lvalues, so v refers to the stored element
        // and not to a copy that would die on return.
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
    // The row fetched last; it owns the text and numbers that columnValue() points to.
    CannedRow current_;
};

using CatalogFixture = DriverFixture<CatalogConnection, CatalogStatement>;

} // namespace testdriver

#endif
