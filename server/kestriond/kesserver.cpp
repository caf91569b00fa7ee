#include "server/kestriond/kesserver.h"
#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/server/serverlibrary.h"
#include "server/engine/kesbulk.h"
#include "server/engine/kescharset.h"
#include "server/engine/kescursor.h"
#include "server/engine/kesmessage.h"
#include "server/engine/kesparser.h"
#include "server/engine/kespassword.h"
#include "server/engine/kesprocedure.h"
#include "server/engine/keswirerow.h"
#include "server/kestriond/kesparam.h"

namespace kes {

namespace {

KesServer* g_server = nullptr;  // handlers get only their thread

// What a session thread keeps: its engine session.
struct ThreadState {
  std::unique_ptr<KesSession> session;
  std::unique_ptr<KesBulkCopy> bulk;  // declared after the session: goes first
  std::unique_ptr<KesCharset> charset;  // the client's, from its login
  std::string user;
};

int32_t threadInt(ServerThread* t, int32_t property) {
  int32_t v = 0;
  srv_thread_props(t, SRV_GET, property, &v, sizeof v, nullptr);
  return v;
}

ThreadState* stateOf(ServerThread* t) {
  ThreadState* s = nullptr;
  int32_t n = 0;
  if (srv_thread_props(t, SRV_GET, SRV_T_USERDATA, &s, sizeof s, &n) != SRV_SUCCEED ||
      n != static_cast<int32_t>(sizeof s))
    return nullptr;
  return s;
}

std::string threadText(ServerThread* t, int32_t property) {
  char buf[256];
  int32_t n = 0;
  if (srv_thread_props(t, SRV_GET, property, buf, sizeof buf, &n) != SRV_SUCCEED || n < 0)
    return {};
  return std::string(buf, static_cast<size_t>(std::min<int32_t>(n, sizeof buf)));
}

// A name in the client's set, cut to whole characters of at most limit
// bytes.
std::string clientName(const KesCharset& cs, const std::string& name, size_t limit) {
  std::string out;
  cs.toClient(name, out);
  out.resize(cs.isUtf8() ? utf8Prefix(out, limit) : std::min(out.size(), limit));
  return out;
}

// How a result column is described to the client.
ClientDataFormat formatOf(const KesColumnFormat& c, const KesCharset& cs) {
  ClientDataFormat f;
  std::memset(&f, 0, sizeof f);
  std::string name = clientName(cs, c.name, VC_MAX_NAME);
  size_t n = name.size();
  std::memcpy(f.name, name.data(), n);
  f.nameLength = static_cast<int32_t>(n);
  f.datatype = c.type.clientType();
  f.maxLength = c.type.isLong() ? 0 : c.type.length;
  f.precision = c.type.precision;
  f.scale = c.type.scale;
  f.status = static_cast<int32_t>(c.status());
  f.userType = c.type.userType();
  return f;
}

// The base table and column of a plain column reference; empty otherwise.
ClientColumnOrigin originOf(const KesColumnFormat& c, const KesCharset& cs) {
  ClientColumnOrigin o;
  std::memset(&o, 0, sizeof o);
  std::string table = clientName(cs, c.table, VC_MAX_NAME - 1);
  std::memcpy(o.table, table.data(), table.size());
  o.tableLength = static_cast<int32_t>(table.size());
  std::string column = clientName(cs, c.column, VC_MAX_NAME - 1);
  std::memcpy(o.column, column.data(), column.size());
  o.columnLength = static_cast<int32_t>(column.size());
  return o;
}

// Text from the client in the server's UTF-8: out views the text itself (a
// utf8 client's, once checked) or holder. False with the refusal's text for
// a byte that is no character of the client's set: such text is refused
// whole, never stored with a substitute.
bool textFromClient(const KesCharset& cs, std::string_view in, const char* what, std::string& holder,
                    std::string_view& out, std::string& error) {
  size_t bad = 0;
  if (cs.isUtf8()) {
    bad = utf8Invalid(in);
    if (bad == std::string_view::npos) {
      out = in;
      return true;
    }
  } else if (cs.toServer(in, holder, bad)) {
    out = holder;
    return true;
  }
  static const char kHex[] = "0123456789ABCDEF";
  uint8_t b = static_cast<uint8_t>(in[bad]);
  error = std::string("Byte 0x") + kHex[b >> 4] + kHex[b & 15] + " at offset " + std::to_string(bad) +
          " of the " + what + " is not a character of the client's character set '" + cs.name() +
          "'.";
  return false;
}

bool isCharacter(const KesType& t) {
  return t.base == KesBase::Char || t.base == KesBase::VarChar || t.base == KesBase::Text;
}

// The engine's results, sent through the server library.
class WireSink : public KesResultSink {
 public:
  WireSink(ServerThread* t, KesSession& s, const KesCharset& cs) : t_(t), s_(s), cs_(cs) {}

