// The catalog column reader: while the framework reads the rows of a
// catalog procedure, its column numbers are the ODBC catalog columns; each
// is taken from the procedure's column that holds it, with the few fixes
// the procedures' answers need (trailing blanks, the ODBC 2 timestamp
// type, a procedure's group number, the columns a procedure lacks).
#include <cstring>

#include "driver/vrnconnection.h"
#include "driver/vrnstatement.h"
#include "framework/basecataloginfo.h"
#include "framework/baseconvert.h"

namespace {

// The values are bits, so one column can combine several. The two text treatments work only on
// values that arrive as IT_CHAR, the three number treatments only on the others.
enum Treatment : uint8_t {
    AsSent = 0,
    Trimmed = 0x1,     // trailing blanks removed
    TypeFixed = 0x2,   // DATA_TYPE: the ODBC 2 timestamp type 11 is 93
    NameFixed = 0x4,   // "name;1" is "name"; other group numbers stay
    DoubleFixed = 0x8, // SQL_DOUBLE reads as SQL_FLOAT
    RuleFixed = 0x10,  // a key rule of 1 reads as SQL_NO_ACTION
};

// Where a catalog column comes from: a server column (0: none, NULL), or a
// constant.
struct Source {
    // When constant is set, value is the whole answer and the other two fields are not looked at.
    // The defaults describe a NULL column.
    uint16_t serverColumn = 0;
    uint8_t treatment = AsSent;
    bool constant = false;
    int32_t value = 0;
};

Source server(uint16_t column, uint8_t treatment = AsSent) { return {column, treatment, false, 0}; }
Source constant(int32_t value) { return {0, AsSent, true, value}; }
Source none() { return {}; }

// Widens an integer of the accepted types to 32 bits. On false, out is untouched and the caller
// passes the procedure's value on as it came. The bytes are copied because the data pointer need
// not be aligned for the type.
bool readNumber(const void* data, int64_t length, uint16_t type, int32_t* out) {
    if (!data || length < 0)
        return false;
    switch (type) {
    case IT_SSHORT: {
        int16_t v;
        std::memcpy(&v, data, sizeof v);
        *out = v;
        return true;
    }
    case IT_SLONG:
        std::memcpy(out, data, sizeof *out);
        return true;
    case IT_UTINYINT:
    case IT_BIT:
        *out = *static_cast<const uint8_t*>(data);
        return true;
    default:
        return false;
    }
}

// The word must be given in lower case, since only the text is folded, and only for A to Z. A NULL
// value's length of -1 turns into a huge size and fails the length test, so its null pointer is
// never read.
bool equalsFolded(const char* text, int64_t length, const char* word) {
    if (static_cast<size_t>(length) != std::strlen(word))
        return false;
    for (int64_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

} // namespace

// Works in two steps: the switch picks a source by result kind and column number, then the value
// is fetched and its treatments applied. A column the switch does not name keeps the default
// source and reads as NULL, which is a length of -1.
NxStatus VrnStatement::readCatalogColumn(uint16_t column, const void** data, int64_t* length, uint16_t* sourceType) {
    *data = nullptr;
    *length = -1;
    *sourceType = IT_CHAR;
    const uint16_t have = catalogServerColumns;
    const bool gateway = vrnConnection()->gateway;
    // The procedure's own value of server column `c`.
    auto fetch = [&](uint16_t c, const void** d, int64_t* l, uint16_t* t) -> NxStatus {
        *d = nullptr;
        *l = -1;
        *t = IT_CHAR;
        // A column the procedure did not send is NULL, not an error, so the mappings below may
        // name columns that only some servers return.
        if (c == 0 || c > have)
            return NX_OK;
        // columnValue works on the statement's current descriptor and column count, so the
        // procedure's own are swapped in for the call. They are put back before the status is
        // returned, so a failed read also leaves the catalog columns in place.
        BaseIRD* catalogIRD = ird;
        uint16_t catalogColumns = resultColumns;
        ird = catalogServerIRD;
        resultColumns = have;
        readingCatalogServerColumn = true;
        NxStatus status = columnValue(c, d, l, t);
        readingCatalogServerColumn = false;
        ird = catalogIRD;
        resultColumns = catalogColumns;
        return status;
    };

    Source source;
    switch (catalogResult->kind) {
    case CatalogTypeInfo:
        if (column == 1)
            source = server(1, Trimmed);
        else if (column == 2)
            source = server(2, TypeFixed | DoubleFixed);
        else if (column >= 4 && column <= 6)
            source = server(column, Trimmed);
        else if (column == 13)
            source = have > 12 ? server(13) : none();
        else if (column == 14 || column == 15) {
            if (have >= column) {
                source = server(column);
            } else {
                // Without the scale columns, the exact numeric types have 0 to 38.
                const void* d;
                int64_t l;
                uint16_t t;
                if (fetch(13, &d, &l, &t) != NX_OK)
                    return NX_ERROR;
                // For example, with 13 columns sent and "DECIMAL" in the thirteenth, column 14
                // answers 0 and column 15 answers 38. With only 12 sent, the fetch gives NULL,
                // neither word matches and both columns are NULL.
                bool exact = t == IT_CHAR && (equalsFolded(static_cast<const char*>(d), l, "numeric") ||
                                              equalsFolded(static_cast<const char*>(d), l, "decimal"));
                source = exact ? constant(column == 14 ? 0 : 38) : none();
            }
        } else if (column <= 12)
            source = server(column);
        break;
    case CatalogColumnPrivileges:
    case CatalogTablePrivileges:
    case CatalogPrimaryKeys:
        // The limit holds even if the procedure sends more: column 6 of a primary key result is
        // always NULL.
        source = column <= (catalogResult->kind == CatalogPrimaryKeys ? 5 : 8) ? server(column) : none();
        break;
    case CatalogColumns:
        // The order of the tests matters, as 5 and 6 must be taken out before the range up to 11.
        // Columns 14 to 16 and 18 match nothing and stay NULL, while server column 14 is moved to
        // 17.
        if (column <= 4 || column == 6 || column == 12)
            source = server(column, Trimmed);
        else if (column == 5)
            source = server(5, TypeFixed);
        else if (column <= 11 || column == 13)
            source = server(column); // 13: COLUMN_DEF as the server stores it
        else if (column == 17)
            source = server(14); // ORDINAL_POSITION
        break;
    case CatalogForeignKeys:
        if (column <= 9)
            source = server(column);
        else if (column <= 11)
            source = server(column, RuleFixed);
        break;
    case CatalogProcedureColumns:
        if (column <= 3 || column == 7 || column == 13)
            source = server(column, NameFixed);
        else if (column == 6)
            source = server(6, TypeFixed);
        else if (column <= 12)
            source = server(column);
        break;
    case CatalogProcedures:
        if (column == 3)
            source = server(3, NameFixed);
        else if (column <= 7)
            source = server(column);
        else if (column == 8)
            source = constant(SQL_PT_FUNCTION); // it returns a status
        break;
    case CatalogSpecialColumns: {
        auto* info = static_cast<BaseSpecialColumnsInfo*>(catalogResult);
        // The scope comes from the kind of identifier asked for; whatever the procedure sent in
        // its first column is not used.
        if (column == 1)
            source = info->identifierType == SQL_ROWVER ? none() : constant(SQL_SCOPE_SESSION);
        else if (column == 3)
            source = server(3, TypeFixed);
        else if (column <= 7)
            source = server(column);
        else if (column == 8)
            source = constant(SQL_PC_NOT_PSEUDO);
        break;
    }
    case CatalogStatistics:
        if (column == 2)
            source = server(2, gateway ? Trimmed : AsSent);
        else if (column <= 12)
            source = server(column);
        break;
    case CatalogTables: {
        auto* info = static_cast<BaseTablesInfo*>(catalogResult);
        // When catalogs are listed, the rows come from sp_databases, whose later columns are not
        // those of a table list, so only column 1 is taken from them.
        if (info->enumerationMode != BaseTablesInfo::ListCatalogs || column == 1)
            source = column <= 5 ? server(column, gateway ? Trimmed : AsSent) : none();
        break;
    }
    default:
        break;
    }

    if (source.constant) {
        // The number is kept in the statement because the caller gets a pointer to it. That
        // pointer's value lasts only until the next column answered through catalogNumber.
        catalogNumber = source.value;
        *data = &catalogNumber;
        *length = sizeof catalogNumber;
        *sourceType = IT_SLONG;
        return NX_OK;
    }
    if (fetch(source.serverColumn, data, length, sourceType) != NX_OK)
        return NX_ERROR;
    // NULL leaves here, before the text steps, which would otherwise search a null pointer with a
    // negative length.
    if (*length < 0)
        return NX_OK;
    if (*sourceType == IT_CHAR) {
        const char* text = static_cast<const char*>(*data);
        // Only the reported length shrinks; the row buffer is not changed. In "name;1" the
        // semicolon is at 4 and the length drops from 6 to 4. "name;2" keeps its 6, and so does a
        // name that ends in the semicolon keep its full length.
        if (source.treatment & NameFixed) {
            const void* semicolon = std::memchr(text, ';', static_cast<size_t>(*length));
            auto at = semicolon ? static_cast<const char*>(semicolon) - text : -1;
            if (at >= 0 && at + 1 < *length && text[at + 1] < '2')
                *length = at;
        }
        if (source.treatment & Trimmed)
            while (*length > 0 && text[*length - 1] == ' ')
                --*length;
        // Applies to text under every treatment, so a value of nothing but blanks becomes NULL
        // once trimmed.
        if (*length == 0)
            *length = -1; // an empty name is no name
        return NX_OK;
    }
    int32_t number = 0;
    // A number read here is reported as a 32-bit IT_SLONG even when no fix changes it, so a
    // two-byte 12 comes back as a four-byte 12.
    if ((source.treatment & (TypeFixed | DoubleFixed | RuleFixed)) && readNumber(*data, *length, *sourceType, &number)) {
        if ((source.treatment & TypeFixed) && number == SQL_TIMESTAMP)
            number = SQL_TYPE_TIMESTAMP;
        // Only the type list asks for this fix; in the column list a SQL_DOUBLE keeps its own
        // number.
        if ((source.treatment & DoubleFixed) && number == SQL_DOUBLE)
            number = SQL_FLOAT;
        if ((source.treatment & RuleFixed) && number == SQL_RESTRICT)
            number = SQL_NO_ACTION;
        catalogNumber = number;
        *data = &catalogNumber;
        *length = sizeof catalogNumber;
        *sourceType = IT_SLONG;
    }
    return NX_OK;
}
