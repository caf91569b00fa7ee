// The blk_* entry points: the entry protocol every call runs (a valid
// descriptor, not busy, not called from inside the message handler, an
// event its state allows), the argument checks, and the dispatch to the
// operation. No C++ exception leaves these functions.
#include <cstring>
#include <new>
#include <string>

#include "bulk/blkerror.h"
#include "bulk/blkops.h"
#include "bulk/blksrv_internal.h"
#include "bulk/blktablename.h"
#include "bulk/blktables.h"
#include "bulk/bulkcp.h"
#include "platform/vrnexport.h"

using namespace bulk;

namespace {

// The two tables differ only in the fourth name, so the set of user errors shares its defaults,
// layer and origin sections with the main one.
const ComErrSections messageSections = {"blkdefaults", "blklayer", "blkorigin", "blkapierror"};
const ComErrSections userMessageSections = {"blkdefaults", "blklayer", "blkorigin", "blkusererror"};

// Steps 1 to 5 of every call: answers 1 to go on, or the call's answer.
int32_t enter(BlkDesc* desc, int32_t event)
{
    // A null or unrecognised descriptor gets a bare 0 and no message, because blkError would have
    // to read the client and the connection out of it. This test therefore comes before the other
    // reads here.
    if (desc == nullptr || desc->magic != blkMagic)
        return 0;
    // A running operation applies its transition when it completes, so the state is not yet worth
    // testing here. The caller gets the code alone, without a message.
    if (desc->descFlags & blkBusy)
        return BLK_BUSY;
    // blkError sets this flag while the handler runs. Reporting error 3 calls that handler again,
    // nested, and the flag stays set until the outermost report returns.
    if (desc->descFlags & blkInMessageCallback)
        return blkError(desc, blkOriginUser, 3, {blkEventName(event), blkStateName(desc->state)});
    // Only the answer 1 lets the event through. Error 1 then names both the event and the state
    // that refused it.
    if (com_st_ver(&blkAllowedEvents, desc->state, event) != 1)
        return blkError(desc, blkOriginUser, 1,
                        {"STATE EVENT", blkEventName(event), blkStateName(desc->state)});
    return 1;
}

// Each string is left as passed unless its own query succeeds, so a missing charset does not
// discard a language already read.
void readLocale(const BlkClient& client, BlkDesc* desc, std::string& language, std::string& charset)
{
    ClientLocale* locale = nullptr;
    if (client.locale == nullptr ||
        client.conProps(desc->connection, VC_GET, VC_PROP_LOCALE, &locale, sizeof locale, nullptr) != 1 ||
        locale == nullptr)
        return;
    char text[64];
    int32_t length = 0;
    // Lengths 1 to 63 are accepted for the 64-byte buffer. The text is taken by its length and not
    // by a terminator.
    if (client.locale(desc->context, VC_GET, locale, VC_LC_LANGUAGE, text, sizeof text, &length) == 1 &&
        length > 0 && length < static_cast<int32_t>(sizeof text))
        language.assign(text, static_cast<size_t>(length));
    if (client.locale(desc->context, VC_GET, locale, VC_LC_CHARSET, text, sizeof text, &length) == 1 &&
        length > 0 && length < static_cast<int32_t>(sizeof text))
        charset.assign(text, static_cast<size_t>(length));
}

// Serves both a finished descriptor, from blk_drop, and a partly built one, when a step of
// blkAllocWith fails. The operation is dropped before the manager it was allocated from, and the
// default values are deleted while the columns that point to them still exist.
void freeDescriptor(BlkDesc* desc)
{
    // The flag holds the answer of blkBindServerLibrary, so the release is paired with a library
    // that was bound.
    if (desc->serverLibraryHeld)
        blkReleaseServerLibrary();
    delete[] desc->sendBuffer;
    com_async_drop(desc->asyncOperation);
    com_async_shut(desc->asyncManager);
    com_err_shut(desc->messages);
    com_err_shut(desc->userMessages);
    for (BlkColumn& column : desc->columns)
        delete[] column.defaultValue;
    delete[] desc->rowBuffer;
    delete[] desc->conversionBuffer;
    // The object was placed in raw storage by blkAllocWith, so destruction and deallocation are
    // separate steps, which leaves room to clear the bytes between them.
    desc->~BlkDesc();
    // The descriptor is filled with zeros before it is freed, so that a
    // stale pointer finds no valid magic.
    std::memset(static_cast<void*>(desc), 0, sizeof(BlkDesc));
    ::operator delete(static_cast<void*>(desc));
}

} // namespace