  // A language batch's row formats leave before the first row is read: a
  // client that runs a SELECT only to describe it cancels on seeing the
  // format, and the server then stops within about a packet.
  void flushFormats() { flushFormats_ = true; }

  void rowFormat(const std::vector<KesColumnFormat>& columns) override {
    describe(columns, SRV_ROWDATA, 0);
    if (flushFormats_ && !failed_ && srv_flush(t_) != SRV_SUCCEED) {
      failed_ = true;
      s_.cancel();
    }
  }

  void row(const std::vector<KesValue>& values) override { send(values, SRV_ROWDATA); }

  bool takesWireRows() const override { return true; }
  void wireRow(const std::vector<KesWireValue>& values) override { send(values, SRV_ROWDATA); }

  void returnStatus(int32_t status) override {
    if (srv_returnstatus(t_, status) != SRV_SUCCEED) s_.cancel();
  }

  // The output parameters: one row, marked as output in their formats.
  void parameters(const std::vector<KesColumnFormat>& columns,
                  const std::vector<KesValue>& values) override {
    describe(columns, SRV_RPCDATA, VC_STATUS_OUTPUT);
    send(values, SRV_RPCDATA);
  }

  void done(const KesDone& d) override {
    if (d.attention) return;  // the server library acknowledges the attention
    int32_t status = (d.more ? SRV_DONE_MORE : 0) | (d.failed ? SRV_DONE_ERROR : 0) |
                     (d.hasCount ? SRV_DONE_COUNT : 0);
    int32_t tran = s_.tranCount() > 0 ? SRV_TRAN_ACTIVE : SRV_TRAN_NONE;
    int32_t count = d.hasCount ? static_cast<int32_t>(std::min<int64_t>(d.count, INT32_MAX)) : -1;
    if (srv_senddone(t_, status, tran, count) != SRV_SUCCEED) s_.cancel();
    failed_ = false;
  }

  void message(const KesMessage& m) override {
    std::string text, procedure;
    cs_.toClient(m.text, text);
    cs_.toClient(m.procedure, procedure);
    if (srv_sendmsg(t_, m.number, m.state, m.severity, m.line, procedure.c_str(), text.data(),
                    static_cast<int32_t>(text.size())) != SRV_SUCCEED)
      s_.cancel();
    if (m.severity >= 17 && g_server)
      g_server->log().write("error " + std::to_string(m.number) + ": " + m.text);
  }

  void databaseChanged(const std::string&, const std::string& to) override {
    std::string name;
    cs_.toClient(to, name);
    srv_thread_props(t_, SRV_SET, SRV_T_DATABASE, const_cast<char*>(name.c_str()),
                     static_cast<int32_t>(name.size()), nullptr);
  }

 private:
  ServerThread* t_;
  KesSession& s_;
  const KesCharset& cs_;
  std::vector<KesType> types_;
  // Character values in the client's set (when it is not utf8): the
  // converted text of each character column of the row being sent.
  std::vector<KesWireValue> clientValues_;
  std::vector<std::string> clientText_;
  std::vector<const KesWireValue*> outgoing_;
  bool anyCharacter_ = false;
  bool unmappedTold_ = false;  // the '?' warning goes once per result
  std::vector<KesWireValue> converted_;      // engine values in the client's layout
  std::vector<const KesWireValue*> bound_;   // what each column is bound to now
  std::vector<const char*> boundData_;
  bool failed_ = false;
  bool flushFormats_ = false;

