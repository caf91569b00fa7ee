// UPDATE ... / DELETE ... WHERE CURRENT OF cursor: the statement goes to the
// server as it stands when the connection has native positioned statements;
// otherwise the clause becomes a search condition on the key columns of the
// cursor's current row. The key values are read through the cursor's value
// hook at each execution and bound behind the statement's own parameters; a
// key that is NULL is tested with IS NULL, so the text is rebuilt whenever a
// key changes between NULL and a value.
#include "framework/basestatement.h"

#include <cstring>

#include "framework/baseconnection.h"
#include "framework/basedescriptor.h"
#include "framework/baseinfo.h"
#include "framework/baserecord.h"
#include "framework/basesqlstring.h"
#include "framework/basestmtnames.h"
#include "support/ram.h"

namespace {

constexpr uint16_t kSqlState34000 = 47;
// The longest column the key may use: longer values are not compared.
constexpr SQLSMALLINT kMaxKeyPrecision = 4096;

// The C type and buffer size a key column's value is read into; false for
// a type that cannot serve as a key.
bool keyBufferOf(const BaseIRDRecord* r, SQLSMALLINT* cType, SQLLEN* size) {
    // The larger of the two lengths is used, and a negative one counts as 0, so the sizes below
    // cannot be negative.
    SQLLEN chars = r->length > r->octetLength ? r->length : r->octetLength;
    if (chars < 0)
        chars = 0;
    // Character buffers include the terminator: VARCHAR(10) needs 11 bytes. BIGINT is read as text
    // of at most 20 characters, a sign and 19 digits, so it needs 21.
    switch (r->type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_BIGINT:
        *cType = SQL_C_CHAR;
        *size = (r->type == SQL_BIGINT ? 20 : chars) + 1;
        return true;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        *cType = SQL_C_CHAR; // as UTF-8: up to four bytes a character
        *size = chars * 4 + 1;
        return true;
    // Three more than the precision, for sign, decimal point and terminator: "-123.45" as
    // DECIMAL(5,2) takes 8 bytes.
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        *cType = SQL_C_CHAR;
        *size = r->precision + 3;
        return true;
    case SQL_INTEGER:
        *cType = SQL_C_LONG;
        *size = 4;
        return true;
    case SQL_SMALLINT:
        *cType = SQL_C_SHORT;
        *size = 2;
        return true;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        *cType = SQL_C_DOUBLE;
        *size = 8;
        return true;
    case SQL_REAL:
        *cType = SQL_C_FLOAT;
        *size = 4;
        return true;
    case SQL_TYPE_DATE:
        *cType = SQL_C_TYPE_DATE;
        *size = 6;
        return true;
    case SQL_TYPE_TIME:
        *cType = SQL_C_TYPE_TIME;
        *size = 6;
        return true;
    // SQL_TIMESTAMP_STRUCT: six two-byte fields and a four-byte fraction.
    case SQL_TYPE_TIMESTAMP:
        *cType = SQL_C_TYPE_TIMESTAMP;
        *size = 16;
        return true;
    case SQL_BIT:
    case SQL_TINYINT:
        *cType = SQL_C_TINYINT;
        *size = 1;
        return true;
    case SQL_BINARY:
    case SQL_VARBINARY:
        *cType = SQL_C_BINARY;
        *size = chars + 1;
        return true;
    // A column of another type is passed over when the key is chosen; it does not make the prepare
    // fail.
    default:
        return false;
    }
}

// The cursor statement named `name` on the connection, other than `self`.
BaseStatement* findCursor(BaseConnection* connection, const BaseStatement* self, const NxString& name) {
    // An unset name finds nothing, and a statement that carries the name itself does not count as
    // its own cursor.
    BaseStatement* found = name.text ? connection->findStmtByCursorName(name.text, name.length) : nullptr;
    return found == self ? nullptr : found;
}

} // namespace

// Counts only the keys that have a marker in the text. With keys A = 1, B NULL and C = 3, index 1
// gives A, index 2 gives C and index 3 gives null. This is the order in which buildCurrentOfText
// writes the markers.
BaseIPDRecord* BaseStatement::keyParam(uint16_t index) const {
    if (!cofc || index == 0)
        return nullptr;
    uint16_t seen = 0;
    for (uint16_t k = 1; k <= cofc->count(); ++k) {
        auto* key = static_cast<BaseCofCRecord*>(cofc->record(k));
        if (key->valueLength != SQL_NULL_DATA && ++seen == index)
            return key;
    }
    return nullptr;
}

// Puts the emulation's fields back to their empty state, so it can be called when nothing was set
// up. preparedText is not touched.
void BaseStatement::releaseCurrentOf() {
    delete cofc;
    cofc = nullptr;
    delete currentOfSource;
    currentOfSource = nullptr;
    currentOfName.unInitialize();
    keyParamCount = 0;
    currentOfCompiled = false;
    stmtFlags &= ~CurrentOfEmulation;
}