// Gives the library's other sources the same entry checks, since enter has internal linkage.
int32_t bulk::blkEnter(BlkDesc* desc, int32_t event) { return enter(desc, event); }

int32_t blkAllocWith(const BlkClient& client, ClientConnection* connection, int32_t version,
                     BlkDesc** result)
{
    // With no valid place for the result there is nothing to clear. From the next line on, a
    // failed call leaves the caller with a null descriptor.
    if (connection == nullptr || result == nullptr)
        return 0;
    *result = nullptr;
    if (version != BLK_VERSION_112)
        return 0;
    return blkGuarded([&]() -> int32_t {
        // The nothrow form answers null, which becomes BLK_NO_MEMORY here. A std::bad_alloc thrown
        // further down is turned into the same code by blkGuarded.
        void* memory = ::operator new(sizeof(BlkDesc), std::nothrow);
        if (memory == nullptr)
            return BLK_NO_MEMORY;
        auto* desc = new (memory) BlkDesc();
        desc->client = &client;
        desc->connection = connection;
        // The context comes from the connection's parent property. readLocale and blkError use it
        // later, so it is fetched before them.
        int32_t r = client.conProps(connection, VC_GET, VC_PROP_PARENT, &desc->context,
                                    sizeof desc->context, nullptr);
        if (r != 1) {
            freeDescriptor(desc);
            return r;
        }
        std::string language, charset;
        readLocale(client, desc, language, charset);
        char path[4096];
        // Without a message file the path becomes empty, and the failure is not fatal by itself:
        // com_err_init's answer decides whether the allocation goes on.
        if (com_locale_file("bulkcp.loc", language.c_str(), charset.c_str(), path, sizeof path) != 1)
            path[0] = '\0';
        // Both 1 and 2 count as success for either set. Another answer frees the descriptor and is
        // returned unchanged.
        r = com_err_init(path, &messageSections, &desc->messages);
        if (r == 1 || r == 2)
            r = com_err_init(path, &userMessageSections, &desc->userMessages);
        if (r != 1 && r != 2) {
            freeDescriptor(desc);
            return r;
        }
        // Synchronous I/O is the preset that stands if the query, whose answer is not tested,
        // writes nothing.
        desc->netIoMode = VC_SYNC_IO;
        client.conProps(connection, VC_GET, VC_PROP_NETIO, &desc->netIoMode, 4, nullptr);
        // The operation is allocated only once the manager exists, since the second call is
        // skipped when the first fails. The manager gets the descriptor as the argument for
        // blkPollRoutine, so it must not outlive the descriptor.
        if ((r = com_async_init(blkPollRoutine, desc, &desc->asyncManager)) != 1 ||
            (r = com_async_alloc(desc->asyncManager, 15, &desc->asyncOperation)) != 1) {
            freeDescriptor(desc);
            return r;
        }
        desc->state = blkUninitialized;
        // Until the magic is set, enter refuses the descriptor. It is set after the last step that
        // can answer with an error code.
        desc->magic = blkMagic;
        desc->version = BLK_VERSION_112;
        desc->currentApi = blkApiNone;
        desc->serverLibraryHeld = blkBindServerLibrary();
        *result = desc;
        return 1;
    });
}

