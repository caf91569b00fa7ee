// Catalog rows: their stored values and the sort order of each function's
// rows. Every order here is total: a NULL orders before every value on
// either side of the comparison, and rows that compare equal keep the order
// in which they arrived (the result sorts them with a stable sort).
#include "framework/basecatalogrow.h"

#include <cstring>

#include "support/ram.h"
#include "support/str.h"

namespace {

// Stores a row's values in columns counted from 1, each one NULL, a number or a text the row owns,
// and defines the order of rows for each catalog function. Setting a column frees the text it held
// before. Each compare goes through its sort columns in turn and stops at the first difference,
// mostly through shared helpers that return -1, 0 or 1. The other row arrives as a base pointer
// and is cast without a check, so one sorted list must hold rows of one class.
int16_t sign(int value) { return static_cast<int16_t>(value < 0 ? -1 : value > 0 ? 1 : 0); }

const BaseCatalogRow& rowOf(const NxObject* other) { return *static_cast<const BaseCatalogRow*>(other); }

} // namespace

BaseCatalogRow::~BaseCatalogRow() {
    for (BaseCatalogValue& v : values_)
        ramFree(v.text);
}

NxStatus BaseCatalogRow::setText(uint16_t column, const char* text, uint32_t length) {
    BaseCatalogValue& v = values_[index(column)];
    if (!text) {
        setNull(column);
        return NX_OK;
    }
    // The copy is made before the old text is freed, so a failed allocation leaves the column as
    // it was and the source may be the column's own text.
    char* copy = ramAllocStr(text, length);
    if (!copy)
        return NX_ERROR;
    ramFree(v.text);
    v.text = copy;
    v.number = 0;
    v.present = true;
    return NX_OK;
}

