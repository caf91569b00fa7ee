// How each catalog function delivers its stored values: the type rules of
// SQLColumns and SQLProcedureColumns (sizes, digits and radix deduced from
// the data type, the ODBC 2 date types), the columns SQLGetTypeInfo reports
// only for some types, and the columns that read as NULL in some rows.
#include "framework/basecataloginfo.h"
#include "framework/basetyperules.h"

namespace {

BaseCatalogValue number(int32_t n) { return {nullptr, n, true}; }
BaseCatalogValue null() { return {}; }
// A deduced value; BASE_NOT_APPLICABLE reads as NULL.
BaseCatalogValue deduced(int32_t n) { return n == BASE_NOT_APPLICABLE ? null() : number(n); }
int32_t storedOrZero(const BaseCatalogRow& row, uint16_t column) { return row.isNull(column) ? 0 : row.number(column); }

bool isDatetime(SQLSMALLINT t) { return t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP; }
bool isInterval(SQLSMALLINT t) { return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND; }

// DATA_TYPE as the application knows it: 9-11 for ODBC 2 applications.
SQLSMALLINT reportedType(SQLSMALLINT t, bool odbc2) {
    return odbc2 && isDatetime(t) ? static_cast<SQLSMALLINT>(t - (SQL_TYPE_DATE - SQL_DATE)) : t;
}
BaseCatalogValue verboseType(SQLSMALLINT t) {
    return number(isDatetime(t) ? SQL_DATETIME : isInterval(t) ? SQL_INTERVAL : t);
}
BaseCatalogValue datetimeSub(SQLSMALLINT t) {
    if (isDatetime(t))
        return number(t - SQL_TYPE_DATE + SQL_CODE_DATE);
    if (isInterval(t))
        return number(t - 100);
    return null();
}
bool isCharOrBinary(SQLSMALLINT t) {
    switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return true;
    default:
        return false;
    }
}

// The columns of SQLColumns and SQLProcedureColumns that follow from the
// data type; `shift` is 1 for SQLProcedureColumns, whose COLUMN_TYPE comes
// before DATA_TYPE. Answers false for a column without a type rule.
bool typeRule(const BaseCatalogRow& row, uint16_t column, uint16_t shift, bool odbc2, BaseCatalogValue* out) {
    const uint16_t dataType = 5 + shift;
    auto t = static_cast<SQLSMALLINT>(storedOrZero(row, dataType));
    int32_t size = storedOrZero(row, 7 + shift);
    int32_t digits = storedOrZero(row, 9 + shift);
    switch (column - shift) {
    case 5:
        *out = row.isNull(dataType) ? null() : number(reportedType(t, odbc2));
        return true;
    case 7:
        *out = deduced(deducePrecision(t, size, 2));
        return true;
    case 8:
        *out = deduced(deduceLength(t, size, digits, storedOrZero(row, 8 + shift)));
        return true;
    case 9:
        *out = deduced(deduceScale(t, digits));
        return true;
    case 10:
        *out = deduced(deduceRadix(t, storedOrZero(row, 10 + shift)));
        return true;
    case 14:
        *out = verboseType(t);
        return true;
    case 15:
        *out = datetimeSub(t);
        return true;
    default:
        return false;
    }
}

} // namespace

BaseCatalogValue BaseColumnsInfo::deliver(const BaseCatalogRow& row, uint16_t column) const {
    if (column <= 3) {
        const PerTableInfo* table = currentTable();
        return table ? table->value(column) : null();
    }
    BaseCatalogValue v;
    if (typeRule(row, column, 0, odbc2(), &v))
        return v;
    return row.value(column);
}

BaseCatalogValue BaseProcedureColumnsInfo::deliver(const BaseCatalogRow& row, uint16_t column) const {
    BaseCatalogValue v;
    if (typeRule(row, column, 1, odbc2(), &v))
        return v;
    if (column == 17) { // CHAR_OCTET_LENGTH
        auto t = static_cast<SQLSMALLINT>(storedOrZero(row, 6));
        if (!isCharOrBinary(t))
            return null();
        return number(deduceLength(t, storedOrZero(row, 8), storedOrZero(row, 10), storedOrZero(row, 9)));
    }
    return row.value(column);
}

BaseCatalogValue BaseGetTypesInfo::deliver(const BaseCatalogRow& row, uint16_t column) const {
    SQLSMALLINT t = static_cast<const GetTypeRowInfo&>(row).sqlType;
    bool numeric = (t >= SQL_NUMERIC && t <= SQL_DOUBLE) || t == SQL_TINYINT || t == SQL_BIGINT;
    switch (column) {
    case 3: // COLUMN_SIZE: 0 is unknown
        return storedOrZero(row, 3) ? row.value(3) : null();
    case 10: // UNSIGNED_ATTRIBUTE
    case 12: // AUTO_UNIQUE_VALUE
        return numeric ? number(storedOrZero(row, column)) : null();
    case 14: // MINIMUM_SCALE
    case 15: // MAXIMUM_SCALE
        if (t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_TYPE_TIMESTAMP || isInterval(t))
            return number(storedOrZero(row, column));
        if (t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_BIT || t == SQL_TINYINT || t == SQL_BIGINT)
            return number(0);
        return null();
    case 16:
        return verboseType(t);
    case 17:
        return datetimeSub(t);
    case 18: // NUM_PREC_RADIX: the type decides; a server's missing or 0 radix is not an answer
        return deduced(deduceRadix(t, row.isNull(18) || row.number(18) == 0 ? BASE_NOT_APPLICABLE
                                                                            : row.number(18)));
    case 19:
        return isInterval(t) ? number(storedOrZero(row, 19)) : null();
    default:
        return row.value(column);
    }
}

BaseCatalogValue BaseForeignKeysInfo::deliver(const BaseCatalogRow& row, uint16_t column) const {
    switch (column) {
    case 10: // UPDATE_RULE
    case 11: // DELETE_RULE
        return row.isNull(column) || row.number(column) == -1 ? null() : row.value(column);
    case 14: // the server's constraints are checked at once
        return row.isNull(14) ? number(SQL_NOT_DEFERRABLE) : row.value(14);
    default:
        return row.value(column);
    }
}

BaseCatalogValue BaseProceduresInfo::deliver(const BaseCatalogRow& row, uint16_t column) const {
    // NUM_INPUT_PARAMS, NUM_OUTPUT_PARAMS and NUM_RESULT_SETS are not known.
    return column >= 4 && column <= 6 ? null() : row.value(column);
}

BaseCatalogValue BaseSpecialColumnsInfo::deliver(const BaseCatalogRow& row, uint16_t column) const {
    if (column == 3 && !row.isNull(3))
        return number(reportedType(static_cast<SQLSMALLINT>(row.number(3)), odbc2()));
    return row.value(column);
}

BaseCatalogValue BaseStatisticsInfo::deliver(const BaseCatalogRow& row, uint16_t column) const {
    bool tableRow = !row.isNull(7) && row.number(7) == SQL_TABLE_STAT;
    switch (column) {
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10:
    case 13:
        return tableRow ? null() : row.value(column);
    case 11: // CARDINALITY
    case 12: // PAGES
        return !tableRow || row.isNull(column) || row.number(column) == -1 ? null() : row.value(column);
    default:
        return row.value(column);
    }
}