extern "C" VRN_EXPORT int32_t blk_props(BlkDesc* desc, int32_t action, int32_t property,
                                        void* buffer, int32_t buflen, int32_t* outlen)
{
    int32_t r = enter(desc, blkEvProps);
    if (r != 1)
        return r;
    const char* api = "blk_props()";
    if (action != VC_GET && action != VC_SET && action != VC_CLEAR)
        return blkError(desc, blkOriginUser, 4, {api, "action", blkNumber(action)});
    if (property != BLK_IDENTITY && property != BLK_SENSITIVITY_LABELS)
        return blkError(desc, blkOriginUser, 4, {api, "property", blkNumber(property)});
    // The reference selects the field once, so clear, set and get below work the same way for both
    // properties.
    int32_t& value = property == BLK_IDENTITY ? desc->identity : desc->labels;
    // Clearing takes no value: the buffer must be null and buflen VC_UNUSED. The property then
    // goes back to 0.
    if (action == VC_CLEAR) {
        if (buffer != nullptr)
            return blkError(desc, blkOriginUser, 31, {api, "buffer"});
        if (buflen != VC_UNUSED)
            return blkError(desc, blkOriginUser, 32, {api, "buflen"});
        value = 0;
        return 1;
    }
    if (buffer == nullptr)
        return blkError(desc, blkOriginUser, 6, {api, "buffer"});
    // The value is a four-byte integer in both directions, so no length is accepted from the
    // caller.
    if (buflen != VC_UNUSED)
        return blkError(desc, blkOriginUser, 32, {api, "buflen"});
    if (action == VC_SET) {
        int32_t wanted;
        // Copied by bytes, so the caller's buffer needs no particular alignment. A value of 2, for
        // example, is reported with error 4 and leaves the property as it was.
        std::memcpy(&wanted, buffer, sizeof wanted);
        if (wanted != 0 && wanted != 1)
            return blkError(desc, blkOriginUser, 4, {api, "buffer", blkNumber(wanted)});
        value = wanted;
        return 1;
    }
    std::memcpy(buffer, &value, sizeof value);
    if (outlen != nullptr)
        *outlen = 4;
    return 1;
}

