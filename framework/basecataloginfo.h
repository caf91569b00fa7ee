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

// What the data source says about its names (SQLGetInfo).
struct BaseCatalogNaming {
    uint32_t identifierCase = SQL_IC_UPPER; // SQL_IDENTIFIER_CASE
    char quote = 0;                          // identifier quote; 0: none
    char escape = 0;                         // search-pattern escape; 0: none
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
    uint32_t serverRowsRead = 0; // rows the row loop has read from the server
    // The number internalValue last handed out.
    int16_t deliveredShort = 0;
    int32_t deliveredLong = 0;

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
    // The delivered value of `column` of the current row in the framework's
    // internal form, as the fetch functions and SQLGetData convert it:
    // character text, a SMALLINT or an INTEGER; *length -1 is NULL. The
    // pointer stays valid until the next call or the next fetch.
    NxStatus internalValue(uint16_t column, const void** data, int64_t* length, uint16_t* sourceType);
    // The value `column` of the current row is delivered as (NULL without
    // a current row); its text is the row's.
    BaseCatalogValue deliveredValue(uint16_t column) const;

    // Sorts the collected rows into the result's order (stable: equal rows
    // keep their arrival order) and stops appending in arrival order.
    virtual NxStatus sortRows();

    // The row loop's steps for one server row: a new row of this result's
    // class, its values read from the server's row, and the function's
    // rules (the patterns; false drops the row; privileges expand).
    virtual BaseCatalogRow* newRow() const = 0;
    virtual NxStatus readRow(BaseCatalogRow* row);
    enum RowOutcome { RowKept, RowDropped, RowAdopted }; // adopted: the rules took the row elsewhere
    virtual NxStatus applyRowRules(BaseCatalogRow* row, RowOutcome* outcome);

    // A null pattern matches everything, a null value no pattern; the case
    // rule and the escape come from the data source.
    bool matchesPattern(const char* value, const char* pattern) const;

  protected:
    // Reads server columns first..last into the same columns of `row`.
    NxStatus readColumns(BaseCatalogRow* row, uint16_t first, uint16_t last);
    // Turns a row whose `column` says "ALL" into one row per privilege in
    // `privileges` (null-terminated), the row itself taking the first.
    NxStatus expandPrivileges(BaseCatalogRow* row, uint16_t column, const char* const* privileges);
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
    BaseCatalogRow* newRow() const override;
    NxStatus readRow(BaseCatalogRow* row) override;
    NxStatus applyRowRules(BaseCatalogRow* row, RowOutcome* outcome) override;

  protected:
    BaseCatalogValue deliver(const BaseCatalogRow& row, uint16_t column) const override;
};

class VRN_EXPORT BaseColumnPrivilegesInfo : public BaseCatalogInfo {
  public:
    BaseCatalogName catalogName, schemaName, objectName, columnName, columnPattern;
    explicit BaseColumnPrivilegesInfo(BaseStatement* statement)
        : BaseCatalogInfo(statement, CatalogColumnPrivileges) {}
    BaseCatalogRow* newRow() const override;
    NxStatus readRow(BaseCatalogRow* row) override;
    NxStatus applyRowRules(BaseCatalogRow* row, RowOutcome* outcome) override;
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
    BaseCatalogRow* newRow() const override;
    NxStatus readRow(BaseCatalogRow* row) override;
    NxStatus applyRowRules(BaseCatalogRow* row, RowOutcome* outcome) override;

    NxStatus fetchNext(bool* end) override;
    NxStatus fetchAbsolute(uint32_t row, bool* beyond) override;
    uint32_t rowCount() const override;
    // The current column row (its table's names are served from the table).
    const BaseCatalogRow* current() const override;
    const PerTableInfo* currentTable() const;
    // Sorts each table's columns by position, then the tables by name.
    NxStatus sortRows() override;

  private:
    // The table the previous server row joined (owned by rows).
    PerTableInfo* lastTable_ = nullptr;

  public:

  protected:
    BaseCatalogValue deliver(const BaseCatalogRow& row, uint16_t column) const override;
};

class VRN_EXPORT BaseForeignKeysInfo : public BaseCatalogInfo {
  public:
    BaseCatalogName pkCatalogName, pkSchemaName, pkTableName, fkCatalogName, fkSchemaName, fkTableName;
    explicit BaseForeignKeysInfo(BaseStatement* statement) : BaseCatalogInfo(statement, CatalogForeignKeys) {}
    BaseCatalogRow* newRow() const override;
    NxStatus readRow(BaseCatalogRow* row) override;

  protected:
    BaseCatalogValue deliver(const BaseCatalogRow& row, uint16_t column) const override;
};