// Ends in one of two ways: the text gets the cursor's server name and goes out as it is, or the
// key columns are chosen and CurrentOfEmulation is set. The emulated text is not compiled here,
// because its form depends on which key values are NULL at execution.
NxStatus BaseStatement::prepareCurrentOf(BaseSqlString* text) {
    releaseCurrentOf();
    const NxSubString& nameToken = text->cursorNameToken;
    // The name is kept apart from the text, since executeCurrentOf looks the cursor up again by
    // it.
    if (currentOfName.initialize(reinterpret_cast<const char*>(nameToken.text), nameToken.length) != NX_OK)
        return NX_ERROR;
    BaseStatement* cursor = findCursor(connection, this, currentOfName);
    if (!cursor) {
        addOdbcError(kSqlState34000, 6036);
        return NX_ERROR;
    }
    if (!(cursor->prepFlags & ForUpdate)) {
        addOdbcError(kSqlState34000, 6037);
        return NX_ERROR;
    }
    uint32_t flags = connection->connectionFlags;
    // UPDATE and DELETE each have their own flag, so a connection may handle one natively and have
    // the other emulated.
    bool native = (text->verb == VerbUpdate && (flags & BaseConnection::SIMULATE_CURSOR_A)) ||
                  (text->verb == VerbDelete && (flags & BaseConnection::SIMULATE_CURSOR_B));
    // In autocommit mode, a connection with NO_FOR_UPDATE_IN_AUTOCOMMIT takes the emulated way
    // even when the verb is native.
    if (native && !(connection->autocommit == SQL_AUTOCOMMIT_ON &&
                    (flags & BaseConnection::NO_FOR_UPDATE_IN_AUTOCOMMIT))) {
        // The server knows the cursor by the driver's name for it, which replaces the name written
        // by the application.
        const NxString& serverName = cursor->getDriverCursorName();
        return text->replaceSubString(&text->cursorNameToken, reinterpret_cast<const unsigned char*>(serverName.text),
                                      serverName.length);
    }

    uint16_t visible = 0;
    bool pending = false;
    if (cursor->ensureDescribed(&visible, &pending) != NX_OK)
        return NX_ERROR;
    // The key columns are chosen from the cursor's description, so the prepare cannot go on while
    // that is still pending.
    if (pending) {
        addOdbcError(kSqlState34000, 6038);
        return NX_ERROR;
    }
    BaseInfoValue quote;
    if (connection->getInfo(SQL_IDENTIFIER_QUOTE_CHAR, quote) != NX_OK)
        return NX_ERROR;
    // ODBC reports a blank when identifiers cannot be quoted; that and an empty text both become
    // 0. Without a quote character only columns with plain identifiers can serve as keys.
    char quoteChar = quote.text.length && quote.text.text[0] != ' ' ? quote.text.text[0] : 0;
    NxString target;
    if (basenames::targetTable(text, &target) != NX_OK)
        return NX_ERROR;

    // The usable key columns, in column order.
    uint16_t keys[1024];
    uint16_t keyCount = 0;
    for (uint16_t c = 1; c <= visible && keyCount < sizeof keys / sizeof keys[0]; ++c) {
        BaseIRDRecord* r = cursor->irdRecord(c);
        SQLSMALLINT cType = 0;
        SQLLEN size = 0;
        // A key column must come from the server, have a name in its table, stay within the
        // precision limit and have a type keyBufferOf accepts.
        if (!r || !(r->stringBits & BaseIRDRecord::SERVER_COLUMN) || !r->baseColumnName || !*r->baseColumnName ||
            r->precision > kMaxKeyPrecision || !keyBufferOf(r, &cType, &size))
            continue;
        if (!quoteChar && !basenames::isPlainIdentifier(r->baseColumnName))
            continue;
        // Columns of other tables in a join are skipped, because the rewritten statement can only
        // test columns of its own target table.
        const char* origin = r->baseTableName && *r->baseTableName ? r->baseTableName : r->tableName;
        if (!basenames::sameTable(origin, target))
            continue;
        keys[keyCount++] = c;
    }
    // Without a key nothing would tie the statement to the cursor's row, so the prepare is
    // refused.
    if (!keyCount) {
        addOdbcError(kSqlState34000, 6039);
        return NX_ERROR;
    }
    if (allocCofC(&cofc) != NX_OK || !cofc || cofc->setCount(keyCount) != NX_OK)
        return NX_ERROR;
    for (uint16_t k = 1; k <= keyCount; ++k) {
        BaseIRDRecord* r = cursor->irdRecord(keys[k - 1]);
        auto* key = static_cast<BaseCofCRecord*>(cofc->record(k));
        // The result needs no test: the same call accepted this column when the keys were chosen.
        keyBufferOf(r, &key->cType, &key->bufferSize);
        key->columnNumber = keys[k - 1];
        key->type = r->type;
        key->length = r->length;
        key->octetLength = key->bufferSize;
        // The same record describes both the buffer and the parameter sent, so both sets of fields
        // are filled from the cursor's column.
        key->precision = key->ipdPrecision = r->precision;
        key->scale = key->ipdScale = r->scale;
        key->datetimeIntervalCode = r->datetimeIntervalCode;
        key->attributeBits = r->attributeBits;
        key->paramTypeInEffect = key->parameterType = SQL_PARAM_INPUT;
        // SQL_PRED_CHAR marks a column that can be searched with LIKE only, so "=" is not used for
        // it.
        if (r->searchable == SQL_PRED_CHAR)
            key->comparisonBits |= BaseCofCRecord::COMPARE_LIKE;
        if (key->setName(r->baseColumnName, std::strlen(r->baseColumnName)) != NX_OK)
            return NX_ERROR;
    }
    // A copy that still holds the WHERE CURRENT OF clause. Each rebuild starts from it, since
    // preparedText loses the clause once the condition is put in.
    currentOfSource = new BaseSqlString();
    if (!currentOfSource || currentOfSource->copyFrom(*text) != NX_OK)
        return NX_ERROR;
    currentOfQuote = quoteChar;
    // Set only after the steps that can fail, so a failed prepare does not leave the statement
    // marked as emulated.
    stmtFlags |= CurrentOfEmulation;
    prepFlags |= KeepText;
    return NX_OK;
}

