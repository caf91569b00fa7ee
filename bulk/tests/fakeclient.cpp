/*
 * Stands in for the client library and the server behind it, all in memory: the functions of
 * fakeTable work on a single FakeServer. A language command is answered by FakeServer::answer,
 * whose results wait in pending until results and fetch hand them out. Bulk data gathers in stream
 * until send calls endBatch, which decodes it into rows or refuses it whole. Unless the connection
 * is synchronous, finish turns each outcome into a completion that poll delivers later.
 * resetServer has to run before anything else, since no server exists until then.
 */
#include "bulk/tests/fakeclient.h"

#include <cstring>
#include <new>

#include "bulk/rowimage.h"

namespace faketest {

// Filled by recordMessage and emptied by resetServer.
std::vector<Reported> reported;

namespace {

// Null until the first resetServer; s() and server() dereference it without a check.
FakeServer* theServer = nullptr;

// Distinct addresses stand for the handles; the library never looks inside.
char contextHandle, connectionHandle, commandHandle;
// The command last set up. command stores its kind and text and send acts on them, so there is one
// command at a time for all connections.
int32_t commandKind = 0;
std::string commandText;

// Gives the client type for a column type number of the server. Only 38 depends on the length: 1
// gives tinyint, 2 smallint and other lengths int. A number not listed is passed on as binary.
int clientTypeOf(int type, int length)
{
    switch (type) {
    case 37: case 45: return VC_BINARY_TYPE;
    case 39: case 47: return VC_CHAR_TYPE;
    case 48: return VC_TINYINT_TYPE;
    case 52: return VC_SMALLINT_TYPE;
    case 56: return VC_INT_TYPE;
    case 59: return VC_REAL_TYPE;
    case 62: return VC_FLOAT_TYPE;
    case 58: return VC_SMALLDATETIME_TYPE;
    case 61: return VC_DATETIME_TYPE;
    case 60: return VC_MONEY_TYPE;
    case 122: return VC_SMALLMONEY_TYPE;
    case 50: return VC_BIT_TYPE;
    case 35: return VC_TEXT_TYPE;
    case 34: return VC_IMAGE_TYPE;
    case 103: return VC_SENSITIVITY_TYPE;
    case 38: return length == 1 ? VC_TINYINT_TYPE : length == 2 ? VC_SMALLINT_TYPE : VC_INT_TYPE;
    default: return VC_BINARY_TYPE;
    }
}

// The name is cut to fit the field and measured after the cut, so nameLength matches what is
// stored.
ClientDataFormat format(const char* name, int32_t datatype, int32_t maxLength)
{
    ClientDataFormat f{};
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.nameLength = static_cast<int32_t>(std::strlen(f.name));
    f.datatype = datatype;
    f.maxLength = maxLength;
    f.count = 1;
    return f;
}

Result rowResult(std::vector<ClientDataFormat> formats, std::vector<std::vector<Value>> rows)
{
    Result r;
    r.type = VC_ROW_RESULT;
    r.formats = std::move(formats);
    r.rows = std::move(rows);
    return r;
}

// Makes a result without rows. As called with no arguments it marks the end of one command's
// results, with -1 as the count.
Result done(int32_t type = VC_CMD_DONE, int32_t count = -1)
{
    Result r;
    r.type = type;
    r.count = count;
    return r;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    // compare clamps the range to the text, so a text shorter than the prefix simply differs and
    // nothing is thrown.
    return text.compare(0, prefix.size(), prefix) == 0;
}

FakeServer& s() { return *theServer; }

// Returns 1 for a property it handles and 0 for the others, which the caller sees as a failed
// call. Integers are copied as 4 bytes.
int32_t conProps(ClientConnection*, int32_t action, int32_t property, void* buffer, int32_t length,
                 int32_t* outLength)
{
    auto getInt = [&](int32_t v) {
        std::memcpy(buffer, &v, 4);
        return 1;
    };
    if (action == VC_GET) {
        switch (property) {
        case VC_PROP_PARENT: {
            ClientContext* c = s().context();
            std::memcpy(buffer, &c, sizeof c);
            return 1;
        }
        case VC_PROP_LOCALE: return 0;
        case VC_PROP_NETIO: return getInt(s().netio);
        case VC_PROP_BULK_LOGIN: return getInt(s().bulkLogin);
        case VC_PROP_LEVEL: return getInt(s().level);
        case VC_PROP_USERDATA:
            // A buffer that is too short is refused before a byte is written, and outLength stays
            // untouched.
            if (length < static_cast<int32_t>(s().connectionData.size())) return 0;
            // An empty vector may have a null data pointer, which must not be passed to memcpy.
            if (!s().connectionData.empty())
                std::memcpy(buffer, s().connectionData.data(), s().connectionData.size());
            if (outLength) *outLength = static_cast<int32_t>(s().connectionData.size());
            return 1;
        default: return 0;
        }
    }
    if (action == VC_SET) {
        switch (property) {
        case VC_PROP_USERDATA: {
            auto* p = static_cast<uint8_t*>(buffer);
            // The bytes are copied, so the caller's buffer need not outlive the call. length is
            // used as a plain count.
            s().connectionData.assign(p, p + length);
            return 1;
        }
        case VC_PROP_NOTIFY: std::memcpy(&s().notify, buffer, 4); return 1;
        case VC_PROP_NETIO: std::memcpy(&s().netio, buffer, 4); return 1;
        default: return 0;
        }
    }
    return 0;
}

int32_t config(ClientContext*, int32_t action, int32_t property, void* buffer, int32_t, int32_t*)
{
    // The context's version is the one property that can be read; setting it, or asking for
    // another, returns 0.
    if (action == VC_GET && property == VC_PROP_VERSION) {
        std::memcpy(buffer, &s().contextVersion, 4);
        return 1;
    }
    return 0;
}

int32_t callback(ClientContext*, ClientConnection*, int32_t action, int32_t kind, void* handler)
{
    // Finds the place where a handler of this kind is kept, so that reading and setting share the
    // code. Kinds other than these two are refused.
    void** slot = kind == VC_CLIENTMSG_CB ? reinterpret_cast<void**>(&s().clientHandler)
                : kind == VC_COMPLETION_CB ? reinterpret_cast<void**>(&s().completionHandler)
                                           : nullptr;
    if (slot == nullptr) return 0;
    // When setting, handler is the function itself; when reading, it points to the variable that
    // receives the stored one.
    if (action == VC_SET)
        *slot = handler;
    else
        *static_cast<void**>(handler) = *slot;
    return 1;
}

int32_t cmdAlloc(ClientConnection*, ClientCommand** command)
{
    // Every command gets the same handle, so the counter is what tells them apart: it is back at
    // its old value once each allocation has been matched by a cmdDrop.
    ++s().commandsAllocated;
    *command = s().command();
    return 1;
}

int32_t cmdProps(ClientCommand*, int32_t, int32_t, void*, int32_t, int32_t*) { return 1; }

int32_t cmdDrop(ClientCommand*)
{
    --s().commandsAllocated;
    s().log.push_back("cmd_drop");
    return 1;
}

// Only prepares the command; a language text is not answered before send. A bulk command opens the
// stream at once and throws away bytes left from an earlier one.
int32_t command(ClientCommand*, int32_t kind, const void* text, int32_t length, int32_t option)
{
    commandKind = kind;
    if (kind == VC_BULK_CMD) {
        s().log.push_back("bulk " + std::to_string(option));
        s().streamOpen = true;
        s().stream.clear();
        return 1;
    }
    // The text is copied, because the caller may release it before send uses it.
    commandText = length == VC_NULLTERM ? std::string(static_cast<const char*>(text))
                                        : std::string(static_cast<const char*>(text), length);
    return 1;
}

// An allocation failing inside the library's step that made the call.
void failIfAsked(const char* call)
{
    // The request is cleared before the throw, so it fails one call only and a second attempt goes
    // through.
    if (s().allocationFailsAt == call) {
        s().allocationFailsAt.clear();
        throw std::bad_alloc();
    }
}

// For a bulk command this ends the batch, for a language command it runs the text. Either way the
// replies are in pending when it returns, ready for results.
int32_t send(ClientCommand*)
{
    // Comes before the log and the queue are touched, so a failed send leaves no trace in either.
    failIfAsked("send");
    if (commandKind == VC_BULK_CMD) {
        s().log.push_back("end stream");
        s().endBatch();
    } else {
        s().log.push_back("language " + commandText);
        s().languages.push_back(commandText);
        std::vector<Result> replies = s().answer(commandText);
        s().pending.assign(replies.begin(), replies.end());
    }
    return s().finish(1);
}

// Moves on to the next result. Once pending is empty it reports VC_END_RESULTS and leaves the
// previous result in current.
int32_t results(ClientCommand*, int32_t* type)
{
    failIfAsked("results");
    if (s().pending.empty())
        return s().finish(VC_END_RESULTS);
    s().current = s().pending.front();
    s().pending.pop_front();
    // Row position and bindings belong to a single result, so the caller has to bind again after
    // each call that brings a new one.
    s().rowCursor = 0;
    s().bindings.clear();
    *type = s().current.type;
    return s().finish(1);
}

int32_t resInfo(ClientCommand*, int32_t kind, void* buffer, int32_t, int32_t*)
{
    // Every kind other than VC_ROW_COUNT is answered with the number of columns.
    int32_t v = kind == VC_ROW_COUNT ? s().current.count : static_cast<int32_t>(s().current.formats.size());
    std::memcpy(buffer, &v, 4);
    return 1;
}

int32_t describe(ClientCommand*, int32_t item, ClientDataFormat* f)
{
    // Items count from 1; the check keeps item - 1 inside the vector.
    if (item < 1 || item > static_cast<int32_t>(s().current.formats.size())) return 0;
    *f = s().current.formats[static_cast<size_t>(item - 1)];
    return 1;
}

int32_t bind(ClientCommand*, int32_t item, ClientDataFormat* f, void* buffer, int32_t* copied, int16_t*)
{
    // The format is copied, but buffer and copied are kept as pointers and must stay valid until
    // the last fetch of this result.
    s().bindings[item] = FakeServer::Binding{*f, buffer, copied};
    return 1;
}

// Delivers one row for each call into the bound buffers, then VC_END_DATA. Columns without a
// binding are skipped.
int32_t fetch(ClientCommand*, int32_t, int32_t, int32_t, int32_t* rowsRead)
{
    if (s().rowCursor >= s().current.rows.size())
        return s().finish(VC_END_DATA);
    const std::vector<Value>& row = s().current.rows[s().rowCursor++];
    for (auto& [item, b] : s().bindings) {
        const Value& v = row[static_cast<size_t>(item - 1)];
        // A number is written as 4 bytes whatever type the column was described with, so even a
        // tinyint column needs a 4-byte buffer.
        if (v.isInt) {
            auto n = static_cast<int32_t>(v.number);
            std::memcpy(b.buffer, &n, 4);
            if (b.copied) *b.copied = 4;
        } else {
            // Longer values are cut to the bound length: 40 bytes into a maxLength of 30 copy 30,
            // and copied says 30. No terminator is added.
            size_t n = std::min(v.bytes.size(), static_cast<size_t>(b.format.maxLength));
            std::memcpy(b.buffer, v.bytes.data(), n);
            if (b.copied) *b.copied = static_cast<int32_t>(n);
        }
    }
    if (rowsRead) *rowsRead = 1;
    return s().finish(1);
}

// Throws away the waiting results and the unfinished stream. Rows of batches that endBatch
// accepted before stay in rows, and completions already queued stay there too.
int32_t cancel(ClientConnection*, ClientCommand*, int32_t kind)
{
    s().log.push_back("cancel " + std::to_string(kind));
    s().pending.clear();
    s().streamOpen = false;
    s().stream.clear();
    return s().finish(1);
}

int32_t sendData(ClientCommand*, const void* buffer, int32_t length)
{
    failIfAsked("send_data");
    // In this mode the data is counted and not kept, so a large load needs no memory. Empty pieces
    // do not raise the piece count.
    if (s().discard) {
        s().discardedPieces += length > 0;
        s().discardedBytes += length;
        return s().finish(1);
    }
    // An empty piece adds nothing to the stream, so the log is the only place where it can be
    // seen.
    if (length == 0)
        s().log.push_back("send_data 0");
    auto* p = static_cast<const uint8_t*>(buffer);
    s().stream.insert(s().stream.end(), p, p + length);
    return s().finish(1);
}

int32_t options(ClientConnection*, int32_t action, int32_t option, void* param, int32_t, int32_t*)
{
    // The parameter is read as a terminated string, whatever option it is for.
    s().log.push_back("options " + std::to_string(action) + " " + std::to_string(option) + " " +
                      static_cast<const char*>(param));
    return s().finish(1);
}

// Hands out one queued completion for each call, oldest first, and fills in only the outputs the
// caller asked for.
int32_t poll(ClientContext*, ClientConnection*, int32_t, ClientConnection** con, ClientCommand** cmd,
             int32_t* function, int32_t* status)
{
    if (s().completions.empty())
        return VC_NOTHING_DONE;
    int32_t code = s().completions.front();
    // Removed before the handler runs, so a handler that starts another operation can queue its
    // completion without disturbing this one.
    s().completions.pop_front();
    if (con) *con = s().connection();
    if (cmd) *cmd = s().command();
    if (function) *function = 0;
    if (status) *status = code;
    if (s().completionHandler != nullptr)
        s().completionHandler(s().connection(), s().command(), 0, code);
    return 1;
}

// Calls the completion handler right away with the caller's own function and status; the queue
// that poll reads is not involved.
int32_t wakeup(ClientConnection* con, ClientCommand* cmd, int32_t function, int32_t status)
{
    s().log.push_back("wakeup " + std::to_string(function) + " " + std::to_string(status));
    if (s().completionHandler != nullptr)
        s().completionHandler(con, cmd, function, status);
    return 1;
}

// The initializers must follow the order in which BlkClient declares its members. locale and
// getData are null, so code that runs on this table must not call them.
const bulk::BlkClient fakeTable = {
    .conProps = conProps, .config = config, .callback = callback, .locale = nullptr,
    .cmdAlloc = cmdAlloc, .cmdProps = cmdProps, .cmdDrop = cmdDrop, .command = command,
    .send = send, .results = results, .resInfo = resInfo, .describe = describe, .bind = bind,
    .fetch = fetch, .cancel = cancel, .sendData = sendData, .options = options, .poll = poll,
    .wakeup = wakeup, .getData = nullptr,
};

} // namespace

FakeServer& server() { return *theServer; }

// Gives each test a fresh server. References and pointers into the old one are dead after this.
void resetServer()
{
    delete theServer;
    theServer = new FakeServer;
    reported.clear();
    commandKind = 0;
    commandText.clear();
}

ClientConnection* FakeServer::connection() { return reinterpret_cast<ClientConnection*>(&connectionHandle); }
ClientContext* FakeServer::context() { return reinterpret_cast<ClientContext*>(&contextHandle); }
ClientCommand* FakeServer::command() { return reinterpret_cast<ClientCommand*>(&commandHandle); }
const bulk::BlkClient& FakeServer::client() { return fakeTable; }

// Ends every call that can be asynchronous. A synchronous connection gets the code directly;
// otherwise the code is queued and VC_PENDING returned, so the end of the results, for example,
// arrives through poll as VC_END_RESULTS.
int32_t FakeServer::finish(int32_t code)
{
    if (netio == VC_SYNC_IO)
        return code;
    completions.push_back(code);
    return VC_PENDING;
}

// Chooses the replies from the text alone, together with table and the levels. The order of the
// results matters, because results hands them out one by one in that order.
std::vector<Result> FakeServer::answer(const std::string& text)
{
    std::vector<Result> out;
    if (startsWith(text, "insert bulk ")) {
        // The prefix is 12 characters long. From "insert bulk db..t with nodescribe" the name is
        // first cut at the space to "db..t" and then after the last dot to "t", so database and
        // owner are not checked.
        std::string rest = text.substr(12);
        std::string name = rest.substr(0, rest.find(' '));
        name = name.substr(name.rfind('.') == std::string::npos ? 0 : name.rfind('.') + 1);
        if (name != table.name)
            return {done(VC_CMD_FAIL, 0), done()};
        // describeAs, when not zero, gives the description the shape of another level: with level
        // 7364 and describeAs 7363 it has ten columns. Whether one is sent at all still depends on
        // level.
        int32_t as = describeAs != 0 ? describeAs : level;
        if (level >= 7363 && rest.find("with nodescribe") == std::string::npos) {
            std::vector<ClientDataFormat> formats = {
                format("minlen", VC_SMALLINT_TYPE, 2), format("maxlen", VC_SMALLINT_TYPE, 2),
                format("colcnt", VC_SMALLINT_TYPE, 2), format("name", VC_CHAR_TYPE, 132),
                format("colid", VC_TINYINT_TYPE, 1),   format("type", VC_TINYINT_TYPE, 1),
                format("length", VC_INT_TYPE, 4),      format("status", VC_TINYINT_TYPE, 1),
                format("offset", VC_SMALLINT_TYPE, 2), format("dflt", VC_TINYINT_TYPE, 1)};
            if (as >= 7364) {
                formats.push_back(format("prec", VC_TINYINT_TYPE, 1));
                formats.push_back(format("scale", VC_TINYINT_TYPE, 1));
            }
            std::vector<std::vector<Value>> rows;
            int colid = 0;
            for (const Column& c : table.columns) {
                // minlen, maxlen and the number of columns describe the table and are the same in
                // each row. The default appears only as a flag, 1 or 0.
                std::vector<Value> row = {Value::of(table.minlen), Value::of(table.maxlen),
                                          Value::of(static_cast<int64_t>(table.columns.size())),
                                          Value::of(c.name), Value::of(++colid), Value::of(c.type),
                                          Value::of(c.length), Value::of(c.status), Value::of(c.offset),
                                          Value::of(c.defaultId != 0 ? 1 : 0)};
                // Has to use the same test as the formats above, or rows and formats would differ
                // in width.
                if (as >= 7364) {
                    row.push_back(Value::of(c.precision));
                    row.push_back(Value::of(c.scale));
                }
                rows.push_back(row);
            }
            out.push_back(rowResult(formats, rows));
            out.push_back(done());
            std::vector<ClientDataFormat> defaultFormats;
            std::vector<Value> defaults;
            for (const Column& c : table.columns)
                if (c.defaultId != 0) {
                    defaultFormats.push_back(format(c.name.c_str(), clientTypeOf(c.type, c.length), 255));
                    defaults.push_back(Value::of(c.defaultValue));
                }
            // All defaults share one row, a column for each. A table without defaults gets no
            // second result at all, not an empty one.
            if (!defaults.empty()) {
                out.push_back(rowResult(defaultFormats, {defaults}));
                out.push_back(done());
            }
        }
        // Closes the answer. With "with nodescribe", or at a level below 7363, it is the whole
        // answer.
        out.push_back(done(VC_CMD_SUCCEED, 0));
        return out;
    }
    // The catalog answer: the number of columns, minlen and maxlen, then a row for each column.
    // The last field is the default's id itself and not a flag; the values come from the "select x
    // = " reply.
    if (text.find("syscolumns") != std::string::npos) {
        out.push_back(rowResult({format("", VC_SMALLINT_TYPE, 2)},
                                {{Value::of(static_cast<int64_t>(table.columns.size()))}}));
        out.push_back(done());
        out.push_back(rowResult({format("minlen", VC_SMALLINT_TYPE, 2), format("maxlen", VC_SMALLINT_TYPE, 2)},
                                {{Value::of(table.minlen), Value::of(table.maxlen)}}));
        out.push_back(done());
        std::vector<std::vector<Value>> rows;
        // Columns are numbered from 1 in table order, the same as in the description above.
        int colid = 0;
        for (const Column& c : table.columns)
            rows.push_back({Value::of(c.name), Value::of(c.length), Value::of(c.offset), Value::of(++colid),
                            Value::of(c.type), Value::of(c.status), Value::of(c.defaultId)});
        out.push_back(rowResult({format("name", VC_CHAR_TYPE, 30), format("length", VC_INT_TYPE, 4),
                                 format("offset", VC_SMALLINT_TYPE, 2), format("colid", VC_TINYINT_TYPE, 1),
                                 format("type", VC_TINYINT_TYPE, 1), format("status", VC_TINYINT_TYPE, 1),
                                 format("cdefault", VC_INT_TYPE, 4)},
                                rows));
        out.push_back(done());
        return out;
    }
    if (text == "select db_name()") {
        out.push_back(rowResult({format("", VC_CHAR_TYPE, 30)}, {{Value::of(std::string("testdb"))}}));
        out.push_back(done());
        return out;
    }
    // One result for each column that has a default, in table order. The rest of the query is not
    // looked at, so the caller has to match the results to the columns by that order.
    if (startsWith(text, "select x = ")) {
        for (const Column& c : table.columns)
            if (c.defaultId != 0) {
                out.push_back(rowResult({format("x", clientTypeOf(c.type, c.length), 255)},
                                        {{Value::of(c.defaultValue)}}));
                out.push_back(done());
            }
        return out;
    }
    // A text that matches none of the forms above fails like a refused command.
    return {done(VC_CMD_FAIL, 0), done()};
}

// Decodes the stream as a run of rows, each a 2-byte length, the row image and then its long
// values. A batch counts as a whole: rows is touched only after the last byte has been understood.
void FakeServer::endBatch()
{
    if (discard) {
        // Nothing was kept to decode, so the count reported is that of the non-empty pieces passed
        // to sendData.
        auto count = static_cast<int32_t>(discardedPieces);
        discardedPieces = 0;
        batchCounts.push_back(count);
        pending.assign({done(VC_CMD_SUCCEED, count), done()});
        return;
    }
    std::vector<DecodedRow> batch;
    bool malformed = false;
    size_t pos = 0;
    while (pos + 2 <= stream.size()) {
        // The low byte comes first: 05 01 is 5 + 256 = 261.
        size_t length = stream[pos] | stream[pos + 1] << 8;
        // A length of zero would be a row without content, and one that runs past the end would
        // read beyond the stream: with 10 bytes in all, a first length of 9 needs 11.
        if (length == 0 || pos + 2 + length > stream.size()) {
            malformed = true;
            break;
        }
        DecodedRow row;
        row.image.assign(stream.begin() + static_cast<long>(pos) + 2,
                         stream.begin() + static_cast<long>(pos + 2 + length));
        pos += 2 + length;
        bulk::BlkRowReader reader;
        if (!reader.open(row.image.data(), static_cast<int32_t>(length), table.minlen)) {
            malformed = true;
            break;
        }
        for (size_t i = 0; i < table.columns.size(); ++i) {
            const Column& c = table.columns[i];
            int index = static_cast<int>(i) + 1;
            // An offset of zero or more is a place in the fixed part; a negative one names a
            // variable column, so -2 is read as variable column 2.
            if (c.offset >= 0) {
                // For a bit column the low three bits of the status select the bit within the
                // byte: status 10 gives bit 2.
                if (c.type == 50) {
                    row.values[index] = Bytes{static_cast<uint8_t>(reader.bit(c.offset, c.status & 7))};
                } else if (const uint8_t* p = reader.fixed(c.offset, c.length)) {
                    row.values[index] = Bytes(p, p + c.length);
                }
                continue;
            }
            const uint8_t* data;
            int32_t n;
            reader.variable(-c.offset, &data, &n);
            // A column of no length gets no entry in values. The loop below takes a missing entry
            // to mean that no long value follows for that column.
            if (n > 0)
                row.values[index] = Bytes(data, data + n);
        }
        // The row's text, image and label values follow it in column order.
        for (size_t i = 0; i < table.columns.size(); ++i) {
            const Column& c = table.columns[i];
            int index = static_cast<int>(i) + 1;
            bool text = c.type == 34 || c.type == 35, label = c.type == 103 || c.type == 104;
            // Skipped without moving pos, since such a column has nothing of its own in the
            // stream.
            if ((!text && !label) || row.values.count(index) == 0)
                continue;
            bulk::BlkTextHeader header;
            int32_t size = bulk::blkReadTextHeader(stream.data() + pos, stream.size() - pos, header);
            // The header must be readable and name the column's own type, which catches values
            // sent in the wrong order. The break leaves only this loop, but malformed stays set
            // and the whole batch is refused in the end.
            if (size <= 0 || header.serverType != c.type) {
                malformed = true;
                break;
            }
            pos += static_cast<size_t>(size);
            auto total = static_cast<size_t>(header.total);
            if (pos + total > stream.size()) {
                malformed = true;
                break;
            }
            row.texts[index] = Bytes(stream.begin() + static_cast<long>(pos),
                                     stream.begin() + static_cast<long>(pos + total));
            pos += total;
        }
        batch.push_back(row);
    }
    // The loop stops when fewer than two bytes remain, so a single byte left over is noticed only
    // here.
    if (pos != stream.size())
        malformed = true;
    // Emptied whether the batch is accepted or not, so the next one starts at a row boundary.
    stream.clear();
    if (malformed || refuseBatch) {
        // The request holds for one batch: it is cleared here, also when the batch was malformed
        // anyway.
        refuseBatch = false;
        batchCounts.push_back(0);
        pending.assign({done(VC_CMD_FAIL, 0), done()});
        return;
    }
    // Added behind the rows of earlier batches; batchCounts tells how many came with each.
    rows.insert(rows.end(), batch.begin(), batch.end());
    auto count = static_cast<int32_t>(batch.size());
    batchCounts.push_back(count);
    pending.assign({done(VC_CMD_SUCCEED, count), done()});
}

// A message handler that keeps what it is given for the tests: the origin from bits 16 to 23 of
// the number, the number from the low 8 bits, and the text.
int32_t recordMessage(ClientContext*, ClientConnection*, ClientMessage* message)
{
    reported.push_back({(message->number >> 16) & 0xFF, message->number & 0xFF, message->text});
    return 1;
}

// The bytes are in the machine's own order, as memcpy finds them, for comparison with a 4-byte
// column in values.
Bytes int32Bytes(int32_t v)
{
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

} // namespace faketest