class VRN_EXPORT BasePrimaryKeysInfo : public BaseCatalogInfo {
  public:
    BaseCatalogName catalogName, schemaName, objectName;
    explicit BasePrimaryKeysInfo(BaseStatement* statement) : BaseCatalogInfo(statement, CatalogPrimaryKeys) {}
    BaseCatalogRow* newRow() const override;
    NxStatus readRow(BaseCatalogRow* row) override;
};

class VRN_EXPORT BaseProcedureColumnsInfo : public BaseCatalogInfo {
  public:
    BaseCatalogName catalogName, schemaName, objectName, columnName;
    BaseCatalogName schemaPattern, objectPattern, columnPattern;
    explicit BaseProcedureColumnsInfo(BaseStatement* statement)
        : BaseCatalogInfo(statement, CatalogProcedureColumns) {}
    BaseCatalogRow* newRow() const override;
    NxStatus readRow(BaseCatalogRow* row) override;
    NxStatus applyRowRules(BaseCatalogRow* row, RowOutcome* outcome) override;

  private:
    // The running ordinal within the procedure the previous server row
    // named (copies: that row may have been dropped since).
    int32_t runningOrdinal_ = 0;
    bool havePrevious_ = false;
    BaseCatalogName previousNames_[3];

  public:

  protected:
    BaseCatalogValue deliver(const BaseCatalogRow& row, uint16_t column) const override;
};

class VRN_EXPORT BaseProceduresInfo : public BaseCatalogInfo {
  public:
    BaseCatalogName catalogName, schemaName, objectName, schemaPattern, objectPattern;
    explicit BaseProceduresInfo(BaseStatement* statement) : BaseCatalogInfo(statement, CatalogProcedures) {}
    BaseCatalogRow* newRow() const override;
    NxStatus readRow(BaseCatalogRow* row) override;
    NxStatus applyRowRules(BaseCatalogRow* row, RowOutcome* outcome) override;

  protected:
    BaseCatalogValue deliver(const BaseCatalogRow& row, uint16_t column) const override;
};

class VRN_EXPORT BaseSpecialColumnsInfo : public BaseCatalogInfo {
  public:
    BaseCatalogName catalogName, schemaName, objectName;
    SQLUSMALLINT identifierType = SQL_BEST_ROWID, scope = SQL_SCOPE_CURROW, nullable = SQL_NULLABLE;
    explicit BaseSpecialColumnsInfo(BaseStatement* statement)
        : BaseCatalogInfo(statement, CatalogSpecialColumns) {}
    BaseCatalogRow* newRow() const override;
    NxStatus readRow(BaseCatalogRow* row) override;

  protected:
    BaseCatalogValue deliver(const BaseCatalogRow& row, uint16_t column) const override;
};

class VRN_EXPORT BaseStatisticsInfo : public BaseCatalogInfo {
  public:
    BaseCatalogName catalogName, schemaName, objectName;
    SQLUSMALLINT unique = SQL_INDEX_ALL;
    uint32_t nullCollation = SQL_NC_LOW; // SQL_NULL_COLLATION, kept by every row
    explicit BaseStatisticsInfo(BaseStatement* statement) : BaseCatalogInfo(statement, CatalogStatistics) {}
    BaseCatalogRow* newRow() const override;
    NxStatus readRow(BaseCatalogRow* row) override;

  protected:
    BaseCatalogValue deliver(const BaseCatalogRow& row, uint16_t column) const override;
};

class VRN_EXPORT BaseTablePrivilegesInfo : public BaseCatalogInfo {
  public:
    BaseCatalogName catalogName, schemaName, objectName, schemaPattern, objectPattern;
    explicit BaseTablePrivilegesInfo(BaseStatement* statement)
        : BaseCatalogInfo(statement, CatalogTablePrivileges) {}
    BaseCatalogRow* newRow() const override;
    NxStatus readRow(BaseCatalogRow* row) override;
    NxStatus applyRowRules(BaseCatalogRow* row, RowOutcome* outcome) override;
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
    BaseCatalogRow* newRow() const override;
    NxStatus readRow(BaseCatalogRow* row) override;
    NxStatus applyRowRules(BaseCatalogRow* row, RowOutcome* outcome) override;
    NxStatus sortRows() override; // and drops the rows the server sent twice
    // The list of table types from tableTypes alone (no server row read).
    NxStatus addTypeRowsFromBits();
    // What SQLTables is asked, decided on the arguments as the application
    // passed them: catalog "%" with schema and table empty lists the
    // catalogs, schema "%" with the others empty the schemas, all three
    // empty with table type "%" the table types; anything else searches.
    static int32_t modeOf(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                          SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength,
                          const SQLCHAR* types, SQLSMALLINT typesLength);
};

// The tableTypes bits of a list such as "'TABLE','VIEW'": each item, its
// single quotes taken off, sets the bit of the type it names exactly.
VRN_EXPORT uint32_t baseTableTypeBits(const char* list, uint32_t length);

#endif