extern "C" VRN_EXPORT int32_t blk_init(BlkDesc* desc, int32_t direction, const char* tblname,
                                       int32_t tblnamelen)
{
    int32_t r = enter(desc, blkEvInit);
    if (r != 1)
        return r;
    return blkGuarded([&]() -> int32_t {
        const char* api = "blk_init()";
        const BlkClient& client = *desc->client;
        // Starts at 0, so a connection that was not marked for bulk copy before login is refused
        // with error 22.
        int32_t bulkLogin = 0;
        if (client.conProps(desc->connection, VC_GET, VC_PROP_BULK_LOGIN, &bulkLogin, 4, nullptr) != 1 ||
            bulkLogin != 1)
            return blkError(desc, blkOriginClient, 22, {api, "bulk copy"});
        if (direction != BLK_IN && direction != BLK_OUT)
            return blkError(desc, blkOriginUser, 15, {api});
        if (tblname == nullptr)
            return blkError(desc, blkOriginUser, 6, {api, "tblname"});
        // The scan stops one byte past the maximum, which is enough to tell a name that is too
        // long from one that just fits, without reading further.
        size_t length = tblnamelen == VC_NULLTERM ? strnlen(tblname, blkTableNameMax + 1)
                                                  : static_cast<size_t>(tblnamelen);
        // A negative tblnamelen has become a huge size_t by now, but the signed value is tested
        // here before the length is used.
        if ((tblnamelen != VC_NULLTERM && (tblnamelen < 1 || tblnamelen > blkTableNameMax)) ||
            length < 1 || length > blkTableNameMax)
            return blkError(desc, blkOriginUser, 4, {api, "tblnamelen", blkNumber(tblnamelen)});
        std::string_view name(tblname, length);
        BlkTableName parts;
        if (!blkParseTableName(name, parts))
            return blkError(desc, blkOriginUser, 4, {api, "tblname", name});
        if (client.cmdAlloc(desc->connection, &desc->command) != 1) {
            desc->command = nullptr;
            return blkError(desc, blkOriginUser, 14, {api, "ct_cmd_alloc"});
        }
        // The flag records that the descriptor holds a command. From here on, the failure paths in
        // this function call blkReleaseTransfer before they report.
        desc->descFlags |= blkCommandAllocated;
        // The property's value is the descriptor pointer itself, so the call is given the address
        // of a variable that holds it.
        BlkDesc* self = desc;
        if (client.cmdProps(desc->command, VC_SET, VC_PROP_USERDATA, &self, sizeof self, nullptr) != 1) {
            blkReleaseTransfer(desc);
            return blkError(desc, blkOriginUser, 14, {api, "ct_cmd_props"});
        }
        int32_t contextVersion = 0;
        if (client.config(desc->context, VC_GET, VC_PROP_VERSION, &contextVersion, 4, nullptr) != 1) {
            blkReleaseTransfer(desc);
            return blkError(desc, blkOriginClient, 14, {api, "ct_config"});
        }
        // Both the descriptor and the context must be at version 112. Otherwise the command is
        // released and error 23 is reported.
        if (desc->version != BLK_VERSION_112 || contextVersion != VC_VERSION_112) {
            blkReleaseTransfer(desc);
            return blkError(desc, blkOriginClient, 23, {api});
        }
        // The name is counted, not terminated, so the terminator is added by hand.
        std::memcpy(desc->tableName, name.data(), length);
        desc->tableName[length] = '\0';
        // An empty part may have a null data pointer, which memcpy must not be given. The
        // terminator is still written, at index 0.
        if (!parts.database.empty())
            std::memcpy(desc->databaseName, parts.database.data(), parts.database.size());
        desc->databaseName[parts.database.size()] = '\0';
        desc->direction = direction;
        // The preset level stands if the query writes nothing, since its answer is not tested. The
        // byte order below works the same way, starting from the host's own order.
        desc->protocolLevel = 7364;
        client.conProps(desc->connection, VC_GET, VC_PROP_LEVEL, &desc->protocolLevel, 4, nullptr);
        int32_t byteOrder = blkHostIsBigEndian() ? 1 : 0;
        client.conProps(desc->connection, VC_GET, VC_PROP_BYTE_ORDER, &byteOrder, 4, nullptr);
        desc->wireBigEndian = byteOrder == 1;
        desc->rowsPerBind = 1;
        desc->rowsPerBindFixed = false;
        // The direction chosen here picks the first continuation, and later calls choose theirs
        // from the stored desc->direction.
        return blkRunOperation(desc, blkEvInit, blkApiInit,
                               direction == BLK_OUT ? blkInitOut : blkInitIn);
    });
}

extern "C" VRN_EXPORT int32_t blk_bind(BlkDesc* desc, int32_t colnum, ClientDataFormat* format,
                                       void* buffer, int32_t* datalen, int16_t* indicator)
{
    int32_t r = enter(desc, blkEvBind);
    if (r != 1)
        return r;
    // The copy-out binding runs under blkGuarded, so exhausted memory there comes back as
    // BLK_NO_MEMORY.
    r = desc->direction == BLK_OUT
            ? blkGuarded([&] { return blkBindOut(desc, colnum, format, buffer, datalen, indicator); })
            : blkBindIn(desc, colnum, format, buffer, datalen, indicator);
    // The transition is applied whether or not the binding succeeded, and the caller still gets
    // the binding's own answer.
    blkApplyTransition(desc, blkTrBind);
    return r;
}