  void describe(const std::vector<KesColumnFormat>& columns, int32_t kind, int32_t status) {
    types_.clear();
    converted_.assign(columns.size(), KesWireValue());
    bound_.assign(columns.size(), nullptr);
    boundData_.assign(columns.size(), nullptr);
    clientValues_.assign(columns.size(), KesWireValue());
    clientText_.assign(columns.size(), std::string());
    outgoing_.assign(columns.size(), nullptr);
    anyCharacter_ = false;
    unmappedTold_ = false;
    for (size_t k = 0; k < columns.size(); ++k) {
      const KesColumnFormat& c = columns[k];
      ClientDataFormat f = formatOf(c, cs_);
      f.status |= status;
      if (srv_descfmt(t_, SRV_SET, kind, static_cast<int32_t>(k + 1), &f) != SRV_SUCCEED)
        failed_ = true;
      if (cs_.convertsOut() && isCharacter(c.type)) anyCharacter_ = true;
      ClientColumnOrigin origin = originOf(c, cs_);
      if (srv_descorigin(t_, SRV_SET, kind, static_cast<int32_t>(k + 1), &origin) != SRV_SUCCEED)
        failed_ = true;
      types_.push_back(c.type);
    }
  }

  void send(const std::vector<KesValue>& values, int32_t kind) {
    for (size_t k = 0; k < values.size() && k < converted_.size(); ++k)
      toWire(values[k], types_[k], converted_[k]);
    send(converted_, kind);
  }

  // A character value in the client's set; a char(n) keeps its length,
  // padded again where stored characters of several bytes became one.
  const KesWireValue& toClientSet(const KesWireValue& v, size_t k) {
    if (v.indicator < 0 || !isCharacter(types_[k])) return v;
    std::string& text = clientText_[k];
    size_t unmapped = cs_.toClient(std::string_view(v.data, static_cast<size_t>(v.length)), text);
    if (types_[k].base == KesBase::Char && text.size() < static_cast<size_t>(v.length))
      text.append(static_cast<size_t>(v.length) - text.size(), ' ');
    if (text.empty()) text = " ";  // a zero length would read as NULL
    if (unmapped && !unmappedTold_) {
      unmappedTold_ = true;
      KesMessage m;
      m.number = kMsgCharsetUnmapped;
      m.severity = 0;
      m.text = "Some characters of this result have no equivalent in the client's character set '" +
               cs_.name() + "' and were sent as '?'.";
      message(m);
    }
    KesWireValue& out = clientValues_[k];
    out.data = text.data();
    out.length = static_cast<int32_t>(text.size());
    out.indicator = 0;
    return out;
  }

  void send(const std::vector<KesWireValue>& values, int32_t kind) {
    if (failed_ || values.size() != bound_.size()) {
      s_.cancel();
      return;
    }
    for (size_t k = 0; k < values.size(); ++k) {
      // Bound again only when the value lives somewhere else than last row
      // (SQLite's text of each row does; fixed-length values stay put).
      const KesWireValue& v = anyCharacter_ ? toClientSet(values[k], k) : values[k];
      if (&v == bound_[k] && v.data == boundData_[k]) continue;
      bound_[k] = &v;
      boundData_[k] = v.data;
      if (srv_bind(t_, SRV_SET, kind, static_cast<int32_t>(k + 1), nullptr,
                   const_cast<char*>(v.data), const_cast<int32_t*>(&v.length),
                   const_cast<int16_t*>(&v.indicator)) != SRV_SUCCEED)
        failed_ = true;
    }
    if (failed_ || srv_xferdata(t_, SRV_SEND, kind) != SRV_SUCCEED) {
      // The client has gone or interrupted: stop the statement.
      failed_ = true;
      s_.cancel();
    }
  }
};

int32_t lookupLogin(void*, const char* user, ServerLoginVerifier* out) {
  if (!g_server || !user) return SRV_FAIL;
  std::optional<std::string> stored = g_server->engine().passwordHash(user);
  KesPasswordHash h;
  // An unknown user is logged with the refusal that follows (onLoginRefused).
  if (!stored || !parsePasswordHash(*stored, h) || h.salt.size() > sizeof out->salt)
    return SRV_FAIL;
  std::memcpy(out->salt, h.salt.data(), h.salt.size());
  out->saltLength = static_cast<int32_t>(h.salt.size());
  out->iterations = static_cast<uint32_t>(h.iterations);
  std::memcpy(out->storedKey, h.storedKey.data(), sizeof out->storedKey);
  std::memcpy(out->serverKey, h.serverKey.data(), sizeof out->serverKey);
  return SRV_SUCCEED;
}

// The server library has refused a login and told the client; the log says
// who, from where and why (never with the password, which never reaches
// this program).
int32_t onLoginRefused(ServerThread* t) {
  if (g_server)
    g_server->log().write("login refused: '" + threadText(t, SRV_T_USER) + "' from " +
                          threadText(t, SRV_T_PEER) + ": " + threadText(t, SRV_T_REFUSAL));
  return SRV_SUCCEED;
}

int32_t onConnect(ServerThread* t) {
  auto state = std::make_unique<ThreadState>();
  state->user = threadText(t, SRV_T_USER);
  std::string error;
  state->charset = KesCharset::open(threadText(t, SRV_T_CHARSET), error);
  if (!state->charset) {
    g_server->log().write("login of '" + state->user + "' refused: " + error);
    return SRV_FAIL;
  }
  state->session = g_server->engine().openSession(state->user);
  if (!state->session->start(error)) {
    g_server->log().write("session for '" + state->user + "' failed: " + error);
    return SRV_FAIL;
  }
  std::string db = state->session->currentDatabase();
  srv_thread_props(t, SRV_SET, SRV_T_DATABASE, const_cast<char*>(db.c_str()),
                   static_cast<int32_t>(db.size()), nullptr);
  state->bulk = std::make_unique<KesBulkCopy>(*state->session);
  state->bulk->setBigEndian(threadInt(t, SRV_T_BYTE_ORDER) == 1);
  state->bulk->setCharset(state->charset.get());
  g_server->addSession(state->session.get());
  g_server->log().write("login accepted: '" + state->user + "' from " +
                        threadText(t, SRV_T_PEER) + " (session " +
                        std::to_string(state->session->spid()) + ")");
  ThreadState* raw = state.release();
  srv_thread_props(t, SRV_SET, SRV_T_USERDATA, &raw, sizeof raw, nullptr);
  return SRV_SUCCEED;
}

// While a request runs, the engine asks the server library whether the
// client sent an attention; the watch ends with the request, whatever path
// it leaves by.
class AttentionWatch {
 public:
  AttentionWatch(ServerThread* t, KesSession& s) : s_(s) {
    s_.setAttentionPoll([t] { return srv_check_attention(t, 0) == 1; });
  }
  ~AttentionWatch() { s_.setAttentionPoll(nullptr); }
  AttentionWatch(const AttentionWatch&) = delete;
  AttentionWatch& operator=(const AttentionWatch&) = delete;

