// The bulk descriptor and the records copy-in keeps in it.
#ifndef KES_BULK_BLKDESC_H
#define KES_BULK_BLKDESC_H

#include <cstdint>
#include <vector>

#include "bulk/blkclient.h"
#include "bulk/bulkcp.h"
#include "bulk/rowimage.h"
#include "platform/common/comasync.h"
#include "platform/common/comconv.h"
#include "platform/common/comerrmsg.h"

struct CS_BLK_ROW;

namespace bulk {

constexpr int32_t blkMagic = -9997;
constexpr int32_t blkTableNameMax = 92;
constexpr int32_t blkDatabaseNameMax = 30;
constexpr int32_t blkConversionBufferSize = 255;

// descFlags bits.
enum : uint32_t {
    blkInMessageCallback = 0x1,
    blkBusy = 0x2,
    blkRowChecked = 0x4,
    blkCommandAllocated = 0x8
};

// One table column, in column order. The library owns defaultValue; the
// bound addresses belong to the application.
struct BlkColumn {
    uint8_t* defaultValue = nullptr;
    int32_t defaultLength = 0;
    int16_t* indicator = nullptr;
    int32_t* datalen = nullptr;
    uint8_t* value = nullptr;
    int32_t clientType = 0;
    int32_t defaultId = 0;         // default object number, or the has-default flag
    int32_t conversionFormat = 0;  // COM_FMT_FIXED_* for fixed binary and character columns
    int32_t length = 0;
    int32_t precision = 0;
    int32_t scale = 0;
    int16_t offset = 0;
    uint8_t colid = 0;
    uint8_t serverType = 0;
    uint8_t status = 0;
    bool hasDefault = false;
    bool bound = false;
    bool textUnbound = false;
    ComConvRoutine convert = nullptr;
    // The binding: its datatype, element length, precision and scale, and
    // the arrays' first elements for stepping through bound rows.
    int32_t boundType = 0;
    int32_t boundLength = 0;
    int32_t boundPrecision = 0;
    int32_t boundScale = 0;
    uint8_t* valueStart = nullptr;
    int32_t* datalenStart = nullptr;
    int16_t* indicatorStart = nullptr;
    // The converted value of the row being built: the row builder and the
    // text queue keep pointers to it until the row has gone out.
    std::vector<uint8_t> converted;

    BlkColumnLayout layout() const { return BlkColumnLayout{serverType, status, offset, length}; }
    bool nullable() const { return (status & blkStatusNullable) != 0; }
    bool identity() const { return (status & blkStatusIdentity) != 0; }
    bool isVariable() const { return offset < 0; }
    int variableNumber() const { return -offset; }
};

// One text, image or label value of the row being sent.
struct BlkTextEntry {
    const uint8_t* value = nullptr; // null: unbound, its bytes come through blk_textxfer
    int32_t total = 0;
    uint8_t serverType = 0;
    int32_t placeholderOffset = 0;
    uint8_t offsetLow = 0;
    int32_t column = 0; // table column index
};

struct BlkTextQueue {
    std::vector<BlkTextEntry> entries;
    size_t position = 0;    // the entry being served by blk_textxfer
    int32_t sentBytes = 0;  // bytes of that entry already sent
    int32_t unboundSent = 0;
    int32_t unboundDue = 0;
};

// Where a multi-step operation stands.
enum class BlkPhase : int32_t {
    none,
    describe,    // insert bulk at levels 7363 and 7364: description and defaults
    catalog,     // older levels: column count, row lengths, columns
    precision,   // below 7364: the precision and scale of numeric columns
    databaseName,
    defaults,    // older levels: the default values
    insertBulk,  // older levels' insert bulk, and every batch restart
    batchEnd     // the results of a batch's end
};

// Copy-out: what each result column is bound to, and the unbound text and
// image columns that blk_textxfer reads, in column order.
struct BlkCopyOut {
    std::vector<int32_t> boundMarks;   // 1: bound with a buffer
    std::vector<int32_t> unboundMarks; // the column's number: text or image read in pieces
    std::vector<int32_t> bindCounts;   // rows of each buffer binding
    int32_t unboundCount = 0;
    std::vector<int32_t> queue;        // the unbound columns of the fetched row
    size_t queuePosition = 0;
    int32_t step = 0;
    uint8_t* pieceBuffer = nullptr;    // blk_textxfer's buffer while its read runs
    bool fetchAnswered = false;        // a blk_rowxfer has been answered since blk_init
};

} // namespace bulk

