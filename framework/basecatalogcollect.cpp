// Collecting a catalog result from the server: the row loop that reads
// every row of the server's answer, and each function's part in it (which
// server columns it keeps, which rows its patterns drop, the privileges
// that "ALL" stands for, the ordinals of procedure columns).
#include <cstring>

#include "framework/basecataloginfo.h"
#include "framework/basecatalogrun.h"
#include "framework/baseconnection.h"
#include "framework/baseconvert.h"
#include "framework/baseenv.h"
#include "framework/baserecord.h"
#include "framework/basestatement.h"

namespace {

// Both lists end in nullptr, where expandPrivileges stops, and they need at least one entry
// because the first goes into the row being expanded. DELETE is missing here because it applies to
// whole tables, not to single columns.
const char* const columnPrivileges[] = {"SELECT", "INSERT", "UPDATE", "REFERENCES", nullptr};
const char* const tablePrivileges[] = {"SELECT", "INSERT", "UPDATE", "REFERENCES", "DELETE", nullptr};

// The table types SQLTables filters by, with their bits.
struct TableType {
    const char* name;
    uint32_t bit;
};
constexpr TableType tableTypeNames[] = {
    {"TABLE", BaseTablesInfo::TypeTable},
    {"VIEW", BaseTablesInfo::TypeView},
    {"SYSTEM TABLE", BaseTablesInfo::TypeSystemTable},
    {"ALIAS", BaseTablesInfo::TypeAlias},
    {"SYNONYM", BaseTablesInfo::TypeSynonym},
    {"GLOBAL TEMPORARY", BaseTablesInfo::TypeGlobalTemporary},
    {"LOCAL TEMPORARY", BaseTablesInfo::TypeLocalTemporary},
};

} // namespace

// ---- The statement's row loop ----

NxStatus BaseStatement::readServerColumn(uint16_t serverColumn, BaseCatalogRow* row, uint16_t column) {
    BaseCatalogShape shape = catalogResult->shape();
    // Column numbers are 1-based. One outside the shape is skipped without an error, which also
    // keeps the index column - 1 below inside the table.
    if (column < 1 || column > shape.count)
        return NX_OK;
    const void* data = nullptr;
    int64_t length = -1;
    uint16_t sourceType = IT_CHAR;
    if (columnValue(serverColumn, &data, &length, &sourceType) != NX_OK)
        return NX_ERROR;
    if (length < 0)
        return NX_OK; // NULL keeps the row's starting value
    SQLSMALLINT type = shape.columns[column - 1].sqlType;
    if (type == SQL_CHAR || type == SQL_VARCHAR) {
        // Server text goes in with its own length, so it needs no terminator and is not bound by
        // the size of the buffer below.
        if (sourceType == IT_CHAR)
            return row->setText(column, static_cast<const char*>(data), static_cast<uint32_t>(length));
        // A number or other non-text value bound for a text column is converted through this
        // buffer. The widest text column is declared 254 long, which fits with its terminator.
        char text[256] = {};
        SQLLEN textLength = 0;
        BaseOutString out(text, sizeof text, &textLength);
        if (convertInternalToC(column, SQL_C_CHAR, &out, data, length, sourceType) != NX_OK)
            return NX_ERROR;
        return row->setText(column, text);
    }
    // The remaining column types are read as 32-bit integers, SMALLINT columns included, because a
    // row holds numbers as int32_t.
    int32_t number = 0;
    SQLLEN numberLength = 0;
    BaseOutString out(&number, sizeof number, &numberLength);
    if (convertInternalToC(column, SQL_C_SLONG, &out, data, length, sourceType) != NX_OK)
        return NX_ERROR;
    row->setNumber(column, number);
    return NX_OK;
}

