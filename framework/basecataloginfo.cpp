// Catalog results: moving through the collected rows and delivering one
// column of the current row through the statement's conversion.
#include "framework/basecataloginfo.h"

#include <cstring>

#include "framework/baseconnection.h"
#include "framework/baseconvert.h"
#include "framework/basedescriptor.h"
#include "framework/baseenv.h"
#include "framework/basestatement.h"
#include "support/ram.h"

// Keeps a position over a list of rows held in memory, where 0 stands before the first row. Fetch
// calls move that position, and getColumnData then takes the value through internalValue and the
// virtual deliver before the statement converts it. The SQLColumns result replaces the movement,
// because its rows are tables with columns of their own: it walks a table and column pair and
// keeps currentRow as a running total. Sorting reorders the list under the position, so it belongs
// before the first fetch.
BaseCatalogName::~BaseCatalogName() { ramFree(text_); }

// The text passed in must not be the one already held, because that one is freed first.
void BaseCatalogName::adopt(char* text) {
    ramFree(text_);
    text_ = text;
}

NxStatus BaseCatalogName::assign(const char* text) {
    if (!text) {
        adopt(nullptr);
        return NX_OK;
    }
    // Copying before adopt frees the old text keeps the old value when allocation fails, and lets
    // the argument point into the text held now.
    char* copy = ramAllocStr(text);
    if (!copy)
        return NX_ERROR;
    adopt(copy);
    return NX_OK;
}

BaseCatalogInfo::BaseCatalogInfo(BaseStatement* owner, BaseCatalogKind k) : statement(owner), kind(k) {
    rows.setOwnsContents(true);
    rows.sortFlags = NxSortedArray::KEEP_ARRIVAL;
    rows.growBy = 512;
}

BaseCatalogInfo::~BaseCatalogInfo() {
    rows.deleteContents();
    // Each displaced result deletes its own predecessor in turn, so the whole chain goes with this
    // one.
    delete previous;
    delete savedIRD;
}

NxStatus BaseCatalogInfo::fetchNext(bool* end) {
    // The guard stops the position one past the last row: with 3 rows it goes 1, 2, 3, 4 and then
    // stays at 4, however often it is called.
    if (currentRow <= rows.count)
        ++currentRow;
    *end = currentRow > rows.count;
    return NX_OK;
}

NxStatus BaseCatalogInfo::fetchAbsolute(uint32_t row, bool* beyond) {
    *beyond = row > rows.count;
    // Row 9 of 3 gives position 4, the same end position fetchNext reaches; row 0 is not beyond
    // and stands before the first row.
    currentRow = *beyond ? rows.count + 1 : row;
    return NX_OK;
}

const BaseCatalogRow* BaseCatalogInfo::current() const {
    if (currentRow == 0 || currentRow > rows.count)
        return nullptr;
    return static_cast<const BaseCatalogRow*>(rows.getAt(currentRow - 1));
}

NxStatus BaseCatalogInfo::sortRows() {
    // The flag is cleared even for zero or one row, where the sort itself is skipped.
    rows.sortFlags &= ~uint32_t{NxSortedArray::KEEP_ARRIVAL};
    return rows.count > 1 ? rows.realResort() : NX_OK;
}

bool BaseCatalogInfo::odbc2() const { return statement->connection->env->isOdbc2(); }

BaseCatalogValue BaseCatalogInfo::deliver(const BaseCatalogRow& row, uint16_t column) const {
    return row.value(column);
}

BaseCatalogValue BaseCatalogInfo::deliveredValue(uint16_t column) const {
    const BaseCatalogRow* row = current();
    // Without a row or with a column out of range this gives an absent value, while internalValue
    // reports an error for the same cases.
    return row && column >= 1 && column <= shape().count ? deliver(*row, column) : BaseCatalogValue{};
}

NxStatus BaseCatalogInfo::internalValue(uint16_t column, const void** data, int64_t* length, uint16_t* sourceType) {
    const BaseCatalogRow* row = current();
    BaseCatalogShape columns = shape();
    if (!row || column < 1 || column > columns.count) {
        addOdbcError(SQLSTATE_24000);
        return NX_ERROR;
    }
    BaseCatalogValue v = deliver(*row, column);
    *data = nullptr;
    *length = -1;
    *sourceType = IT_CHAR;
    if (!v.present)
        return NX_OK;
    // Stored text wins over the column's declared type, so a numeric column that holds text is
    // handed out as characters.
    if (v.text) {
        *data = v.text;
        *length = static_cast<int64_t>(std::strlen(v.text));
    } else if (columns.columns[column - 1].sqlType == SQL_SMALLINT) {
        // The number goes into a member because the caller receives a pointer to it, which has to
        // outlive this call and the local value.
        deliveredShort = static_cast<int16_t>(v.number);
        *data = &deliveredShort;
        *length = sizeof deliveredShort;
        *sourceType = IT_SSHORT;
    } else {
        deliveredLong = v.number;
        *data = &deliveredLong;
        *length = sizeof deliveredLong;
        *sourceType = IT_SLONG;
    }
    return NX_OK;
}

NxStatus BaseCatalogInfo::getColumnData(uint16_t column, SQLSMALLINT cType, BaseOutString* out) {
    const void* data = nullptr;
    int64_t length = -1;
    uint16_t sourceType = IT_CHAR;
    if (internalValue(column, &data, &length, &sourceType) != NX_OK)
        return NX_ERROR;
    if (length < 0)
        return out->setNull();
    return statement->convertInternalToC(column, cType, out, data, length, sourceType);
}

// ---- SQLColumns: tables holding their columns ----

uint32_t BaseColumnsInfo::rowCount() const {
    uint32_t n = 0;
    for (uint32_t t = 0; t < rows.count; ++t)
        n += static_cast<const PerTableInfo*>(rows.getAt(t))->columns.count;
    return n;
}

const PerTableInfo* BaseColumnsInfo::currentTable() const {
    if (tablePosition == 0 || tablePosition > rows.count)
        return nullptr;
    return static_cast<const PerTableInfo*>(rows.getAt(tablePosition - 1));
}

const BaseCatalogRow* BaseColumnsInfo::current() const {
    const PerTableInfo* table = currentTable();
    if (!table || columnPosition == 0 || columnPosition > table->columns.count)
        return nullptr;
    return static_cast<const BaseCatalogRow*>(table->columns.getAt(columnPosition - 1));
}

NxStatus BaseColumnsInfo::fetchNext(bool* end) {
    if (tablePosition == 0) {
        tablePosition = 1;
        columnPosition = 0;
    }
    while (tablePosition <= rows.count) {
        // The step comes before the test, so a table without columns is passed over. Tables with
        // 2, 0 and 1 columns give the pairs (1,1), (1,2), (3,1) and then the end, where currentRow
        // stays at 3.
        if (++columnPosition <= currentTable()->columns.count) {
            ++currentRow;
            *end = false;
            return NX_OK;
        }
        ++tablePosition;
        columnPosition = 0;
    }
    *end = true;
    return NX_OK;
}

NxStatus BaseColumnsInfo::fetchAbsolute(uint32_t row, bool* beyond) {
    // The walk only goes forward, so a row at or before the current one restarts it. From row 5,
    // row 7 takes two steps, while row 3 rewinds and takes three.
    if (row <= currentRow || tablePosition == 0) {
        tablePosition = 0;
        columnPosition = 0;
        currentRow = 0;
    }
    bool end = false;
    while (currentRow < row && !end)
        fetchNext(&end);
    *beyond = end;
    return NX_OK;
}
