// The rows of catalog results (see basecataloginfo.h). A row stores one value per result column it fills (BaseCatalogValue): a
// character value as an owned copy, a SMALLINT or INTEGER as a number, or
// nothing (SQL NULL). The row classes differ only in their sort order; how a
// stored value is delivered is the result's (BaseCatalogInfo::deliver), so
// that rules such as "DATA_TYPE 93 reads as 11 for an ODBC 2 application"
// live in one place per function.
#ifndef KES_FRAMEWORK_BASECATALOGROW_H
#define KES_FRAMEWORK_BASECATALOGROW_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "support/nxsortedarray.h"
#include "support/nxstatus.h"

// The most columns any catalog result has (SQLGetTypeInfo, SQLProcedureColumns).
constexpr uint16_t BASE_CATALOG_MAX_COLUMNS = 19;

// One stored value of a row.
struct BaseCatalogValue {
    char* text = nullptr; // owned (ramAlloc), NUL-terminated; character columns
    int32_t number = 0;   // SMALLINT and INTEGER columns
    bool present = false; // false: SQL NULL
};

// A row of a catalog result: values by result column (1-based). The base
// class orders all rows equal; each function's row class gives its order.
class VRN_EXPORT BaseCatalogRow : public NxObject {
  public:
    BaseCatalogRow() = default;
    ~BaseCatalogRow() override;
    BaseCatalogRow(const BaseCatalogRow&) = delete;
    BaseCatalogRow& operator=(const BaseCatalogRow&) = delete;

    const BaseCatalogValue& value(uint16_t column) const { return values_[index(column)]; }
    const char* text(uint16_t column) const { return values_[index(column)].text; }
    bool isNull(uint16_t column) const { return !values_[index(column)].present; }
    int32_t number(uint16_t column) const { return values_[index(column)].number; }

    // An owned copy of `length` bytes (null text: SQL NULL); a failure to
    // allocate is recorded and leaves the value as it was.
    NxStatus setText(uint16_t column, const char* text, uint32_t length);
    NxStatus setText(uint16_t column, const char* text);
    void setNumber(uint16_t column, int32_t number);
    void setNull(uint16_t column);
    // Copies every value of `source` (the privilege expansion).
    NxStatus copyValues(const BaseCatalogRow& source);

  protected:
    // The ordering pieces the row classes are written in. NULL orders
    // before every value, whichever operand holds it, so that the order is
    // total and a stable sort keeps equal rows in arrival order.
    int16_t compareNames(const BaseCatalogRow& other, uint16_t column) const; // code page collation
    int16_t compareBytes(const BaseCatalogRow& other, uint16_t column) const;
    int16_t compareNumbers(const BaseCatalogRow& other, uint16_t column) const;
    // The first non-zero of compareNames over `columns`.
    int16_t compareNameList(const BaseCatalogRow& other, const uint16_t* columns, int count) const;

  private:
    static uint16_t index(uint16_t column) {
        return column >= 1 && column <= BASE_CATALOG_MAX_COLUMNS ? column - 1 : 0;
    }
    BaseCatalogValue values_[BASE_CATALOG_MAX_COLUMNS];
};

// ---- The row classes, one per function, named for what they order by ----

// COLUMN_NAME, PRIVILEGE.
class VRN_EXPORT ColPrivsRowInfo : public BaseCatalogRow {
  public:
    int16_t compare(const NxObject* other) const override;
};
// PKTABLE_CAT .. FKTABLE_NAME, then KEY_SEQ.
class VRN_EXPORT ForeignRowInfo : public BaseCatalogRow {
  public:
    int16_t compare(const NxObject* other) const override;
};
// KEY_SEQ.
class VRN_EXPORT PrimaryRowInfo : public BaseCatalogRow {
  public:
    int16_t compare(const NxObject* other) const override;
};
// PROCEDURE_CAT, PROCEDURE_SCHEM, PROCEDURE_NAME, the COLUMN_TYPE class
// (return value, parameters, result columns, others), ORDINAL_POSITION.
class VRN_EXPORT ProcColsRowInfo : public BaseCatalogRow {
  public:
    int16_t compare(const NxObject* other) const override;
    static int columnTypeClass(const BaseCatalogRow& row);
};
// PROCEDURE_CAT, PROCEDURE_SCHEM, PROCEDURE_NAME.
class VRN_EXPORT ProcsRowInfo : public BaseCatalogRow {
  public:
    int16_t compare(const NxObject* other) const override;
};
// SCOPE. While the answer is derived from the unique indexes the row also
// carries the index it came from.
class VRN_EXPORT SpecialRowInfo : public BaseCatalogRow {
  public:
    ~SpecialRowInfo() override;
    char* indexName = nullptr; // owned
    int16_t compare(const NxObject* other) const override;
};
// The table-statistics row (TYPE 0) first or last by the driver's null
// collation; index rows by NON_UNIQUE, TYPE, INDEX_QUALIFIER, INDEX_NAME,
// ORDINAL_POSITION.
class VRN_EXPORT StatRowInfo : public BaseCatalogRow {
  public:
    uint32_t nullCollation = SQL_NC_LOW; // SQL_NULL_COLLATION of the driver
    int16_t compare(const NxObject* other) const override;
};
// TABLE_CAT, TABLE_SCHEM, TABLE_NAME, PRIVILEGE.
class VRN_EXPORT TablePrivsRowInfo : public BaseCatalogRow {
  public:
    int16_t compare(const NxObject* other) const override;
};
// TABLE_TYPE (bytes), TABLE_CAT, TABLE_SCHEM, TABLE_NAME.
class VRN_EXPORT TablesRowInfo : public BaseCatalogRow {
  public:
    int16_t compare(const NxObject* other) const override;
};
// The delivered DATA_TYPE, then the position (table entry or server row).
class VRN_EXPORT GetTypeRowInfo : public BaseCatalogRow {
  public:
    int32_t position = 0;
    SQLSMALLINT sqlType = 0; // as stored; DATA_TYPE holds the delivered type
    int16_t compare(const NxObject* other) const override;
};
// One column of a table of SQLColumns, by ORDINAL_POSITION; equal
// positions keep the server's order.
class VRN_EXPORT PerColumnInfo : public BaseCatalogRow {
  public:
    int16_t compare(const NxObject* other) const override;
};
// One table of SQLColumns: TABLE_CAT, TABLE_SCHEM, TABLE_NAME and its
// columns (owned).
class VRN_EXPORT PerTableInfo : public BaseCatalogRow {
  public:
    PerTableInfo();
    NxSortedArray columns;
    int16_t compare(const NxObject* other) const override;
};

#endif