// The loop keeps its progress in the catalog info (collected, rows, serverRowsRead) and none in
// locals, so a later call goes on with the next server row. Once collected is set, a call fetches
// nothing and goes straight to the closing steps.
NxStatus BaseStatement::collectCatalogRows() {
    BaseCatalogInfo* info = catalogResult;
    while (!info->collected) {
        uint16_t noData = 0;
        if (fetchRow(&noData) != NX_OK)
            return NX_ERROR;
        // This test has to come before noData is looked at and before a row is made: the fetch is
        // still under way, so there is no answer to act on yet.
        if (stmtFlags & AsyncPending)
            return continuation.push(BASE_RESUME_ROW_LOOP);
        if (noData) {
            info->collected = true;
            break;
        }
        BaseCatalogRow* row = info->newRow();
        if (!row)
            return NX_ERROR;
        // Until the outcome is settled the loop owns the row, so each failure path has to delete
        // it. After that RowKept hands it to rows, RowDropped deletes it, and RowAdopted leaves it
        // alone because applyRowRules has already stored it elsewhere.
        BaseCatalogInfo::RowOutcome outcome = BaseCatalogInfo::RowKept;
        if (info->readRow(row) != NX_OK || info->applyRowRules(row, &outcome) != NX_OK) {
            delete row;
            return NX_ERROR;
        }
        // Dropped rows count too. The step comes after readRow, so while a row is being read the
        // counter holds the number of rows before it, 0 for the first.
        ++info->serverRowsRead;
        if (outcome == BaseCatalogInfo::RowDropped)
            delete row;
        else if (outcome == BaseCatalogInfo::RowKept && info->rows.add(row) != NX_OK) {
            delete row;
            return NX_ERROR;
        }
    }
    if (setToAllocatedState(0) != NX_OK)
        return NX_ERROR;
    return info->sortRows();
}

// ---- The base steps ----

NxStatus BaseCatalogInfo::readColumns(BaseCatalogRow* row, uint16_t first, uint16_t last) {
    // The server's answer numbers its columns as the result does, so one number serves for both.
    // The range includes last, and nothing is read when last is below first.
    for (uint16_t c = first; c <= last; ++c)
        if (statement->readServerColumn(c, row, c) != NX_OK)
            return NX_ERROR;
    return NX_OK;
}

// The default takes the whole shape. Functions whose deliver works out some columns itself
// override this and leave those unread.
NxStatus BaseCatalogInfo::readRow(BaseCatalogRow* row) { return readColumns(row, 1, shape().count); }

NxStatus BaseCatalogInfo::applyRowRules(BaseCatalogRow*, RowOutcome* outcome) {
    *outcome = RowKept;
    return NX_OK;
}

// Turns one "ALL" row into one row for each privilege in the list. The given row takes the first
// privilege and is left for the row loop to add; the copies for the others go into rows here. A
// NULL or any other text, including "all" in lower case, is left as it is.
NxStatus BaseCatalogInfo::expandPrivileges(BaseCatalogRow* row, uint16_t column, const char* const* privileges) {
    const char* privilege = row->text(column);
    if (!privilege || std::strcmp(privilege, "ALL") != 0)
        return NX_OK;
    if (row->setText(column, privileges[0]) != NX_OK)
        return NX_ERROR;
    for (const char* const* p = privileges + 1; *p; ++p) {
        BaseCatalogRow* copy = newRow();
        if (!copy)
            return NX_ERROR;
        // The row's values are copied first and the privilege is set over them; the other way
        // round the copy would get the first privilege back. The copy belongs to this function
        // until rows.add succeeds. Copies added earlier stay in rows when a later one fails.
        if (copy->copyValues(*row) != NX_OK || copy->setText(column, *p) != NX_OK || rows.add(copy) != NX_OK) {
            delete copy;
            return NX_ERROR;
        }
    }
    return NX_OK;
}

// ---- Each function's rows ----

BaseCatalogRow* BaseGetTypesInfo::newRow() const { return new GetTypeRowInfo(); }

NxStatus BaseGetTypesInfo::readRow(BaseCatalogRow* row) {
    auto* typeRow = static_cast<GetTypeRowInfo*>(row);
    if (readColumns(row, 1, 15) != NX_OK || readColumns(row, 18, 19) != NX_OK)
        return NX_ERROR;
    // Zero-based place in the server's answer, counted before any filtering.
    typeRow->position = static_cast<int32_t>(serverRowsRead);
    // Taken before column 2 may be rewritten below, so the filter and the type rules in deliver
    // work on the server's code. A NULL type becomes 0.
    typeRow->sqlType = static_cast<SQLSMALLINT>(row->isNull(2) ? 0 : row->number(2));
    // The ODBC 2 date types lie 82 lower: 91, 92 and 93 become 9, 10 and 11. Only the value the
    // application sees changes, not sqlType.
    if (odbc2() && typeRow->sqlType >= SQL_TYPE_DATE && typeRow->sqlType <= SQL_TYPE_TIMESTAMP)
        row->setNumber(2, typeRow->sqlType - (SQL_TYPE_DATE - SQL_DATE));
    return NX_OK;
}

