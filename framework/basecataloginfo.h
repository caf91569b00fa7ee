// The catalog result of a statement: what SQLTables, SQLColumns,
// SQLGetTypeInfo and the other catalog functions answer. The whole answer
// is collected into memory (one row object per result row, see
// basecatalogrow.h), filtered by the search patterns, sorted once into the
// order ODBC prescribes, and then served from memory: the fetch functions
// move through it with fetchNext and fetchAbsolute, SQLGetData reads the
// current row with getColumnData.
//
// One class per function (its kind, BaseCatalogKind) holds that function's
// normalised arguments, which the server driver's catalog hooks read to
// build their queries, and the function's delivery rules (deliver).
//
// Ownership: a result owns its rows, its arguments, the result it displaced
// on the statement (`previous`) and, while pushed over another result, the
// IRD it saved.
#ifndef KES_FRAMEWORK_BASECATALOGINFO_H
#define KES_FRAMEWORK_BASECATALOGINFO_H

#include "framework/basecatalogcolumns.h"
#include "framework/basecatalogrow.h"

class BaseStatement;
class BaseIRD;
class BaseOutString;

// A normalised catalog argument: an owned copy (ramAlloc), or null when the
// application passed none or it restricts nothing.
class VRN_EXPORT BaseCatalogName {
  public:
    BaseCatalogName() = default;
    ~BaseCatalogName();
    BaseCatalogName(const BaseCatalogName&) = delete;
    BaseCatalogName& operator=(const BaseCatalogName&) = delete;
    const char* get() const { return text_; }
    bool isNull() const { return !text_; }
    // Takes ownership of a ramAlloc'ed text (null clears).
    void adopt(char* text);
    // An owned copy; failure is recorded.
    NxStatus assign(const char* text);

  private:
    char* text_ = nullptr;
};

class VRN_EXPORT BaseCatalogInfo : public NxObject {
  public:
    BaseStatement* statement;
    int32_t kind;
    NxSortedArray rows; // owned rows, in arrival order until sorted
    // The row the application stands on, from 1; 0 before the first fetch.
    uint32_t currentRow = 0;
    BaseCatalogInfo* previous = nullptr; // owned: the result this one displaced
    BaseIRD* savedIRD = nullptr;         // owned while this result is pushed over another
    uint16_t savedColumnCount = 0;
    // Set once the row loop has reached the end of the server's rows: a
    // resumed call only finishes the result.
    bool collected = false;

    BaseCatalogInfo(BaseStatement* statement, BaseCatalogKind kind);
    ~BaseCatalogInfo() override;
    BaseCatalogInfo(const BaseCatalogInfo&) = delete;
    BaseCatalogInfo& operator=(const BaseCatalogInfo&) = delete;

    BaseCatalogShape shape() const { return baseCatalogShape(static_cast<BaseCatalogKind>(kind)); }

    // Advances to the next row; *end is true when no row is left.
    virtual NxStatus fetchNext(bool* end);
    // Row `row` (from 1) becomes current; *beyond is true when there is no
    // such row (the position is then after the last row).
    virtual NxStatus fetchAbsolute(uint32_t row, bool* beyond);
    // The rows the application can fetch.
    virtual uint32_t rowCount() const { return rows.count; }
    // The current row, or null before the first and after the last.
    virtual const BaseCatalogRow* current() const;
    // Delivers `column` of the current row as `cType` into `out`, with the
    // statement's conversion (NULL through out's indicator).
    NxStatus getColumnData(uint16_t column, SQLSMALLINT cType, BaseOutString* out);

    // Sorts the collected rows into the result's order (stable: equal rows
    // keep their arrival order) and stops appending in arrival order.
    NxStatus sortRows();

  protected:
    // The value `column` of `row` is delivered as: the stored value unless
    // the function has a rule for it. `out` may borrow the row's text.
    virtual BaseCatalogValue deliver(const BaseCatalogRow& row, uint16_t column) const;
    // The application uses ODBC 2 behaviour (its date types are 9-11).
    bool odbc2() const;
};

// ---- One class per catalog function ----

// SQLGetTypeInfo.
class VRN_EXPORT BaseGetTypesInfo : public BaseCatalogInfo {
  public:
    SQLSMALLINT requestedType = SQL_ALL_TYPES;
    explicit BaseGetTypesInfo(BaseStatement* statement) : BaseCatalogInfo(statement, CatalogTypeInfo) {}

  protected:
    BaseCatalogValue deliver(const BaseCatalogRow& row, uint16_t column) const override;
};

class VRN_EXPORT BaseColumnPrivilegesInfo : public BaseCatalogInfo {
  public:
    BaseCatalogName catalogName, schemaName, objectName, columnName, columnPattern;
    explicit BaseColumnPrivilegesInfo(BaseStatement* statement)
        : BaseCatalogInfo(statement, CatalogColumnPrivileges) {}
};