NxStatus BaseCatalogRow::setText(uint16_t column, const char* text) {
    return setText(column, text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

void BaseCatalogRow::setNumber(uint16_t column, int32_t number) {
    BaseCatalogValue& v = values_[index(column)];
    ramFree(v.text);
    // Readers such as copyValues look at the text before the number, so a pointer left here would
    // be taken for the value after its memory was freed.
    v.text = nullptr;
    v.number = number;
    v.present = true;
}

void BaseCatalogRow::setNull(uint16_t column) {
    BaseCatalogValue& v = values_[index(column)];
    ramFree(v.text);
    // The reset overwrites the text pointer, so it has to follow the free.
    v = BaseCatalogValue{};
}

// Copies every column slot, including those the function does not use, and duplicates texts so
// that both rows can free their own. A failed allocation stops midway, with the earlier columns
// already replaced.
NxStatus BaseCatalogRow::copyValues(const BaseCatalogRow& source) {
    for (uint16_t c = 1; c <= BASE_CATALOG_MAX_COLUMNS; ++c) {
        const BaseCatalogValue& v = source.value(c);
        if (v.text) {
            if (setText(c, v.text) != NX_OK)
                return NX_ERROR;
        } else if (v.present) {
            setNumber(c, v.number);
        } else {
            setNull(c);
        }
    }
    return NX_OK;
}

int16_t BaseCatalogRow::compareNames(const BaseCatalogRow& other, uint16_t column) const {
    const char* a = text(column);
    const char* b = other.text(column);
    // A NULL against a name gives 0 - 1 = -1 and so comes first; two NULLs give 0 and leave the
    // decision to the next key.
    if (!a || !b)
        return sign((a != nullptr) - (b != nullptr));
    return sign(strCompareIntl(a, b));
}

int16_t BaseCatalogRow::compareBytes(const BaseCatalogRow& other, uint16_t column) const {
    const char* a = text(column);
    const char* b = other.text(column);
    if (!a || !b)
        return sign((a != nullptr) - (b != nullptr));
    // The result is reduced to its sign before it is narrowed, since a value such as 65536 cut to
    // 16 bits would read as equal.
    return sign(std::strcmp(a, b));
}

int16_t BaseCatalogRow::compareNumbers(const BaseCatalogRow& other, uint16_t column) const {
    bool a = !isNull(column), b = !other.isNull(column);
    if (!a || !b)
        return sign(int{a} - int{b});
    int32_t x = number(column), y = other.number(column);
    // Two comparisons replace a subtraction, which would overflow for 2147483647 against -1.
    return sign((x > y) - (x < y));
}

int16_t BaseCatalogRow::compareNameList(const BaseCatalogRow& other, const uint16_t* columns, int count) const {
    for (int i = 0; i < count; ++i)
        if (int16_t c = compareNames(other, columns[i]))
            return c;
    return 0;
}

// The table's names take no part, so rows that differ only in those count as equal.
int16_t ColPrivsRowInfo::compare(const NxObject* other) const {
    static constexpr uint16_t keys[] = {4, 7}; // COLUMN_NAME, PRIVILEGE
    return compareNameList(rowOf(other), keys, 2);
}

int16_t ForeignRowInfo::compare(const NxObject* other) const {
    static constexpr uint16_t keys[] = {1, 2, 3, 5, 6, 7}; // PK and FK catalog, schema, table
    if (int16_t c = compareNameList(rowOf(other), keys, 6))
        return c;
    // The sequence number decides last, which keeps the columns of a multi-column key together and
    // in key order within one pair of tables.
    return compareNumbers(rowOf(other), 9); // KEY_SEQ
}

int16_t PrimaryRowInfo::compare(const NxObject* other) const { return compareNumbers(rowOf(other), 5); }

int ProcColsRowInfo::columnTypeClass(const BaseCatalogRow& row) {
    // A missing column type shares the last rank with unknown types.
    if (row.isNull(5))
        return 4;
    switch (row.number(5)) {
    case SQL_RETURN_VALUE:
        return 1;
    // All parameter directions share one rank so that the ordinal alone orders them: input 1,
    // output 2, input 3 stay in that order instead of being grouped by direction.
    case SQL_PARAM_INPUT:
    case SQL_PARAM_INPUT_OUTPUT:
    case SQL_PARAM_OUTPUT:
        return 2;
    case SQL_RESULT_COL:
        return 3;
    default:
        return 4;
    }
}

int16_t ProcColsRowInfo::compare(const NxObject* other) const {
    static constexpr uint16_t keys[] = {1, 2, 3};
    const BaseCatalogRow& o = rowOf(other);
    if (int16_t c = compareNameList(o, keys, 3))
        return c;
    if (int16_t c = sign(columnTypeClass(*this) - columnTypeClass(o)))
        return c;
    return compareNumbers(o, 18); // ORDINAL_POSITION
}

int16_t ProcsRowInfo::compare(const NxObject* other) const {
    static constexpr uint16_t keys[] = {1, 2, 3};
    return compareNameList(rowOf(other), keys, 3);
}

SpecialRowInfo::~SpecialRowInfo() { ramFree(indexName); }

// Column 1 is SCOPE, so rows with the narrowest scope come first.
int16_t SpecialRowInfo::compare(const NxObject* other) const { return compareNumbers(rowOf(other), 1); }

int16_t StatRowInfo::compare(const NxObject* other) const {
    const BaseCatalogRow& o = rowOf(other);
    bool tableRow = !isNull(7) && number(7) == SQL_TABLE_STAT;
    bool otherTableRow = !o.isNull(7) && o.number(7) == SQL_TABLE_STAT;
    // The table's own statistics row is placed before the number comparison runs, which would put
    // its NULL NON_UNIQUE first under any collation.
    if (tableRow != otherTableRow) {
        bool last = nullCollation == SQL_NC_HIGH || nullCollation == SQL_NC_END;
        // With SQL_NC_HIGH a table row against an index row compares true with true and gives 1,
        // so it goes last; with SQL_NC_LOW it gives -1 and goes first. Swapping the two rows flips
        // the sign, provided that both carry the same nullCollation.
        return static_cast<int16_t>(tableRow == last ? 1 : -1);
    }
    if (int16_t c = compareNumbers(o, 4)) // NON_UNIQUE
        return c;
    if (int16_t c = compareNumbers(o, 7)) // TYPE
        return c;
    static constexpr uint16_t keys[] = {5, 6}; // INDEX_QUALIFIER, INDEX_NAME
    if (int16_t c = compareNameList(o, keys, 2))
        return c;
    return compareNumbers(o, 8); // ORDINAL_POSITION
}

int16_t TablePrivsRowInfo::compare(const NxObject* other) const {
    static constexpr uint16_t keys[] = {1, 2, 3, 6};
    return compareNameList(rowOf(other), keys, 4);
}

int16_t TablesRowInfo::compare(const NxObject* other) const {
    const BaseCatalogRow& o = rowOf(other);
    // The table type leads and is compared byte by byte, so tables and views form separate blocks,
    // with names ordered inside each.
    if (int16_t c = compareBytes(o, 4))
        return c;
    static constexpr uint16_t keys[] = {1, 2, 3};
    return compareNameList(o, keys, 3);
}

int16_t GetTypeRowInfo::compare(const NxObject* other) const {
    const auto& o = *static_cast<const GetTypeRowInfo*>(other);
    if (int16_t c = compareNumbers(o, 2))
        return c;
    // Several types can share one DATA_TYPE; their position then settles the order.
    return sign((position > o.position) - (position < o.position));
}

// The ordinal is enough here because each table sorts its own list of columns.
int16_t PerColumnInfo::compare(const NxObject* other) const { return compareNumbers(rowOf(other), 17); }

PerTableInfo::PerTableInfo() {
    // Owning the columns means that deleting a table row also deletes its column rows; they stay
    // in arrival order until the list is sorted.
    columns.setOwnsContents(true);
    columns.sortFlags = NxSortedArray::KEEP_ARRIVAL;
}

int16_t PerTableInfo::compare(const NxObject* other) const {
    static constexpr uint16_t keys[] = {1, 2, 3};
    return compareNameList(rowOf(other), keys, 3);
}
