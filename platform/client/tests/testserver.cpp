/*
 * Builds two server instances, one on sockets and one on named pipes, that share the same handlers
 * and a table of two logins. A batch enters through onLanguage, which cuts it at semicolons and
 * hands the pieces to statement until one returns false. Row content comes from expectRow, which a
 * test can also call to learn what it should receive. The callbacks reach the login table and the
 * counters through file-level variables, so the TestServer constructor fills those before it
 * starts either listener.
 */
#include "platform/client/tests/testserver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The event handlers receive only a thread, so they find the counters through this pointer. There
// is one pointer, so one TestServer at a time can count events.
TestServer* current = nullptr;
// verifiers[i] belongs to users[i]; both arrays must keep the same order and length.
ServerLoginVerifier verifiers[2];
const char* users[2] = {kUser, "other"};

// Compares whole names, case included. For an unknown user it returns SRV_FAIL and leaves *out
// untouched.
int32_t lookup(void*, const char* user, ServerLoginVerifier* out) {
    for (int i = 0; i < 2; ++i)
        if (std::strcmp(user, users[i]) == 0) {
            *out = verifiers[i];
            return SRV_SUCCEED;
        }
    return SRV_FAIL;
}

using u128 = unsigned __int128;

// array[0] holds the sign (1 for negative) and the bytes after it hold the magnitude, most
// significant first. For precision 10 and magnitude 303 (0x12F), five bytes are used: array[4] =
// 0x01, array[5] = 0x2F and array[1] to array[3] stay 0. precision indexes the table unchecked, so
// it must lie in 0 to 38.
ClientNumeric makeNumeric(int precision, int scale, bool negative, u128 magnitude) {
    // From index 1 on, the entry is the fewest bytes that hold that many decimal digits: 99 fits
    // in 1 byte, 999 needs 2, and 38 digits need 16.
    static const int bytesFor[39] = {1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  5,
                                     6,  6,  7,  7,  8,  8,  8,  9,  9,  10, 10, 10, 11,
                                     11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 15, 16, 16};
    ClientNumeric n{};
    n.precision = uint8_t(precision);
    n.scale = uint8_t(scale);
    n.array[0] = negative ? 1 : 0;
    int bytes = bytesFor[precision];
    // Fills from the last byte backwards; a magnitude too wide for the precision would lose its
    // top bytes.
    for (int k = bytes; k >= 1; --k) {
        n.array[k] = uint8_t(magnitude & 0xff);
        magnitude >>= 8;
    }
    return n;
}

void describe(ServerThread* t, int item, const char* name, int type, int maxLength,
              int precision = 0, int scale = 0) {
    ClientDataFormat f{};
    // Copying one byte less than the field leaves its last byte at the zero from f{}, so even a
    // cut name is terminated.
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.nameLength = SRV_NULLTERM;
    f.datatype = type;
    f.maxLength = maxLength;
    f.precision = precision;
    f.scale = scale;
    f.status = VC_STATUS_NULLABLE;
    srv_descfmt(t, SRV_SET, SRV_ROWDATA, item, &f);
}

// Storage that srv_bind is pointed at, so it must stay in place while rows are sent. never stays 0
// and serves as the null indicator of the two columns that are never NULL. money exists beside
// e.money because the column is bound as two halves, not as one 64-bit integer.
struct RowVariables {
    ExpectedRow e;
    int16_t nullFixed = 0, nullText = 0, never = 0;
    int32_t varcharLength = 0, charLength = 0, binaryLength = 0;
    ClientMoney money{};
};

