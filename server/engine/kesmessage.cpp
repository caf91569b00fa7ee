/*
 * Assigns a severity to each message number and throws the engine's errors. The raise functions
 * pack number and text into a KesError and never return; the severity is not carried along, so it
 * has to be looked up by number with severityOf. refuseReservedName returns normally when the name
 * is free.
 */
#include "server/engine/kesmessage.h"

#include "server/engine/kesnames.h"

namespace kes {

// Numbers without a case, such as 208, get 16.
int severityOf(int32_t number) {
  switch (number) {
    case kMsgSyntax:
    case kMsgInsertCount:
    case kMsgUndeclared:
    case kMsgKeyword:
    case kMsgTooComplex:
    case kMsgUnknownOption: return 15;
    case kMsgNotGranted:
    case kMsgPermissionDenied:
    case kMsgDuplicateKey:
    case kMsgLoginFailed: return 14;
    case kMsgDeadlock: return 13;
    case kMsgDropMissing: return 11;
    case kMsgCommitNoTran:
    case kMsgRollbackNoTran:
    case kMsgDatabaseChanged:
    case 0: return 0;
    default: return 16;
  }
}

void raise(int32_t number, std::string text) { throw KesError(number, std::move(text)); }

void raiseSyntax(std::string_view near) {
  throw KesError(kMsgSyntax, "Incorrect syntax near '" + std::string(near) + "'.");
}

void refuseReservedName(std::string_view name) {
  if (reservedObjectName(name))
    raise(kMsgReservedName, "The name '" + std::string(name) + "' is reserved for the server's own tables.");
}

void raiseTooComplex() {
  throw KesError(kMsgTooComplex,
                 "Some part of your SQL statement is nested too deeply. Rewrite the query or break "
                 "it up into smaller queries.");
}

} // namespace kes