NxStatus BaseGetTypesInfo::applyRowRules(BaseCatalogRow* row, RowOutcome* outcome) {
    // The comparison uses the server's code and not column 2, so requestedType has to be in ODBC 3
    // numbering: 91 finds the date rows, 9 does not, even for an ODBC 2 application.
    SQLSMALLINT type = static_cast<GetTypeRowInfo*>(row)->sqlType;
    *outcome = requestedType == SQL_ALL_TYPES || type == requestedType ? RowKept : RowDropped;
    return NX_OK;
}

BaseCatalogRow* BaseColumnPrivilegesInfo::newRow() const { return new ColPrivsRowInfo(); }
NxStatus BaseColumnPrivilegesInfo::readRow(BaseCatalogRow* row) { return readColumns(row, 1, 8); }
NxStatus BaseColumnPrivilegesInfo::applyRowRules(BaseCatalogRow* row, RowOutcome* outcome) {
    *outcome = matchesPattern(row->text(4), columnPattern.get()) ? RowKept : RowDropped;
    // Only a kept row may be expanded, because the copies go straight into rows without passing
    // the pattern again. A dropped row would leave its copies behind.
    return *outcome == RowKept ? expandPrivileges(row, 7, columnPrivileges) : NX_OK;
}

BaseCatalogRow* BaseForeignKeysInfo::newRow() const { return new ForeignRowInfo(); }
NxStatus BaseForeignKeysInfo::readRow(BaseCatalogRow* row) { return readColumns(row, 1, 13); }

BaseCatalogRow* BasePrimaryKeysInfo::newRow() const { return new PrimaryRowInfo(); }
NxStatus BasePrimaryKeysInfo::readRow(BaseCatalogRow* row) { return readColumns(row, 1, 6); }

BaseCatalogRow* BaseProcedureColumnsInfo::newRow() const { return new ProcColsRowInfo(); }

NxStatus BaseProcedureColumnsInfo::readRow(BaseCatalogRow* row) {
    // Columns 15 to 17 are not read, because deliver derives them from the data type and the
    // sizes.
    if (readColumns(row, 1, 14) != NX_OK || readColumns(row, 18, 19) != NX_OK)
        return NX_ERROR;
    if (row->isNull(19)) {
        // -1 stands for a missing NULLABLE. Like any value other than the two known ones, it gives
        // an empty IS_NULLABLE instead of a guess.
        int32_t nullable = row->isNull(12) ? -1 : row->number(12);
        if (row->setText(19, nullable == SQL_NULLABLE ? "YES" : nullable == SQL_NO_NULLS ? "NO" : "") != NX_OK)
            return NX_ERROR;
    }
    // The ordinal: the server's, or a running number within the procedure;
    // the return value is 0 and does not count.
    bool sameProcedure = havePrevious_;
    // The loop does not stop at the first difference, because all three remembered names must be
    // brought up to this row. Each comparison comes before its assign, which replaces the name
    // compared with. Two NULL names count as equal.
    for (uint16_t c = 1; c <= 3; ++c) {
        const char *a = row->text(c), *b = previousNames_[c - 1].get();
        sameProcedure = sameProcedure && ((!a && !b) || (a && b && std::strcmp(a, b) == 0));
        if (previousNames_[c - 1].assign(a) != NX_OK)
            return NX_ERROR;
    }
    havePrevious_ = true;
    if (!sameProcedure)
        runningOrdinal_ = 0;
    // The return value leaves before the count goes up, but after the names are stored and the
    // count reset. Rows for a return value and two parameters therefore get 0, 1 and 2.
    if (!row->isNull(5) && row->number(5) == SQL_RETURN_VALUE) {
        row->setNumber(18, 0);
        return NX_OK;
    }
    // The count goes up even when the server gave an ordinal, so a gap is filled in step: 1, 2 and
    // NULL become 1, 2 and 3. As this runs before the patterns are applied, a dropped column still
    // takes its number.
    ++runningOrdinal_;
    if (row->isNull(18) || row->number(18) == 0)
        row->setNumber(18, runningOrdinal_);
    return NX_OK;
}