// Describes the 15 columns and binds them to v; the caller fills v per row.
void prepareRows(ServerThread* t, RowVariables& v) {
    describe(t, 1, "tiny", VC_TINYINT_TYPE, 1);
    describe(t, 2, "small", VC_SMALLINT_TYPE, 2);
    describe(t, 3, "integer", VC_INT_TYPE, 4);
    describe(t, 4, "real", VC_REAL_TYPE, 4);
    describe(t, 5, "dbl", VC_FLOAT_TYPE, 8);
    describe(t, 6, "bit", VC_BIT_TYPE, 1);
    describe(t, 7, "stamp", VC_DATETIME_TYPE, 8);
    describe(t, 8, "smallstamp", VC_SMALLDATETIME_TYPE, 4);
    describe(t, 9, "money", VC_MONEY_TYPE, 8);
    describe(t, 10, "smallmoney", VC_SMALLMONEY_TYPE, 4);
    describe(t, 11, "numeric", VC_NUMERIC_TYPE, 0, 38, 4);
    describe(t, 12, "decimal", VC_DECIMAL_TYPE, 0, 10, 2);
    describe(t, 13, "varchar", VC_VARCHAR_TYPE, 30);
    describe(t, 14, "chars", VC_CHAR_TYPE, 10);
    describe(t, 15, "binary", VC_VARBINARY_TYPE, 8);
    ExpectedRow& e = v.e;
    void* fixed[12] = {&e.tiny, &e.small, &e.integer, &e.real, &e.dbl, &e.bit, &e.datetime,
                       &e.smalldatetime, &v.money, &e.smallmoney, &e.numeric, &e.decimal};
    // Column i + 1 is bound to fixed[i], so the array must follow the order of the describe calls.
    // All twelve share one indicator and therefore turn NULL together.
    for (int i = 0; i < 12; ++i)
        srv_bind(t, SRV_SET, SRV_ROWDATA, i + 1, nullptr, fixed[i], nullptr, &v.nullFixed);
    // data() is taken once here, so the caller must size the three strings before this call and
    // must not resize them afterwards.
    srv_bind(t, SRV_SET, SRV_ROWDATA, 13, nullptr, e.varchar.data(), &v.varcharLength, &v.nullText);
    srv_bind(t, SRV_SET, SRV_ROWDATA, 14, nullptr, e.chars.data(), &v.charLength, &v.never);
    srv_bind(t, SRV_SET, SRV_ROWDATA, 15, nullptr, e.binary.data(), &v.binaryLength, &v.never);
}

bool sendRow(ServerThread* t, RowVariables& v, int i) {
    // The strings keep their capacity, so the bound addresses stay valid.
    ExpectedRow r = expectRow(i);
    // Fields are copied one by one rather than assigning the whole struct, which could replace the
    // string buffers that are bound.
    v.e.nullFixed = r.nullFixed;
    v.e.nullText = r.nullText;
    v.e.tiny = r.tiny;
    v.e.small = r.small;
    v.e.integer = r.integer;
    v.e.real = r.real;
    v.e.dbl = r.dbl;
    v.e.bit = r.bit;
    v.e.datetime = r.datetime;
    v.e.smalldatetime = r.smalldatetime;
    v.e.smallmoney = r.smallmoney;
    v.e.numeric = r.numeric;
    v.e.decimal = r.decimal;
    // Splits the amount into its upper and lower 32 bits. Row 0 holds -1234, which gives high = -1
    // and low = 0xFFFFFB2E.
    v.money.high = int32_t(uint64_t(r.money) >> 32);
    v.money.low = uint32_t(uint64_t(r.money));
    std::memcpy(v.e.varchar.data(), r.varchar.data(), r.varchar.size());
    // The length marks how much of the buffer belongs to this row, since older bytes stay behind
    // it. In the chars column, row 1000 writes "c0" over the "c999" of row 999, leaving "c099" in
    // the buffer with a length of 2.
    v.varcharLength = int32_t(r.varchar.size());
    std::memcpy(v.e.chars.data(), r.chars.data(), r.chars.size());
    v.charLength = int32_t(r.chars.size());
    std::memcpy(v.e.binary.data(), r.binary.data(), r.binary.size());
    v.binaryLength = int32_t(r.binary.size());
    // An indicator of -1 marks NULL. Row 9 has NULL fixed columns, row 7 a NULL varchar, and row
    // 49 both.
    v.nullFixed = r.nullFixed ? -1 : 0;
    v.nullText = r.nullText ? -1 : 0;
    return srv_xferdata(t, SRV_SEND, SRV_ROWDATA) == SRV_SUCCEED;
}