// Needs the key values of the current row, as the NULL ones change the text. With id = 7 and note
// NULL the condition is, apart from quoting, (id = ?) AND (note IS NULL), with one marker.
NxStatus BaseStatement::buildCurrentOfText() {
    NxString condition;
    if (condition.initialize("") != NX_OK)
        return NX_ERROR;
    // Offsets of the key markers within the condition.
    uint32_t markers[1024];
    // The array holds as many entries as prepareCurrentOf can choose keys; the two limits must be
    // kept in step.
    uint16_t markerCount = 0;
    for (uint16_t k = 1; k <= cofc->count(); ++k) {
        auto* key = static_cast<BaseCofCRecord*>(cofc->record(k));
        bool isNull = key->valueLength == SQL_NULL_DATA;
        if ((k > 1 && condition.concat(" AND ") != NX_OK) || condition.concat("(") != NX_OK ||
            basenames::appendName(&condition, key->name, currentOfQuote) != NX_OK)
            return NX_ERROR;
        if (isNull) {
            // Records the form in which the key was written. executeCurrentOf compares it with the
            // next value to see whether the text still fits.
            key->comparisonBits |= BaseCofCRecord::PLACEHOLDER_IS_NULL;
            if (condition.concat(" IS NULL)") != NX_OK)
                return NX_ERROR;
            continue;
        }
        key->comparisonBits &= ~BaseCofCRecord::PLACEHOLDER_IS_NULL;
        if (condition.concat((key->comparisonBits & BaseCofCRecord::COMPARE_LIKE) ? " LIKE " : " = ") != NX_OK)
            return NX_ERROR;
        // Counted from the start of the condition for now: in "(id = ?)" the marker is at 6. If
        // the clause starts at 50 in the statement, the final position is 56.
        key->placeholderPosition = condition.length;
        markers[markerCount++] = condition.length;
        if (condition.concat("?)") != NX_OK)
            return NX_ERROR;
    }
    auto* rebuilt = new BaseSqlString();
    if (!rebuilt || rebuilt->copyFrom(*currentOfSource) != NX_OK) {
        delete rebuilt;
        return NX_ERROR;
    }
    // The offset is that of the clause in the fresh copy, and the condition starts at the same
    // place, so it can be added to the marker offsets.
    uint32_t at = rebuilt->currentOfOffset;
    if (rebuilt->replaceBytes(at, rebuilt->currentOfLength, condition.text, condition.length) != NX_OK) {
        delete rebuilt;
        return NX_ERROR;
    }
    // The clause ends the statement's own markers: the keys' come after them.
    for (uint16_t m = 0; m < markerCount; ++m) {
        if (rebuilt->markerOffsets.add(at + markers[m]) != NX_OK) {
            delete rebuilt;
            return NX_ERROR;
        }
    }
    for (uint16_t k = 1; k <= cofc->count(); ++k)
        static_cast<BaseCofCRecord*>(cofc->record(k))->placeholderPosition += at;
    // The old text is given up only now, when the new one is complete; the failures above free the
    // copy and leave preparedText as it was.
    delete preparedText;
    preparedText = rebuilt;
    // Counts the markers, not the keys: NULL keys are not bound.
    keyParamCount = markerCount;
    return NX_OK;
}

