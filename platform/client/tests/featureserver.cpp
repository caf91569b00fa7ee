// The test server's procedures, dynamic statements, cursors, long values,
// bulk streams and options (see testserver.h).
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/client/clientcodes.h"
#include "platform/client/tests/testserver.h"

namespace {

// Answers the requests the feature tests send: each handler reads its request from the server
// thread, changes the stored state and describes, binds and sends any results. handleFeatures
// registers the handlers by event. Statements and cursors are kept for each thread, so a cursor
// declared in one request is found by the next on the same session. Long values are shared by all
// sessions and by the tests themselves, so access to them goes through this lock. A refused
// request sends a message and an error completion, and the handler still returns SRV_SUCCEED.
std::mutex storeLock;
std::map<std::string, std::string> longValues; // by name, across sessions

struct Cursor {
    std::string text;
    bool open = false;
    int32_t rows = 1;
    // The number of the last row sent, which is also how many of the total have gone out. Opening
    // sets it back to 0.
    int32_t next = 0;
    int32_t total = 0;
};

// One session per thread: its statements and cursors.
thread_local std::map<std::string, std::string> statements;
// A cursor holds its own copy of the text, so deallocating the statement it came from does not
// affect it. Being separate for each thread, neither map needs the lock.
thread_local std::map<std::string, Cursor> cursors;

// A null pointer gives an empty string. The length must be a real byte count, not a marker for
// terminated text.
std::string str(const char* p, int32_t n) { return p ? std::string(p, size_t(n)) : std::string(); }

// The message comes first, then the completion that marks the command as failed; the client reads
// this as 4048 followed by 4046. Callers drop the returned value with a comma and report the
// request as handled.
bool error(ServerThread* t, int32_t number, const std::string& text) {
    srv_sendmsg(t, number, 1, 16, 1, "", text.c_str(), int32_t(text.size()));
    return srv_senddone(t, SRV_DONE_ERROR, 0, 0) == SRV_SUCCEED;
}

// Sets the format of one item, counted from 1, in the given kind of result. Each item is nullable,
// and a long name is cut to fit with its terminator.
void describe(ServerThread* t, int type, int item, const char* name, int datatype, int maxLength,
              int precision = 0, int scale = 0) {
    ClientDataFormat f{};
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.nameLength = SRV_NULLTERM;
    f.datatype = datatype;
    f.maxLength = maxLength;
    f.precision = precision;
    f.scale = scale;
    f.status = VC_STATUS_NULLABLE;
    srv_descfmt(t, SRV_SET, type, item, &f);
}

int32_t intParam(ServerThread* t, int item, bool* isNull = nullptr) {
    ClientDataFormat f{};
    const void* data = nullptr;
    int32_t length = 0;
    int32_t v = 0;
    // A NULL, a failed lookup or a type other than integer leaves the value at 0; isNull tells a
    // NULL from a real 0.
    if (srv_param(t, item, &f, &data, &length) == SRV_SUCCEED && data && f.datatype == VC_INT_TYPE)
        std::memcpy(&v, data, 4);
    if (isNull) *isNull = data == nullptr;
    return v;
}

// Parameter positions by name, or in order when they have no names.
int paramIndex(ServerThread* t, const char* name, int position) {
    int32_t n = 0;
    srv_numparams(t, &n);
    for (int i = 1; i <= n; ++i) {
        ClientDataFormat f{};
        srv_param(t, i, &f, nullptr, nullptr);
        // One unnamed parameter settles it: the caller's position is used without checking that it
        // exists, so the caller must check the count itself.
        if (f.nameLength == 0) return position;
        if (std::string(f.name, size_t(f.nameLength)) == name) return i;
    }
    // 0 is free to mean not found because parameters are numbered from 1.
    return 0;
}

// addmul(@a, @b, @sum output, @product output): status 42, or -6 when a
// parameter is missing. nulls(@p1, @p2, @mask output): the mask has bit i
// set when parameter i is NULL; status = the parameter count.
int32_t onRpc(ServerThread* t) {
    ServerRequest r{};
    srv_request(t, &r);
    std::string name = str(r.name, r.nameLength);
    int32_t count = 0;
    srv_numparams(t, &count);
    if (name == "addmul") {
        // For parameters named in the order @product, @b, @sum, @a this gives ia = 4, ib = 2, is =
        // 3 and ip = 1.
        int ia = paramIndex(t, "@a", 1), ib = paramIndex(t, "@b", 2);
        int is = paramIndex(t, "@sum", 3), ip = paramIndex(t, "@product", 4);
        // The count is needed besides the positions: for unnamed parameters the positions are
        // never 0, even when too few were sent.
        if (!ia || !ib || !is || !ip || count != 4) {
            srv_returnstatus(t, -6);
            return SRV_SUCCEED;
        }
        int32_t a = intParam(t, ia), b = intParam(t, ib);
        int32_t sum = a + b, product = a * b;
        // Output parameters go back in the order they were given.
        int32_t* out[5] = {};
        // Indexed by parameter position with slot 0 unused. Slots left null are inputs, which the
        // loop below passes over.
        out[is] = &sum;
        out[ip] = &product;
        int item = 0;
        for (int i = 1; i <= 4; ++i)
            if (out[i]) {
                // Output items are numbered on their own: with @product in position 1 and @sum in
                // 3 they become items 1 and 2.
                ++item;
                describe(t, SRV_RPCDATA, item, i == is ? "@sum" : "@product", VC_INT_TYPE, 4);
                srv_bind(t, SRV_SET, SRV_RPCDATA, item, nullptr, out[i], nullptr, nullptr);
            }
        // The values are sent from the bound local variables, so this must happen before they go
        // out of scope. The status follows the outputs, the order in which the client expects the
        // two results.
        srv_xferdata(t, SRV_SEND, SRV_RPCDATA);
        srv_returnstatus(t, 42);
        return SRV_SUCCEED;
    }
    if (name == "nulls") {
        int32_t mask = 0;
        for (int i = 1; i <= count; ++i) {
            const void* data = nullptr;
            ClientDataFormat f{};
            srv_param(t, i, &f, &data, nullptr);
            // An output parameter may arrive without data, so it is kept out of the mask. NULLs in
            // 2 and 3 give binary 110, which is 6.
            if (!data && !(f.status & VC_STATUS_OUTPUT)) mask |= 1 << (i - 1);
        }
        describe(t, SRV_RPCDATA, 1, "@mask", VC_INT_TYPE, 4);
        srv_bind(t, SRV_SET, SRV_RPCDATA, 1, nullptr, &mask, nullptr, nullptr);
        srv_xferdata(t, SRV_SEND, SRV_RPCDATA);
        srv_returnstatus(t, count);
        return SRV_SUCCEED;
    }
    error(t, 2812, "Could not find stored procedure '" + name + "'.");
    return SRV_SUCCEED;
}

// Each question mark counts, wherever it stands in the text.
int markers(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '?';
    return n;
}

// A prepared statement "echo ? ? ..." answers a row of its parameters;
// one with "bad" in its text does not prepare.
int32_t onDynamic(ServerThread* t) {
    ServerRequest r{};
    srv_request(t, &r);
    std::string id = str(r.name, r.nameLength);
    switch (r.operation) {
    case SRV_PREPARE: {
        std::string text = str(r.text, r.textLength);
        if (text.find("bad") != std::string::npos) return error(t, 102, "Incorrect syntax near 'bad'."), SRV_SUCCEED;
        // Preparing an id again replaces its text.
        statements[id] = text;
        return SRV_SUCCEED;
    }
    case SRV_DEALLOC:
        // erase answers how many entries it removed, so 0 means the id was unknown.
        if (!statements.erase(id)) error(t, 3701, "No statement " + id + ".");
        return SRV_SUCCEED;
    case SRV_DESCRIBE_OUTPUT: {
        auto it = statements.find(id);
        if (it == statements.end()) return error(t, 3701, "No statement " + id + "."), SRV_SUCCEED;
        int n = markers(it->second);
        // The text says nothing about types, so each marker is described as an integer, whatever
        // is bound to it at execution.
        for (int i = 1; i <= n; ++i) describe(t, SRV_DESCRIBEDATA, i, ("p" + std::to_string(i)).c_str(), VC_INT_TYPE, 4);
        if (n) srv_xferdata(t, SRV_SEND, SRV_DESCRIBEDATA);
        return SRV_SUCCEED;
    }
    case SRV_EXECUTE: {
        auto it = statements.find(id);
        if (it == statements.end()) return error(t, 3701, "No statement " + id + "."), SRV_SUCCEED;
        int32_t count = 0;
        srv_numparams(t, &count);
        if (count != markers(it->second)) return error(t, 7, "Wrong number of parameters."), SRV_SUCCEED;
        // One slot more than needed lets the parameter number serve as the index. The vectors are
        // not resized afterwards, so the addresses given to srv_bind hold until the row is sent.
        std::vector<const void*> data(size_t(count) + 1);
        std::vector<int32_t> lengths(size_t(count) + 1);
        std::vector<int16_t> nulls(size_t(count) + 1);
        for (int i = 1; i <= count; ++i) {
            ClientDataFormat f{};
            // The parameter's own format serves as the column's format; just the name, its length,
            // the status and an oversized maximum are changed.
            srv_param(t, i, &f, &data[size_t(i)], &lengths[size_t(i)]);
            std::snprintf(f.name, sizeof f.name, "p%d", i);
            f.nameLength = SRV_NULLTERM;
            f.status = VC_STATUS_NULLABLE;
            if (f.maxLength > 255 && f.datatype != VC_TEXT_TYPE && f.datatype != VC_IMAGE_TYPE) f.maxLength = 255;
            srv_descfmt(t, SRV_SET, SRV_ROWDATA, i, &f);
            // The indicator carries NULL to the client: -1 when the parameter had no data.
            nulls[size_t(i)] = data[size_t(i)] ? 0 : -1;
            srv_bind(t, SRV_SET, SRV_ROWDATA, i, nullptr, const_cast<void*>(data[size_t(i)]),
                     &lengths[size_t(i)], &nulls[size_t(i)]);
        }
        if (count) srv_xferdata(t, SRV_SEND, SRV_ROWDATA);
        srv_senddone(t, SRV_DONE_COUNT, 0, count ? 1 : 0);
        return SRV_SUCCEED;
    }
    case SRV_CURSOR_DECLARE: {
        auto it = statements.find(id);
        if (it == statements.end()) return error(t, 3701, "No statement " + id + "."), SRV_SUCCEED;
        Cursor c;
        c.text = it->second;
        // Here the text field holds the cursor's name, while the name field held the statement's
        // id.
        cursors[str(r.text, r.textLength)] = c;
        return SRV_SUCCEED;
    }
    default:
        return error(t, 7, "Unknown dynamic operation."), SRV_SUCCEED;
    }
}

// A cursor on "numbers N" (or "numbers ?", N given at open) yields rows
// (i, "n<i>") for i from 1 to N.
bool sendBatch(ServerThread* t, Cursor& c, int32_t rows) {
    // Sends no more rows than are left: with 10 in total, 9 sent and 3 asked for, k is 1.
    int32_t k = rows < c.total - c.next ? rows : c.total - c.next;
    // The end flag goes out with the last batch itself, so the client can know there is nothing
    // more to ask for. An empty cursor is at its end at once.
    int32_t status = SRV_CURSOR_IS_OPEN | (c.next + k >= c.total ? SRV_CURSOR_AT_END : 0);
    srv_cursor_status(t, status);
    int32_t value = 0;
    char text[16];
    int32_t textLength = 0;
    describe(t, SRV_ROWDATA, 1, "i", VC_INT_TYPE, 4);
    describe(t, SRV_ROWDATA, 2, "name", VC_VARCHAR_TYPE, 15);
    // Bound once by address; the loop changes the variables, and each transfer picks up their
    // current contents.
    srv_bind(t, SRV_SET, SRV_ROWDATA, 1, nullptr, &value, nullptr, nullptr);
    srv_bind(t, SRV_SET, SRV_ROWDATA, 2, nullptr, text, &textLength, nullptr);
    for (int32_t i = 0; i < k; ++i) {
        value = ++c.next;
        textLength = std::snprintf(text, sizeof text, "n%d", int(value));
        if (srv_xferdata(t, SRV_SEND, SRV_ROWDATA) != SRV_SUCCEED) return false;
    }
    return srv_senddone(t, SRV_DONE_COUNT, 0, k) == SRV_SUCCEED;
}

int32_t onCursor(ServerThread* t) {
    ServerRequest r{};
    srv_request(t, &r);
    std::string name = str(r.name, r.nameLength);
    // Handled before the lookup, since a cursor being declared need not exist yet. Declaring a
    // known name replaces the old cursor, its position included.
    if (r.operation == SRV_CURSOR_DECLARE) {
        Cursor c;
        c.text = str(r.text, r.textLength);
        // Searching backwards from position 0 can match just at the start, so this asks whether
        // the text begins with "numbers".
        if (c.text.rfind("numbers", 0) != 0) return error(t, 102, "Incorrect syntax."), SRV_SUCCEED;
        cursors[name] = c;
        return SRV_SUCCEED;
    }
    auto it = cursors.find(name);
    if (it == cursors.end()) return error(t, 16916, "Cursor " + name + " does not exist."), SRV_SUCCEED;
    Cursor& c = it->second;
    switch (r.operation) {
    case SRV_CURSOR_ROWS:
        c.rows = r.rows;
        return SRV_SUCCEED;
    case SRV_CURSOR_OPEN: {
        if (c.open) return error(t, 16905, "Cursor " + name + " is already open."), SRV_SUCCEED;
        // Takes what follows the first space, "10" from "numbers 10". Without a space the position
        // wraps to 0 and the whole text is taken, which atoi reads as 0 rows.
        std::string arg = c.text.substr(c.text.find(' ') + 1);
        if (arg.find('?') != std::string::npos) {
            int32_t count = 0;
            srv_numparams(t, &count);
            if (count != 1) return error(t, 7, "The cursor needs its parameter."), SRV_SUCCEED;
            c.total = intParam(t, 1);
        } else {
            c.total = std::atoi(arg.c_str());
        }
        c.open = true;
        // Starts from the beginning, so a cursor that was closed and opened again repeats its rows
        // from 1.
        c.next = 0;
        sendBatch(t, c, r.rows);
        return SRV_SUCCEED;
    }
    case SRV_CURSOR_FETCH:
        if (!c.open) return error(t, 16917, "Cursor " + name + " is not open."), SRV_SUCCEED;
        sendBatch(t, c, r.rows);
        return SRV_SUCCEED;
    case SRV_CURSOR_CLOSE:
        if (!c.open) return error(t, 16917, "Cursor " + name + " is not open."), SRV_SUCCEED;
        // A plain close keeps the entry with its text, so the cursor can be reopened. With the
        // deallocate option the entry goes too, and c must not be used after that.
        c.open = false;
        if (r.option == SRV_DEALLOC) cursors.erase(it);
        return SRV_SUCCEED;
    case SRV_CURSOR_DEALLOC:
        cursors.erase(it);
        return SRV_SUCCEED;
    default:
        return error(t, 7, "Unknown cursor operation."), SRV_SUCCEED;
    }
}

// A long value is kept under its name; a bulk stream under "bulk".
int32_t onSendData(ServerThread* t) {
    ClientIoDesc d{};
    srv_senddata_info(t, &d);
    std::string value;
    value.reserve(size_t(d.totalLength));
    const void* piece;
    int32_t length;
    int32_t r;
    while ((r = srv_get_piece(t, &piece, &length)) == SRV_SUCCEED)
        value.append(static_cast<const char*>(piece), size_t(length));
    // If the pieces end in any other way, nothing is stored, so an earlier value under the name
    // stays as it was.
    if (r != SRV_END_DATA) return SRV_SUCCEED;
    // Checks the bytes received against the length announced before the first piece.
    if (value.size() != size_t(d.totalLength)) return error(t, 7125, "The value is short."), SRV_SUCCEED;
    {
        // Taken after the last piece has arrived, so a slow transfer does not hold up other
        // sessions.
        std::lock_guard<std::mutex> guard(storeLock);
        longValues[std::string(d.name, size_t(d.nameLength))] = std::move(value);
    }
    srv_senddone(t, SRV_DONE_COUNT, 0, 1);
    return SRV_SUCCEED;
}

int32_t onBulk(ServerThread* t) {
    std::string value;
    const void* piece;
    int32_t length;
    int32_t pieces = 0;
    int32_t r;
    // A stream announces no total length, so it is whole when the pieces end with SRV_END_DATA. An
    // empty piece counts too, which is why an empty stream reports 1.
    while ((r = srv_get_piece(t, &piece, &length)) == SRV_SUCCEED) {
        value.append(static_cast<const char*>(piece), size_t(length));
        ++pieces;
    }
    if (r != SRV_END_DATA) return SRV_SUCCEED;
    {
        std::lock_guard<std::mutex> guard(storeLock);
        longValues["bulk"] = std::move(value);
    }
    srv_senddone(t, SRV_DONE_COUNT, 0, pieces);
    return SRV_SUCCEED;
}

// Options 5029 and 5032 take a table name; others are refused.
int32_t onOption(ServerThread* t) {
    ServerRequest r{};
    srv_request(t, &r);
    // The operation field holds the option's number, and the option field says whether it is being
    // set or cleared.
    if (r.operation != VC_OPT_IDENTITY_ON && r.operation != VC_OPT_IDENTITY_OFF)
        return error(t, 5101, "Unknown option."), SRV_SUCCEED;
    if (r.option == VC_SET && r.nameLength == 0) return error(t, 5102, "The option needs a table."), SRV_SUCCEED;
    return SRV_SUCCEED;
}

} // namespace