// Runs one statement; false when the reply must stop (attention, client gone).
bool statement(ServerThread* t, std::string_view s, bool last) {
    // Every piece but the last announces that another result follows in the same reply.
    const int more = last ? 0 : SRV_DONE_MORE;
    // Cuts the next word off the front of s, which it changes. From "rows 5" the first call
    // returns "rows" and leaves " 5"; the second skips the space and returns "5". With nothing
    // left it returns an empty string.
    auto word = [&s]() {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        size_t n = s.find(' ');
        std::string_view w = s.substr(0, n);
        s.remove_prefix(n == std::string_view::npos ? s.size() : n);
        return std::string(w);
    };
    std::string verb = word();
    std::string arg = word();
    // A missing or non-numeric argument counts as 0, so "rows" alone sends no rows and a count of
    // 0.
    long n = arg.empty() ? 0 : std::atol(arg.c_str());
    if (verb == "rows" || verb == "endless") {
        RowVariables v;
        // The buffers get their full declared widths before prepareRows records their addresses.
        v.e.varchar.assign(30, ' ');
        v.e.chars.assign(10, ' ');
        v.e.binary.assign(8, '\0');
        prepareRows(t, v);
        bool endless = verb == "endless";
        long i = 0;
        // With endless, the loop is left only when sendRow fails, so the closing count is sent for
        // "rows" alone.
        for (; endless || i < n; ++i)
            if (!sendRow(t, v, int(i))) return false;
        return srv_senddone(t, more | SRV_DONE_COUNT, 0, int32_t(i)) == SRV_SUCCEED;
    }
    if (verb == "count") return srv_senddone(t, more | SRV_DONE_COUNT, 0, int32_t(n)) == SRV_SUCCEED;
    if (verb == "fail") {
        srv_sendmsg(t, 208, 1, 16, 2, "", "Object not found.", SRV_NULLTERM);
        return srv_senddone(t, more | SRV_DONE_ERROR, 0, 0) == SRV_SUCCEED;
    }
    if (verb == "msg") {
        srv_sendmsg(t, 5701, 1, 0, 1, "proc1", "Just so you know.", SRV_NULLTERM);
        return srv_senddone(t, more, 0, 0) == SRV_SUCCEED;
    }
    if (verb == "sleep") {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(n);
        // An attention ends the statement without its done message, and onLanguage then skips the
        // remaining pieces.
        while (std::chrono::steady_clock::now() < end)
            if (srv_check_attention(t, 20)) return false;
        return srv_senddone(t, more, 0, 0) == SRV_SUCCEED;
    }
    if (verb == "level") {
        int32_t shortLevel = 0, fullLevel = 0;
        srv_thread_props(t, SRV_GET, SRV_T_LEVEL, &shortLevel, 4, nullptr);
        srv_thread_props(t, SRV_GET, SRV_T_FULL_LEVEL, &fullLevel, 4, nullptr);
        describe(t, 1, "short", VC_INT_TYPE, 4);
        describe(t, 2, "full", VC_INT_TYPE, 4);
        // The two locals are bound by address, so they must live until srv_xferdata has sent the
        // row.
        srv_bind(t, SRV_SET, SRV_ROWDATA, 1, nullptr, &shortLevel, nullptr, nullptr);
        srv_bind(t, SRV_SET, SRV_ROWDATA, 2, nullptr, &fullLevel, nullptr, nullptr);
        srv_xferdata(t, SRV_SEND, SRV_ROWDATA);
        return srv_senddone(t, more | SRV_DONE_COUNT, 0, 1) == SRV_SUCCEED;
    }
    if (verb == "longvalue") return sendLongValue(t, arg, last);
    if (verb == "use") {
        srv_thread_props(t, SRV_SET, SRV_T_DATABASE, arg.data(), int32_t(arg.size()), nullptr);
        return srv_senddone(t, more, 0, 0) == SRV_SUCCEED;
    }
    // Unknown verbs end here, and so does an empty piece: "count 1;;count 2" yields three replies,
    // the middle one error 102.
    srv_sendmsg(t, 102, 1, 15, 1, "", "Incorrect syntax.", SRV_NULLTERM);
    return srv_senddone(t, more | SRV_DONE_ERROR, 0, 0) == SRV_SUCCEED;
}

