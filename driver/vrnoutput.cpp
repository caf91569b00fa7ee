// What a procedure call returns besides its rows: the return status (a
// status result of one int) and the output parameters (a parameter result:
// one row, a column for each output and input/output parameter in the order
// they were sent). The status goes into parameter 1 of an EXEC ? = call, the
// output values into the application's buffers of their parameters.
//
// Each output value is read into a buffer of the width the server
// describes (a text or image value whole, in pieces), never into one sized
// by the application's declaration: a varchar(255) output declared as 10
// bytes still arrives whole, and the conversion into the application's
// buffer truncates it with 01004 and its full length as any fetched value.
#include "driver/vrnconnection.h"
#include "driver/vrndescriptor.h"
#include "driver/vrnstatement.h"
#include "framework/baseconvert.h"
#include "framework/basedescriptor.h"
#include "framework/currentlist.h"
#include "support/ram.h"

namespace {

bool isOutput(const BaseIPDRecord* p) {
    return p->paramTypeInEffect == SQL_PARAM_OUTPUT ||
           p->paramTypeInEffect == SQL_PARAM_INPUT_OUTPUT;
}

constexpr uint16_t kSqlState08S01 = 27;

// One output parameter while its result is bound and fetched. The value
// has a buffer of its own: the parameter's block may already hold the
// input of the next parameter set, which is bound before this call's
// results are read.
struct OutputSlot {
    uint16_t parameter = 0; // the statement's parameter number (getParam)
    ClientDataFormat format = {};
    char* value = nullptr; // owned (ramAlloc), format.maxLength bytes
    int32_t length = 0;
    int16_t indicator = 0;
    bool inPieces = false; // text or image: read whole with ct_get_data, not bound
};

bool isLongDatatype(int32_t datatype) {
    return datatype == VC_TEXT_TYPE || datatype == VC_IMAGE_TYPE;
}

// A text or image value of the fetched parameter row, whole, into the
// slot's buffer (grown as it comes); nothing at all is NULL.
NxStatus readWhole(ClientCommand* command, int32_t column, OutputSlot* slot) {
    int64_t capacity = 0, length = 0;
    for (;;) {
        if (capacity - length < 4096) {
            int64_t grown = capacity ? capacity * 2 : 8192;
            if (grown > INT32_MAX) {
                addOdbcError(SQLSTATE_HY001);
                return NX_ERROR;
            }
            if (ramResize(&slot->value, static_cast<size_t>(grown)) != NX_OK)
                return NX_ERROR;
            capacity = grown;
        }
        int32_t got = 0;
        int32_t rc = ct_get_data(command, column, slot->value + length,
                                 static_cast<int32_t>(capacity - length), &got);
        if (rc != VC_SUCCEED && rc != VC_END_ITEM && rc != VC_END_DATA)
            return NX_ERROR;
        length += got > 0 ? got : 0;
        if (rc != VC_SUCCEED)
            break;
    }
    slot->length = static_cast<int32_t>(length);
    slot->indicator = length ? 0 : -1;
    return NX_OK;
}

} // namespace

NxStatus VrnStatement::readProcedureResult(int32_t type) {
    return type == VC_STATUS_RESULT ? readReturnStatus() : readOutputParams();
}

NxStatus VrnStatement::readProcedureTail(int32_t* type, uint32_t* nextMessages) {
    for (;;) {
        if (readProcedureResult(*type) != NX_OK)
            return NX_ERROR;
        if (nextMessages)
            *nextMessages = baseCurrentRecordCount();
        lastResults = ct_results(command, type);
        if (lastResults != VC_SUCCEED || !isProcedureResult(*type))
            break;
    }
    // The done of the call itself closes its status and parameters: it is
    // no result of its own.
    if (lastResults == VC_SUCCEED && *type == VC_CMD_SUCCEED)
        lastResults = ct_results(command, type);
    while (lastResults == VC_SUCCEED && *type == VC_CMD_DONE)
        lastResults = ct_results(command, type);
    if (lastResults == VC_FAIL) {
        if (!baseCurrentListHasError())
            addOdbcError(SQLSTATE_HY000);
        return NX_ERROR;
    }
    return NX_OK;
}

void VrnStatement::skipUncountedDones(int32_t* type) {
    while (((execMode & RpcCall) || execText_) && lastResults == VC_SUCCEED &&
           *type == VC_CMD_SUCCEED) {
        int32_t rows = -1;
        if (ct_res_info(command, VC_ROW_COUNT, &rows, sizeof rows, nullptr) != VC_SUCCEED ||
            rows >= 0)
            return;
        do
            lastResults = ct_results(command, type);
        while (lastResults == VC_SUCCEED && *type == VC_CMD_DONE);
    }
}

NxStatus VrnStatement::resultsFailed() {
    constexpr int32_t kConnectionDead = 182;
    VrnConnection::removeError(kConnectionDead);
    bool dead = vrnConnection()->isLinkDead();
    if (dead)
        dropConnection();
    if (!baseCurrentListHasError())
        addOdbcError(dead ? kSqlState08S01 : static_cast<uint16_t>(SQLSTATE_HY000));
    lastResults = VC_FAIL;
    return NX_ERROR;
}