NxStatus BaseProcedureColumnsInfo::applyRowRules(BaseCatalogRow* row, RowOutcome* outcome) {
    bool keep = matchesPattern(row->text(2), schemaPattern.get()) && matchesPattern(row->text(3), objectPattern.get()) &&
                matchesPattern(row->text(4), columnPattern.get());
    *outcome = keep ? RowKept : RowDropped;
    return NX_OK;
}

BaseCatalogRow* BaseProceduresInfo::newRow() const { return new ProcsRowInfo(); }

NxStatus BaseProceduresInfo::readRow(BaseCatalogRow* row) {
    // Columns 4 to 6, the parameter and result set counts, are skipped; deliver reports them as
    // NULL.
    if (readColumns(row, 1, 3) != NX_OK)
        return NX_ERROR;
    return readColumns(row, 7, 8);
}

NxStatus BaseProceduresInfo::applyRowRules(BaseCatalogRow* row, RowOutcome* outcome) {
    bool keep = matchesPattern(row->text(2), schemaPattern.get()) && matchesPattern(row->text(3), objectPattern.get());
    *outcome = keep ? RowKept : RowDropped;
    return NX_OK;
}

BaseCatalogRow* BaseSpecialColumnsInfo::newRow() const { return new SpecialRowInfo(); }
NxStatus BaseSpecialColumnsInfo::readRow(BaseCatalogRow* row) { return readColumns(row, 1, 8); }

BaseCatalogRow* BaseStatisticsInfo::newRow() const {
    auto* row = new StatRowInfo();
    if (row)
        row->nullCollation = nullCollation;
    return row;
}
NxStatus BaseStatisticsInfo::readRow(BaseCatalogRow* row) { return readColumns(row, 1, 13); }

BaseCatalogRow* BaseTablePrivilegesInfo::newRow() const { return new TablePrivsRowInfo(); }
NxStatus BaseTablePrivilegesInfo::readRow(BaseCatalogRow* row) { return readColumns(row, 1, 7); }
NxStatus BaseTablePrivilegesInfo::applyRowRules(BaseCatalogRow* row, RowOutcome* outcome) {
    bool keep = matchesPattern(row->text(2), schemaPattern.get()) && matchesPattern(row->text(3), objectPattern.get());
    *outcome = keep ? RowKept : RowDropped;
    // A kept "ALL" row ends up as five rows here, DELETE included. As with column privileges,
    // expanding only kept rows keeps unmatched copies out of the result.
    return keep ? expandPrivileges(row, 6, tablePrivileges) : NX_OK;
}

BaseCatalogRow* BaseTablesInfo::newRow() const { return new TablesRowInfo(); }

NxStatus BaseTablesInfo::readRow(BaseCatalogRow* row) {
    // Each listing mode fills a single column and the others keep their starting values. The value
    // is read from its usual position, so a schema list has to arrive in the server's second
    // column, not its first.
    switch (enumerationMode) {
    case ListSchemas:
        return readColumns(row, 2, 2);
    case ListCatalogs:
        return readColumns(row, 1, 1);
    case ListTableTypes:
        return readColumns(row, 4, 4);
    default:
        return readColumns(row, 1, 5);
    }
}

NxStatus BaseTablesInfo::applyRowRules(BaseCatalogRow* row, RowOutcome* outcome) {
    *outcome = RowKept;
    // In the listing modes the arguments are the "%" and empty strings that chose the mode, not
    // patterns to match rows against.
    if (enumerationMode != SearchTables)
        return NX_OK;
    if (!matchesPattern(row->text(2), schemaPattern.get()) || !matchesPattern(row->text(3), objectPattern.get())) {
        *outcome = RowDropped;
        return NX_OK;
    }
    if (tableTypes & (AnyType | NoTypeFilter))
        return NX_OK;
    const char* type = row->text(4);
    // A row is dropped only when its type is in the table and that type's bit was not asked for.
    // With just the VIEW bit set, "TABLE" rows go and "VIEW" rows stay, and so do rows whose type
    // is NULL or not in the table.
    for (const TableType& t : tableTypeNames)
        if (type && std::strcmp(type, t.name) == 0 && !(tableTypes & t.bit))
            *outcome = RowDropped;
    return NX_OK;
}