extern "C" VRN_EXPORT int32_t blk_describe(BlkDesc* desc, int32_t colnum, ClientDataFormat* format)
{
    int32_t r = enter(desc, blkEvDescribe);
    if (r != 1)
        return r;
    // Answers -1 for a number out of range. Only the copy-in branches use the index, since
    // blkDescribeOut takes the application's number itself.
    int32_t index = blkTableColumn(desc, colnum);
    if (desc->direction == BLK_OUT)
        r = blkDescribeOut(desc, colnum, format);
    else if (index < 0)
        r = blkError(desc, blkOriginUser, 4, {"blk_describe()", "colnum", blkNumber(colnum)});
    else if (format == nullptr)
        r = blkError(desc, blkOriginUser, 6, {"blk_describe()", "datafmt"});
    else
        *format = desc->columnFormats[static_cast<size_t>(index)];
    blkApplyTransition(desc, blkTrDescribe);
    return r;
}

extern "C" VRN_EXPORT int32_t blk_default(BlkDesc* desc, int32_t colnum, void* buffer,
                                          int32_t buflen, int32_t* outlen)
{
    int32_t r = enter(desc, blkEvDefault);
    if (r != 1)
        return r;
    const char* api = "blk_default()";
    // Computed before the direction is known to be right, but used only in the last branch, after
    // both the direction and the range have been tested.
    int32_t index = blkTableColumn(desc, colnum);
    if (desc->direction != BLK_IN)
        r = blkError(desc, blkOriginUser, 2, {api});
    else if (index < 0)
        r = blkError(desc, blkOriginUser, 4, {api, "colnum", blkNumber(colnum)});
    else if (buffer == nullptr)
        r = blkError(desc, blkOriginUser, 6, {api, "value"});
    else if (buflen <= 0)
        r = blkError(desc, blkOriginUser, 7, {api, blkNumber(buflen), "0"});
    else {
        const BlkColumn& column = desc->columns[static_cast<size_t>(index)];
        // A column without a default is a success, not an error: r stays 1, the buffer is
        // untouched, and outlen is what tells the caller.
        if (!column.hasDefault || column.defaultValue == nullptr) {
            if (outlen != nullptr)
                *outlen = BLK_NO_DEFAULT;
        } else if (buflen < column.defaultLength) {
            // The value is not truncated. With buflen 10 and a default of 12 bytes, error 7
            // reports 10 and 12 and nothing is copied.
            r = blkError(desc, blkOriginUser, 7, {api, blkNumber(buflen), blkNumber(column.defaultLength)});
        } else {
            std::memcpy(buffer, column.defaultValue, static_cast<size_t>(column.defaultLength));
            if (outlen != nullptr)
                *outlen = column.defaultLength;
        }
    }
    blkApplyTransition(desc, blkTrDefault);
    return r;
}

extern "C" VRN_EXPORT int32_t blk_rowxfer(BlkDesc* desc)
{
    // The state table has separate events for each direction, so the event is chosen before enter
    // runs. A null descriptor takes the copy-in event and is then refused by enter.
    int32_t event = desc != nullptr && desc->direction == BLK_OUT ? blkEvRowXferOut : blkEvRowXferIn;
    int32_t r = enter(desc, event);
    if (r != 1)
        return r;
    if (desc->direction == BLK_OUT)
        return blkGuarded([&] {
            // blkRowCheckOut has already reported its error when it fails, so only the 0 is passed
            // on.
            return blkRowCheckOut(desc) == 1
                       ? blkRunOperation(desc, event, blkApiRowXfer, blkRowXferOut)
                       : 0;
        });
    return blkGuarded([&] { return blkRunOperation(desc, event, blkApiRowXfer, blkRowXferIn); });
}

