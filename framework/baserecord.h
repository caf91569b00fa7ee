// Descriptor records: one column or parameter of a descriptor (record 0 is
// the bookmark or return-value slot). The class tells the owning
// descriptor's role: BaseAXDRecord for application descriptors (ARD, APD),
// BaseIRDRecord for the implementation row descriptor, BaseIPDRecord for the
// implementation parameter descriptor and BaseCofCRecord for the key values
// of the current-of-cursor emulation. Server drivers derive their own
// records from these and add what their client library needs.
//
// Ownership is stated at each pointer. Numeric fields have the widths of the
// ODBC descriptor fields they hold (SQLLEN, SQLULEN, SQLSMALLINT), so values
// set through SQLSetDescField arrive and leave at full width.
#ifndef KES_FRAMEWORK_BASERECORD_H
#define KES_FRAMEWORK_BASERECORD_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "support/nxobject.h"
#include "support/nxstatus.h"

class BaseDescriptor;

// The type description an implementation record points to: either an entry
// of a driver's static type table (shared, never modified) or a private copy
// owned by the record (its three strings owned with it).
struct TypeInfoStruct {
    char* typeName = nullptr;
    uint16_t localTypeNameId = 0; // driver text number; 0: use the type name
    SQLSMALLINT dataType = 0;
    SQLINTEGER columnSize = 0;
    char* literalPrefix = nullptr;
    char* literalSuffix = nullptr;
    // By the indices below: the create-parameters text number (0: none),
    // nullability, searchability, the FLAG_* bits and the scale range.
    SQLSMALLINT attributes[6] = {};
    SQLINTEGER extra = 0; // the interval precision
    enum : int { CREATE_PARAMS = 0, NULLABLE = 1, SEARCHABLE = 2, FLAGS = 3, MINIMUM_SCALE = 4, MAXIMUM_SCALE = 5 };
    enum : uint16_t { FLAG_UNSIGNED = 0x1, FLAG_CASE_SENSITIVE = 0x4, FLAG_FIXED_PREC_SCALE = 0x8, FLAG_AUTO_UNIQUE = 0x10 };
};

class VRN_EXPORT BaseRecord : public NxObject {
  public:
    enum : uint16_t { // attributeBits
        ATTR_UNSIGNED = 0x1,
        ATTR_CASE_SENSITIVE = 0x4,
        ATTR_FIXED_PREC_SCALE = 0x8, // money
        ATTR_AUTO_UNIQUE = 0x10,
        ATTR_NAMED = 0x20, // IPD records only
    };
    enum : uint32_t {           // recordBits
        NAME_BORROWED = 0x1,    // `name` is not ours to free
        BINDING_CHANGED = 0x2,  // set by binding, cleared when a fetch validates it
    };

    uint16_t attributeBits = 0;
    // SQL_DESC_DATA_PTR. Application records: the application's buffer.
    // IRD and IPD records: a buffer owned by the record (ramAlloc).
    void* dataPtr = nullptr;
    SQLSMALLINT datetimeIntervalCode = 0;
    SQLINTEGER datetimeIntervalPrecision = 0;
    SQLLEN* indicatorPtr = nullptr; // application's, or the IRD record's own
    SQLLEN length = 0;              // SQL_DESC_LENGTH (signed: an IRD record starts at -11)
    char* name = nullptr;           // owned unless NAME_BORROWED
    SQLSMALLINT nullable = 0;
    SQLLEN octetLength = 0;
    SQLLEN* octetLengthPtr = nullptr; // application's, or the IRD record's own
    // IPD: bytes of a long value to send in this execution.
    SQLLEN longValueLength = 0;
    SQLSMALLINT precision = 0;
    SQLSMALLINT scale = 0;
    // The concise type: SQL type on implementation records, C type on
    // application records.
    SQLSMALLINT type = 0;
    BaseDescriptor* descriptor; // the owner
    uint32_t recordBits = 0;

    explicit BaseRecord(BaseDescriptor* owner) : descriptor(owner) {}
    ~BaseRecord() override;
    BaseRecord(const BaseRecord&) = delete;
    BaseRecord& operator=(const BaseRecord&) = delete;

    // Takes the source's values by the copy rules of each class; an
    // allocation failure is recorded and returned.
    virtual NxStatus copy(const BaseRecord* source);

    // Replaces the name by an owned copy of `length` bytes (null: none).
    NxStatus setName(const char* text, size_t length);
    void freeName();
    bool hasName() const { return name && *name; }

    // The verbose type of the concise type (91-93 as 9, 101-113 as 10).
    static SQLSMALLINT verboseType(SQLSMALLINT conciseType);
    static bool isCharOrBinaryType(SQLSMALLINT type);
};

class VRN_EXPORT BaseAXDRecord : public BaseRecord {
  public:
    // The concise C type fetch and parameter code use; kept equal to `type`.
    SQLSMALLINT boundCType = SQL_C_DEFAULT;

    explicit BaseAXDRecord(BaseDescriptor* owner) : BaseRecord(owner) { type = SQL_C_DEFAULT; }
    NxStatus copy(const BaseRecord* source) override;
};

class VRN_EXPORT BaseIXDRecord : public BaseRecord {
  public:
    enum : uint32_t { TYPE_INFO_OWNED = 0x1 }; // ixdBits