// SQLColumns: rows are PerTableInfo objects, each holding its columns; the
// reading position walks the columns of one table, then the next table.
class VRN_EXPORT BaseColumnsInfo : public BaseCatalogInfo {
  public:
    BaseCatalogName catalogName, schemaName, objectName, columnName;
    BaseCatalogName schemaPattern, objectPattern, columnPattern;
    uint32_t tablePosition = 0;  // from 1; 0 before the first fetch
    uint32_t columnPosition = 0; // from 1 within the table
    explicit BaseColumnsInfo(BaseStatement* statement) : BaseCatalogInfo(statement, CatalogColumns) {}

    NxStatus fetchNext(bool* end) override;
    NxStatus fetchAbsolute(uint32_t row, bool* beyond) override;
    uint32_t rowCount() const override;
    // The current column row (its table's names are served from the table).
    const BaseCatalogRow* current() const override;
    const PerTableInfo* currentTable() const;

  protected:
    BaseCatalogValue deliver(const BaseCatalogRow& row, uint16_t column) const override;
};

class VRN_EXPORT BaseForeignKeysInfo : public BaseCatalogInfo {
  public:
    BaseCatalogName pkCatalogName, pkSchemaName, pkTableName, fkCatalogName, fkSchemaName, fkTableName;
    explicit BaseForeignKeysInfo(BaseStatement* statement) : BaseCatalogInfo(statement, CatalogForeignKeys) {}

  protected:
    BaseCatalogValue deliver(const BaseCatalogRow& row, uint16_t column) const override;
};

class VRN_EXPORT BasePrimaryKeysInfo : public BaseCatalogInfo {
  public:
    BaseCatalogName catalogName, schemaName, objectName;
    explicit BasePrimaryKeysInfo(BaseStatement* statement) : BaseCatalogInfo(statement, CatalogPrimaryKeys) {}
};

class VRN_EXPORT BaseProcedureColumnsInfo : public BaseCatalogInfo {
  public:
    BaseCatalogName catalogName, schemaName, objectName, columnName;
    BaseCatalogName schemaPattern, objectPattern, columnPattern;
    explicit BaseProcedureColumnsInfo(BaseStatement* statement)
        : BaseCatalogInfo(statement, CatalogProcedureColumns) {}

  protected:
    BaseCatalogValue deliver(const BaseCatalogRow& row, uint16_t column) const override;
};

class VRN_EXPORT BaseProceduresInfo : public BaseCatalogInfo {
  public:
    BaseCatalogName catalogName, schemaName, objectName, schemaPattern, objectPattern;
    explicit BaseProceduresInfo(BaseStatement* statement) : BaseCatalogInfo(statement, CatalogProcedures) {}

  protected:
    BaseCatalogValue deliver(const BaseCatalogRow& row, uint16_t column) const override;
};

class VRN_EXPORT BaseSpecialColumnsInfo : public BaseCatalogInfo {
  public:
    BaseCatalogName catalogName, schemaName, objectName;
    SQLUSMALLINT identifierType = SQL_BEST_ROWID, scope = SQL_SCOPE_CURROW, nullable = SQL_NULLABLE;
    explicit BaseSpecialColumnsInfo(BaseStatement* statement)
        : BaseCatalogInfo(statement, CatalogSpecialColumns) {}

  protected:
    BaseCatalogValue deliver(const BaseCatalogRow& row, uint16_t column) const override;
};

class VRN_EXPORT BaseStatisticsInfo : public BaseCatalogInfo {
  public:
    BaseCatalogName catalogName, schemaName, objectName;
    SQLUSMALLINT unique = SQL_INDEX_ALL;
    uint32_t nullCollation = SQL_NC_LOW; // SQL_NULL_COLLATION, kept by every row
    explicit BaseStatisticsInfo(BaseStatement* statement) : BaseCatalogInfo(statement, CatalogStatistics) {}

  protected:
    BaseCatalogValue deliver(const BaseCatalogRow& row, uint16_t column) const override;
};

class VRN_EXPORT BaseTablePrivilegesInfo : public BaseCatalogInfo {
  public:
    BaseCatalogName catalogName, schemaName, objectName, schemaPattern, objectPattern;
    explicit BaseTablePrivilegesInfo(BaseStatement* statement)
        : BaseCatalogInfo(statement, CatalogTablePrivileges) {}
};

class VRN_EXPORT BaseTablesInfo : public BaseCatalogInfo {
  public:
    // enumerationMode
    enum : int32_t { SearchTables = 0, ListSchemas = 1, ListCatalogs = 2, ListTableTypes = 3 };
    // tableTypes bits; AnyType and NoTypeFilter switch the type filter off.
    enum : uint32_t {
        TypeTable = 0x1,
        TypeView = 0x2,
        TypeSystemTable = 0x4,
        TypeAlias = 0x8,
        TypeSynonym = 0x10,
        TypeGlobalTemporary = 0x20,
        TypeLocalTemporary = 0x40,
        AnyType = 0x80,
        NoTypeFilter = 0x100,
        AllNamedTypes = 0x7F
    };
    BaseCatalogName catalogName, schemaName, objectName, catalogPattern, schemaPattern, objectPattern;
    int32_t enumerationMode = SearchTables;
    uint32_t tableTypes = AllNamedTypes;
    explicit BaseTablesInfo(BaseStatement* statement) : BaseCatalogInfo(statement, CatalogTables) {}
};

#endif