NxStatus BaseTablesInfo::sortRows() {
    if (BaseCatalogInfo::sortRows() != NX_OK)
        return NX_ERROR;
    // Duplicates are removed after the sort, which has brought equal rows together.
    rows.deleteDuplicates();
    return NX_OK;
}

// Reads a comma-separated type list, with or without quotes: "'TABLE', VIEW" gives the bits of
// both. Names must match exactly, case included; unknown and empty ones add nothing, so the result
// can be 0. The length is a real byte count, since SQL_NTS is not handled here.
uint32_t baseTableTypeBits(const char* list, uint32_t length) {
    uint32_t bits = 0;
    const char* end = list + length;
    for (const char* p = list; p < end;) {
        const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
        const char* stop = comma ? comma : end;
        const char* a = p;
        const char* b = stop;
        while (a < b && *a == ' ')
            ++a;
        while (b > a && b[-1] == ' ')
            --b;
        // Spaces are trimmed first so that the quotes are at the ends. The length test keeps a
        // lone quote from being taken as both the opening and the closing one.
        if (b - a >= 2 && *a == '\'' && b[-1] == '\'')
            ++a, --b;
        // The lengths are compared first, so memcmp stays inside both texts and a mere beginning
        // such as "TAB" does not match "TABLE".
        for (const TableType& t : tableTypeNames)
            if (std::strlen(t.name) == static_cast<size_t>(b - a) && std::memcmp(t.name, a, b - a) == 0)
                bits |= t.bit;
        p = comma ? comma + 1 : end;
    }
    return bits;
}

// Builds the table type list from the requested bits without asking the server, one row for each
// type with only TABLE_TYPE set.
NxStatus BaseTablesInfo::addTypeRowsFromBits() {
    // Listed in the order the types sort in.
    static constexpr TableType listed[] = {
        {"TABLE", TypeTable},   {"SYSTEM TABLE", TypeSystemTable}, {"SYNONYM", TypeSynonym},
        {"VIEW", TypeView},     {"ALIAS", TypeAlias},               {"GLOBAL TEMPORARY", TypeGlobalTemporary},
        {"LOCAL TEMPORARY", TypeLocalTemporary},
    };
    for (const TableType& t : listed) {
        if (!(tableTypes & t.bit))
            continue;
        BaseCatalogRow* row = newRow();
        // The tests stop at the first failure, when the row is not yet owned by rows and must be
        // deleted here; deleting a null row does nothing.
        if (!row || row->setText(4, t.name) != NX_OK || rows.add(row) != NX_OK) {
            delete row;
            return NX_ERROR;
        }
    }
    // Set only after every row is in, so that the row loop finds nothing left to fetch.
    collected = true;
    return NX_OK;
}

namespace {

// "%" as SQLTables' modes read it: one character that is "%".
bool isPercent(const SQLCHAR* text, SQLSMALLINT length) {
    if (!text)
        return false;
    return length == SQL_NTS ? std::strcmp(reinterpret_cast<const char*>(text), "%") == 0
                             : length == 1 && text[0] == '%';
}
bool isEmpty(const SQLCHAR* text, SQLSMALLINT length) {
    // A null pointer is not an empty string: an omitted argument never selects a listing mode.
    return text && (length == 0 || (length == SQL_NTS && text[0] == '\0'));
}

} // namespace

// Picks the mode from the exact argument combinations ODBC defines. Catalog "%" with empty schema
// and table lists the catalogs, while "%" in all three is an ordinary search. The types argument
// matters only when the other three are empty.
int32_t BaseTablesInfo::modeOf(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                               SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength,
                               const SQLCHAR* types, SQLSMALLINT typesLength) {
    bool schemaEmpty = isEmpty(schema, schemaLength), tableEmpty = isEmpty(table, tableLength);
    if (isPercent(catalog, catalogLength) && schemaEmpty && tableEmpty)
        return ListCatalogs;
    if (isEmpty(catalog, catalogLength) && isPercent(schema, schemaLength) && tableEmpty)
        return ListSchemas;
    if (isEmpty(catalog, catalogLength) && schemaEmpty && tableEmpty && isPercent(types, typesLength))
        return ListTableTypes;
    return SearchTables;
}