// Reads the key of the cursor's current row into the key buffers, then builds and compiles the
// text if this is the first execution or a key changed between NULL and a value. The buffers must
// be filled before buildCurrentOfText and bindCurrentOfKeys use them.
NxStatus BaseStatement::executeCurrentOf() {
    // Looked up by name each time, since the cursor may have gone since the prepare.
    BaseStatement* cursor = findCursor(connection, this, currentOfName);
    if (!cursor) {
        addOdbcError(kSqlState34000, 6036);
        return NX_ERROR;
    }
    // The cursor must be open and stand on a row; otherwise there is no key to read.
    if (cursor->state != StateCursorOpen || cursor->position <= 0) {
        addOdbcError(kSqlState34000, 6038);
        return NX_ERROR;
    }
    bool rebuild = !currentOfCompiled;
    for (uint16_t k = 1; k <= cofc->count(); ++k) {
        auto* key = static_cast<BaseCofCRecord*>(cofc->record(k));
        // The cursor ran another SELECT since the prepare: its key is gone.
        if (key->columnNumber > cursor->resultColumns) {
            addOdbcError(SQLSTATE_HY000, 6035) << key->columnNumber;
            return NX_ERROR;
        }
        // Allocated at the first execution and used again by later ones, as the size is fixed at
        // prepare.
        if (!key->valueBuffer && !(key->valueBuffer = ramAllocZ(static_cast<size_t>(key->bufferSize))))
            return NX_ERROR;
        const void* data = nullptr;
        int64_t length = -1;
        uint16_t sourceType = 0;
        if (cursor->columnValue(key->columnNumber, &data, &length, &sourceType) != NX_OK) {
            appendMessageToLastError(6035) << key->columnNumber;
            return NX_ERROR;
        }
        // Tells how the compiled text treats this key; it has to be compared with the new value's
        // length, set below.
        bool wasNull = key->comparisonBits & BaseCofCRecord::PLACEHOLDER_IS_NULL;
        if (length < 0) {
            key->valueLength = SQL_NULL_DATA;
        } else {
            // The value is converted within the key's buffer; one that does
            // not fit would select other rows, so it fails.
            SQLLEN written = 0;
            BaseOutString out(key->valueBuffer, key->bufferSize, &written);
            // Text needs room for its terminator, binary data does not. A VARCHAR(10) key has 11
            // bytes: 10 written is accepted, 11 is refused. A binary value may fill its buffer
            // completely.
            if (cursor->convertInternalToC(key->columnNumber, key->cType, &out, data, length, sourceType) != NX_OK ||
                written < 0 || (key->cType == SQL_C_CHAR && written >= key->bufferSize) ||
                (key->cType == SQL_C_BINARY && written > key->bufferSize)) {
                addOdbcError(SQLSTATE_HY000, 6035) << key->columnNumber;
                return NX_ERROR;
            }
            key->valueLength = written;
        }
        // Before the first compile there is no text to compare with, and rebuild is already true.
        // Later, a key that goes from 5 to NULL needs "IS NULL" in place of "= ?", while a change
        // from 5 to 6 does not.
        if (currentOfCompiled && wasNull != (key->valueLength == SQL_NULL_DATA))
            rebuild = true;
    }
    // The compiled text still fits; the new values are already in the buffers and only have to be
    // bound.
    if (!rebuild)
        return NX_OK;
    // What was prepared from the old text is discarded before preparedText is replaced.
    if (currentOfCompiled && discardPrepared() != NX_OK)
        return NX_ERROR;
    if (buildCurrentOfText() != NX_OK || prepareCompile(preparedText) != NX_OK)
        return NX_ERROR;
    // Set only after the compile succeeded, so when the first attempt fails the next execution
    // builds the text again.
    currentOfCompiled = true;
    state = StatePrepared;
    prepFlags |= FirstExecute;
    return NX_OK;
}

// The keys follow the statement's own parameters: with two of its own and two keys that are not
// NULL, the keys are bound as 3 and 4. This agrees with the markers added at the end of the list
// in buildCurrentOfText.
NxStatus BaseStatement::bindCurrentOfKeys() {
    uint16_t own = getNumParams();
    for (uint16_t i = 1; i <= keyParamCount; ++i) {
        auto* key = static_cast<BaseCofCRecord*>(keyParam(i));
        if (!key || bindParam(static_cast<uint16_t>(own + i), key->valueBuffer, key->valueLength, ChunkWhole) != NX_OK) {
            // The message names the key's column in the cursor, as the application has no
            // parameter with this number. Without a key record there is no column to name.
            if (key)
                appendMessageToLastError(6035) << key->columnNumber;
            return NX_ERROR;
        }
    }
    return NX_OK;
}