struct BlkDesc {
    ClientCommand* command = nullptr;
    ClientConnection* connection = nullptr;
    ClientContext* context = nullptr;
    const bulk::BlkClient* client = nullptr;
    ComAsyncManager* asyncManager = nullptr;
    ComAsyncOp* asyncOperation = nullptr;
    ComErrSet* messages = nullptr;
    // Texts of user errors whose number a client-library error also uses.
    ComErrSet* userMessages = nullptr;
    uint32_t descFlags = 0;
    int32_t magic = 0;
    int32_t version = 0;
    int32_t state = 0;
    int32_t lastEvent = 0;
    int32_t direction = 0;
    int32_t protocolLevel = 0;
    // The byte order the connection declared at login: row lengths, text
    // headers and number values go out in it.
    bool wireBigEndian = bulk::blkHostIsBigEndian();
    int32_t identity = 0;
    int32_t labels = 0;
    int32_t textColumns = 0;
    int32_t defaultColumns = 0;
    int64_t rowsTransferred = 0;
    int32_t identityColumn = -1; // table column index, -1 for none
    int32_t netIoMode = 0;
    int32_t resultType = 0;
    int32_t rowsRead = 0;
    int32_t currentApi = 0;
    int32_t finalCode = 0;
    bool identityExplicit = false;
    bool labelled = false;
    bool returnedPending = false;
    bool commandFailed = false;    // a 4048 came in the results being read
    bool transferFailed = false;   // the operation has failed; the rest only cleans up
    int32_t batchRows = -1;        // the row count of the last batch end
    int32_t* batchRowsOut = nullptr;
    int32_t doneType = 0;
    CompletionHandler savedCompletion = nullptr;
    bool savedConnectionData = false;
    uint8_t previousConnectionData[16] = {};
    int32_t previousConnectionDataLength = 0;

    // Where the running operation stands.
    bulk::BlkPhase phase = bulk::BlkPhase::none;
    int32_t resultIndex = 0;
    int32_t rowIndex = 0;       // the row of the bound arrays being sent
    size_t textIndex = 0;       // the text entry being sent with the row
    int32_t columnIndex = 0;    // the column being described or defaulted

    char tableName[bulk::blkTableNameMax + 1] = {};
    char databaseName[bulk::blkDatabaseNameMax + 1] = {};

    uint8_t* rowBuffer = nullptr;        // blkRowBufferSize bytes
    uint8_t* conversionBuffer = nullptr; // blkConversionBufferSize bytes

    // The table description.
    int32_t columnCount = 0;
    int32_t minlen = 0;
    int32_t maxlen = 0;
    int32_t variableColumns = 0;
    std::vector<bulk::BlkColumn> columns;
    std::vector<ClientDataFormat> columnFormats;

    // Binding state.
    int32_t columnsBound = 0;
    int32_t rowsPerBind = 1;
    bool rowsPerBindFixed = false;
    int32_t rowsInBatch = 0;
    int32_t unboundText = 0;
    bulk::BlkTextQueue textQueue;

    // Scratch for reading the description: one row of the described result.
    struct DescriptionRow {
        int32_t values[12];
        char name[VC_MAX_NAME + 1];
        int32_t nameLength;
    } descRow{};
    uint8_t textHeader[10] = {};

    // blk_textxfer's piece while its operation runs.
    const uint8_t* pieceBuffer = nullptr;
    int32_t pieceLength = 0;
    int32_t* pieceOut = nullptr;

    bool resultsPending = false; // a command was sent and its results are not all read
    bool batchFailed = false;    // the batch just ended was refused by the server
    int32_t wakeApi = 0;
    int32_t savedNetIo = 0;

    bulk::BlkCopyOut out;

    // The server side (a gateway): whether this descriptor holds a load of
    // vserver, the bytes still to read of the current text value, and what
    // blk_sendrow and blk_sendtext are sending.
    bool serverLibraryHeld = false;
    int32_t textRemaining = 0;
    uint8_t* sendBuffer = nullptr; // a row's length and image
    int32_t sendLength = 0;
    CS_BLK_ROW* sendRow = nullptr;
};

#endif