// All pieces are collected before the first one runs, because statement must know whether it is
// the last. A batch that ends in a semicolon adds no empty piece, and an empty batch runs no
// statement at all.
int32_t onLanguage(ServerThread* t) {
    const char* text;
    int32_t length;
    srv_language_text(t, &text, &length);
    std::string_view batch(text, size_t(length));
    std::vector<std::string_view> pieces;
    while (!batch.empty()) {
        size_t semi = batch.find(';');
        pieces.push_back(batch.substr(0, semi));
        batch.remove_prefix(semi == std::string_view::npos ? batch.size() : semi + 1);
    }
    for (size_t i = 0; i < pieces.size(); ++i)
        if (!statement(t, pieces[i], i + 1 == pieces.size())) break;
    return SRV_SUCCEED;
}

int32_t onConnect(ServerThread* t) {
    const char* db = "testdb";
    srv_thread_props(t, SRV_SET, SRV_T_DATABASE, const_cast<char*>(db), SRV_NULLTERM, nullptr);
    return SRV_SUCCEED;
}

// Sessions of both listeners add to the same counter, which is atomic.
int32_t onAttention(ServerThread*) {
    if (current) ++current->attentions;
    return SRV_SUCCEED;
}

int32_t onDisconnect(ServerThread*) {
    if (current) ++current->disconnects;
    return SRV_SUCCEED;
}

// Properties and handlers are set before srv_listen, so the first client already finds them. The
// caller must drop the returned instance.
ServerInstance* startServer(const char* driver, const char* address) {
    ServerInstance* s = nullptr;
    if (srv_server_alloc(&s) != SRV_SUCCEED) throw std::runtime_error("srv_server_alloc");
    const char* name = "KESTEST";
    srv_server_props(s, SRV_SET, SRV_S_NAME, const_cast<char*>(name), SRV_NULLTERM, nullptr);
    srv_login_lookup(s, lookup, nullptr);
    // Long enough that 64 sanitized logons at once on a loaded machine finish
    // inside it; the time-out test waits for it in full.
    int32_t loginTimeout = 8;
    srv_server_props(s, SRV_SET, SRV_S_LOGIN_TIMEOUT, &loginTimeout, 4, nullptr);
    srv_handle(s, SRV_EV_CONNECT, onConnect);
    srv_handle(s, SRV_EV_LANGUAGE, onLanguage);
    srv_handle(s, SRV_EV_ATTENTION, onAttention);
    srv_handle(s, SRV_EV_DISCONNECT, onDisconnect);
    handleFeatures(s);
    if (srv_listen(s, driver, address) != SRV_SUCCEED)
        throw std::runtime_error(std::string("srv_listen ") + driver);
    return s;
}

} // namespace

