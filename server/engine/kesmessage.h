// Server messages: the numbers the client maps to SQLSTATEs, their severity
// and their texts (docs/server.md, section 9). Inside the engine a failing
// step throws KesError; the session turns it into a message record, so no
// exception leaves the engine's public calls.
#ifndef KES_SERVER_ENGINE_KESMESSAGE_H
#define KES_SERVER_ENGINE_KESMESSAGE_H

#include <cstdint>
#include <string>
#include <string_view>

namespace kes {

struct KesMessage {
  int32_t number = 0;
  int severity = 0;
  int state = 1;
  int line = 1;
  std::string server;
  std::string procedure;
  std::string text;
};

// The message numbers the engine raises.
enum KesMsg : int32_t {
  kMsgSyntax = 102,
  kMsgInsertCount = 109,
  kMsgUndeclared = 137,
  kMsgKeyword = 156,
  kMsgTooComplex = 191,
  kMsgUnknownOption = 195,
  kMsgUnknownColumn = 207,
  kMsgPermissionDenied = 229,
  kMsgUnknownObject = 208,
  kMsgAmbiguousColumn = 209,
  kMsgSubqueryRows = 512,
  kMsgInsertMismatch = 213,
  kMsgNotInTransaction = 226,
  kMsgNotNull = 233,
  kMsgOverflow = 247,
  kMsgConversion = 257,
  kMsgBadStyle = 281,
  kMsgExplicitIdentity = 584,
  kMsgUnknownDatabase = 911,
  kMsgNotGranted = 916,
  kMsgDeadlock = 1205,
  kMsgRowTooLong = 1701,
  kMsgDatabaseExists = 1801,
  kMsgIndexExists = 1913,
  kMsgCharsetUnmapped = 2403,  // characters sent to the client as '?'
  kMsgCharsetInvalid = 2404,   // a byte that is no character of the client's set
  kMsgDuplicateKey = 2601,
  kMsgColumnExists = 2705,
  kMsgObjectExists = 2714,
  kMsgUnknownProcedure = 2812,
  kMsgDropMissing = 3701,
  kMsgDatabaseInUse = 3702,
  kMsgCommitNoTran = 3902,
  kMsgRollbackNoTran = 3903,
  kMsgTwoDatabases = 3917,
  kMsgLoginFailed = 4002,
  kMsgPacketSize = 4024,
  kMsgDatabaseChanged = 5701,
  kMsgDivideByZero = 8134,
  kMsgIdentityOverflow = 8115,
  kMsgNotGrouped = 8120,
  kMsgTruncation = 8152,
  kMsgReservedName = 16304,
};

// The severity each number is raised with.
int severityOf(int32_t number);

class KesError {
 public:
  KesError(int32_t number, std::string text) : number_(number), text_(std::move(text)) {}
  int32_t number() const { return number_; }
  const std::string& text() const { return text_; }

 private:
  int32_t number_;
  std::string text_;
};

[[noreturn]] void raise(int32_t number, std::string text);
[[noreturn]] void raiseSyntax(std::string_view near);
// 191: an expression or query nested (or chained) beyond what the server
// evaluates; the statement fails, the session goes on.
[[noreturn]] void raiseTooComplex();
// 16304 for a new object that would take a reserved name (kesnames.h).
void refuseReservedName(std::string_view name);

} // namespace kes

#endif