    // Bytes that SQLPutData collected for a data-at-execution parameter
    // (owned, ramAlloc), released after each execution.
    SQLLEN collectedLength = 0;
    void* collectedData = nullptr;
    // Shared with a driver table, or owned when TYPE_INFO_OWNED.
    TypeInfoStruct* typeInfo = nullptr;
    uint32_t ixdBits = 0;

    explicit BaseIXDRecord(BaseDescriptor* owner) : BaseRecord(owner) {}
    ~BaseIXDRecord() override;
    NxStatus copy(const BaseRecord* source) override;

    void releaseCollectedData();
    // Copy-on-write setters: the record's type info becomes private first;
    // a shared type info is never modified.
    NxStatus setTypeName(const char* text);
    NxStatus setLocalTypeNameID(uint16_t number);

  protected:
    NxStatus ownTypeInfo();
    static NxStatus replaceString(char** member, const char* text);
};

class VRN_EXPORT BaseIRDRecord : public BaseIXDRecord {
  public:
    enum : uint32_t { // stringBits: the string is not ours to free
        CATALOG_BORROWED = 0x1,
        SCHEMA_BORROWED = 0x2,
        TABLE_BORROWED = 0x4,
        BASE_COLUMN_BORROWED = 0x8,
        LABEL_BORROWED = 0x10,
        SERVER_COLUMN = 0x20, // the server described it as a table column
        BASE_TABLE_BORROWED = 0x40,
    };

    char* baseColumnName = nullptr;
    char* catalogName = nullptr;
    char* label = nullptr;
    char* schemaName = nullptr;
    SQLSMALLINT searchable = 0;
    char* tableName = nullptr;
    // The table the column comes from; SQL_DESC_BASE_TABLE_NAME answers the
    // table name when this is empty.
    char* baseTableName = nullptr;
    SQLSMALLINT updatable = 0;
    uint32_t stringBits = 0;

    explicit BaseIRDRecord(BaseDescriptor* owner) : BaseIXDRecord(owner) { length = -11; }
    ~BaseIRDRecord() override;
    NxStatus copy(const BaseRecord* source) override;

    NxStatus setLiteralPrefix(const char* text);
    NxStatus setLiteralSuffix(const char* text);
    // Owned copies of the strings (null clears).
    NxStatus setBaseColumnName(const char* text);
    NxStatus setCatalogName(const char* text);
    NxStatus setSchemaName(const char* text);
    NxStatus setTableName(const char* text);
    NxStatus setBaseTableName(const char* text);
    NxStatus setLabel(const char* text);

    // The name an application sees: the label, else the name, else the base
    // column name; null when none is set.
    const char* visibleName() const;
    bool isUnnamed() const { return !visibleName(); }

  private:
    void freeStrings();
    NxStatus setString(char** member, uint32_t borrowedBit, const char* text);
};

class VRN_EXPORT BaseIPDRecord : public BaseIXDRecord {
  public:
    SQLSMALLINT paramTypeInEffect = SQL_PARAM_INPUT;
    uint16_t recordNumber = 0; // of the matching record of the current APD
    SQLSMALLINT parameterType = SQL_PARAM_INPUT;
    SQLSMALLINT ipdPrecision = 0;
    SQLSMALLINT ipdScale = 0;
    uint32_t paramBits = 0; // bits 0 and 1: the parameter code's, carried by copy

    BaseIPDRecord(BaseDescriptor* owner, uint16_t number) : BaseIXDRecord(owner), recordNumber(number) {}
    NxStatus copy(const BaseRecord* source) override;

    // The C type of the matching APD record; SQL_C_DEFAULT resolved from
    // this record's SQL type.
    virtual SQLSMALLINT getCType() const;
    // The matching APD record's data pointer, indicator pointer, octet
    // length pointer and octet length (null / 0 without a record).
    virtual void* getParamBuf() const;
    virtual SQLLEN* getParamIndicator() const;
    virtual SQLLEN* getParamLen() const;
    virtual SQLLEN getParamMaxLen() const;
    // The server driver's parameter block; the framework has none.
    virtual void* getDriverInfo();

  protected:
    const BaseAXDRecord* matchingApdRecord() const;
};

class VRN_EXPORT BaseCofCRecord : public BaseIPDRecord {
  public:
    enum : uint32_t { COMPARE_LIKE = 0x1, PLACEHOLDER_IS_NULL = 0x2 }; // comparisonBits

    void* valueBuffer = nullptr; // owned (ramAlloc), bufferSize bytes
    SQLLEN bufferSize = 0;
    SQLSMALLINT cType = 0;
    uint16_t columnNumber = 0;       // in the cursor's result set
    uint32_t placeholderPosition = 0; // in the rewritten statement text
    SQLLEN valueLength = 0;          // or SQL_NULL_DATA
    uint32_t comparisonBits = 0;

    explicit BaseCofCRecord(BaseDescriptor* owner) : BaseIPDRecord(owner, 65535) {}
    ~BaseCofCRecord() override;
    NxStatus copy(const BaseRecord* source) override;

    SQLSMALLINT getCType() const override { return cType; }
    void* getParamBuf() const override { return valueBuffer; }
    SQLLEN* getParamIndicator() const override { return nullptr; }
    SQLLEN* getParamLen() const override { return const_cast<SQLLEN*>(&valueLength); }
    SQLLEN getParamMaxLen() const override { return bufferSize; }
};

#endif