// Depends on i alone, so server and test compute equal rows independently. Values are filled in
// even where a null flag says the client will see NULL.
ExpectedRow expectRow(int i) {
    ExpectedRow r{};
    r.nullFixed = i % 10 == 9;
    r.nullText = i % 7 == 0;
    r.tiny = uint8_t(i % 256);
    r.small = int16_t(i - 500);
    r.integer = i * 1000 - 7;
    r.real = float(i) * 0.5f;
    r.dbl = i * 0.25 + 1e10;
    r.bit = uint8_t(i % 2);
    r.datetime = {36000 + i, uint32_t((i * 301) % 25920000)};
    r.smalldatetime = {uint16_t(40000 + i), uint16_t(i % 1440)};
    // Every third row is negative: row 3 gives -(3 * 123456789 + 1234) = -370371601.
    r.money = (i % 3 == 0 ? -1 : 1) * (int64_t(i) * 123456789 + 1234);
    // Kept inside the int range for the long results of the cancel tests.
    r.smallmoney = int32_t(int64_t(i) * 10001 % 2000000000) - 5000;
    // Equals (i + 1) * 10^29 + 7, too large for 64 bits, so it is multiplied together from two
    // smaller constants.
    u128 big = u128(uint64_t(i) + 1) * u128(1000000000000000000ull) * u128(100000000000ull) + 7;
    r.numeric = makeNumeric(38, 4, i % 2 == 1, big);
    r.decimal = makeNumeric(10, 2, false, u128(i) * 101);
    r.varchar = "row " + std::to_string(i);
    r.chars = "c" + std::to_string(i % 1000);
    // Low byte of i, next byte, then two constants: row 258 gives 02 01 00 7F. The initializer
    // list keeps the embedded zero, so the size is 4.
    r.binary = std::string{char(i & 0xff), char((i >> 8) & 0xff), '\0', '\x7f'};
    return r;
}

TestServer::TestServer() {
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char templ[] = "/tmp/kes-client-test-XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp");
    base_ = templ;
    std::string pipes = base_ + "/pipes";
    mkdir((base_ + "/ini").c_str(), 0755);
    mkdir(pipes.c_str(), 0755);
    setenv("VARNEL", base_.c_str(), 1);
    setenv("VARNEL_PIPEDIR", pipes.c_str(), 1);
    srv_make_verifier(kPassword, SRV_NULLTERM, 1000, &verifiers[0]);
    srv_make_verifier("other-pass", SRV_NULLTERM, 1000, &verifiers[1]);
    current = this;
    socketServer_ = startServer("npsock32", "127.0.0.1 0");
    // The address asks for port 0, which lets the system choose; the real port is known only after
    // listening, and sql.ini below needs it.
    srv_server_props(socketServer_, SRV_GET, SRV_S_PORT, &port_, 4, nullptr);
    pipeServer_ = startServer("nppipe32", "\\pipe\\kes\\test");
    std::ofstream(base_ + "/ini/vnet.cfg") << "[DRIVERS]\nnpsock32=TCP/IP\nNPPIPE32=Named pipes\n";
    // KES_INDIRECT reaches the socket server through its master line, and KES_UNLISTED names a
    // driver that vnet.cfg does not list. The temporary stream closes at the end of the statement,
    // so the file is complete when the constructor returns.
    std::ofstream(base_ + "/ini/sql.ini")
        << "[" << kSocketServer << "]\nquery=npsock32,127.0.0.1," << port_ << "\n"
        << "[" << kPipeServer << "]\nquery=nppipe32,\\pipe\\kes\\test\n"
        << "[KES_INDIRECT]\nmaster=npsock32,127.0.0.1 " << port_ << "\nquery=master;\n"
        << "[KES_UNLISTED]\nquery=npfake32,somewhere\n";
}

// Both servers are dropped while current is still set, so disconnects reported during the drop are
// counted.
TestServer::~TestServer() {
    srv_server_drop(socketServer_);
    srv_server_drop(pipeServer_);
    current = nullptr;
    std::string cmd = "rm -rf '" + base_ + "'";
    int ignored = std::system(cmd.c_str());
    (void)ignored;
}

// The two counts are read one after the other, so the sum is not a single snapshot while sessions
// come and go.
int TestServer::sessions() const {
    int32_t a = 0, b = 0;
    srv_server_props(socketServer_, SRV_GET, SRV_S_SESSIONS, &a, 4, nullptr);
    srv_server_props(pipeServer_, SRV_GET, SRV_S_SESSIONS, &b, 4, nullptr);
    return a + b;
}