extern "C" VRN_EXPORT int32_t blk_textxfer(BlkDesc* desc, void* buffer, int32_t buflen, int32_t* outlen)
{
    int32_t event = desc != nullptr && desc->direction == BLK_OUT ? blkEvTextXferOut : blkEvTextXferIn;
    int32_t r = enter(desc, event);
    if (r != 1)
        return r;
    const char* api = "blk_textxfer()";
    if (buffer == nullptr)
        return blkError(desc, blkOriginUser, 6, {api, "buf"});
    if (buflen < 0)
        return blkError(desc, blkOriginUser, 7, {api, blkNumber(buflen), "0"});
    // An empty piece succeeds without starting an operation, but only in a state that allows the
    // call.
    if (buflen == 0) {
        if (outlen != nullptr)
            *outlen = 0;
        return 1;
    }
    if (desc->direction == BLK_OUT) {
        // The arguments are kept in the descriptor because the operation's continuations receive
        // only the operation and a status. In asynchronous mode the caller's buffer and outlen
        // must stay valid until the operation completes.
        desc->out.pieceBuffer = static_cast<uint8_t*>(buffer);
        desc->pieceLength = buflen;
        desc->pieceOut = outlen;
        return blkGuarded([&] { return blkRunOperation(desc, event, blkApiTextXfer, blkTextXferOut); });
    }
    // The piece is checked before the fields below are set, so a refused piece leaves them
    // unchanged.
    if (blkTextXferCheck(desc, buflen) != 1)
        return 0;
    desc->pieceBuffer = static_cast<const uint8_t*>(buffer);
    desc->pieceLength = buflen;
    desc->pieceOut = outlen;
    return blkGuarded([&] { return blkRunOperation(desc, event, blkApiTextXfer, blkTextXferIn); });
}

extern "C" VRN_EXPORT int32_t blk_done(BlkDesc* desc, int32_t type, int32_t* outrow)
{
    // These two tests repeat the start of enter because the type is examined next, and a bad type
    // has no event to pass to enter.
    if (desc == nullptr || desc->magic != blkMagic)
        return 0;
    if (desc->descFlags & blkBusy)
        return BLK_BUSY;
    if (type != CS_BLK_BATCH && type != CS_BLK_ALL && type != CS_BLK_CANCEL) {
        // Inside the handler, the wrong moment is reported in preference to the wrong option. No
        // event name exists for this type, so the function's name is used.
        if (desc->descFlags & blkInMessageCallback)
            return blkError(desc, blkOriginUser, 3, {"blk_done()", blkStateName(desc->state)});
        return blkError(desc, blkOriginUser, 4, {"blk_done()", "option", blkNumber(type)});
    }
    int32_t event = type == CS_BLK_BATCH ? blkEvDoneBatch : type == CS_BLK_ALL ? blkEvDoneAll
                                                                              : blkEvDoneCancel;
    int32_t r = enter(desc, event);
    if (r != 1)
        return r;
    bool copyOut = desc->direction == BLK_OUT;
    // Copy-out has no batches to commit. Error 16 comes after enter, so a call in a wrong state
    // gets the state error first.
    if (copyOut && type == CS_BLK_BATCH)
        return blkError(desc, blkOriginUser, 16, {"blk_done()"});
    // Copy-out ends only after a row transfer has been answered (an empty
    // table answers its first one with the end of the data).
    if (copyOut && type == CS_BLK_ALL && !desc->out.fetchAnswered)
        return blkError(desc, blkOriginUser, 1,
                        {"STATE EVENT", blkEventName(event), blkStateName(desc->state)});
    // Kept for the continuations of blkDoneIn or blkDoneOut. outrow must stay valid until the
    // operation completes.
    desc->doneType = type;
    desc->batchRowsOut = outrow;
    return blkGuarded([&] {
        return blkRunOperation(desc, event, blkApiDone, copyOut ? blkDoneOut : blkDoneIn);
    });
}

extern "C" VRN_EXPORT int32_t blk_drop(BlkDesc* desc)
{
    int32_t r = enter(desc, blkEvDrop);
    if (r != 1)
        return r;
    // The transfer goes first, while the descriptor that holds its command and buffers still
    // exists. A busy descriptor, or a call from inside the handler, was already refused by enter.
    blkReleaseTransfer(desc);
    freeDescriptor(desc);
    return 1;
}

extern "C" VRN_EXPORT const char* __varnel_DLL_info(void)
{
    return "bulkcp32;10.0.4;;P;Aug 20 1996;";
}