bool sendLongValue(ServerThread* t, const std::string& name, bool last) {
    // Works on a copy, so the lock is not held while the value is sent. An unknown name sends an
    // empty value.
    std::string value;
    {
        std::lock_guard<std::mutex> guard(storeLock);
        auto it = longValues.find(name);
        if (it != longValues.end()) value = it->second;
    }
    int32_t id = 7;
    char tail[] = "tail";
    int32_t valueLength = int32_t(value.size()), tailLength = 4;
    describe(t, SRV_ROWDATA, 1, "id", VC_INT_TYPE, 4);
    describe(t, SRV_ROWDATA, 2, "value", VC_IMAGE_TYPE, 0);
    describe(t, SRV_ROWDATA, 3, "tail", VC_VARCHAR_TYPE, 10);
    srv_bind(t, SRV_SET, SRV_ROWDATA, 1, nullptr, &id, nullptr, nullptr);
    srv_bind(t, SRV_SET, SRV_ROWDATA, 2, nullptr, value.data(), &valueLength, nullptr);
    srv_bind(t, SRV_SET, SRV_ROWDATA, 3, nullptr, tail, &tailLength, nullptr);
    if (srv_xferdata(t, SRV_SEND, SRV_ROWDATA) != SRV_SUCCEED) return false;
    // Unless this is the last command of the batch, the completion says that more results follow,
    // so the client goes on reading.
    return srv_senddone(t, (last ? 0 : SRV_DONE_MORE) | SRV_DONE_COUNT, 0, 1) == SRV_SUCCEED;
}

// Returns a copy made under the lock. A missing name and a stored empty value look the same to the
// caller.
std::string storedLongValue(const std::string& name) {
    std::lock_guard<std::mutex> guard(storeLock);
    auto it = longValues.find(name);
    return it == longValues.end() ? std::string() : it->second;
}

void handleFeatures(ServerInstance* s) {
    srv_handle(s, SRV_EV_RPC, onRpc);
    srv_handle(s, SRV_EV_DYNAMIC, onDynamic);
    srv_handle(s, SRV_EV_CURSOR, onCursor);
    srv_handle(s, SRV_EV_SENDDATA, onSendData);
    srv_handle(s, SRV_EV_BULK, onBulk);
    srv_handle(s, SRV_EV_OPTION, onOption);
}