// ---- SQLColumns: server rows grouped into their tables ----

BaseCatalogRow* BaseColumnsInfo::newRow() const { return new PerColumnInfo(); }

NxStatus BaseColumnsInfo::readRow(BaseCatalogRow* row) {
    // Columns 14 and 15 are left out, because deliver derives them from the data type.
    if (readColumns(row, 1, 13) != NX_OK || readColumns(row, 16, 18) != NX_OK)
        return NX_ERROR;
    for (uint16_t c : {7, 8, 9, 10}) // sizes, digits and radix: NULL is 0 to the type rules
        if (row->isNull(c))
            row->setNumber(c, 0);
    // A missing octet length is taken from COLUMN_SIZE for character and binary types, so a
    // VARCHAR of size 40 gets 40. This has to follow the loop above, which has turned a NULL size
    // into 0. Other types keep the NULL.
    if (row->isNull(16)) {
        auto type = static_cast<SQLSMALLINT>(row->isNull(5) ? 0 : row->number(5));
        if (BaseRecord::isCharOrBinaryType(type))
            row->setNumber(16, row->number(7));
    }
    if (row->isNull(17))
        row->setNumber(17, 0);
    if (row->isNull(18)) {
        int32_t nullable = row->isNull(11) ? -1 : row->number(11);
        if (row->setText(18, nullable == SQL_NULLABLE ? "YES" : nullable == SQL_NO_NULLS ? "NO" : "") != NX_OK)
            return NX_ERROR;
    }
    return NX_OK;
}

namespace {

bool sameName(const char* a, const char* b) { return (!a && !b) || (a && b && std::strcmp(a, b) == 0); }

} // namespace

NxStatus BaseColumnsInfo::applyRowRules(BaseCatalogRow* row, RowOutcome* outcome) {
    *outcome = RowDropped;
    // The patterns come before the grouping, so a table entry is made only once one of its columns
    // has matched.
    if (!matchesPattern(row->text(2), schemaPattern.get()) || !matchesPattern(row->text(3), objectPattern.get()) ||
        !matchesPattern(row->text(4), columnPattern.get()))
        return NX_OK;
    // Rows of one table arrive together; a table whose rows come in two
    // runs is two tables, as the server sent it.
    bool sameTable = lastTable_;
    // With no table yet, sameTable starts false and the loop is skipped, so lastTable_ is not
    // followed while null.
    for (uint16_t c = 1; sameTable && c <= 3; ++c)
        sameTable = sameName(row->text(c), lastTable_->text(c));
    if (!sameTable) {
        auto* table = new PerTableInfo();
        if (!table)
            return NX_ERROR;
        for (uint16_t c = 1; c <= 3; ++c)
            if (table->setText(c, row->text(c)) != NX_OK) {
                delete table;
                return NX_ERROR;
            }
        if (rows.add(table) != NX_OK) {
            delete table;
            return NX_ERROR;
        }
        // Set only once rows owns the table; lastTable_ is just a pointer to the group being
        // filled.
        lastTable_ = table;
    }
    // If this fails the row still belongs to the row loop, which deletes it. On success the table
    // owns it, and RowAdopted tells the loop to neither add nor delete it.
    if (lastTable_->columns.add(row) != NX_OK)
        return NX_ERROR;
    *outcome = RowAdopted;
    return NX_OK;
}

NxStatus BaseColumnsInfo::sortRows() {
    // The grouping ends here: after the sort the last table read need not be the last in rows.
    lastTable_ = nullptr;
    for (uint32_t t = 0; t < rows.count; ++t) {
        auto* table = static_cast<PerTableInfo*>(rows.getAt(t));
        // The flag is cleared before realResort so that the columns are put in sorted order. The
        // other sort flags are kept. Each table's columns are sorted first, then the tables
        // themselves.
        table->columns.sortFlags &= ~uint32_t{NxSortedArray::KEEP_ARRIVAL};
        if (table->columns.count > 1 && table->columns.realResort() != NX_OK)
            return NX_ERROR;
    }
    return BaseCatalogInfo::sortRows();
}