 private:
  KesSession& s_;
};

bool requestParams(ServerThread* t, const KesCharset& cs, KesResultSink& sink,
                   std::vector<KesParam>& out);
void refuse(KesResultSink& sink, int32_t number, std::string text);

int32_t onLanguage(ServerThread* t) {
  ThreadState* state = stateOf(t);
  if (!state) return SRV_FAIL;
  const char* text = nullptr;
  int32_t length = 0;
  if (srv_language_text(t, &text, &length) != SRV_SUCCEED) return SRV_FAIL;
  KesSession& s = *state->session;
  AttentionWatch watch(t, s);
  WireSink sink(t, s, *state->charset);
  sink.flushFormats();
  std::string converted, error;
  std::string_view batch;
  if (!textFromClient(*state->charset, std::string_view(text, static_cast<size_t>(length)), "batch",
                      converted, batch, error)) {
    refuse(sink, kMsgCharsetInvalid, error + " Nothing was run.");
    return SRV_SUCCEED;
  }
  int32_t count = 0;
  srv_numparams(t, &count);
  if (KesBulkCopy::isInsertBulk(batch)) {
    state->bulk->start(batch, threadInt(t, SRV_T_FULL_LEVEL), threadInt(t, SRV_T_BULK_LOGIN) == 1,
                       sink);
  } else if (count > 0) {
    // Positional parameters: @0001, @0002 ... of the text, in order.
    std::vector<KesParam> params;
    if (requestParams(t, *state->charset, sink, params))
      s.statements().executeBatch(batch, params, sink);
  } else {
    s.executeBatch(batch, sink);
  }
  return SRV_SUCCEED;
}

// One batch of a bulk copy-in: the rows go in as they arrive and are
// committed together at the end of the stream.
int32_t onBulk(ServerThread* t) {
  ThreadState* state = stateOf(t);
  if (!state) return SRV_FAIL;
  KesSession& s = *state->session;
  KesBulkCopy& bulk = *state->bulk;
  AttentionWatch watch(t, s);
  bulk.begin();
  const void* data = nullptr;
  int32_t length = 0;
  int32_t r;
  while ((r = srv_get_piece(t, &data, &length)) == SRV_SUCCEED)
    bulk.piece(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
  if (r != SRV_END_DATA || srv_check_attention(t, 0) == 1) {
    bulk.abandon();  // cancelled or gone: the batch is left out
  } else {
    WireSink sink(t, s, *state->charset);
    bulk.end(sink);
  }
  return SRV_SUCCEED;
}

// Options 5029 and 5032: explicit identity values into a table (the
// argument) during bulk copy-in, on and off.
int32_t onOption(ServerThread* t) {
  ThreadState* state = stateOf(t);
  if (!state) return SRV_FAIL;
  ServerRequest r;
  if (srv_request(t, &r) != SRV_SUCCEED) return SRV_FAIL;
  WireSink sink(t, *state->session, *state->charset);
  KesDone d;
  std::string_view arg(r.name ? r.name : "", r.name ? static_cast<size_t>(r.nameLength) : 0);
  if (r.operation == 5029 || r.operation == 5032) {
    bool on = r.operation == 5029 && r.option == 34;
    d.failed = !state->bulk->setIdentityOption(arg, on, sink);
  } else {
    KesMessage m;
    m.number = kMsgUnknownOption;
    m.severity = severityOf(m.number);
    m.text = "Option " + std::to_string(r.operation) + " is not known to this server.";
    sink.message(m);
    d.failed = true;
  }
  sink.done(d);
  return SRV_SUCCEED;
}


// Passes on messages and failures, keeps back a successful done: for a
// step (a cursor open) whose reply goes on with more.
class QuietSink : public KesResultSink {
 public:
  explicit QuietSink(KesResultSink& out) : out_(out) {}
  void rowFormat(const std::vector<KesColumnFormat>& c) override { out_.rowFormat(c); }
  void row(const std::vector<KesValue>& v) override { out_.row(v); }
  void done(const KesDone& d) override {
    if (d.failed || d.attention) out_.done(d);
  }
  void message(const KesMessage& m) override { out_.message(m); }

 private:
  KesResultSink& out_;
};

// A name of the request (a statement id, a cursor, a procedure) in UTF-8.
// A byte that is no character of the client's set leaves the name as it
// came, which then names nothing and is refused as unknown.
std::string requestText(const KesCharset& cs, const char* p, int32_t n) {
  std::string raw = p && n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string();
  std::string holder, error;
  std::string_view out;
  return textFromClient(cs, raw, "name", holder, out, error) ? std::string(out) : raw;
}

// Parameter k of the request in the engine's type, its character value
// converted from the client's set; false with the reason.
bool readParam(ServerThread* t, const KesCharset& cs, int32_t k, ClientDataFormat& f, KesParam& p,
               std::string& error) {
  std::memset(&f, 0, sizeof f);
  const void* data = nullptr;
  int32_t length = 0;
  if (srv_param(t, k, &f, &data, &length) != SRV_SUCCEED) return false;
  std::string converted;
  bool character = f.datatype == VC_CHAR_TYPE || f.datatype == VC_VARCHAR_TYPE || f.datatype == VC_TEXT_TYPE;
  if (data && character && length > 0) {
    std::string_view text;
    if (!textFromClient(cs, std::string_view(static_cast<const char*>(data), static_cast<size_t>(length)),
                        "value", converted, text, error))
      return false;
    if (text.data() == converted.data()) {
      if (converted.size() > static_cast<size_t>(INT32_MAX)) {
        error = "The value is too long in the server's character set.";
        return false;
      }
      data = converted.data();
      length = static_cast<int32_t>(converted.size());
    }
  }
  return paramFromClient(f.datatype, data, data ? length : kNoDataLength, p, error);
}

// The request's parameters, positional, in the engine's types; a message
// and a failed done when one cannot be read.
bool requestParams(ServerThread* t, const KesCharset& cs, KesResultSink& sink,
                   std::vector<KesParam>& out) {
  int32_t count = 0;
  srv_numparams(t, &count);
  for (int32_t k = 1; k <= count; ++k) {
    ClientDataFormat f;
    KesParam p;
    std::string error;
    if (!readParam(t, cs, k, f, p, error)) {
      refuse(sink, 8016, "Parameter " + std::to_string(k) + " cannot be read. " + error);
      return false;
    }
    out.push_back(std::move(p));
  }
  return true;
}

// A failed request: its message and a failed done.
void refuse(KesResultSink& sink, int32_t number, std::string text) {
  KesMessage m;
  m.number = number;
  m.severity = 16;
  m.text = std::move(text);
  sink.message(m);
  KesDone d;
  d.failed = true;
  sink.done(d);
}

// A procedure call's parameters: named (the name as sent, with its @) or
// positional, output when the client marked them so; a NULL arrives as no
// data, however the application gave it.
bool callArgs(ServerThread* t, const KesCharset& cs, KesResultSink& sink, std::vector<KesCallArg>& out) {
  int32_t count = 0;
  srv_numparams(t, &count);
  for (int32_t k = 1; k <= count; ++k) {
    ClientDataFormat f;
    KesParam p;
    std::string error;
    if (!readParam(t, cs, k, f, p, error)) {
      refuse(sink, 8016, "Parameter " + std::to_string(k) + " cannot be read. " + error);
      return false;
    }
    KesCallArg a;
    size_t n = static_cast<size_t>(std::clamp<int32_t>(f.nameLength, 0, VC_MAX_NAME));
    a.name = requestText(cs, f.name, static_cast<int32_t>(strnlen(f.name, n)));
    a.value = std::move(p.value);
    a.type = p.type;
    a.output = (f.status & VC_STATUS_OUTPUT) != 0;
    out.push_back(std::move(a));
  }
  return true;
}

// A statement text of a request (prepare, cursor declare) in UTF-8; false
// after refusing the request.
bool statementText(const KesCharset& cs, const ServerRequest& r, KesResultSink& sink, std::string& out) {
  std::string_view in(r.text ? r.text : "", static_cast<size_t>(std::max(r.textLength, 0)));
  std::string_view text;
  std::string error;
  if (!textFromClient(cs, in, "statement", out, text, error)) {
    refuse(sink, kMsgCharsetInvalid, error + " Nothing was run.");
    return false;
  }
  if (text.data() != out.data()) out.assign(text);
  return true;
}

int32_t onProcedureCall(ServerThread* t) {
  ThreadState* state = stateOf(t);
  if (!state) return SRV_FAIL;
  ServerRequest r{};
  srv_request(t, &r);
  KesSession& s = *state->session;
  std::string text = requestText(*state->charset, r.name, r.nameLength);
  AttentionWatch watch(t, s);
  WireSink sink(t, s, *state->charset);
  KesName name;
  std::vector<KesCallArg> args;
  if (!parseProcedureName(text, name))
    refuse(sink, kMsgUnknownProcedure, "Stored procedure '" + text + "' not found.");
  else if (callArgs(t, *state->charset, sink, args))
    s.callProcedure(name, std::move(args), sink);
  return SRV_SUCCEED;
}

// A cursor reply (to an open or a fetch): its status, then up to rows rows.
void sendCursorRows(ServerThread* t, KesStatementStore& st, const std::string& name, int32_t rows,
                    KesResultSink& sink) {
  if (rows > 0 && rows != st.cursorRowsPerFetch(name)) {
    QuietSink quiet(sink);
    st.setCursorRows(name, rows, quiet);
  }
  st.fetchCursor(name, sink, [t](bool atEnd) {
    srv_cursor_status(t, SRV_CURSOR_IS_OPEN | (atEnd ? SRV_CURSOR_AT_END : 0));
  });
}


// A request whose operation this server does not know: message 7 and a
// failed done, so the client's results end and the session goes on.
void refuseOperation(KesResultSink& sink, const char* what, int32_t operation) {
  KesMessage m;
  m.number = 7;
  m.severity = 16;
  m.text = std::string("Unknown ") + what + " operation " + std::to_string(operation) + ".";
  sink.message(m);
  KesDone d;
  d.failed = true;
  sink.done(d);
}

int32_t onDynamic(ServerThread* t) {
  ThreadState* state = stateOf(t);
  if (!state) return SRV_FAIL;
  ServerRequest r{};
  srv_request(t, &r);
  KesSession& s = *state->session;
  KesStatementStore& st = s.statements();
  std::string id = requestText(*state->charset, r.name, r.nameLength);
  AttentionWatch watch(t, s);
  WireSink sink(t, s, *state->charset);
  switch (r.operation) {
    case SRV_PREPARE: {
      std::string text;
      if (statementText(*state->charset, r, sink, text)) st.prepare(id, text, sink);
      break;
    }
    case SRV_DESCRIBE_OUTPUT: {
      std::vector<KesColumnFormat> columns;
      if (!st.describeOutput(id, columns)) {
        // Reported as the engine reports an unknown statement.
        st.executePrepared(id, {}, sink);
        break;
      }
      for (size_t k = 0; k < columns.size(); ++k) {
        ClientDataFormat f = formatOf(columns[k], *state->charset);
        srv_descfmt(t, SRV_SET, SRV_DESCRIBEDATA, static_cast<int32_t>(k + 1), &f);
        ClientColumnOrigin origin = originOf(columns[k], *state->charset);
        srv_descorigin(t, SRV_SET, SRV_DESCRIBEDATA, static_cast<int32_t>(k + 1), &origin);
      }
      if (!columns.empty()) srv_xferdata(t, SRV_SEND, SRV_DESCRIBEDATA);
      break;
    }
    case SRV_EXECUTE: {
      std::vector<KesParam> params;
      if (requestParams(t, *state->charset, sink, params)) st.executePrepared(id, params, sink);
      break;
    }
    case SRV_DEALLOC: st.deallocatePrepared(id, sink); break;
    case SRV_CURSOR_DECLARE: {
      std::string cursor = requestText(*state->charset, r.text, r.textLength);
      st.declareCursorOnPrepared(cursor.empty() ? id : cursor, id, sink);
      break;
    }
    default: refuseOperation(sink, "dynamic statement", r.operation);
  }
  return SRV_SUCCEED;
}

int32_t onCursor(ServerThread* t) {
  ThreadState* state = stateOf(t);
  if (!state) return SRV_FAIL;
  ServerRequest r{};
  srv_request(t, &r);
  KesSession& s = *state->session;
  KesStatementStore& st = s.statements();
  std::string name = requestText(*state->charset, r.name, r.nameLength);
  AttentionWatch watch(t, s);
  WireSink sink(t, s, *state->charset);
  switch (r.operation) {
    case SRV_CURSOR_DECLARE: {
      // Parameters sent with the declare come again with the open.
      std::string text;
      if (statementText(*state->charset, r, sink, text)) st.declareCursor(name, text, sink);
      break;
    }
    case SRV_CURSOR_ROWS: st.setCursorRows(name, r.rows, sink); break;
    case SRV_CURSOR_OPEN: {
      std::vector<KesParam> params;
      if (!requestParams(t, *state->charset, sink, params)) break;
      QuietSink quiet(sink);
      if (st.openCursor(name, params, quiet)) sendCursorRows(t, st, name, r.rows, sink);
      break;
    }
    case SRV_CURSOR_FETCH:
      if (!st.cursorIsOpen(name)) st.fetchCursor(name, sink);  // the engine's refusal
      else sendCursorRows(t, st, name, r.rows, sink);
      break;
    case SRV_CURSOR_CLOSE: st.closeCursor(name, r.option == SRV_DEALLOC, sink); break;
    case SRV_CURSOR_DEALLOC: st.deallocateCursor(name, sink); break;
    default: refuseOperation(sink, "cursor", r.operation);
  }
  return SRV_SUCCEED;
}

int32_t onAttention(ServerThread* t) {
  if (ThreadState* state = stateOf(t)) state->session->cancel();
  return SRV_SUCCEED;
}

int32_t onDisconnect(ServerThread* t) {
  ThreadState* state = stateOf(t);
  if (!state) return SRV_SUCCEED;
  ThreadState* none = nullptr;
  srv_thread_props(t, SRV_SET, SRV_T_USERDATA, &none, sizeof none, nullptr);
  g_server->removeSession(state->session.get());
  g_server->log().write("session " + std::to_string(state->session->spid()) + " of '" +
                        state->user + "' ended");
  delete state;  // rolls back an open transaction
  return SRV_SUCCEED;
}

// "npsock32,127.0.0.1,5000" -> driver and the driver's address.
bool splitAddress(const std::string& address, std::string& driver, std::string& rest) {
  size_t comma = address.find(',');
  if (comma == std::string::npos) return false;
  driver = address.substr(0, comma);
  rest = address.substr(comma + 1);
  return !driver.empty();
}

} // namespace

KesServer::KesServer() = default;

KesServer::~KesServer() { stop(); }

void KesServer::addSession(KesSession* s) {
  std::lock_guard lock(mutex_);
  sessions_.insert(s);
}

void KesServer::removeSession(KesSession* s) {
  std::lock_guard lock(mutex_);
  sessions_.erase(s);
}

bool KesServer::start(const std::string& dataDir, const std::string& address,
                      const std::string& logPath, std::string& error) {
  if (g_server) {
    error = "a server runs already in this process";
    return false;
  }
  if (!log_.open(logPath.empty() ? dataDir + "/kestriond.log" : logPath, error)) return false;
  if (!engine_.open(dataDir, error)) return false;
  std::string driver, where;
  if (!splitAddress(address, driver, where)) {
    error = "bad address '" + address + "' (want npsock32,HOST,PORT or nppipe32,PATH)";
    return false;
  }
  if (srv_server_alloc(&server_) != SRV_SUCCEED) {
    error = "cannot allocate the server";
    return false;
  }
  g_server = this;
  std::string name = engine_.serverName(), version = engine_.versionText();
  int32_t maxPacket = 8192;
  std::string mp = engine_.setting("max_packet_size");
  std::from_chars(mp.data(), mp.data() + mp.size(), maxPacket);
  srv_server_props(server_, SRV_SET, SRV_S_NAME, name.data(), static_cast<int32_t>(name.size()), nullptr);
  srv_server_props(server_, SRV_SET, SRV_S_VERSION, version.data(),
                   static_cast<int32_t>(version.size()), nullptr);
  srv_server_props(server_, SRV_SET, SRV_S_MAX_PACKET, &maxPacket, sizeof maxPacket, nullptr);
  // The largest batch text a session takes; the session holds a request
  // whole while it runs, so this bounds its memory too.
  int32_t maxText = 64 << 20;
  std::string mt = engine_.setting("max_text_size");
  std::from_chars(mt.data(), mt.data() + mt.size(), maxText);
  if (srv_server_props(server_, SRV_SET, SRV_S_MAX_TEXT, &maxText, sizeof maxText, nullptr) !=
      SRV_SUCCEED)
    log_.write("max_text_size " + mt + " is out of range; the protocol's maximum applies");
  // A login ends within its time-out, and the connections still logging in
  // are bounded: each holds a thread.
  for (auto [setting, property] : {std::pair<const char*, int32_t>{"login_timeout_s", SRV_S_LOGIN_TIMEOUT},
                                   {"max_pending_logins", SRV_S_MAX_PENDING}}) {
    std::string text = engine_.setting(setting);
    int32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() ||
        srv_server_props(server_, SRV_SET, property, &v, sizeof v, nullptr) != SRV_SUCCEED)
      log_.write(std::string(setting) + " " + text + " is out of range; the default applies");
  }
  srv_login_lookup(server_, lookupLogin, nullptr);
  srv_handle(server_, SRV_EV_CONNECT, onConnect);
  srv_handle(server_, SRV_EV_LOGIN_REFUSED, onLoginRefused);
  srv_handle(server_, SRV_EV_LANGUAGE, onLanguage);
  srv_handle(server_, SRV_EV_ATTENTION, onAttention);
  srv_handle(server_, SRV_EV_BULK, onBulk);
  srv_handle(server_, SRV_EV_OPTION, onOption);
  srv_handle(server_, SRV_EV_DYNAMIC, onDynamic);
  srv_handle(server_, SRV_EV_CURSOR, onCursor);
  srv_handle(server_, SRV_EV_RPC, onProcedureCall);
  srv_handle(server_, SRV_EV_DISCONNECT, onDisconnect);
  std::string listenOn = where;
  if (driver == "npsock32")
    for (char& c : listenOn)
      if (c == ',') c = ' ';
  if (srv_listen(server_, driver.c_str(), listenOn.c_str()) != SRV_SUCCEED) {
    error = "cannot listen on " + address;
    srv_server_drop(server_);
    server_ = nullptr;
    g_server = nullptr;
    return false;
  }
  address_ = address;
  if (driver == "npsock32") {
    int32_t port = 0;
    srv_server_props(server_, SRV_GET, SRV_S_PORT, &port, sizeof port, nullptr);
    size_t last = address.rfind(',');
    address_ = address.substr(0, last + 1) + std::to_string(port);
  }
  log_.write("kestriond started on " + address_ + " with " + dataDir);
  return true;
}

void KesServer::stop() {
  if (!server_) return;
  {
    std::lock_guard lock(mutex_);
    for (KesSession* s : sessions_) s->cancel();
  }
  srv_stop(server_);
  srv_server_drop(server_);
  server_ = nullptr;
  engine_.close();
  log_.write("kestriond stopped");
  g_server = nullptr;
}

} // namespace kes