void VrnStatement::messagesBeforeRowsAreWarnings() {
    NxErrorList* list = NxErrorKeeper::currentList();
    for (uint32_t i = 0; list && i < list->count; ++i)
        list->at(i)->setWarning(true);
}

NxStatus VrnStatement::readReturnStatus() {
    int32_t status = 0;
    int32_t copied = 0;
    int16_t indicator = 0;
    ClientDataFormat format{};
    format.datatype = VC_INT_TYPE;
    format.maxLength = sizeof status;
    format.count = 1;
    if (ct_bind(command, 1, &format, &status, &copied, &indicator) != VC_SUCCEED)
        return NX_ERROR;
    int32_t rows = 0;
    int32_t rc = ct_fetch(command, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows);
    bool haveStatus = rc == VC_SUCCEED && rows > 0 && indicator != -1;
    while (rc == VC_SUCCEED)
        rc = ct_fetch(command, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows);
    if (rc != VC_END_DATA)
        return NX_ERROR;
    // Only a procedure call delivers the status (a language command was
    // warned about at compile time).
    if (!haveStatus || (execMode & (ReturnStatus | RpcCall)) != (ReturnStatus | RpcCall))
        return NX_OK;
    return convertInternalToC(1, &status, sizeof status, IT_SLONG, outputRow_);
}

NxStatus VrnStatement::readOutputParams() {
    if (!(execMode & RpcCall)) {
        // A language command's output values belong to its own variables.
        return ct_cancel(nullptr, command, VC_CANCEL_CURRENT) == VC_SUCCEED ? NX_OK : NX_ERROR;
    }
    int32_t items = 0;
    if (ct_res_info(command, VC_NUM_ITEMS, &items, sizeof items, nullptr) != VC_SUCCEED)
        return NX_ERROR;
    if (items <= 0)
        return NX_OK;
    auto* slots =
        static_cast<OutputSlot*>(ramAllocZ(sizeof(OutputSlot) * static_cast<size_t>(items)));
    if (!slots)
        return NX_ERROR;
    struct Release {
        OutputSlot* slots;
        int32_t count;
        ~Release() {
            for (int32_t i = 0; i < count; ++i)
                ramFree(slots[i].value);
            ramFree(slots);
        }
    } release{slots, items};

    // The application's number of a parameter (getParam's numbering).
    auto odbcNumber = [this](uint16_t n) {
        return static_cast<uint16_t>(n + ((stmtFlags & ReturnValueParam) ? 1 : 0));
    };
    // Each output parameter, in the order sent, takes the next column.
    int32_t bound = 0;
    for (uint16_t n = firstSentParam(); n <= getNumParams() && bound < items; ++n) {
        BaseIPDRecord* p = getParam(n);
        if (!p || !isOutput(p))
            continue;
        OutputSlot& slot = slots[bound];
        slot.parameter = n;
        if (ct_describe(command, bound + 1, &slot.format) != VC_SUCCEED)
            return NX_ERROR;
        if (isLongDatatype(slot.format.datatype)) {
            slot.inPieces = true;
            ++bound;
            continue;
        }
        int32_t width = slot.format.maxLength > 0 ? slot.format.maxLength : 1;
        slot.value = static_cast<char*>(ramAllocZ(static_cast<size_t>(width)));
        if (!slot.value)
            return NX_ERROR;
        slot.format.maxLength = width;
        slot.format.count = 1;
        slot.format.format = VC_FMT_UNUSED;
        if (ct_bind(command, bound + 1, &slot.format, slot.value, &slot.length, &slot.indicator) !=
            VC_SUCCEED)
            return NX_ERROR;
        ++bound;
    }
    int32_t rows = 0;
    int32_t rc = ct_fetch(command, VC_UNUSED, VC_UNUSED, VC_UNUSED, &rows);
    if (rc == VC_END_DATA)
        return NX_OK;
    if (rc != VC_SUCCEED)
        return NX_ERROR;
    for (int32_t i = 0; i < bound; ++i)
        if (slots[i].inPieces && readWhole(command, i + 1, &slots[i]) != NX_OK)
            return NX_ERROR;

    NxStatus result = NX_OK;
    for (int32_t i = 0; i < bound; ++i) {
        const OutputSlot& slot = slots[i];
        BaseIPDRecord* p = getParam(slot.parameter);
        int64_t length = slot.indicator == -1 ? -1 : slot.length;
        // The value's decoding is that of a column of this datatype.
        VrnIRDRecord column(nullptr);
        column.serverDatatype = slot.format.datatype;
        column.format = slot.format;
        column.type = p->type;
        const void* data = nullptr;
        int64_t dataLength = -1;
        uint16_t sourceType = 0;
        if (decodeValue(&column, slot.value, length, &data, &dataLength, &sourceType) != NX_OK ||
            convertInternalToC(odbcNumber(slot.parameter), data, dataLength, sourceType,
                               outputRow_) != NX_OK)
            result = NX_ERROR; // the other parameters still get theirs
    }
    return result;
}
